#include "common/path_text.h"

#include "common/utf.h"

namespace kelvo {
namespace {

// A native name is bytes on POSIX systems and UTF-16 units on Windows: the
// overload of the platform's native string type is the one that is called.

std::optional<std::string> exact_text(const std::string& bytes) {
  if (!is_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string shown_text(const std::string& bytes) { return mended_utf8(bytes); }

std::u16string utf16_units(const std::wstring& units) { return std::u16string(units.begin(), units.end()); }

std::optional<std::string> exact_text(const std::wstring& units) { return utf8_from_utf16_units(utf16_units(units)); }

std::string shown_text(const std::wstring& units) { return utf8_from_utf16_units_lossy(utf16_units(units)); }

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> exact_utf8_of(const std::filesystem::path& path) { return exact_text(path.native()); }

std::string utf8_of(const std::filesystem::path& path) { return shown_text(path.native()); }

}  // namespace kelvo
