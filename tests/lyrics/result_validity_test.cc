#include "lyrics/result_validity.h"

#include <gtest/gtest.h>

#include "common/atomic_write.h"
#include "lyrics/cache_record.h"
#include "support/temp_dir.h"

namespace kelvo::lyrics {
namespace {

// Takes JSON values instead of a string and numbers so that the table can pass wrong types, such
// as a text time or a numeric text.
Json cue(Json text, Json start, Json end) { return Json{{"text", text}, {"start", start}, {"end", end}}; }

// The default lrc is not blank, so rows that leave it out are decided by their segments.
Json result_of(Json segments, Json lrc = "[00:00.00]x") { return Json{{"segments", segments}, {"lrc", lrc}}; }

// Each row states the expected answers of has_lyrics and explicitly_cleared. No row expects both,
// and valid_result must be true exactly when one of them is.
TEST(ResultValidity, Table) {
  struct Case {
    const char* what;
    Json result;
    bool populated;
    bool cleared;
  };
  // A cleared result needs the flag as a real boolean, no segments and an lrc of nothing but white
  // space. The variants below each change one of these.
  Json cleared = {{"lyricsCleared", true}, {"segments", Json::array()}, {"lrc", "\n"}};
  Json cleared_nbsp = cleared;
  // A no-break space, an ideographic space and a tab: blank by Unicode rules, though a check for
  // ASCII spaces would see text here.
  cleared_nbsp["lrc"] = "\u00a0\u3000\t";
  Json cleared_but_cues = cleared;
  // With a proper cue present the flag no longer matters: the result counts as populated and not
  // as cleared.
  cleared_but_cues["segments"] = Json::array({cue("a", 0, 1)});
  Json cleared_flag_text = cleared;
  cleared_flag_text["lyricsCleared"] = "true";
  Json cleared_lrc_text = cleared;
  cleared_lrc_text["lrc"] = "[00:00.00]a";
  Json with_extras = result_of(Json::array({cue("a", 0.5, 1.25)}));
  with_extras["segments"][0]["words"] = Json::array();
  with_extras["segments"][0]["vendorField"] = {{"x", 1}};

  // One bad cue refuses the whole list: "b" from 2 to 1 spoils the good "a". A cue of spaces does
  // no harm as long as another has text. In the "huge end" row each time is still a finite double
  // and each end is after its start, yet the result is refused, so a plain order check is not
  // enough.
  const std::vector<Case> cases = {
      {"one cue", result_of(Json::array({cue("la", 0, 1.5)})), true, false},
      {"spaces and a letter", result_of(Json::array({cue("  ", 0, 1), cue("a", 1, 2)})), true, false},
      {"extra members", with_extras, true, false},
      {"only spaces", result_of(Json::array({cue("  ", 0, 1)})), false, false},
      {"only ideographic space", result_of(Json::array({cue("\u3000\u00a0", 0, 1)})), false, false},
      {"cue 0 to 0", result_of(Json::array({cue("a", 0, 0)})), false, false},
      {"one bad cue among good", result_of(Json::array({cue("a", 0, 1), cue("b", 2, 1)})), false, false},
      {"negative start", result_of(Json::array({cue("a", -0.1, 1)})), false, false},
      {"boolean time", result_of(Json::array({cue("a", false, true)})), false, false},
      {"text time", result_of(Json::array({cue("a", "0", 1)})), false, false},
      {"text not a string", result_of(Json::array({cue(5, 0, 1)})), false, false},
      {"huge end", result_of(Json::array({cue("a", 0, 1.7e308), cue("b", 1.7e308, 1.75e308)})), false, false},
      {"cue not an object", result_of(Json::array({"a"})), false, false},
      {"lrc missing", Json{{"segments", Json::array({cue("a", 0, 1)})}}, false, false},
      {"lrc not a string", result_of(Json::array({cue("a", 0, 1)}), 5), false, false},
      {"empty, no flag", result_of(Json::array(), ""), false, false},
      {"cleared", cleared, false, true},
      {"cleared, lrc of white space", cleared_nbsp, false, true},
      {"cleared with cues", cleared_but_cues, true, false},
      {"cleared flag as text", cleared_flag_text, false, false},
      {"cleared with lrc text", cleared_lrc_text, false, false},
      {"not an object", Json::array(), false, false},
      {"null", Json(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_lyrics(c.result), c.populated) << c.what;
    EXPECT_EQ(explicitly_cleared(c.result), c.cleared) << c.what;
    // Keeps valid_result in step with the two narrower checks; a new kind of valid result would
    // need a new column here.
    EXPECT_EQ(valid_result(c.result), c.populated || c.cleared) << c.what;
  }
}

TEST(ResultValidity, BlankUsesUnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\u00a0\u3000\u2028\u0085"));
  EXPECT_FALSE(is_blank(" \u3000a "));
  EXPECT_FALSE(is_blank("\xff"));  // malformed UTF-8 is not white space
}

class ReadRecordTest : public ::testing::Test {
 protected:
  // 32 lower-case hex digits, the form of id that the reads below accept.
  const std::string id_ = "0123456789abcdef0123456789abcdef";
  // A complete record with members the reader has no need of, both at the top and inside a
  // segment, to show that they come back unchanged.
  Json good_ = {{"complete", true},
                {"language", "zh"},
                {"result", {{"segments", {{{"text", "你好"}, {"start", 1}, {"end", 2}, {"extra", "kept"}}}},
                            {"lrc", "[00:01.00]你好"}}},
                {"savedAt", 1700000000.5},
                {"futureMember", {1, 2}}};
  testkit::TempDir temp_;
};

TEST_F(ReadRecordTest, ReturnsTheWholeStoredObject) {
  write_cache(record_file(temp_.path(), id_), good_);
  // The whole object is compared, so a reader that rebuilt the record from known members would
  // lose "extra" or "futureMember" and fail.
  std::optional<Json> record = read_record(temp_.path(), id_);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, good_);
}

TEST_F(ReadRecordTest, UnusableRecordsAreAbsentAndLeftOnDisk) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The string "true" is not the boolean true; only the boolean marks a record as complete.
  Json complete_text = good_;
  complete_text["complete"] = "true";
  Json no_complete = good_;
  no_complete.erase("complete");
  Json empty_result = good_;
  // No segments and an empty lrc, but no lyricsCleared flag: this cannot be told from a failed
  // run, so it is not a usable result.
  empty_result["result"] = {{"segments", Json::array()}, {"lrc", ""}};
  const std::vector<Case> cases = {
      {"complete as text", complete_text.dump()},
      {"complete missing", no_complete.dump()},
      {"empty result without the cleared flag", empty_result.dump()},
      {"not JSON", "{\"complete\": tru"},
      {"not UTF-8", "{\"complete\":true,\"result\":{\"segments\":[{\"text\":\"\xff\",\"start\":0,\"end\":1}],\"lrc\":\"\"}}"},
      {"not an object", "[1,2]"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const auto file = record_file(temp_.path(), id_);
    // Written as raw text, since several rows are not JSON that could be passed to write_cache.
    testkit::write_file(file, c.text);
    EXPECT_FALSE(read_record(temp_.path(), id_)) << c.what;
    // Reading must not delete or repair the file; its bytes are the same after the refusal.
    EXPECT_EQ(testkit::read_file(file), c.text) << c.what;
  }
}

TEST_F(ReadRecordTest, MissingFilesFoldersAndForeignIdsAreAbsent) {
  EXPECT_FALSE(read_record(temp_.path() / "no-such-folder", id_));
  // The folder exists here but holds no record yet, unlike the missing folder above.
  EXPECT_FALSE(read_record(temp_.path(), id_));
  // A record stored under the upper-case name is never looked at.
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  // The file is there under exactly this name, so the refusal must come from the form of the id
  // and not from a failed lookup.
  write_cache(temp_.path() / (upper + ".json"), good_);
  EXPECT_FALSE(read_record(temp_.path(), upper));
  // A checkpoint beside the records is not a record.
  write_cache(temp_.path() / (id_ + ".cloud.partial.json"), good_);
  // Adding ".json" to this id gives the name of the checkpoint just written, so a reader that only
  // joined the strings would find it.
  EXPECT_FALSE(read_record(temp_.path(), id_ + ".cloud.partial"));
  // Dropping three characters makes room for "../", so the id still has 32 characters and a length
  // check alone would let it out of the folder.
  EXPECT_FALSE(read_record(temp_.path(), "../" + id_.substr(3)));
}

// Read from the folder held open, each id gives what it gives by the
// folder's path.
TEST_F(ReadRecordTest, FromTheFolderHeldOpenAsByItsPath) {
  const std::string other = "fedcba9876543210fedcba9876543210";
  const std::string broken = "00000000000000000000000000000000";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  write_cache(record_file(temp_.path(), id_), good_);
  Json other_record = good_;
  other_record["language"] = "en";
  write_cache(record_file(temp_.path(), other), other_record);
  testkit::write_file(record_file(temp_.path(), broken), "{\"complete\": tru");
  write_cache(temp_.path() / (upper + ".json"), good_);
  const std::vector<std::string> ids = {other, "missing", id_, broken, upper, "../" + id_.substr(3), id_,
                                        "11111111111111111111111111111111"};
  const FolderFiles folder(temp_.path());
  std::vector<std::optional<Json>> records;
  for (const std::string& id : ids) records.push_back(read_record(folder, id));
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(records[i], read_record(temp_.path(), ids[i])) << ids[i];
  EXPECT_EQ(records[0], other_record);
  EXPECT_EQ(records[2], good_);
  EXPECT_EQ(records[6], good_);
}

}  // namespace
}  // namespace kelvo::lyrics
