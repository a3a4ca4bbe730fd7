#include "common/path_text.h"

#include "common/utf.h"

namespace kelvo {
namespace {

// A native name is bytes on POSIX systems and UTF-16 units on Windows: the
// overload of the platform's native string type is the one that is called.

[[maybe_unused]] std::optional<std::string> exact_text(const std::string& bytes) {
  if (!is_utf8(bytes)) return std::nullopt;
  return bytes;
}

[[maybe_unused]] std::string shown_text(const std::string& bytes) { return mended_utf8(bytes); }

[[maybe_unused]] std::optional<std::string> exact_text(const std::wstring& units) { return utf8_from_wide(units); }

[[maybe_unused]] std::string shown_text(const std::wstring& units) { return utf8_from_wide_lossy(units); }

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> exact_utf8_of(const std::filesystem::path& path) { return exact_text(path.native()); }

std::string utf8_of(const std::filesystem::path& path) { return shown_text(path.native()); }

}  // namespace kelvo
