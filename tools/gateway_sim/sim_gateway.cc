/*
 * Plays a job service from memory, steered by a JSON script. handle() sends "/_sim/" targets to
 * control(), which reports the state, swaps the script or clears the records, and passes the rest
 * to protocol(). There a request gets a route, is checked by refusal(), answered by me(), submit()
 * or poll(), changed by the script's next override for that route, and logged. Tasks have no
 * timer: submit() stores a list of statuses and polls step through it. Only handle() and
 * upload_hold() lock the mutex; the other methods count on being called under it.
 */
#include "sim_gateway.h"

#include <cctype>
#include <chrono>
#include <regex>

#include "common/hashing.h"
#include "common/json_text.h"

namespace kelvo::gateway_sim {
namespace {

// 49 MiB, exclusive: refusal() turns down a body of exactly this size.
constexpr std::size_t kMaxWavBytes = 51380224;

std::optional<std::string> header(const SimRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.headers) {
    // Equal sizes come first, as std::equal reads as many characters of `name` as the field has.
    // The first match wins, and an empty value still counts as present.
    if (field.size() == name.size() &&
        std::equal(field.begin(), field.end(), name.begin(),
                   [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); })) {
      return value;
    }
  }
  return std::nullopt;
}

SimAnswer json_answer(int status, const Json& payload) { return {status, json_text(payload, JsonStyle::kHttp)}; }

SimAnswer error_answer(int status, const std::string& error) { return json_answer(status, Json{{"error", error}}); }

// A valid JSON object of exactly `size` bytes (at least 10).
std::string padded_body(std::size_t size) {
  // The frame {"pad":""} takes 10 bytes, so size 12 gives two "x". Below 10 the length still
  // holds, but the body is blanks and not JSON.
  if (size < 10) return std::string(size, ' ');
  return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}";
}

// Lays one scripted change over a finished answer. For the body, "json" beats "body", which beats
// "size"; a change that is no object leaves the answer as it was.
SimAnswer with_override(SimAnswer answer, const Json& change) {
  if (!change.is_object()) return answer;
  if (change.contains("delay")) answer.delay_seconds = change["delay"].get<double>();
  if (change.value("drop", false)) answer.drop = true;
  bool status_given = change.contains("status");
  if (status_given) answer.status = change["status"].get<int>();
  if (change.contains("json")) {
    answer.body = json_text(change["json"], JsonStyle::kHttp);
  } else if (change.contains("body")) {
    answer.body = change["body"].get<std::string>();
  } else if (change.contains("size")) {
    // With a status of 400 or more and no body given, the normal body gives way to a generic
    // error: {"status": 503} changes both, {"status": 202} only the status.
    answer.body = padded_body(change["size"].get<std::size_t>());
  } else if (status_given && answer.status >= 400) {
    answer.body = json_text(Json{{"error", "simulated failure"}}, JsonStyle::kHttp);
  }
  if (change.contains("contentType")) answer.content_type = change["contentType"].get<std::string>();
  return answer;
}

// The whole text must match: "12", "0.5" and "1e-05" pass; "-1", ".5" and "1e5" don't, as an
// exponent needs a sign and at least two digits.
bool is_number_text(const std::string& text) {
  static const std::regex pattern(R"(\d+(\.\d+)?(e[+-]\d{2,})?)");
  return std::regex_match(text, pattern);
}

bool is_key(const std::string& text) {
  static const std::regex pattern("[0-9a-f]{32}");
  return std::regex_match(text, pattern);
}

bool is_token(const std::string& text) {
  static const std::regex pattern("[A-Za-z0-9_-]{20,200}");
  return std::regex_match(text, pattern);
}

// Required on an upload and forbidden on the other routes (see refusal()); submit() also copies
// them into the task's record.
const char* kUploadHeaders[] = {"Idempotency-Key", "X-Region",    "X-Language",
                                "X-Trim-Head",     "X-Trim-Tail", "X-Source-Seconds"};

Json default_account() {
  return Json{{"customerId", 1001},
              {"email", "dj@example.com"},
              {"recognitionReady", true},
              {"minutes", Json{{"beijing", 600}, {"singapore", 0}}}};
}

// Seconds on a steady clock from the first request logged: when a request
// was taken, for tests that check the spacing of requests.
double seconds_since_start() {
  // Set once per process, on the first call: a reset empties the log but doesn't restart this
  // clock.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One line with its word times, in seconds from the start of the upload.
Json default_cues() {
  return Json::array({Json{{"start", 1.0},
                           {"end", 2.5},
                           {"text", "第一句"},
                           {"words", Json::array({Json{{"start", 1.0}, {"end", 1.8}, {"text", "第一"}},
                                                  Json{{"start", 1.8}, {"end", 2.5}, {"text", "句"}}})}}});
}

}  // namespace

// A script that is no object becomes an empty one, so later lookups by key can rely on an object.
Gateway::Gateway(Json script) : script_(script.is_object() ? std::move(script) : Json::object()) {}

