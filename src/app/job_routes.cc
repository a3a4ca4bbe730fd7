// The recognition job routes: submission, batch start, pause and clip
// repair admission.
#include <stdexcept>

#include "app/routes.h"
#include "common/json_members.h"
#include "library/song_library.h"
#include "lyrics/quality.h"
#include "recognition/job_runner.h"

namespace kelvo::app {
namespace {

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx), so "歌a" is four bytes but two
// characters.
std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

// `fallback` when absent; a member of any other type than string reads "".
std::string text_member(const Json& body, const char* name, const std::string& fallback) {
  // A wrong type does not take the fallback: a "language" of 5 reads as "", which submit_job_route
  // then refuses.
  const Json* value = member(body, name);
  if (value == nullptr) return fallback;
  return value->is_string() ? value->get<std::string>() : "";
}

}  // namespace

// The checks on media id, language and reference length all come before the library is touched, so
// a request they refuse adds no song. The song is then added before it is submitted.
Answer submit_job_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  const Json media_id = value_or_null(body, "mediaId");
  std::optional<std::string> path = media_id.is_string() ? app.media.get(media_id.get<std::string>()) : std::nullopt;
  if (!path) throw std::runtime_error("请先导入音频");

  library::SubmitOptions options;
  options.language = text_member(body, "language", "zh");
  options.reference = text_member(body, "reference", "");
  options.quality = lyrics::normalize_quality(body.contains("quality") ? body["quality"] : Json("balanced"));
  options.engine = text_member(body, "engine", "local");
  // "auto" passes only together with the engine "cloud"; with the engine left out, which reads as
  // "local", it is refused.
  const bool language_ok = options.language == "zh" || options.language == "yue" || options.language == "en" ||
                           (options.language == "auto" && options.engine == "cloud");
  if (!language_ok) throw std::runtime_error("请选择支持的识别语言");
  if (code_points(options.reference) > 80000) throw std::runtime_error("参考文稿上限为 80000 字符");

  // Errors reported per path are left to the submission ("音频尚未加入曲库").
  app.library->add(Json::array({*path}));

  options.force = flag_or(body, "force", false);
  options.cloud = value_or_null(body, "cloud");
  const Json duration = value_or_null(body, "duration");
  // A missing or non-numeric duration becomes 0 instead of failing the request.
  options.duration = duration.is_number() ? duration.get<double>() : 0;
  options.automatic = flag_or(body, "background", false);
  options.realtime = flag_or(body, "realtime", false);
  library::JobPtr job = app.library->submit(media_id.get<std::string>(), options);
  // Resuming follows the submission, and only for a job not marked "background"; a background job
  // makes no resume call.
  if (!options.automatic) app.library->resume();
  return {202, job->snapshot()};
}

// The batch counterpart of submit_job_route: quality is handed on as received, without
// normalize_quality, and the language is not checked here. Absent ids go on as an empty array.
Answer library_start_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  library::SubmitOptions options;
  options.language = text_member(body, "language", "zh");
  options.quality = body.contains("quality") ? body["quality"] : Json("balanced");
  options.engine = text_member(body, "engine", "local");
  options.cloud = value_or_null(body, "cloud");
  options.force = flag_or(body, "force", false);
  options.realtime = flag_or(body, "realtime", false);
  const Json ids = body.contains("ids") ? body["ids"] : Json::array();
  return {202, app.library->start(ids, options)};
}

Answer library_pause_route(App& app) { return {200, app.library->pause()}; }

// The whole body goes to the runner; whatever standard exception it throws becomes a 400 in
// do_post. The 202 carries the admitted job's snapshot.
Answer repair_route(App& app, const Json& body) { return {202, app.runner->admit_repair(body)->snapshot()}; }

}  // namespace kelvo::app
