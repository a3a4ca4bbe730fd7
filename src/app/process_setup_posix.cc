#if defined(KELVO_JEMALLOC)
#include <jemalloc/jemalloc.h>
#define KELVO_STRINGIFY_TEXT(x) #x
#define KELVO_STRINGIFY(x) KELVO_STRINGIFY_TEXT(x)
#else
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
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

#if defined(KELVO_JEMALLOC) && defined(MADV_POPULATE_WRITE)
// The arena's own hooks, and ours: theirs, with each new mapping filled
// while the budget lasts. Both are kept for the process's life, as a thread
// may still be inside ours as they are swapped. Allocations on every thread
// reach the hook, hence the atomic budget.
extent_hooks_t* system_hooks = nullptr;
extent_hooks_t filling_hooks;
bool filling = false;  // ours are installed; set and cleared by the thread that starts up
std::atomic<std::size_t> fill_budget{0};

bool take_from_budget(std::size_t size) {
  std::size_t left = fill_budget.load();
  while (left >= size) {
    if (fill_budget.compare_exchange_weak(left, left - size)) return true;
  }
  return false;
}

void* map_filled(extent_hooks_t*, void* at, std::size_t size, std::size_t alignment, bool* zero, bool* commit,
                 unsigned arena) {
  void* mapped = system_hooks->alloc(system_hooks, at, size, alignment, zero, commit, arena);
  // Where the system cannot fill it (before Linux 5.14), pages fault in
  // one by one as before.
  if (mapped != nullptr && take_from_budget(size)) ::madvise(mapped, size, MADV_POPULATE_WRITE);
  return mapped;
}

void set_hooks(extent_hooks_t* hooks) { ::mallctl("arena.0.extent_hooks", nullptr, nullptr, &hooks, sizeof hooks); }
#endif

}  // namespace

HeapFilledAhead::HeapFilledAhead([[maybe_unused]] std::size_t budget) {
#if defined(KELVO_JEMALLOC) && defined(MADV_POPULATE_WRITE)
  extent_hooks_t* hooks = nullptr;
  std::size_t size = sizeof hooks;
  if (filling || ::mallctl("arena.0.extent_hooks", &hooks, &size, nullptr, 0) != 0 || hooks == nullptr) return;
  system_hooks = hooks;
  filling_hooks = *hooks;
  filling_hooks.alloc = map_filled;
  fill_budget = budget;
  set_hooks(&filling_hooks);
  filling = true;
#endif
}

HeapFilledAhead::~HeapFilledAhead() {
#if defined(KELVO_JEMALLOC) && defined(MADV_POPULATE_WRITE)
  if (!filling) return;
  set_hooks(system_hooks);
  fill_budget = 0;
  filling = false;
#endif
}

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
