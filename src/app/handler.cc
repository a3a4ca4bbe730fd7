/*
 * Answers the studio's requests by matching the path against a fixed list and handing the App and
 * the request's data to a route function. do_get and do_post wrap the two dispatchers and turn
 * exceptions into JSON error answers, so a POST route refuses a request simply by throwing. A body
 * that holds bytes has its length checked, then waits for room in the App's body budget, and only
 * then is read; its reservation stays in body_bytes_ until the handler is destroyed. A GET that
 * matches no route falls through to the static files, a POST to 404.
 */
#include "app/handler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "app/lrc_files.h"
#include "app/process_setup.h"
#include "app/project_state.h"
#include "app/routes.h"
#include "common/ascii_text.h"
#include "common/cloud_model.h"
#include "common/json_text.h"
#include "common/thread_start.h"

namespace kelvo::app {
namespace {

// How long a body waits for room in the body budget: as long as a body
// may take to arrive.
constexpr auto kBodyWait = std::chrono::seconds(120);
// Bodies from this size on leave pages worth giving back to the system.
constexpr std::size_t kLargeBodyBytes = std::size_t{8} << 20;

// The identifier of a prefix route: the text after the last "/".
std::string last_segment(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The second-to-last segment, for ".../<id>/cancel".
std::string segment_before_last(const std::string& path) {
  // For "/api/jobs/abc/cancel" the slashes found are at 13 and 9, so the three characters from 10
  // on, "abc", are taken.
  std::size_t last = path.rfind('/');
  // With the slash at 0, last - 1 would wrap round to npos and rfind would search the whole path
  // again.
  if (last == 0 || last == std::string::npos) return "";
  std::size_t before = path.rfind('/', last - 1);
  return path.substr(before + 1, last - before - 1);
}

// The first value of query parameter `name` in a request target,
// percent-decoded ("+" stands for a space); nullopt when it is absent.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    // Without a further "&" find gives npos; min makes that the rest of the query and keeps
    // remove_prefix within its length, so the loop ends on an empty view.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    // A pair without "=" is a name with an empty value, so "?since" is present, not nullopt. Names
    // are compared as sent, without decoding.
    const std::size_t equals = std::min(pair.find('='), pair.size());
    if (pair.substr(0, equals) != name) continue;
    std::string value(pair.substr(std::min(equals + 1, pair.size())));
    // Must come before the decoding: "%2B" then still yields a real plus, which would otherwise
    // become a space as well.
    std::replace(value.begin(), value.end(), '+', ' ');
    return percent_decode(value);
  }
  return std::nullopt;
}

// Content-Length as a decimal integer; nullopt when it is not one.
std::optional<long long> parse_length(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  // Takes one leading sign. Empty text and a sign alone both end at the test below, having no
  // digits.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    // Anything past the limit is refused the same way, so saturate.
    value = std::min<long long>(value * 10 + (text[i] - '0'), kMaxBodyBytes * 16);
  }
  return negative ? -value : value;
}

// Member `name` of an object body; `fallback` when absent. Moved out of
// the body, which is never needed again: a copy of a large member would
// double its memory.
Json member_of(Json body, const char* name, const Json& fallback) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  auto found = body.find(name);
  return found == body.end() ? fallback : std::move(*found);
}

// Unlike member_of, treats an absent member as an error, which do_post answers with 400.
Json required_member(Json body, const char* name) {
  if (!body.is_object() || !body.contains(name)) throw std::runtime_error("请求格式无效");
  return std::move(body.at(name));
}

}  // namespace

Json status_object() {
  return Json{{"asr_available", true}, {"model", CLOUD_MODEL_LABEL}, {"model_cached", false}, {"local_only", false}};
}

Handler::Handler(http::Connection& connection, App& app) : http::Handler(connection, app.asset_root), app_(app) {}

