// The bytes of a text file the user brings (a lyric file, pasted text) as
// UTF-8, whichever of the encodings such files come in they hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

struct DecodedText {
  // "utf-8", "utf-16le", "utf-16be" or "gb18030".
  std::string encoding;
  std::string text;  // UTF-8, without the byte-order mark
};

// UTF-8 (with or without its byte-order mark) or UTF-16 of either byte
// order after its mark; else GB18030, which the files of Chinese players
// are written in when they are not Unicode. nullopt when the bytes are
// well formed in none of them: a mark followed by ill-formed text is
// refused, never read another way.
std::optional<DecodedText> decode_text_file(std::string_view bytes);

// `bytes` in the ICU converter `encoding` as UTF-8; nullopt when the
// converter is unknown or a byte sequence is invalid or unmapped in it.
std::optional<std::string> utf8_from_encoding(const char* encoding, std::string_view bytes);

}  // namespace kelvo
