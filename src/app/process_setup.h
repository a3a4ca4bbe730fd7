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

// Hands freed memory back to the system now rather than when the heap's
// decay time is up: after start-up (loading a large library frees much of
// what it built on the way: the parsed file, the file queries, the text
// written) and after a large request body (its text, its parsed tree).
void release_freed_memory();

}  // namespace kelvo::app
