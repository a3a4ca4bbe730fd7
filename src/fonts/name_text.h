// Text of font name records and the cleaning every reported name gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::fonts {

// The text of a name record's bytes as UTF-8: UTF-16BE for the Unicode (0)
// and Windows (3) platforms, Mac Roman or another Mac encoding for the
// Macintosh platform (1). Nothing when the bytes cannot be decoded in that
// encoding (odd length, lone surrogates, an encoding without a converter).
std::optional<std::string> decode_name(int platform_id, int encoding_id, std::string_view bytes);

// Characters below U+0020 and U+007F removed, white space trimmed at both
// ends, at most 160 characters kept.
std::string safe_name(std::string_view utf8);

// Whether the text holds a character from U+3400 to U+9FFF (CJK ideographs).
bool has_cjk_ideograph(std::string_view utf8);

// Unicode full case folding (locale-independent), for keys and sorting.
std::string fold_case(std::string_view utf8);

// The other Mac encodings, where the platform has a converter for them.
std::optional<std::string> decode_mac_encoding(int encoding_id, std::string_view bytes);

}  // namespace kelvo::fonts