// The reservation in body_bytes_ is a member, so it is destroyed only after this body has run;
// until then its bytes still count in the budget.
Handler::~Handler() {
  // Given back before the next body waiting for room starts to take its own.
  if (body_bytes_ && body_bytes_->bytes() >= kLargeBodyBytes) release_freed_memory();
}

bool Handler::is_document() { return request().path == "/" || request().path.ends_with(".html"); }

http::Headers Handler::closing_headers() {
  if (!is_document()) return {};
  return {{"Cache-Control", "no-store, max-age=0"}, {"Pragma", "no-cache"}, {"Expires", "0"}};
}

Json Handler::read_json() {
  // The text goes as soon as it is parsed.
  return parse_json(read_body_text());
}

long long Handler::content_length() {
  // A missing header counts as "0", which read_body_text refuses and read_raw_body takes as an
  // empty body.
  std::optional<long long> length = parse_length(request().header("Content-Length").value_or("0"));
  if (!length) throw std::runtime_error("请求长度无效");
  return *length;
}

std::string Handler::read_body_text() {
  const long long length = content_length();
  // 67108863 bytes pass; 67108864, zero and negative lengths do not. This is a plain
  // runtime_error, so do_post answers 400 here, not the 413 of BodyOverLimit.
  if (length <= 0 || length >= kMaxBodyBytes) throw std::runtime_error(kBodyTooLarge);
  return read_body_of(static_cast<std::size_t>(length));
}

std::string Handler::read_raw_body(std::size_t limit, const char* too_large) {
  const long long length = content_length();
  // Has to precede the cast below, which would turn -1 into a huge number and report it as too
  // large.
  if (length < 0) throw std::runtime_error("请求长度无效");
  if (static_cast<unsigned long long>(length) > limit) throw BodyOverLimit(too_large);
  if (length == 0) return "";
  return read_body_of(static_cast<std::size_t>(length));
}

std::string Handler::read_body_of(std::size_t size) {
  std::optional<http::BodyBudget::Reservation> room =
      app_.body_budget.reserve(size, std::chrono::steady_clock::now() + kBodyWait);
  if (!room) throw ServiceBusy();
  // Kept in the member before reading, so the room stays taken while the route works on the text.
  // A local reservation would end on return and let other bodies in too early.
  body_bytes_.emplace(std::move(*room));
  return connection().read_body(size);
}

void Handler::do_get() {
  if (is_document()) {
    // Documents are always sent whole, never answered 304.
    request().remove_header("If-Modified-Since");
    request().remove_header("If-None-Match");
  }
  // Only ThreadRefused is answered here; any other exception goes on to the caller.
  try {
    dispatch_get();
  } catch (const ThreadRefused& refused) {
    json(503, Json{{"error", refused.what()}});
  }
}

void Handler::do_head() {
  // As in do_get, so that a HEAD for a document is not answered 304 where the GET would be sent
  // whole.
  if (is_document()) {
    request().remove_header("If-Modified-Since");
    request().remove_header("If-None-Match");
  }
  serve_static(/*with_body=*/false);
}

void Handler::dispatch_get() {
  const std::string& path = request().path;
  // For routes that return an Answer. Those given *this write their response themselves and must
  // not be wrapped in it.
  auto answer = [this](const Answer& a) { json(a.status, a.payload); };
  if (path == "/api/status") return json(200, status_object());
  if (path == "/api/state") return json(200, Json{{"project", read_project_state(app_.project_state_file)}});
  if (path == "/api/library") return library_listing_route(app_, *this, query_value(request().target, "since"));
  if (path == "/api/performance") return answer(performance_snapshot_route(app_));
  if (path.starts_with("/api/waveform/")) return waveform_route(app_, *this, last_segment(path));
  if (path.starts_with("/api/cache/")) return answer(cache_route(app_, last_segment(path)));
  if (path.starts_with("/api/jobs/")) return answer(job_route(app_, last_segment(path)));
  if (path.starts_with("/api/media/")) return media_route(app_, *this, last_segment(path));
  if (path.starts_with("/api/lrc/")) return lrc_route(app_, *this, last_segment(path));
  if (path.starts_with("/api/library/lrc/")) return answer(library_lrc_route(app_, last_segment(path)));
  serve_static(/*with_body=*/true);
}

