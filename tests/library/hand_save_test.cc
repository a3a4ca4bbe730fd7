// Hand-saved lyrics and their protection against older recognitions.
#include <gtest/gtest.h>

#include "library/library_json.h"
#include "library_fixture.h"
#include "lyrics/cache_record.h"
#include "media/media_identity.h"
#include "support/failure_text.h"

namespace kelvo::library {
namespace {

// Gives each test one registered song that has no lyrics yet, so any record found later was made
// by the test itself.
class HandSave : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = fixture_.media_dir() / "song.mp3";
    make_song(song_, "x");
    fixture_.open();
    id_ = fixture_.library().add(Json::array({song_.string()}))["added"][0].get<std::string>();
  }
  LibraryFixture fixture_;
  std::filesystem::path song_;
  std::string id_;
};

using testkit::failure_text;

// Each row breaks one condition and names the message it must produce. After the loop there must
// still be no record for the song, so a refused save leaves nothing behind.
TEST_F(HandSave, FailureTable) {
  SongLibrary& library = fixture_.library();
  Json preview = lyrics("x");
  preview["recognitionPreview"] = true;
  Json incomplete = lyrics("x");
  incomplete["complete"] = false;
  // The segment exists but its text is only spaces, which is refused as invalid content rather
  // than treated as an empty save.
  Json blank = lyrics("  ");
  const auto mkv = fixture_.media_dir() / "clip.mkv";
  // The clip holds nothing but a sound track and has a proper id, yet it is refused, so containing
  // sound is not enough to count as an audio file.
  run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", mkv.string()});
  const std::string mkv_id = media::media_identity(mkv.string()).id;
  const struct {
    const char* name;
    Json id;
    Json result;
    std::optional<std::string> path;
    const char* message;
  } cases[] = {
      {"not a MediaId", std::string(32, 'X'), lyrics("x"), std::nullopt, "无效音频版本"},
      {"no segments", id_, Json{{"lrc", ""}}, std::nullopt, "歌词缓存格式无效"},
      {"lrc not text", id_, Json{{"segments", Json::array()}, {"lrc", 1}}, std::nullopt, "歌词缓存格式无效"},
      {"preview", id_, preview, std::nullopt, "识别中的临时歌词不能保存为完整歌曲缓存，请等待识别完成。"},
      {"incomplete", id_, incomplete, std::nullopt, "识别中的临时歌词不能保存为完整歌曲缓存，请等待识别完成。"},
      {"blank texts", id_, blank, std::nullopt, "歌词缓存内容无效"},
      {"not audio", mkv_id, lyrics("x"), mkv.string(), "请选择音频文件。"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text([&] { library.save_manual(c.id, c.result, false, c.path); }), c.message) << c.name;
  }
  EXPECT_FALSE(lyrics::read_record(fixture_.cache_dir(), id_));

  // The file changed since the id was registered.
  retag(song_, "changed");
  // Passing the path lets the save compare the id with the file as it is now. The retagged file
  // has another id, so the lyrics are not stored under the old one.
  EXPECT_EQ(failure_text([&] { library.save_manual(id_, lyrics("x"), false, song_.string()); }),
            "音频版本已改变，请重新载入后保存歌词。");
}

TEST_F(HandSave, EmptyAndClearedResults) {
  SongLibrary& library = fixture_.library();
  // No segments and an lrc of only a line break count as empty.
  const Json empty = {{"segments", Json::array()}, {"lrc", "\n"}};
  EXPECT_EQ(library.save_manual(id_, empty),
            (Json{{"saved", false}, {"preserved", false}, {"skippedEmpty", true}}));
  EXPECT_FALSE(lyrics::read_record(fixture_.cache_dir(), id_));

  // The third argument says the clearing is intended. The same empty result that was skipped above
  // is now stored, marked as cleared.
  EXPECT_EQ(library.save_manual(id_, empty, true),
            (Json{{"saved", true}, {"mediaId", id_}, {"lyricsCleared", true}}));
  EXPECT_TRUE(is_true((*lyrics::read_record(fixture_.cache_dir(), id_))["result"], "lyricsCleared"));

  Json with_flag = lyrics("词");
  with_flag["lyricsCleared"] = true;
  // A result with words is not a cleared one, whatever its own flag says: the answer reports false
  // and the flag is left out of the record.
  EXPECT_EQ(library.save_manual(id_, with_flag, true)["lyricsCleared"], false);
  const Json stored = *lyrics::read_record(fixture_.cache_dir(), id_);
  EXPECT_FALSE(stored["result"].contains("lyricsCleared"));
  EXPECT_EQ(stored["manuallyCorrected"], true);
  EXPECT_EQ(library.snapshot()["entries"][0]["status"], "ready");

  // Now an empty save preserves the stored lyrics.
  EXPECT_EQ(library.save_manual(id_, empty)["preserved"], true);
}

// The third argument of commit_recognition is the time the job was created. A job older than the
// hand save is refused, while one created at that very moment is accepted and replaces the text.
TEST_F(HandSave, RecognitionOlderThanAHandCorrectionIsRefused) {
  SongLibrary& library = fixture_.library();
  library.save_manual(id_, lyrics("手改"));
  // Jobs created just before and at the moment of the hand save.
  const double saved_at = (*lyrics::read_record(fixture_.cache_dir(), id_))["savedAt"].get<double>();
  // One millisecond is far above the precision of a double holding seconds since 1970, so the
  // subtraction is not rounded away.
  const double before = saved_at - 0.001;
  const double after = saved_at;

  EXPECT_FALSE(library.commit_recognition(id_, record_of(lyrics("识别")), Json(before)));
  EXPECT_EQ((*lyrics::read_record(fixture_.cache_dir(), id_))["result"]["segments"][0]["text"], "手改");
  EXPECT_TRUE(library.commit_recognition(id_, record_of(lyrics("识别")), Json(after)));
  EXPECT_EQ((*lyrics::read_record(fixture_.cache_dir(), id_))["result"]["segments"][0]["text"], "识别");
  // Broken or preview results never replace stored lyrics.
  EXPECT_FALSE(library.commit_recognition(id_, record_of(lyrics(" "))));
  Json preview = lyrics("p");
  preview["recognitionPreview"] = true;
  EXPECT_FALSE(library.commit_recognition(id_, record_of(preview)));
  // A malformed id throws, unlike an unusable result, which only returns false.
  EXPECT_THROW(library.commit_recognition(Json("nope"), record_of(lyrics("x"))), std::runtime_error);
}

}  // namespace
}  // namespace kelvo::library