SimAnswer Gateway::handle(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.target.starts_with("/_sim/")) {
    // Answered like an unknown path. Control requests aren't logged, whether allowed or not.
    if (!request.control_allowed) return error_answer(404, "not found");
    return control(request);
  }
  return protocol(request);
}

// Hands out the script's "uploadHolds" in turn, one per upload: [2, 0.5] gives 2, then 0.5, then
// 0. The lock is released on return, so a caller that waits this long doesn't block other
// requests.
double Gateway::upload_hold(const std::string& method, const std::string& target) {
  std::lock_guard lock(mutex_);
  if (method != "POST" || target != "/v1/jobs") return 0;
  const Json holds = script_.value("uploadHolds", Json::array());
  if (!holds.is_array() || holds_used_ >= holds.size() || !holds[holds_used_].is_number()) return 0;
  return holds[holds_used_++].get<double>();
}

SimAnswer Gateway::control(const SimRequest& request) {
  if (request.method == "GET" && request.target == "/_sim/state") return json_answer(200, state());
  if (request.method == "POST" && request.target == "/_sim/script") {
    Json script = parse_json_or_discarded(request.body);
    if (!script.is_object()) return error_answer(400, "script must be a JSON object");
    // Replaced only once the new script has parsed, so a bad one leaves the old in force. The
    // counters go back to zero so that its lists play from their first entries; existing tasks
    // keep the statuses they were given.
    script_ = std::move(script);
    overrides_used_.clear();
    holds_used_ = 0;
    return json_answer(200, Json{{"ok", true}});
  }
  if (request.method == "POST" && request.target == "/_sim/reset") {
    // The script itself stays, and with its counters at zero it plays again from the start.
    tasks_.clear();
    by_key_.clear();
    task_order_.clear();
    charged_ = 0;
    requests_ = Json::array();
    refused_ = Json::array();
    overrides_used_.clear();
    holds_used_ = 0;
    return json_answer(200, Json{{"ok", true}});
  }
  return error_answer(404, "not found");
}

// Gives the reason for the first rule broken, or nothing when the request may go on. The order
// matters to callers: protocol() answers 401 for "authorization" and "token" and 400 for the rest.
std::optional<std::string> Gateway::refusal(const SimRequest& request, const std::string& route) const {
  std::string authorization = header(request, "Authorization").value_or("");
  if (!authorization.starts_with("Bearer ") || !is_token(authorization.substr(7))) return "authorization";
  // Without a "token" in the script, any well-formed token will do.
  if (script_.contains("token") && authorization.substr(7) != script_["token"].get<std::string>()) return "token";
  bool upload = route == "submit";
  std::string content_type = header(request, "Content-Type").value_or("");
  if (content_type != (upload ? "audio/wav" : "application/json")) return "content-type";
  for (const char* name : kUploadHeaders) {
    // One test for both directions: an upload lacking the header and a GET carrying it are both
    // refused.
    if (header(request, name).has_value() != upload) return upload ? std::string("missing ") + name : std::string("unexpected ") + name;
  }
  if (!upload) return request.body.empty() ? std::nullopt : std::optional<std::string>("body on GET");
  // The loop above has shown that every upload header is present, so they are dereferenced
  // unchecked from here on.
  if (!is_key(*header(request, "Idempotency-Key"))) return "idempotency-key";
  std::string region = *header(request, "X-Region");
  if (region != "beijing" && region != "singapore") return "region";
  std::string language = *header(request, "X-Language");
  if (language != "zh" && language != "yue" && language != "en" && language != "auto") return "language";
  for (const char* name : {"X-Trim-Head", "X-Trim-Tail", "X-Source-Seconds"}) {
    if (!is_number_text(*header(request, name))) return std::string("number ") + name;
  }
  const std::string& wav = request.body;
  // The size test must stay first: compare() at offset 8 throws on a body shorter than that.
  if (wav.size() <= 44 || wav.size() >= kMaxWavBytes || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return "wav";
  }
  return std::nullopt;
}

std::optional<Json> Gateway::next_override(const std::string& route) {
  if (!script_.contains("answers") || !script_["answers"].contains(route)) return std::nullopt;
  const Json& list = script_["answers"][route];
  // A reference, so the increment below is kept; a route seen for the first time starts at 0.
  std::size_t& used = overrides_used_[route];
  if (!list.is_array() || used >= list.size()) return std::nullopt;
  return list[used++];
}