bool Handler::origin_allowed() {
  // Which of two would count is a guess a forged request could win.
  if (request().header_count("Origin") > 1) return false;
  std::optional<std::string> origin = request().header("Origin");
  if (!origin || origin->empty()) return true;
  return *origin == "http://127.0.0.1:" + std::to_string(connection().local_port());
}

void Handler::do_post() {
  if (!origin_allowed()) return json(403, Json{{"error", "无效来源"}});
  try {
    // The clauses below are tried in order. ServiceBusy and BodyOverLimit are runtime_errors, so
    // they must stay above std::exception or their 503 and 413 would become 400.
    dispatch_post();
  } catch (const http::ClientGone&) {
    throw;
  } catch (const ThreadRefused& refused) {
    json(503, Json{{"error", refused.what()}});
  } catch (const ServiceBusy& busy) {
    json(503, Json{{"error", busy.what()}});
  } catch (const BodyOverLimit& refused) {
    json(413, Json{{"error", refused.what()}});
  } catch (const std::exception& failure) {
    json(400, Json{{"error", failure.what()}});
  }
}

void Handler::dispatch_post() {
  const std::string& path = request().path;
  auto answer = [this](const Answer& a) { json(a.status, a.payload); };
  if (path == "/api/state") {
    save_project_state_of_body(app_.project_state_file, read_body_text());
    return json(200, Json{{"saved", true}});
  }
  if (path == "/api/media/register") return answer(register_media_route(app_, required_member(read_json(), "path")));
  if (path == "/api/performance") return answer(configure_performance_route(app_, read_json()));
  if (path == "/api/cloud/check") return answer(cloud_check_route(app_, read_json()));
  if (path == "/api/library/add") return answer(library_add_route(app_, member_of(read_json(), "paths", Json::array())));
  if (path == "/api/library/pause") {
    // The value is dropped, but the read still checks the body: a missing or malformed one throws,
    // and the library is not paused.
    read_json();
    return answer(library_pause_route(app_));
  }
  if (path == "/api/library/remove") return answer(library_remove_route(app_, member_of(read_json(), "ids", Json::array())));
  if (path == "/api/library/start") return answer(library_start_route(app_, read_json()));
  if (path == "/api/lyrics/repair") return answer(repair_route(app_, read_json()));
  if (path == "/api/jobs") return answer(submit_job_route(app_, read_json()));
  // Tested after the exact routes above, so any of those would win over the suffix.
  if (path.ends_with("/cancel")) {
    // Only raises the job's flag and does not wait for it to stop. An unknown id gets the same
    // answer as a known one.
    if (std::optional<recognition::JobPtr> job = app_.jobs.get(segment_before_last(path)); job && *job) {
      (*job)->cancel = true;
    }
    return json(200, Json{{"cancelled", true}});
  }
  if (path == "/api/cache/save") return answer(cache_save_route(app_, read_json()));
  if (path == "/api/library/add-folder") return answer(library_add_folder_route(app_, read_json()));
  // The one route here that takes raw bytes instead of JSON. An empty body is passed on as empty
  // text, and one over kMaxLrcBytes is answered 413.
  if (path == "/api/lrc/read") return answer(lrc_read_route(read_raw_body(kMaxLrcBytes, kLrcTextTooLarge)));
  json(404, Json{{"error", "请求不存在"}});
}

// Both an id that is not found and an entry holding a null pointer give 404, so snapshot is called
// only on a real job.
Answer job_route(App& app, const std::string& id) {
  std::optional<recognition::JobPtr> job = app.jobs.get(id);
  if (!job || !*job) return {404, Json{{"error", "任务不存在"}}};
  return {200, (*job)->snapshot()};
}

}  // namespace kelvo::app
