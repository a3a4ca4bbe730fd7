/*
 * Runs the helper's protocol loop for a test and collects what it prints, all in one process. A
 * session starts run_protocol on its own thread, reading from a buffer that blocks until the test
 * adds bytes and writing to one that cuts the output into lines. The test's thread changes the
 * window list while the loop reads it, so the backend, each buffer and the pass counter have their
 * own mutexes. The input must be closed before the thread is joined, or a reader waiting for bytes
 * would never return.
 */
#include "overlay/protocol_session.h"

#include <algorithm>
#include <stdexcept>

#include "common/json_text.h"

namespace kelvo::overlay::testing {

Json StandInBackend::sources() {
  std::lock_guard<std::mutex> lock(mutex_);
  Json report{{"sources", Json::array()}, {"hiddenSources", Json::array()}, {"platform", platform_},
              {"permissionRequired", nullptr}};
  for (const Json& window : windows_) {
    report[window["visible"] == true ? "sources" : "hiddenSources"].push_back(window);
  }
  return report;
}

Json StandInBackend::inspect(const std::string& identifier, const Json& expected_pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty message means no failure, so fail_with("") makes inspect() work again.
  if (!failure_.empty()) throw std::runtime_error(failure_);
  for (const Json& window : windows_) {
    // A null pid matches any process. For window "101" of process 7, null or 7 finds the record,
    // while 8 gives null.
    if (window["id"] == identifier && (expected_pid.is_null() || window["pid"] == expected_pid)) return window;
  }
  return nullptr;
}

void StandInBackend::put(const Json& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto same = std::find_if(windows_.begin(), windows_.end(), [&](const Json& w) { return w["id"] == record["id"]; });
  // A replaced record keeps its place in the front-first order; a new id goes to the back.
  if (same != windows_.end()) *same = record;
  else windows_.push_back(record);
}

void StandInBackend::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(windows_, [&](const Json& w) { return w["id"] == id; });
}

void StandInBackend::fail_with(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = std::move(message);
}

Json window_record(const std::string& id, const std::string& name, long pid, bool visible, double x, double y) {
  return Json{{"id", id},
              {"name", name},
              {"pid", pid},
              {"owner", "Serato DJ Pro.exe"},
              {"visible", visible},
              {"minimized", !visible},
              {"occluded", false},
              {"bounds", {{"x", x}, {"y", y}, {"width", 640}, {"height", 360}}},
              {"boundsApproximate", false},
              {"units", "physical-pixels"}};
}

void FedInput::feed(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ += bytes;
  fed_.notify_all();
}

void FedInput::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  fed_.notify_all();
}

FedInput::int_type FedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::unique_lock<std::mutex> lock(mutex_);
  fed_.wait(lock, [&] { return !pending_.empty() || closed_; });
  // Nothing is pending here only after close(), so bytes fed before closing are still read before
  // the end of file.
  if (pending_.empty()) return traits_type::eof();
  // The reader keeps its own string, so feed() can grow pending_ without moving the bytes that the
  // get pointers refer to.
  current_.swap(pending_);
  pending_.clear();
  setg(current_.data(), current_.data(), current_.data() + current_.size());
  return traits_type::to_int_type(*gptr());
}

std::string LineOutput::next_line(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!line_ready_.wait_for(lock, limit, [&] { return !lines_.empty(); })) return "";
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::deque<std::string> LineOutput::take_ready_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(lines_, {});
}

// No put area is ever set, so single characters arrive here and blocks in xsputn(); both end in
// append().
LineOutput::int_type LineOutput::overflow(int_type c) {
  if (c != traits_type::eof()) {
    const char byte = traits_type::to_char_type(c);
    append(&byte, 1);
  }
  return traits_type::not_eof(c);
}

std::streamsize LineOutput::xsputn(const char* data, std::streamsize size) {
  append(data, static_cast<std::size_t>(size));
  return size;
}

void LineOutput::append(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      // A line may be spread over several writes: "ab\ncd" completes "ab" and keeps "cd" until the
      // next line feed.
      lines_.push_back(std::move(partial_));
      partial_.clear();
      line_ready_.notify_all();
    } else {
      partial_.push_back(data[i]);
    }
  }
}

ProtocolSession::ProtocolSession(StandInBackend& backend, std::function<Json()> list_fonts,
                                 std::chrono::milliseconds watch_period) {
  options_.list_fonts = list_fonts ? std::move(list_fonts) : [] { return Json{{"fonts", Json::array()}}; };
  options_.watch_period = watch_period;
  options_.after_watch_pass = [this] {
    std::lock_guard<std::mutex> lock(passes_mutex_);
    ++passes_;
    passed_.notify_all();
  };
  // Started last, once the options are filled in. The backend is held by reference and must
  // outlive the session.
  thread_ = std::thread([this, &backend] { run_protocol(backend, in_stream_, out_stream_, options_); });
}

ProtocolSession::~ProtocolSession() { finish(); }

void ProtocolSession::finish() {
  input_.close();
  // The destructor calls this again after an explicit finish(); the joinable() test makes the
  // second call harmless.
  if (thread_.joinable()) thread_.join();
}

void ProtocolSession::wait_watch_passes(long count) {
  std::unique_lock<std::mutex> lock(passes_mutex_);
  // With 5 passes done, a count of 2 waits for the 7th. The 6th may already have been under way at
  // the call.
  const long until = passes_ + count;
  passed_.wait(lock, [&] { return passes_ >= until; });
}

Json ProtocolSession::next_message() {
  const std::string line = next_line();
  // A timeout becomes a null Json, which fails the caller's comparison instead of throwing from
  // the parser.
  if (line.empty()) return Json();
  return parse_json(line);
}

}  // namespace kelvo::overlay::testing
