// The library and cache routes.
#include <stdexcept>

#include "app/handler.h"
#include "app/routes.h"
#include "http/public_metadata.h"
#include "library/song_library.h"
#include "media/media_identity.h"

namespace kelvo::app {

// Without `since` the whole listing is asked for, with it the changes. An empty value, as in
// "?since=", still counts as given.
void library_listing_route(App& app, Handler& handler, const std::optional<std::string>& since) {
  // Taken under the library lock, written after it is let go.
  const library::ListingText listing =
      since ? app.library->changes(*since, JsonStyle::kHttp, &http::public_member_filter())
            : app.library->listing(JsonStyle::kHttp, &http::public_member_filter());
  // The lambda borrows `listing`, which has to outlive the call that writes its pieces.
  handler.json_text_answer(200, listing.size(), [&listing](const auto& piece) { listing.write(piece); });
}

Answer library_add_route(App& app, const Json& paths) { return {200, app.library->add(paths)}; }

Answer library_remove_route(App& app, const Json& ids) { return {200, app.library->remove(ids)}; }

Answer cache_route(App& app, const std::string& id) {
  if (!media::is_media_id(id)) return {400, Json{{"error", "无效素材"}}};
  Json result = nullptr;
  // The media lookup is inside the try as well, so a throw from either call leaves `result` null
  // and the answer 200.
  try {
    result = app.library->cached(id, app.media.get(id), /*resolve_audio=*/true);
  } catch (const std::exception&) {
    // A lookup that fails answers no lyrics.
  }
  return {200, Json{{"result", result}}};
}

Answer cache_save_route(App& app, const Json& body) {
  if (!body.is_object()) throw std::runtime_error("请求格式无效");
  // A missing mediaId goes through the same test as a malformed one. The throws in this route
  // reach do_post, which answers 400.
  const Json media_id = body.contains("mediaId") ? body["mediaId"] : Json("");
  if (!media_id.is_string() || !media::is_media_id(media_id.get<std::string>())) {
    throw std::runtime_error("无效音频版本");
  }
  if (!body.contains("result")) throw std::runtime_error("歌词缓存格式无效");
  // Only a boolean true clears: 1, "true" or a missing member counts as false, without an error.
  const bool clear = body.contains("clearLyrics") && body["clearLyrics"].is_boolean() && body["clearLyrics"].get<bool>();
  const std::string id = media_id.get<std::string>();
  return {200, app.library->save_manual(media_id, body["result"], clear, app.media.get(id))};
}

}  // namespace kelvo::app
