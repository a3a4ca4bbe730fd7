#include "app/lrc_download.h"

#include <filesystem>
#include "common/path_text.h"

namespace kelvo::app {
namespace {

// Characters that may stand unescaped in an RFC 5987 value (attr-char).
bool attr_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string lrc_file_name(const std::string& media_path) {
  std::filesystem::path name = path_from_utf8(media_path).filename();
  if (name.empty()) return "lyrics.lrc";
  name.replace_extension(".lrc");
  return utf8_of(name);
}

std::string attachment_disposition(const std::string& file_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string fallback, exact;
  for (std::size_t i = 0; i < file_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(file_name[i]);
    if (c < 0x80) {
      // Quotes, backslashes and control characters have no place in the
      // quoted fallback.
      fallback.push_back(c < 0x20 || c == 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {
      fallback.push_back('_');  // one stand-in per non-ASCII character
    }
    if (attr_char(c)) {
      exact.push_back(static_cast<char>(c));
    } else {
      exact += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + exact;
}

}  // namespace kelvo::app
