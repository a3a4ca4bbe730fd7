#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway_client/call.h"

namespace kelvo::gateway_client {
namespace {

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Be, kUtf16Le, kUtf32Be, kUtf32Le };

unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// JSON text starts with two ASCII characters, so the zero bytes among the
// first four tell the encoding when there is no byte-order mark.
Encoding detect(std::string_view b, std::size_t& skip) {
  skip = 0;
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  if (starts(std::string_view("\x00\x00\xFE\xFF", 4))) return skip = 4, Encoding::kUtf32Be;
  if (starts(std::string_view("\xFF\xFE\x00\x00", 4))) return skip = 4, Encoding::kUtf32Le;
  if (starts("\xFE\xFF")) return skip = 2, Encoding::kUtf16Be;
  if (starts("\xFF\xFE")) return skip = 2, Encoding::kUtf16Le;
  if (starts("\xEF\xBB\xBF")) return skip = 3, Encoding::kUtf8Bom;
  if (b.size() >= 4) {
    if (byte_at(b, 0) == 0) return byte_at(b, 1) ? Encoding::kUtf16Be : Encoding::kUtf32Be;
    if (byte_at(b, 1) == 0) return (byte_at(b, 2) || byte_at(b, 3)) ? Encoding::kUtf16Le : Encoding::kUtf32Le;
  } else if (b.size() == 2) {
    if (byte_at(b, 0) == 0) return Encoding::kUtf16Be;
    if (byte_at(b, 1) == 0) return Encoding::kUtf16Le;
  }
  return Encoding::kUtf8;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::uint32_t unit(std::string_view b, std::size_t i, std::size_t width, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < width; ++k) {
    std::size_t at = big_endian ? i + k : i + width - 1 - k;
    value = (value << 8) | byte_at(b, at);
  }
  return value;
}

std::optional<std::string> utf16_to_utf8(std::string_view b, bool big_endian) {
  if (b.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t code = unit(b, i, 2, big_endian);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 2 >= b.size()) return std::nullopt;
      std::uint32_t low = unit(b, i + 2, 2, big_endian);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, code);
  }
  return out;
}

std::optional<std::string> utf32_to_utf8(std::string_view b, bool big_endian) {
  if (b.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t code = unit(b, i, 4, big_endian);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    append_utf8(out, code);
  }
  return out;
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
      utf8 = utf16_to_utf8(rest, encoding == Encoding::kUtf16Be);
      break;
    case Encoding::kUtf32Be:
    case Encoding::kUtf32Le:
      utf8 = utf32_to_utf8(rest, encoding == Encoding::kUtf32Be);
      break;
  }
  if (!utf8) return Json(Json::value_t::discarded);
  return parse_json_or_discarded(*utf8);
}

}  // namespace kelvo::gateway_client
