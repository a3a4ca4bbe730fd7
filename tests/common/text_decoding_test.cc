/*
 * Checks which encoding is reported for a file's bytes and the UTF-8 text made from them, then the
 * converters that are called by encoding name. A byte order mark is expected to be gone from the
 * decoded text, and bytes that cannot be read give no result instead of a partly decoded one.
 */
#include "common/text_decoding.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

using namespace std::string_literals;

TEST(TextDecoding, TellsTheEncodingOfALyricFileAndRefusesBytesNoneOfThemReads) {
  const struct {
    const char* form;
    // A std::string, since many cases hold NUL bytes: with the `s` suffix "a\0b" is three bytes,
    // while a plain literal would end at the first NUL. In the little-endian case 08 67 is the
    // unit 0x6708, 月; in the big-endian one D83D DE00 joins to U+1F600.
    std::string bytes;
    std::optional<DecodedText> decoded;
  } cases[] = {
      {"UTF-8", "[00:01.00]月亮", DecodedText{"utf-8", "[00:01.00]月亮"}},
      {"UTF-8 after its mark", "\xEF\xBB\xBF[ti:歌]", DecodedText{"utf-8", "[ti:歌]"}},
      {"nothing", "", DecodedText{"utf-8", ""}},
      {"NUL bytes are UTF-8 too", "a\0b"s, DecodedText{"utf-8", "a\0b"s}},
      {"UTF-16 LE after its mark", "\xFF\xFE[\0\x08\x67\n\0"s, DecodedText{"utf-16le", "[月\n"}},
      {"UTF-16 BE after its mark, a pair of surrogates", "\xFE\xFF\0[\xd8\x3d\xde\x00"s,
       DecodedText{"utf-16be", "[\U0001F600"}},
      {"UTF-16 mark alone", "\xFF\xFE", DecodedText{"utf-16le", ""}},
      {"GBK", "\xd4\xc2\xc1\xc1\xb4\xfa\xb1\xed\xce\xd2\xb5\xc4\xd0\xc4", DecodedText{"gb18030", "月亮代表我的心"}},
      {"GB18030 four-byte sequences and ASCII", "[00:01]\x81\x30\x81\x30\x94\x39\xfc\x36\xa2\xe3",
       DecodedText{"gb18030", "[00:01]\u0080\U0001F600€"}},
      {"GB18030 after its own mark", "\x84\x31\x95\x33\xb8\xe8", DecodedText{"gb18030", "歌"}},
      {"UTF-8 mark then bytes that are no UTF-8", "\xEF\xBB\xBF\xd4\xc2", std::nullopt},
      {"UTF-16 of an odd length", "\xFF\xFE" "a\0b"s, std::nullopt},
      {"UTF-16 with an unpaired surrogate", "\xFF\xFE\x3d\xd8" "a\0"s, std::nullopt},
      {"a byte that starts nothing in GB18030", "abc\xff", std::nullopt},
      {"a GB18030 lead byte before a space", "\x81\x20", std::nullopt},
      {"a GB18030 sequence cut short", "\xd4\xc2\xc1", std::nullopt},
      {"a four-byte sequence cut short", "\x81\x30\x81", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<DecodedText> decoded = decode_text_file(c.bytes);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.form;
    if (!decoded) continue;
    EXPECT_EQ(decoded->encoding, c.decoded->encoding) << c.form;
    EXPECT_EQ(decoded->text, c.decoded->text) << c.form;
  }
}

TEST(TextDecoding, NamedConvertersRefuseUnknownNamesAndUnmappedBytes) {
  EXPECT_EQ(utf8_from_encoding("Big5", "\xa4\xeb"), "月");
  // "abc" is plain ASCII, so only the unknown name can be the cause of the refusal.
  EXPECT_EQ(utf8_from_encoding("no-such-encoding", "abc"), std::nullopt);
  // 0x85 is a lead byte and 0x40 a possible second byte, so the pair is complete and fails only
  // for lack of a character.
  EXPECT_EQ(utf8_from_encoding("Shift_JIS", "\x85\x40"), std::nullopt);  // an unassigned code
}

}  // namespace
}  // namespace kelvo
