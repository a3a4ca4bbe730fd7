#include "common/text_decoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "common/utf.h"

namespace kelvo {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::optional<DecodedText> named(const char* encoding, std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return DecodedText{encoding, std::move(*text)};
}

}  // namespace

std::optional<std::string> utf8_from_encoding(const char* encoding, std::string_view bytes) {
  if (bytes.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(encoding, &status), ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  // Invalid or unmapped bytes refuse the whole text instead of becoming U+FFFD.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // No byte sequence of any converter gives more than two units a byte;
  // the room for a closing NUL keeps ICU from warning that none fits.
  std::u16string units(bytes.size() * 2 + 1, u'\0');
  const std::int32_t length =
      ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(units.data()), static_cast<std::int32_t>(units.size()),
                    bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  return utf8_from_utf16_units(units);
}

std::optional<DecodedText> decode_text_file(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) {
    bytes.remove_prefix(kUtf8Mark.size());
    if (!is_utf8(bytes)) return std::nullopt;
    return DecodedText{"utf-8", std::string(bytes)};
  }
  if (bytes.starts_with(kUtf16LeMark)) {
    return named("utf-16le", utf8_from_utf16(bytes.substr(kUtf16LeMark.size()), /*big_endian=*/false));
  }
  if (bytes.starts_with(kUtf16BeMark)) {
    return named("utf-16be", utf8_from_utf16(bytes.substr(kUtf16BeMark.size()), /*big_endian=*/true));
  }
  if (is_utf8(bytes)) return DecodedText{"utf-8", std::string(bytes)};
  std::optional<std::string> text = utf8_from_encoding("gb18030", bytes);
  // GB18030 has a mark of its own, which reads as U+FEFF.
  if (text && text->starts_with(kUtf8Mark)) text->erase(0, kUtf8Mark.size());
  return named("gb18030", std::move(text));
}

}  // namespace kelvo
