// Text in the encodings lyric files come in, made at test time from UTF-8
// by ICU's converters rather than kept in files.
#pragma once

#include <string>

namespace kelvo::testkit {

// `utf8` in the ICU converter `encoding` ("GBK", "UTF-16LE", ...), without
// a byte-order mark; fails the test when it cannot be converted.
std::string encoded_as(const char* encoding, const std::string& utf8);

}  // namespace kelvo::testkit
