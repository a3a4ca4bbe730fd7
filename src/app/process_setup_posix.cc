#if defined(KELVO_JEMALLOC)
#include <jemalloc/jemalloc.h>
#define KELVO_STRINGIFY_TEXT(x) #x
#define KELVO_STRINGIFY(x) KELVO_STRINGIFY_TEXT(x)
#else
#include <malloc.h>
#endif
#include <sys/resource.h>

#include <csignal>

#include "app/process_setup.h"

#if defined(KELVO_JEMALLOC)
// Read by jemalloc as it starts. One arena for every thread: with an arena
// for each (a connection is a thread), each kept its own freed pages, and a
// small library's peak memory grew by a third; start-up is as fast with one.
const char* malloc_conf = "narenas:1";  // declared by jemalloc.h
#endif

namespace kelvo::app {
namespace {

// Every connection holds a socket: the soft open-file limit (often 256 or
// 1024) would otherwise stop the service long before the hard one.
void raise_open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

void prepare_service_process() {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
#if defined(__GLIBC__) && !defined(KELVO_JEMALLOC)
  // Connections come and go all the time: keep freed heap memory for the
  // next one instead of returning it to the system and faulting it back in.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 4);
#endif
}

void release_freed_memory() {
#if defined(KELVO_JEMALLOC)
  // Every arena's unused pages now, not when their decay time is up.
  ::mallctl("arena." KELVO_STRINGIFY(MALLCTL_ARENAS_ALL) ".purge", nullptr, nullptr, nullptr, 0);
#elif defined(__GLIBC__)
  // The trim threshold set above would keep all of it.
  malloc_trim(0);
#endif
}

}  // namespace kelvo::app
