// The media routes: registration, streaming and the waveform.
#include <stdexcept>

#include "app/handler.h"
#include "app/media_registration.h"
#include "app/media_streaming.h"
#include "app/routes.h"
#include "common/cancelled.h"
#include "common/path_text.h"
#include "common/thread_start.h"
#include "media/media_identity.h"
#include "media/media_waveform.h"

namespace kelvo::app {
namespace {

constexpr const char* kNotLoaded = "素材尚未载入";

// The registered path of a MediaId, or nullopt (ids that are not a MediaId
// are never looked up).
std::optional<std::string> registered_path(App& app, const std::string& id) {
  if (!media::is_media_id(id)) return std::nullopt;
  return app.media.get(id);
}

}  // namespace

Answer register_media_route(App& app, const Json& path) {
  if (!path.is_string()) throw std::runtime_error("请求格式无效");
  try {
    return {200, media(app, path.get<std::string>())};
  } catch (const NameNotUtf8& refused) {
    // The name to change may be a link's target, not the path given.
    return {400, Json{{"error", refused.what()}, {"path", refused.shown_name()}}};
  }
}

void media_route(App& app, Handler& handler, const std::string& id) {
  std::optional<std::string> path = registered_path(app, id);
  if (!path) return handler.json(404, Json{{"error", kNotLoaded}});
  stream_file(handler, *path);
}

void waveform_route(App& app, Handler& handler, const std::string& id) {
  std::optional<std::string> path = registered_path(app, id);
  if (!path) return handler.json(404, Json{{"error", kNotLoaded}});
  std::optional<Json> wave = app.waves.get(id);
  if (!wave) {
    // Computed without any lock of the registries, shared with the other
    // requests waiting for the same id; only a success is remembered, so a
    // failure is tried again at the next request.
    try {
      wave = app.waveforms.wait(id, *path, [&handler] { return handler.connection().client_left(); });
    } catch (const Cancelled&) {
      return;  // the client left: nobody to answer
    } catch (const ThreadRefused&) {
      throw;  // answered 503 with every other route's
    } catch (const std::exception& failure) {
      return handler.json(400, Json{{"error", failure.what()}});
    }
  }
  handler.json(200, *wave);
}

}  // namespace kelvo::app
