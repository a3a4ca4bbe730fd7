#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/data_dir.h"
#include "app/process_setup.h"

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

#if defined(__linux__) && defined(__GLIBC__)
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePageHeap = "glibc.malloc.hugetlb=1";

// A library file this large (some 10,000 songs) is worth starting again
// for: huge pages save more at its load than the new start costs (some
// 15 ms). A smaller library starts as it is.
constexpr std::uintmax_t kLargeLibraryFile = 4 << 20;

bool large_library() {
  std::error_code error;
  const std::uintmax_t size =
      std::filesystem::file_size(data_directory(process_environment()) / kLibraryFileName, error);
  return !error && size >= kLargeLibraryFile;
}

// Whether the system may back memory with transparent huge pages when a
// program asks ("never" turns them off).
bool huge_pages_available() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(setting, modes) && modes.find("[never]") == std::string::npos;
}
#endif

}  // namespace

void start_with_huge_page_heap(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  // Loading a large library touches a hundred megabytes of fresh heap, and
  // the first touch of every 4 KiB page is a fault: tens of thousands of
  // them, each dear in a virtual machine. glibc backs its heap and its
  // large blocks with 2 MiB pages when GLIBC_TUNABLES says so at exec time,
  // so the program starts itself once more with that set. exec keeps the
  // process, its id and its open descriptors (the ready line's pipe); the
  // setting, once there, is never set again. If exec fails, the program
  // goes on as it was started.
  const char* given = std::getenv(kTunables);
  if ((given != nullptr && std::strstr(given, "glibc.malloc.hugetlb") != nullptr) || !huge_pages_available() ||
      !large_library()) {
    return;
  }
  const std::string original = given != nullptr ? given : "";
  const std::string tuned = original.empty() ? kHugePageHeap : original + ":" + kHugePageHeap;
  if (::setenv(kTunables, tuned.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  if (given != nullptr) {
    ::setenv(kTunables, original.c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
#else
  (void)argv;
#endif
}

void prepare_service_process() {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
#if defined(__GLIBC__)
  // Connections come and go all the time: keep freed heap memory for the
  // next one instead of returning it to the system and faulting it back in.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 4);
#endif
}

void release_start_up_memory() {
#if defined(__GLIBC__)
  // The trim threshold set above would keep all of it.
  malloc_trim(0);
#endif
}

}  // namespace kelvo::app
