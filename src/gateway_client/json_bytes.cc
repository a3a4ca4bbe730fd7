/*
 * Parses JSON whose Unicode encoding is not declared by the caller. The encoding is worked out
 * from the first bytes, any byte-order mark is skipped, and UTF-16 or UTF-32 text is converted to
 * UTF-8, the one form handed to the parser. Text that cannot be converted gives a discarded value,
 * not an exception.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "gateway_client/call.h"

namespace kelvo::gateway_client {
namespace {

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Be, kUtf16Le, kUtf32Be, kUtf32Le };

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// JSON text starts with two ASCII characters, so the zero bytes among the
// first four tell the encoding when there is no byte-order mark.
Encoding detect(std::string_view b, std::size_t& skip) {
  skip = 0;
  // substr stops at the end of the input, so bytes shorter than a mark simply fail to match it.
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  // The length is explicit because the mark contains zero bytes, which would otherwise end the
  // literal at once.
  if (starts(std::string_view("\x00\x00\xFE\xFF", 4))) return skip = 4, Encoding::kUtf32Be;
  // Must come before the UTF-16 test below: FF FE 00 00 also begins with FF FE and would be taken
  // for UTF-16.
  if (starts(std::string_view("\xFF\xFE\x00\x00", 4))) return skip = 4, Encoding::kUtf32Le;
  if (starts("\xFE\xFF")) return skip = 2, Encoding::kUtf16Be;
  if (starts("\xFF\xFE")) return skip = 2, Encoding::kUtf16Le;
  if (starts("\xEF\xBB\xBF")) return skip = 3, Encoding::kUtf8Bom;
  if (b.size() >= 4) {
    if (byte_at(b, 0) == 0) return byte_at(b, 1) ? Encoding::kUtf16Be : Encoding::kUtf32Be;
    // "{" is 7B 00 00 00 in little-endian UTF-32, whereas `{"` is 7B 00 22 00 in UTF-16, so a
    // nonzero third or fourth byte decides for UTF-16.
    if (byte_at(b, 1) == 0) return (byte_at(b, 2) || byte_at(b, 3)) ? Encoding::kUtf16Le : Encoding::kUtf32Le;
  } else if (b.size() == 2) {
    // Two bytes can hold one UTF-16 character, such as the document 1 written as 00 31.
    if (byte_at(b, 0) == 0) return Encoding::kUtf16Be;
    if (byte_at(b, 1) == 0) return Encoding::kUtf16Le;
  }
  return Encoding::kUtf8;
}

}  // namespace

Json parse_json_bytes(std::string_view bytes) {
  std::size_t skip = 0;
  Encoding encoding = detect(bytes, skip);
  std::string_view rest = bytes.substr(skip);
  std::optional<std::string> utf8;
  switch (encoding) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      return parse_json_or_discarded(rest);
    case Encoding::kUtf16Be:
    case Encoding::kUtf16Le:
      utf8 = utf8_from_utf16(rest, encoding == Encoding::kUtf16Be);
      break;
    case Encoding::kUtf32Be:
    case Encoding::kUtf32Le:
      utf8 = utf8_from_utf32(rest, encoding == Encoding::kUtf32Be);
      break;
  }
  if (!utf8) return Json(Json::value_t::discarded);
  return parse_json_or_discarded(*utf8);
}

}  // namespace kelvo::gateway_client