SimAnswer Gateway::protocol(const SimRequest& request) {
  std::string route;
  if (request.method == "GET" && request.target == "/v1/me") route = "me";
  if (request.method == "POST" && request.target == "/v1/jobs") route = "submit";
  // "/v1/jobs/" is 9 characters, so a target without an id after it stays unknown.
  if (request.method == "GET" && request.target.starts_with("/v1/jobs/") && request.target.size() > 9) route = "poll";
  if (route.empty()) {
    log(request, "unknown", 404);
    return error_answer(404, "not found");
  }
  if (std::optional<std::string> reason = refusal(request, route)) {
    int status = reason->starts_with("authorization") || *reason == "token" ? 401 : 400;
    refused_.push_back(Json{{"method", request.method}, {"target", request.target}, {"reason", *reason}});
    log(request, route, status);
    return error_answer(status, "refused: " + *reason);
  }
  // Taken only after the checks, so a refused request doesn't use up an override.
  std::optional<Json> change = next_override(route);
  SimAnswer answer;
  bool created = false;
  // "reject" skips submit(): no task is made and nothing is charged.
  if (route == "submit" && change && change->value("reject", false)) {
    answer = with_override(error_answer(400, "rejected"), *change);
  } else {
    // The real work is done even if an override then hides it. With {"status": 500} on a submit
    // the task exists and is charged, and a retry with the same key finds it.
    SimAnswer fallback = route == "me" ? me() : route == "submit" ? submit(request, created) : poll(request.target.substr(9));
    answer = change ? with_override(fallback, *change) : fallback;
  }
  // A dropped answer is logged with status 0.
  log(request, route, answer.drop ? 0 : answer.status);
  return answer;
}

SimAnswer Gateway::me() { return json_answer(200, script_.contains("account") ? script_["account"] : default_account()); }

SimAnswer Gateway::submit(const SimRequest& request, bool& created) {
  std::string key = *header(request, "Idempotency-Key");
  std::string audio = sha256_hex(request.body);
  // A known key never makes or charges a second task. The same audio gets the first id back, with
  // "queued" however far the task has come; other audio gets 409.
  if (auto known = by_key_.find(key); known != by_key_.end()) {
    const Task& task = tasks_.at(known->second);
    if (task.audio_sha256 != audio) return error_answer(409, "idempotency key reused with other audio");
    return json_answer(200, Json{{"id", task.id}, {"status", "queued"}, {"created", false}});
  }
  Task task;
  task.id = "task-" + std::to_string(task_order_.size() + 1) + "-" + random_hex(4);
  task.idempotency_key = key;
  task.audio_sha256 = audio;
  // The n-th new task follows "tasks"[n] where the script has one.
  Json plan = script_;
  // Counts tasks made, not uploads, so a repeated key doesn't move on to the next plan.
  if (script_.contains("tasks") && script_["tasks"].is_array() && task_order_.size() < script_["tasks"].size()) {
    plan = script_["tasks"][task_order_.size()];
  }
  // Looks in the task's own plan, then the script's top level, then the default.
  Json statuses = plan.value("statuses", script_.value("statuses", Json::array({"running", "complete"})));
  for (const Json& status : statuses) task.statuses.push_back(status.is_string() ? status.get<std::string>() : "");
  // poll() takes size() - 1, which would wrap around on an empty list.
  if (task.statuses.empty()) task.statuses.push_back("complete");
  task.cues = plan.value("cues", script_.value("cues", default_cues()));
  task.upload = Json::object();
  for (const char* name : kUploadHeaders) task.upload[name] = *header(request, name);
  task.upload["bytes"] = request.body.size();
  by_key_[key] = task.id;
  task_order_.push_back(task.id);
  tasks_[task.id] = task;
  ++charged_;
  created = true;
  return json_answer(200, Json{{"id", task.id}, {"status", "queued"}, {"created", true}});
}

SimAnswer Gateway::poll(const std::string& id) {
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return error_answer(404, "no such task");
  Task& task = found->second;
  // The last status repeats: with "running", "complete" the first poll gives "running" and all
  // later ones "complete".
  const std::string& status = task.statuses[std::min(task.polls, task.statuses.size() - 1)];
  ++task.polls;
  Json answer{{"id", task.id}, {"status", status}};
  if (status == "complete") answer["result"] = Json{{"segments", task.cues}};
  return json_answer(200, answer);
}

void Gateway::log(const SimRequest& request, const std::string& route, int status) {
  Json headers = Json::object();
  // A repeated name keeps its last value here, while header() uses the first.
  for (const auto& [name, value] : request.headers) headers[name] = value;
  requests_.push_back(Json{{"route", route},
                           {"method", request.method},
                           {"target", request.target},
                           {"headers", headers},
                           {"bodyBytes", request.body.size()},
                           {"status", status},
                           {"at", seconds_since_start()}});
}

Json Gateway::state() const {
  Json tasks = Json::array();
  // Walks the ids in order of creation, so tests can match tasks to their uploads.
  for (const std::string& id : task_order_) {
    const Task& task = tasks_.at(id);
    tasks.push_back(Json{{"id", task.id}, {"idempotencyKey", task.idempotency_key}, {"polls", task.polls}, {"upload", task.upload}});
  }
  return Json{{"charged", charged_},
              {"tasks", tasks},
              {"requests", requests_},
              {"refused", refused_},
              {"holdsUsed", holds_used_}};
}

}  // namespace kelvo::gateway_sim
