// Case folding and the Mac encodings other than Roman through ICU.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/text_decoding.h"
#include "fonts/name_text.h"

namespace kelvo::fonts {
namespace {

// ICU converters for the Mac script codes of name records.
const char* converter_name(int encoding_id) {
  switch (encoding_id) {
    case 1: return "Shift_JIS";
    case 2: return "Big5";
    case 3: return "EUC-KR";
    case 6: return "x-mac-greek";
    case 7: return "x-mac-cyrillic";
    case 25: return "GB2312";
    case 29: return "x-mac-centraleurroman";
    default: return nullptr;
  }
}

}  // namespace

std::string fold_case(std::string_view utf8) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

std::optional<std::string> decode_mac_encoding(int encoding_id, std::string_view bytes) {
  const char* name = converter_name(encoding_id);
  if (name == nullptr) return std::nullopt;
  return utf8_from_encoding(name, bytes);
}

}  // namespace kelvo::fonts
