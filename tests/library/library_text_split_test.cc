// Cutting the library file's text at its songs: what is cut, and every
// shape that is left to the whole-text reading.
#include "library/library_text_split.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_text.h"

namespace kelvo::library {
namespace {

// The object the parts stand for, put together again.
Json joined(const LibraryTextParts& parts) {
  // The head holds the two arrays emptied, so pushing the parsed items back in order restores the
  // original object.
  Json whole = parts.head;
  for (const char* name : {"audioVersions", "entries"}) {
    // Indexing a missing member would create it, and the result would no longer equal the source.
    if (!whole.contains(name)) continue;
    // Comparing through string_view compares the characters, where two char pointers would compare
    // addresses.
    for (std::string_view item : (name == std::string_view("entries") ? parts.entries : parts.versions)) {
      whole[name].push_back(parse_json(item));
    }
  }
  return whole;
}

TEST(LibraryTextSplit, CutsEveryShapeOfWellFormedTextAtItsSongs) {
  // Strings here contain brackets, braces, commas, colons and escaped quotes, and values are
  // nested. A cut that ignored string boundaries or depth would fall in the wrong place.
  const Json library = parse_json(R"({"version":3,"aliases":{"a":"b"},
      "audioVersions":[{"id":"v1","path":"/m/a]}.mp3"},{"id":"v2","fp":{"x":[1,{"y":"\"}"}]}}],
      "entries":[{"id":"e1","path":"C:\\Music\\歌, a:b.mp3","note":"\\\"[{"},{"id":"e2","list":[[],{}]}],
      "extra":[1,2]})");
  // The same object in compact, spaced and indented form, and with whitespace around it.
  const std::string texts[] = {json_text(library, JsonStyle::kPersisted), json_text(library, JsonStyle::kHttp),
                               library.dump(2), " \r\n\t" + library.dump() + "\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::optional<LibraryTextParts> parts = split_library_text(text);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->versions.size(), 2u);
    EXPECT_EQ(parts->entries.size(), 2u);
    EXPECT_EQ(parts->head["audioVersions"], Json::array());
    EXPECT_EQ(joined(*parts), library);
  }
  // Empty or absent arrays still count as splittable and give no items.
  for (const char* text : {"{}", R"({"entries":[],"audioVersions":[ ]})", R"({"version":3})"}) {
    std::optional<LibraryTextParts> parts = split_library_text(text);
    ASSERT_TRUE(parts.has_value()) << text;
    EXPECT_EQ(joined(*parts), parse_json(text)) << text;
  }
}

// A refusal is an empty optional and not an error. It covers broken text as well as valid JSON of
// a shape the split does not handle, such as an escaped member name.
TEST(LibraryTextSplit, LeavesEveryOtherTextToTheWholeReading) {
  std::string deep;
  // The brackets alone reach kJsonDepthLimit. In the last case they sit inside the root object,
  // the entries array and an entry, three levels more.
  for (std::size_t i = 0; i < kJsonDepthLimit; ++i) deep += '[';
  for (std::size_t i = 0; i < kJsonDepthLimit; ++i) deep += ']';
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"an array", "[]"},
      {"a member twice", R"({"entries":[],"entries":[]})"},
      {"an escaped member name", R"({"\u0065ntries":[{"id":"a"}]})"},
      {"an entry that is no object", R"({"entries":[{"id":"a"},"b"]})"},
      {"entries that are no array", R"({"entries":{"songs":[]}})"},
      {"aliases that are no object", R"({"aliases":[],"entries":[]})"},
      {"an entry cut short", R"({"entries":[{"id":"a","path":"b"})"},
      {"a string cut short", R"({"entries":[{"id":"a})"},
      {"a missing comma", R"({"entries":[{"id":"a"} {"id":"b"}]})"},
      {"a trailing comma", R"({"entries":[{"id":"a"},]})"},
      {"text after the object", R"({"entries":[]} x)"},
      {"a NUL between items", std::string(R"({"entries":[{"id":"a"},)") + '\0' + R"({"id":"b"}]})"},
      {"a bad head value", R"({"version":3x,"entries":[]})"},
      {"an entry nested too deep", R"({"entries":[{"x":)" + deep + "}]}"},
  };
  for (const auto& c : cases) EXPECT_FALSE(split_library_text(c.text).has_value()) << c.what;
}

}  // namespace
}  // namespace kelvo::library
