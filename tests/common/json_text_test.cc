/*
 * Pins the exact text that JSON values are written as, and some of what the reader accepts or
 * refuses. Most tests parse or build a value, write it in one or more styles and compare the
 * result with a literal. The tests that feed JsonTextWriter in pieces mostly use json_text's
 * output for the same value as the reference, so the two routes are held to one result. A writer
 * is driven in document order: begin a container, give key() before each member's value, end the
 * container, then take() the text.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Members stand out of alphabetical order at both levels (b before a, z before y), so a style that
// sorts shows itself. 20.0 checks that a whole-valued fraction keeps its ".0".
const char* kSample = R"({"b":1,"a":[1.5,20.0,"歌词"],"c":{"z":null,"y":true}})";

TEST(JsonText, EachStyleHasItsSeparatorsAndEscapes) {
  const Json value = parse_json(kSample);
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted), R"({"b":1,"a":[1.5,20.0,"歌词"],"c":{"z":null,"y":true}})");
  EXPECT_EQ(json_text(value, JsonStyle::kHttp), R"({"b": 1, "a": [1.5, 20.0, "歌词"], "c": {"z": null, "y": true}})");
  EXPECT_EQ(json_text(value, JsonStyle::kHelper), R"({"b":1,"a":[1.5,20.0,"\u6b4c\u8bcd"],"c":{"z":null,"y":true}})");
  EXPECT_EQ(json_text(value, JsonStyle::kHashed), R"({"a":[1.5,20.0,"\u6b4c\u8bcd"],"b":1,"c":{"y":true,"z":null}})");
}

TEST(JsonText, SupplementaryCharactersBecomeSurrogatePairs) {
  const Json value = "a😀";
  // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3d, give d83d, and its lower ten, 0x200,
  // give de00.
  EXPECT_EQ(json_text(value, JsonStyle::kHelper), R"("a\ud83d\ude00")");
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "\"a😀\"");
}

TEST(JsonText, ControlCharactersAreEscaped) {
  const Json value = std::string("q\"\\\n\r\t\b\f\x01\x1f\x7f", 11);
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "\"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"");
}

// Long strings are scanned several bytes at a time: every escape is found
// at every place, and the bytes next to the escaped ones are not escaped.
TEST(JsonText, EscapesAreFoundAtEveryPlaceInLongStrings) {
  // The plain characters are the neighbours of the escaped ones: space (0x20) follows 0x1f, ! and
  // # surround the quote (0x22), and [ and ] surround the backslash (0x5c). A range check that is
  // off by one would escape one of them or miss its neighbour.
  const struct {
    std::string character;
    std::string persisted;
    std::string helper;
  } cases[] = {
      {"\"", "\\\"", "\\\""},     {"\\", "\\\\", "\\\\"},   {"\n", "\\n", "\\n"},
      {"\x01", "\\u0001", "\\u0001"}, {"\x1f", "\\u001f", "\\u001f"}, {" ", " ", " "},
      {"!", "!", "!"},                 {"#", "#", "#"},                 {"[", "[", "["},
      {"]", "]", "]"},                 {"\x7f", "\x7f", "\x7f"},       {"é", "é", "\\u00e9"},
  };
  for (const auto& c : cases) {
    for (std::size_t place = 0; place < 20; ++place) {
      const std::string before(place, 'x');
      // Keeps the string at 20 characters while the tested one moves from first to last, so it
      // meets each position within a block of bytes as well as the tail.
      const std::string after(19 - place, 'y');
      const Json value = before + c.character + after;
      EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "\"" + before + c.persisted + after + "\"") << place;
      EXPECT_EQ(json_text(value, JsonStyle::kHelper), "\"" + before + c.helper + after + "\"") << place;
    }
  }
}

// File names reach the writer as the system's bytes. Whatever a string
// holds, each style writes UTF-8 that a reader takes, each ill-formed part
// as one U+FFFD.
TEST(JsonText, EveryTextIsUtf8WhateverBytesItsStringsHold) {
  // 32 bytes, a multiple of eight, so with this prefix the bad bytes begin right after whole
  // blocks of eight.
  const std::string padding = "long enough for eight at a time ";
  // A sequence cut short counts as one ill-formed part, so e6 ad gives one U+FFFD. Bytes that
  // can't begin or continue a valid sequence count one by one: ed may not be followed by a0, so
  // the surrogate gives three. Literals such as "\xe6\xad" "a" are split because the a would
  // otherwise be read as another hex digit.
  const struct {
    const char* what;
    std::string bytes;
    std::string persisted;
    std::string helper;
  } cases[] = {
      {"Latin-1", "t\xe9st.mp3", "t\xef\xbf\xbdst.mp3", "t\\ufffdst.mp3"},
      // 歌词 in GBK: a lone continuation byte, a lead byte with one of its
      // two continuations, a lead byte with none.
      {"GBK", "\xb8\xe8\xb4\xca.mp3", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.mp3", "\\ufffd\\ufffd\\ufffd.mp3"},
      {"cut short before ASCII", "\xe6\xad" "a", "\xef\xbf\xbd" "a", "\\ufffda"},
      {"cut short at the end", "a\xf0\x9f\x8e", "a\xef\xbf\xbd", "a\\ufffd"},
      {"a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\\ufffd\\ufffd\\ufffd"},
      {"overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"well-formed beside ill-formed", "歌\xff词", "歌\xef\xbf\xbd词", "\\u6b4c\\ufffd\\u8bcd"},
      {"a quote after a bad byte", "\xe9\"", "\xef\xbf\xbd\\\"", "\\ufffd\\\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& prefix : {std::string(), padding}) {
      // One object with a single member, so the same bytes pass through the writer both as a key
      // and as a value.
      const Json value = {{prefix + c.bytes, prefix + c.bytes}};
      const std::string text = "\"" + prefix + c.persisted + "\"";
      EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "{" + text + ":" + text + "}");
      EXPECT_EQ(json_text(value, JsonStyle::kHelper), "{\"" + prefix + c.helper + "\":\"" + prefix + c.helper + "\"}");
      for (JsonStyle style : {JsonStyle::kPersisted, JsonStyle::kHttp, JsonStyle::kHelper, JsonStyle::kHashed}) {
        // Raw and escaped replacement characters must read back as the same value, whichever style
        // wrote them.
        EXPECT_EQ(parse_json(json_text(value, style)), parse_json("{" + text + ":" + text + "}"));
      }
      // Each of the writer's ways in, a kept file's text among them.
      JsonTextWriter writer(JsonStyle::kHttp);
      writer.begin_array();
      writer.value(value);
      writer.text_value(prefix + c.bytes);
      std::string kept = prefix + c.bytes;  // its bytes as they were, its quotes escaped
      // The insertion moves the quote to at + 1, so the search resumes at + 2; starting any
      // earlier would find the same quote again and never end. Quotes are all that needs escaping,
      // as no case holds a backslash or control character.
      for (std::size_t at = kept.find('"'); at != std::string::npos; at = kept.find('"', at + 2)) kept.insert(at, "\\");
      writer.persisted_value("{\"" + kept + "\":\"" + kept + "\"}");
      writer.begin_object();
      writer.key(prefix + c.bytes);
      writer.integer_value(1);
      writer.end_object();
      writer.end_array();
      const std::string object = "{" + text + ": " + text + "}";
      EXPECT_EQ(writer.take(), "[" + object + ", " + text + ", " + object + ", {" + text + ": 1}]");
    }
  }
}

TEST(JsonText, LargeIntegersStayExact) {
  // The outer two are the largest unsigned and the smallest signed 64-bit integers. The middle one
  // would be rounded if it passed through a double, since doubles of that size lie 256 apart.
  const Json value = parse_json(R"({"size":18446744073709551615,"modifiedNs":1700000000123456789,"neg":-9223372036854775808})");
  EXPECT_TRUE(value["modifiedNs"].is_number_integer());
  EXPECT_EQ(value["modifiedNs"].get<std::int64_t>(), 1700000000123456789LL);
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted),
            R"({"size":18446744073709551615,"modifiedNs":1700000000123456789,"neg":-9223372036854775808})");
}

TEST(JsonText, IntegerIsToldApartFromFraction) {
  // A decimal point or an exponent makes a number a float even when its value is whole, so 1e2 is
  // written as 100.0 and stays a float when read again.
  const Json value = parse_json("[2, 2.0, 1e2, 0.1]");
  EXPECT_TRUE(value[0].is_number_integer());
  EXPECT_TRUE(value[1].is_number_float());
  EXPECT_TRUE(value[2].is_number_float());
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "[2,2.0,100.0,0.1]");
}

TEST(JsonText, DoublesUseNumberText) {
  // 1e15 is still written out in digits while 1e16 takes an exponent, which has a sign and at
  // least two digits. NaN is written as a bare word that parse_json refuses, so such text can't be
  // read back.
  Json value = Json::array({1e16, 5e-05, 1e15, std::nan(""), -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(json_text(value, JsonStyle::kPersisted), "[1e+16,5e-05,1000000000000000.0,NaN,-Infinity]");
}

TEST(JsonText, HashedStyleSortsEveryLevelByCodePoint) {
  // The order is that of the names themselves, not their escaped form: é (U+00E9) comes after z,
  // though its escape begins with a backslash, which sorts before z. The object inside the array
  // is sorted too.
  const Json value = parse_json(R"({"é":1,"z":{"b":[{"d":1,"c":2}],"a":0},"A":2})");
  EXPECT_EQ(json_text(value, JsonStyle::kHashed), R"({"A":2,"z":{"a":0,"b":[{"c":2,"d":1}]},"\u00e9":1})");
}

// Writes `value` through the writer: objects and arrays of the top two
// levels piece by piece, deeper values whole.
void write_in_pieces(JsonTextWriter& writer, const Json& value, int depth) {
  // Scalars have no pieces, so they go through value() at any depth.
  if (depth >= 2 || !value.is_structured()) {
    writer.value(value);
  } else if (value.is_object()) {
    writer.begin_object();
    for (const auto& [name, member] : value.items()) {
      // The writer puts in the commas and colons itself; the caller only has to give the key
      // before its value.
      writer.key(name);
      write_in_pieces(writer, member, depth + 1);
    }
    writer.end_object();
  } else {
    writer.begin_array();
    for (const Json& element : value) write_in_pieces(writer, element, depth + 1);
    writer.end_array();
  }
}

TEST(JsonTextWriter, PiecesGiveTheTextOfTheWhole) {
  const std::vector<const char*> documents = {
      R"({"entries":[{"id":"a","t":"歌\"词\n"},{"id":"b","s":[]}],"paused":false,"active":null,"counts":{}})",
      R"([[],{},[1,[2,{"x":[3]}]],"",0.5])",
      R"({})",
      R"([])",
  };
  for (const char* document : documents) {
    const Json value = parse_json(document);
    // kHashed is left out because it sorts members, while pieces go out in the order of the calls.
    for (JsonStyle style : {JsonStyle::kPersisted, JsonStyle::kHttp, JsonStyle::kHelper}) {
      JsonTextWriter writer(style);
      write_in_pieces(writer, value, 0);
      EXPECT_EQ(writer.take(), json_text(value, style)) << document;
    }
  }
}

TEST(JsonTextWriter, PersistedTextIsWrittenInTheWritersStyle) {
  // Commas and colons inside strings must not gain a space, so the end of each string has to be
  // found correctly. In "\\" the second quote closes the string, while in "\\\",j:" the third
  // backslash escapes the quote and the string runs on.
  const std::vector<const char*> documents = {
      R"({"a":"x, y: z","b":[1,"2,3",{"c:d":"e\"f, g:"}],"h":"\\","i":"\\\",j:"})",
      R"(["\",",":",{},[],"\u0001,:"])",
      R"({"歌,词":"词:歌","n":-0.5,"t":true,"u":null})",
      R"("")",
      R"(7)",
  };
  for (const char* document : documents) {
    const Json value = parse_json(document);
    for (JsonStyle style : {JsonStyle::kPersisted, JsonStyle::kHttp}) {
      JsonTextWriter writer(style);
      writer.begin_array();
      writer.persisted_value(json_text(value, JsonStyle::kPersisted));
      // A second element after the persisted one shows that the writer still places the comma
      // between them.
      writer.value(value);
      writer.end_array();
      EXPECT_EQ(writer.take(), json_text(Json::array({value, value}), style)) << document;
    }
  }
  JsonTextWriter helper(JsonStyle::kHelper);
  // The refusal depends on the style, not the content: even {} has nothing to escape, yet it
  // throws.
  EXPECT_THROW(helper.persisted_value("{}"), std::logic_error);
}

TEST(JsonTextWriter, FilterAppliesInsideValues) {
  class DropSecret final : public JsonMemberFilter {
   public:
    Action on_member(std::string_view name, const Json*&) const override {
      return name == "secret" ? Action::kDrop : Action::kKeep;
    }
  } filter;
  // The dropped name appears at the top of the entry and inside a nested object, so the filter has
  // to be asked at every level that value() walks.
  const Json entry = parse_json(R"({"id":"a","secret":"k","nested":{"secret":1,"kept":2}})");
  JsonTextWriter writer(JsonStyle::kHttp, &filter);
  writer.begin_object();
  writer.key("entries");
  writer.begin_array();
  writer.value(entry);
  writer.value(entry);
  writer.end_array();
  writer.end_object();
  EXPECT_EQ(writer.take(), json_text(Json{{"entries", Json::array({entry, entry})}}, JsonStyle::kHttp, filter));
}

TEST(ParseJson, RefusesMalformedTextAndNonFiniteNumbers) {
  // The cases are empty text, an unclosed object, two non-finite numbers, single quotes and a
  // trailing comma. Each must fail both ways: parse_json throws, while parse_json_or_discarded
  // returns a value marked as discarded.
  for (const char* text : {"", "{", "NaN", "[Infinity]", "{'a':1}", "[1,]"}) {
    EXPECT_THROW(parse_json(text), std::runtime_error) << text;
    EXPECT_TRUE(parse_json_or_discarded(text).is_discarded()) << text;
  }
}

}  // namespace
}  // namespace kelvo
