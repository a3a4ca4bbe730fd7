// Case folding and the Mac encodings other than Roman through Windows'
// own conversions, for builds without ICU.
#include <windows.h>

#include <vector>

#include "fonts/name_text.h"

namespace kelvo::fonts {
namespace {

std::wstring wide_of(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string utf8_of_wide(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Windows code pages for the Mac script codes of name records.
UINT code_page(int encoding_id) {
  switch (encoding_id) {
    case 1: return 10001;   // Japanese
    case 2: return 10002;   // Traditional Chinese
    case 3: return 10003;   // Korean
    case 6: return 10006;   // Greek
    case 7: return 10007;   // Cyrillic
    case 25: return 10008;  // Simplified Chinese
    case 29: return 10029;  // Central European
    default: return 0;
  }
}

}  // namespace

// Without ICU the invariant locale's full lower-case mapping stands in for
// case folding; the two differ only for a few letters (ß, final sigma).
std::string fold_case(std::string_view utf8) {
  const std::wstring wide = wide_of(utf8);
  if (wide.empty()) return {};
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
  std::wstring lowered(static_cast<std::size_t>(length), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lowered.data(),
                length, nullptr, nullptr, 0);
  return utf8_of_wide(lowered.data(), length);
}

std::optional<std::string> decode_mac_encoding(int encoding_id, std::string_view bytes) {
  const UINT page = code_page(encoding_id);
  if (page == 0 || !IsValidCodePage(page)) return std::nullopt;
  if (bytes.empty()) return std::string();
  const int length =
      MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::vector<wchar_t> wide(static_cast<std::size_t>(length));
  MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return utf8_of_wide(wide.data(), length);
}

}  // namespace kelvo::fonts
