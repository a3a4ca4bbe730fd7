// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

#include <cstddef>

namespace kelvo::app {

void prepare_service_process();

// While one lives, memory the heap takes from the system is filled with
// pages at once, in one call per mapping, until `budget` bytes have been
// taken. For the start-up of a large library, which builds a heap of tens
// of megabytes: a page that faults in on its first touch costs several
// times as much, and the budget keeps what is filled ahead to about what
// the load goes on to use. Where the heap offers no such hook (Windows,
// the sanitizer builds) it does nothing.
class HeapFilledAhead {
 public:
  explicit HeapFilledAhead(std::size_t budget);
  ~HeapFilledAhead();
  HeapFilledAhead(const HeapFilledAhead&) = delete;
  HeapFilledAhead& operator=(const HeapFilledAhead&) = delete;
};

// Hands memory freed during start-up back to the system: loading a large
// library frees much of what it built on the way (the parsed file, the file
// queries, the text written).
void release_start_up_memory();

}  // namespace kelvo::app
