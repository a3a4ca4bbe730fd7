#include "app/media_registration.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "common/ascii_text.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "media/media_identity.h"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

// The base set the server also serves, then the further set of registration.
constexpr std::array<std::string_view, 23> kRegistrable = {
    ".aac", ".m4a", ".mp3", ".mp4", ".oga", ".ogg", ".wav", ".flac", ".webm",                     //
    ".aif", ".avi", ".bmp", ".gif", ".jpg", ".m4v", ".mkv", ".mov", ".png", ".wma", ".aiff",  //
    ".jpeg", ".opus", ".webp"};

std::string lower_case(std::string_view text) {
  // ASCII text lower-cases the same through ICU's root rules and byte by
  // byte; start-up registers every stored song, so the common case skips ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return lower_ascii(text);
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string extension_of(std::string_view name) {
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return "";
  return lower_case(name.substr(dot));
}

bool registrable_extension(std::string_view extension) {
  for (std::string_view allowed : kRegistrable) {
    if (extension == allowed) return true;
  }
  return false;
}

Json media(App& app, const std::string& path) {
  std::string resolved;
  try {
    resolved = media::resolved_path(path);
  } catch (const NameNotUtf8&) {
    throw;
  } catch (const std::exception&) {
    // A NUL byte or a path the system cannot even walk names no file.
    throw std::runtime_error(kMediaMissing);
  }
  // Either the name given or a link's target would be stored and answered.
  if (!is_utf8(path)) throw NameNotUtf8(mended_utf8(path));
  if (!is_utf8(resolved)) throw NameNotUtf8(mended_utf8(resolved));
  // One query answers both whether a regular file is there and its identity
  // (read in place when start-up's file queries know it).
  std::optional<media::MediaIdentity> fresh;
  const media::MediaIdentity* found = nullptr;
  try {
    found = &media::media_identity(resolved, fresh);
  } catch (const std::exception&) {
  }
  if (found == nullptr || !found->regular_file) throw std::runtime_error(kMediaMissing);
  const std::string name = utf8_of(path_from_utf8(resolved).filename());
  if (!registrable_extension(extension_of(name))) throw std::runtime_error(kMediaUnsupported);

  const media::MediaIdentity& identity = *found;
  app.media.put(identity.id, identity.path);
  Json record = identity.to_json();
  Json::object_t& members = record.get_ref<Json::object_t&>();
  members.emplace("url", "/api/media/" + identity.id);
  members.emplace("name", identity.path == resolved ? name : utf8_of(path_from_utf8(identity.path).filename()));
  return record;
}

}  // namespace kelvo::app
