// The last bytes of a stream that may go on without end (what a child
// writes on standard error): all of it is taken, only its tail is held.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvo {

class OutputTail {
 public:
  static constexpr std::size_t kKeptBytes = 64 * 1024;

  void append(std::string_view bytes);

  // The last kKeptBytes bytes appended (all of them when fewer), oldest first.
  std::string text() const;

 private:
  // A reader thread may append while the owner reads (Windows); held for
  // one append or one copy.
  mutable std::mutex mutex_;
  // Ends with the tail; grows to twice the bound before its head is cut,
  // so that a cut is paid for by as many appended bytes.
  std::string kept_;  // guarded by mutex_
};

}  // namespace kelvo
