// The recognition job routes: submission, batch start, pause and clip
// repair admission.
#include <stdexcept>

#include "app/routes.h"
#include "library/song_library.h"
#include "lyrics/quality.h"
#include "recognition/job_runner.h"

namespace kelvo::app {
namespace {

std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80;
  return count;
}

std::string text_member(const Json& body, const char* name, const std::string& fallback) {
  auto found = body.find(name);
  if (found == body.end()) return fallback;
  return found->is_string() ? found->get<std::string>() : "";
}

Json member(const Json& body, const char* name) {
  auto found = body.find(name);
  return found == body.end() ? Json(nullptr) : *found;
}

}  // namespace

Answer submit_job_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  const Json media_id = member(body, "mediaId");
  std::optional<std::string> path = media_id.is_string() ? app.media.get(media_id.get<std::string>()) : std::nullopt;
  if (!path) throw std::runtime_error("请先导入音频");

  library::SubmitOptions options;
  options.language = text_member(body, "language", "zh");
  options.reference = text_member(body, "reference", "");
  options.quality = lyrics::normalize_quality(body.contains("quality") ? body["quality"] : Json("balanced"));
  options.engine = text_member(body, "engine", "local");
  const bool language_ok = options.language == "zh" || options.language == "yue" || options.language == "en" ||
                           (options.language == "auto" && options.engine == "cloud");
  if (!language_ok) throw std::runtime_error("请选择支持的识别语言");
  if (code_points(options.reference) > 80000) throw std::runtime_error("参考文稿上限为 80000 字符");

  // Errors reported per path are left to the submission ("音频尚未加入曲库").
  app.library->add(Json::array({*path}));

  options.force = recognition::truthy(member(body, "force"));
  options.cloud = member(body, "cloud");
  const Json duration = member(body, "duration");
  options.duration = duration.is_number() ? duration.get<double>() : 0;
  options.automatic = recognition::truthy(member(body, "background"));
  options.realtime = recognition::truthy(member(body, "realtime"));
  library::JobPtr job = app.library->submit(media_id.get<std::string>(), options);
  if (!options.automatic) app.library->resume();
  return {202, job->snapshot()};
}

Answer library_start_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  library::SubmitOptions options;
  options.language = text_member(body, "language", "zh");
  options.quality = body.contains("quality") ? body["quality"] : Json("balanced");
  options.engine = text_member(body, "engine", "local");
  options.cloud = member(body, "cloud");
  options.force = recognition::truthy(member(body, "force"));
  options.realtime = recognition::truthy(member(body, "realtime"));
  const Json ids = body.contains("ids") ? body["ids"] : Json::array();
  return {202, app.library->start(ids, options)};
}

Answer library_pause_route(App& app) { return {200, app.library->pause()}; }

Answer repair_route(App& app, const Json& body) { return {202, app.runner->admit_repair(body)->snapshot()}; }

}  // namespace kelvo::app
