// Registration of a local media file: its identity goes into MEDIA so that
// the interface can play it and draw its waveform by MediaId.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "common/json.h"

namespace kelvo::app {

inline constexpr const char* kMediaMissing = "素材文件不存在，请重新导入";
inline constexpr const char* kMediaUnsupported = "不支持此素材格式";

// The lower-cased extension of a file name with its dot: "Song.MP3" ->
// ".mp3". Leading dots do not start an extension (".mp3" has none).
std::string extension_of(std::string_view name);

// True for the 23 registrable extensions (lower case, with the dot).
bool registrable_extension(std::string_view extension);

// Registers the file at `path` (relative paths against the current folder,
// links followed): stores its resolved path in MEDIA under its MediaId,
// replacing an earlier entry, and returns the registration record (the
// media identity record, then `url` and `name`). Throws
// std::runtime_error(kMediaMissing) unless it is an existing regular file,
// NameNotUtf8 (common/path_text.h) when the path or the file it resolves
// to has a name no UTF-8 text names, kMediaUnsupported for other
// extensions, and passes the identity's own failure on.
Json media(App& app, const std::string& path);

}  // namespace kelvo::app
