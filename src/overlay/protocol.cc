#include "overlay/protocol.h"

#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_text.h"
#include "common/thread_start.h"
#include "overlay/request_json.h"

namespace kelvo::overlay {
namespace {

// Whole lines to the output, one writer at a time.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& output) : output_(output) {}

  void send(const Json& message) {
    const std::string line = json_text(message, JsonStyle::kHelper) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    output_.write(line.data(), static_cast<std::streamsize>(line.size()));
    output_.flush();
  }

 private:
  std::mutex mutex_;       // the write lock: held for one whole line
  std::ostream& output_;   // guarded by mutex_
};

Json answer(const Json& request_id, Json result) { return Json{{"requestId", request_id}, {"result", std::move(result)}}; }

Json failed_answer(const Json& request_id, const std::string& message) {
  return Json{{"requestId", request_id}, {"error", message}};
}

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& known) {
    return known.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The target of the last successful "start". A shared pointer to an
// immutable record, so the watch loop can tell whether the target it read
// is still the very same one.
using Target = std::shared_ptr<const Json>;

class Helper {
 public:
  Helper(GeometryBackend& backend, std::ostream& output, const ProtocolOptions& options)
      : backend_(backend), writer_(output), options_(options) {}

  void run(std::istream& input) {
    watch_thread_ = std::thread([this] { watch(); });
    writer_.send(Json{{"event", "ready"}, {"platform", backend_.platform()}});
    std::string line;
    bool over_long = false;
    while (read_line(input, line, over_long)) {
      if (over_long) continue;
      if (!handle(line)) break;
    }
    stop_watching();
    for (auto& thread : font_threads_) thread.join();
  }

 private:
  // Reads one line without its line feed. Characters are counted as UTF-8
  // sequences; once the count passes the limit the rest of the line is read
  // and dropped, so memory stays bounded whatever the input.
  static bool read_line(std::istream& input, std::string& line, bool& over_long) {
    line.clear();
    over_long = false;
    std::size_t characters = 0;
    std::streambuf* buffer = input.rdbuf();
    bool any = false;
    for (;;) {
      const int next = buffer->sbumpc();
      if (next == std::char_traits<char>::eof()) return any;
      any = true;
      const auto byte = static_cast<unsigned char>(next);
      if ((byte & 0xC0) != 0x80) ++characters;
      if (characters > kMaxRequestChars) over_long = true;
      if (byte == '\n') return true;
      if (!over_long) line.push_back(static_cast<char>(byte));
    }
  }

  // Answers one request line; false after "shutdown".
  bool handle(const std::string& line) {
    Json request_id = nullptr;
    try {
      const Json request = parse_request_line(line);
      if (!request.is_object()) throw std::runtime_error(kInvalidRequest);
      if (auto found = request.find("requestId"); found != request.end()) request_id = *found;
      const Json action = request.value("action", Json());
      if (action == "fonts") {
        start_font_listing(request_id);
        return true;
      }
      // Under the pass lock: see pass_mutex_.
      std::lock_guard<std::mutex> pass(pass_mutex_);
      writer_.send(answer(request_id, act(action, request)));
      return action != "shutdown";
    } catch (...) {
      writer_.send(failed_answer(request_id, failure_text(std::current_exception())));
      return true;
    }
  }

  Json act(const Json& action, const Json& request) {
    if (action == "sources") return backend_.sources();
    if (action == "start") return start(identifier_of(request));
    if (action == "inspect") return backend_.inspect(identifier_of(request), request.value("pid", Json()));
    if (action == "stop" || action == "shutdown") {
      replace_target(nullptr);
      return Json{{"stopped", true}};
    }
    throw std::runtime_error(kInvalidAction);
  }

  // The request's `id` when it is text; anything else names no window.
  static std::string identifier_of(const Json& request) {
    const auto found = request.find("id");
    return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
  }

  Json start(const std::string& identifier) {
    Json record = backend_.inspect(identifier, Json());
    if (!record.is_object() || record.value("visible", false) != true) throw std::runtime_error(kTargetClosed);
    replace_target(std::make_shared<const Json>(record));
    return record;
  }

  void start_font_listing(const Json& request_id) {
    font_threads_.push_back(start_thread([this, request_id] {
      try {
        writer_.send(answer(request_id, options_.list_fonts()));
      } catch (...) {
        writer_.send(failed_answer(request_id, failure_text(std::current_exception())));
      }
    }));
  }

  Target current_target() {
    std::lock_guard<std::mutex> lock(target_mutex_);
    return target_;
  }

  void replace_target(Target target) {
    std::lock_guard<std::mutex> lock(target_mutex_);
    target_ = std::move(target);
  }

  // Replaces the target only when it is still `expected`: a "start" or
  // "stop" that came in meanwhile wins.
  void retarget(const Target& expected, Json record) {
    std::lock_guard<std::mutex> lock(target_mutex_);
    if (target_ == expected) target_ = std::make_shared<const Json>(std::move(record));
  }

  void stop_watching() {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      stop_ = true;
    }
    stop_signal_.notify_all();
    watch_thread_.join();
  }

  // True when the stop signal came during the wait.
  bool wait_period() {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    return stop_signal_.wait_for(lock, options_.watch_period, [this] { return stop_; });
  }

  void watch() {
    std::optional<Json> last_sent;
    while (!wait_period()) {
      look(last_sent);
      if (options_.after_watch_pass) options_.after_watch_pass();
    }
  }

  // One pass of the watch loop: a geometry message when anything changed
  // since `last_sent`, which is forgotten while there is no target.
  void look(std::optional<Json>& last_sent) {
    std::lock_guard<std::mutex> pass(pass_mutex_);
    const Target target = current_target();
    if (!target) {
      last_sent.reset();
      return;
    }
    Json message = geometry_of(target);
    if (!last_sent || *last_sent != message) {
      writer_.send(message);
      last_sent = std::move(message);
    }
  }

  // The geometry message for one look at `target`; never throws.
  Json geometry_of(const Target& target) {
    const Json id = target->value("id", Json());
    const Json pid = target->value("pid", Json());
    try {
      Json current = backend_.inspect(id.is_string() ? id.get<std::string>() : std::string(), pid);
      if (current.is_null() && backend_.platform() == "darwin") current = follow_replacement(target, pid);
      const bool closed = current.is_null();
      return Json{{"event", "geometry"}, {"targetId", id}, {"targetPID", pid}, {"target", std::move(current)},
                  {"closed", closed}};
    } catch (...) {
      return Json{{"event", "geometry"}, {"targetId", id},  {"targetPID", pid},
                  {"target", nullptr},   {"closed", false}, {"error", failure_text(std::current_exception())}};
    }
  }

  // The window server renumbers a window when Serato re-creates it: the one
  // visible video window of the same process takes the target's place.
  Json follow_replacement(const Target& target, const Json& pid) {
    const Json report = backend_.sources();
    std::vector<Json> same_process;
    for (const Json& record : report.value("sources", Json::array())) {
      if (record.value("visible", false) == true && record.value("pid", Json()) == pid) same_process.push_back(record);
    }
    if (same_process.size() != 1) return nullptr;
    retarget(target, same_process.front());
    return same_process.front();
  }

  GeometryBackend& backend_;
  LineWriter writer_;
  const ProtocolOptions& options_;

  // The pass lock: held for one whole watch pass, and by a request from its
  // action to its answer, so the two take turns. A client reads the answer
  // to "start" or "stop" as the line after which geometry is of the new
  // target alone; without it a pass could read the new target and write
  // before the answer, or read the old one and write after it.
  // Lock order: pass lock, then target lock, then the write lock.
  std::mutex pass_mutex_;
  std::mutex target_mutex_;  // the target lock: held only to read or replace target_, never in a backend call
  Target target_;            // guarded by target_mutex_

  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;  // guarded by stop_mutex_

  std::thread watch_thread_;
  std::vector<std::thread> font_threads_;  // request loop only
};

}  // namespace

void run_protocol(GeometryBackend& backend, std::istream& input, std::ostream& output, const ProtocolOptions& options) {
  Helper(backend, output, options).run(input);
}

}  // namespace kelvo::overlay
