// The helper's protocol run in-process over a stand-in backend: requests
// are written into a blocking input stream, lines read from the output as
// they come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "common/json.h"
#include "overlay/geometry_backend.h"
#include "overlay/protocol.h"

namespace kelvo::overlay::testing {

// Windows held by the test, changed while the protocol runs.
class StandInBackend : public GeometryBackend {
 public:
  explicit StandInBackend(std::string platform = "win32") : platform_(std::move(platform)) {}

  std::string platform() const override { return platform_; }
  std::string units() const override { return platform_ == "win32" ? "physical-pixels" : "screen-points"; }
  Json sources() override;
  Json inspect(const std::string& identifier, const Json& expected_pid) override;

  // Adds or replaces the window `record` (its "id" names it).
  void put(const Json& record);
  void remove(const std::string& id);
  // While set, inspect() throws with this message.
  void fail_with(std::string message);

 private:
  std::string platform_;
  std::mutex mutex_;
  std::deque<Json> windows_;  // guarded by mutex_, front first
  std::string failure_;       // guarded by mutex_
};

// A source record as the backends build them.
Json window_record(const std::string& id, const std::string& name, long pid, bool visible, double x = 10,
                   double y = 20);

// An input stream fed line by line by the test; it ends on close().
class FedInput : public std::streambuf {
 public:
  void feed(const std::string& bytes);
  void close();

 protected:
  int_type underflow() override;

 private:
  std::mutex mutex_;
  std::condition_variable fed_;
  std::string pending_;  // guarded by mutex_
  std::string current_;  // the reader's buffer
  bool closed_ = false;  // guarded by mutex_
};

// An output stream whose complete lines the test takes one by one.
class LineOutput : public std::streambuf {
 public:
  // The next complete line without its line feed; empty when none came in
  // `limit` (a guard against hanging, never a pass condition).
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Lines already complete and not yet taken.
  std::deque<std::string> take_ready_lines();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;

 private:
  void append(const char* data, std::size_t size);
  std::mutex mutex_;
  std::condition_variable line_ready_;
  std::string partial_;            // guarded by mutex_
  std::deque<std::string> lines_;  // guarded by mutex_
};

// The protocol running on a thread of its own.
class ProtocolSession {
 public:
  ProtocolSession(StandInBackend& backend, std::function<Json()> list_fonts = {},
                  std::chrono::milliseconds watch_period = std::chrono::milliseconds(5));
  ~ProtocolSession();  // closes the input and waits for the protocol to end

  void send(const std::string& line) { input_.feed(line + "\n"); }
  void send_raw(const std::string& bytes) { input_.feed(bytes); }
  std::string next_line() { return output_.next_line(); }
  Json next_message();
  // Ends the input and waits for run_protocol to return.
  void finish();
  std::deque<std::string> remaining_lines() { return output_.take_ready_lines(); }
  // Waits until the watch loop has made `count` more passes from now.
  void wait_watch_passes(long count);

 private:
  FedInput input_;
  LineOutput output_;
  std::istream in_stream_{&input_};
  std::ostream out_stream_{&output_};
  ProtocolOptions options_;
  std::mutex passes_mutex_;
  std::condition_variable passed_;
  long passes_ = 0;  // guarded by passes_mutex_
  std::thread thread_;
};

}  // namespace kelvo::overlay::testing
