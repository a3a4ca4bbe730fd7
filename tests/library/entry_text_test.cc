// Reading an entry's text without parsing it: accepted exactly when the
// text is what the library would write for it.
#include "library/entry_text.h"

#include <gtest/gtest.h>

#include <random>

#include "common/json_text.h"

namespace kelvo::library {
namespace {

// Writes each entry, reads the text back, and compares every member with the original by position,
// name and value text. The first entry gathers the forms that are easy to get wrong: escaped
// quotes, the largest unsigned 64-bit integer, exponents, a whole number kept as 20.0, and empty
// containers.
TEST(WrittenEntryText, TakesWhatTheLibraryWritesAndGivesItsMembers) {
  const Json entries[] = {
      parse_json(R"({"id":"a","path":"/m/歌 \"x\", y:z\\.mp3","size":7,"modifiedNs":-12,"addedAt":1797348572.4889712,
                     "cueCount":0,"legacyIds":["b","c"],"status":"ready","engine":"cloud","big":18446744073709551615,
                     "tiny":5e-05,"huge":1e+16,"whole":20.0,"t":true,"f":false,"n":null,"e":[],"o":{},
                     "audioFingerprint":{"scheme":"s","sha256":"h","packets":3,"bytes":9}})"),
      Json{{"id", "a"}, {"path", std::string("tab\there\x01\x1f\b\f\r\n\\")}},
      Json::object(),
  };
  for (const Json& entry : entries) {
    const std::string text = json_text(entry, JsonStyle::kPersisted);
    SCOPED_TRACE(text);
    std::optional<EntryText> written = written_entry_text(text);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->members.size(), entry.size());
    std::size_t i = 0;
    for (const auto& [name, value] : entry.items()) {
      EXPECT_EQ(written->members[i].name, name);
      EXPECT_EQ(written->members[i].value, json_text(value, JsonStyle::kPersisted));
      // The member's value is still JSON text with quotes and escapes; string_value turns it back
      // into the plain string.
      if (value.is_string()) EXPECT_EQ(string_value(written->members[i].value), value.get<std::string>());
      ++i;
    }
  }
  // The entry with just two strings counts as plain, even with escapes in them; the one with
  // nested arrays and objects does not.
  EXPECT_TRUE(written_entry_text(json_text(entries[1], JsonStyle::kPersisted))->plain);
  EXPECT_FALSE(written_entry_text(json_text(entries[0], JsonStyle::kPersisted))->plain);
}

// The fixed seed gives the same entries on each run, so a failure can be repeated.
TEST(WrittenEntryText, RandomEntriesReadBackAsWritten) {
  std::mt19937 random(20261215);
  const std::vector<std::string> names = {"id", "path", "status", "note", "x"};
  for (int round = 0; round < 500; ++round) {
    Json entry = Json::object();
    // Six draws from five names must repeat at least one, and the later value replaces the
    // earlier, so an entry has at most five members.
    for (int member = 0; member < 6; ++member) {
      const std::string& name = names[random() % names.size()];
      switch (random() % 5) {
        // The generator yields 32 bits, so the result runs from -2147483648 to 2147483647.
        case 0: entry[name] = static_cast<std::int64_t>(random()) - (1LL << 31); break;
        // Scales by a power of two from -60 to 19, which gives both tiny fractions and large whole
        // numbers.
        case 1: entry[name] = std::ldexp(static_cast<double>(random()), static_cast<int>(random() % 80) - 60); break;
        case 2: {
          std::string text;
          // Gives the codes 0 to 126, so control characters, quotes and backslashes turn up and
          // must be escaped. The character added afterwards puts a multi-byte sequence in each
          // string.
          for (int c = 0; c < 12; ++c) text += static_cast<char>(random() % 0x7f);
          entry[name] = text + "歌";
          break;
        }
        case 3: entry[name] = Json::array({1, "a", Json::object({{"k", 2.5}})}); break;
        default: entry[name] = nullptr; break;
      }
    }
    const std::string text = json_text(entry, JsonStyle::kPersisted);
    ASSERT_TRUE(written_entry_text(text).has_value()) << text;
    ASSERT_EQ(json_text(parse_json(text), JsonStyle::kPersisted), text);
  }
}

// Many of these texts are valid JSON. They are refused because writing the parsed value again
// would give other bytes, as with 1.50, which would come back as 1.5.
TEST(WrittenEntryText, RefusesTextTheLibraryWouldWriteOtherwise) {
  const char* texts[] = {
      R"({"id":"a", "path":"b"})",      // a space
      R"({"id":"a","id":"b"})",         // a member twice
      R"({"o":{"k":1,"k":2}})",         // a member twice inside
      R"({"id":"\u0061"})",             // an escape the writer does not use
      R"({"id":"\/"})",
      R"({"id":"\u000a"})",             // \n has its short escape
      R"({"id":"\u001F"})",             // upper-case hex
      R"({"n":1.50})",                  // not the shortest form
      R"({"n":1e5})",
      R"({"n":20})",                    // fine as an integer...
      R"({"n":-0})",
      R"({"n":01})",
      R"({"n":99999999999999999999})",  // beyond 64 bits: read as a fraction
      R"({"n":1e400})",
      R"({"n":NaN})",
      R"({"t":True})",
      R"({"id":"a"} )",
      R"({"id":"a")",
      R"({"id":"a)",
      "{\"id\":\"\x01\"}",              // a raw control character
      "{\"id\":\"\xC0\xAF\"}",          // an overlong form
      "{\"id\":\"\xED\xA0\x80\"}",      // a surrogate
      "{\"id\":\"\xF4\x90\x80\x80\"}",  // above U+10FFFF
      "{\"id\":\"\xE6\xAD\"}",          // cut short
      R"(["a"])",
  };
  for (const char* text : texts) {
    // The one text in the table that must be accepted: 20 is the written form of an integer, while
    // the fraction is written 20.0. Comparing through string_view matters, since == on two char
    // pointers would compare addresses.
    if (std::string_view(text) == R"({"n":20})") {
      EXPECT_TRUE(written_entry_text(text).has_value());
      continue;
    }
    EXPECT_FALSE(written_entry_text(text).has_value()) << text;
  }
  // Forty nested arrays in otherwise correct form are refused too, so the reader limits how deep
  // values may go.
  std::string deep = R"({"x":)";
  for (int i = 0; i < 40; ++i) deep += '[';
  for (int i = 0; i < 40; ++i) deep += ']';
  EXPECT_FALSE(written_entry_text(deep + "}").has_value());
}

}  // namespace
}  // namespace kelvo::library
