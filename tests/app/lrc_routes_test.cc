// Reading lyric text the user brings, over real HTTP against the real
// binary: a request's own bytes, and the LRC file beside a library song.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/json_text.h"
#include "support/encoded_text.h"
#include "support/http_client.h"
#include "support/shared_service.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::http_get;
using testkit::encoded_as;
using testkit::http_post;

// The largest lyric text taken, for a request body as for an LRC file: exactly this many bytes is
// read, one more is answered with 413.
constexpr std::size_t kMiB = 1048576;
// Holds one line of each kind a reader must tell apart: a tag, stamped text, text with no stamp,
// and a bare stamp at the end. The tests encode it in several ways and expect the same lines back.
const std::string kLyrics = "[ti:月亮代表我的心]\n[00:01.00]你问我爱你有多深\n[00:04.50]我爱你有几分\n不是时间的行\n[00:08.00]";

// What the routes answer for kLyrics, after "encoding".
Json lines_of_the_lyrics() {
  // A timed line ends where the next stamp begins, even with an untimed line between them: 1.0
  // runs to 4.5, and 4.5 runs to 8.0 because the bare [00:08.00] closes it without being a line
  // itself. The tag gives no line and is not counted as untimed, so "untimed" is 1 for this text.
  return Json::array({Json{{"text", "你问我爱你有多深"}, {"start", 1.0}, {"end", 4.5}},
                      Json{{"text", "我爱你有几分"}, {"start", 4.5}, {"end", 8.0}},
                      Json{{"text", "不是时间的行"}, {"start", nullptr}, {"end", nullptr}}});
}

class LrcRoutes : public testkit::SharedServiceSuite {
 protected:
  // Adds an empty song file to the library (registration needs only its
  // name and a regular file); returns its id.
  static std::string add_song(const fs::path& path) {
    // The folders must come first, since O_CREAT makes the file but not the directories above it.
    fs::create_directories(path.parent_path());
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    const Json answer =
        http_post(port_, "/api/library/add", json_text(Json{{"paths", {path.string()}}}, JsonStyle::kPersisted)).json();
    // ASSERT_EQ cannot be used here: it returns without a value, and this function returns a
    // string.
    EXPECT_EQ(answer["added"].size(), 1u) << answer;
    return answer["added"][0].get<std::string>();
  }
};

TEST_F(LrcRoutes, ReadsTheLinesOfAnyBodyOfLyricText) {
  // The byte order mark is put in front by hand, because an encoding name that states its byte
  // order produces none.
  const std::string utf16le = "\xFF\xFE" + encoded_as("UTF-16LE", kLyrics);
  const std::string utf16be = "\xFE\xFF" + encoded_as("UTF-16BE", kLyrics);
  const std::string gbk = encoded_as("GBK", kLyrics);
  // These are the UTF-8 bytes of 月, which kLyrics contains. Had the conversion left the text as
  // UTF-8, the GBK case below would test nothing new.
  ASSERT_EQ(gbk.find("\xe6\x9c\x88"), std::string::npos) << "GBK bytes, not UTF-8";
  std::string largest = kLyrics;
  // Pads to the limit with newlines, which give no lines and do not count as untimed, so the
  // answer stays that of kLyrics alone.
  largest.resize(kMiB, '\n');
  std::string many_stamps;
  // 20000 stamps of 7 bytes and 1000 bytes of text make a body of 141000 bytes, far below 1 MiB.
  // Repeating the text for each stamp would make 20 million bytes, so the refusal has to come from
  // the expanded size.
  for (int i = 0; i < 20000; ++i) many_stamps += "[00:01]";
  // GBK text is reported as gb18030, which contains it. An empty body is a valid text with no
  // lines here, unlike on the project route, which refuses it. The odd-length case splits its
  // literal before the "a", which would otherwise be read as another digit of the hex escape.
  const struct {
    const char* form;
    std::string body;
    const char* content_type;
    int status;
    Json answer;
  } cases[] = {
      {"pasted UTF-8", kLyrics, "text/plain;charset=UTF-8", 200,
       Json{{"encoding", "utf-8"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"a UTF-8 file with its mark", "\xEF\xBB\xBF" + kLyrics, "application/octet-stream", 200,
       Json{{"encoding", "utf-8"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"UTF-16 LE", utf16le, "application/octet-stream", 200,
       Json{{"encoding", "utf-16le"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"UTF-16 BE", utf16be, "application/octet-stream", 200,
       Json{{"encoding", "utf-16be"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"GBK", gbk, "application/octet-stream", 200,
       Json{{"encoding", "gb18030"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"plain text", "第一行\r\n\r\n第二行", "text/plain", 200,
       Json{{"encoding", "utf-8"},
            {"lines", Json::array({Json{{"text", "第一行"}, {"start", nullptr}, {"end", nullptr}},
                                   Json{{"text", "第二行"}, {"start", nullptr}, {"end", nullptr}}})},
            {"untimed", 2}}},
      {"nothing", "", "text/plain", 200, Json{{"encoding", "utf-8"}, {"lines", Json::array()}, {"untimed", 0}}},
      {"exactly 1 MiB", largest, "application/octet-stream", 200,
       Json{{"encoding", "utf-8"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1}}},
      {"bytes of no encoding", "[00:01.00]\xff\xff abc", "application/octet-stream", 400,
       Json{{"error", "无法识别歌词的文字编码，请存为 UTF-8、UTF-16 或 GB18030 后再试。"}}},
      {"a UTF-16 mark before an odd byte count", "\xFF\xFE" "a", "application/octet-stream", 400,
       Json{{"error", "无法识别歌词的文字编码，请存为 UTF-8、UTF-16 或 GB18030 后再试。"}}},
      {"over 1 MiB", largest + "x", "application/octet-stream", 413, Json{{"error", "歌词文本过大（上限 1 MB）"}}},
      {"stamps that would repeat a long text past bound", many_stamps + std::string(1000, 'x'), "text/plain", 400,
       Json{{"error", "歌词展开后过长：同一行前的时间标记太多。"}}},
  };
  for (const auto& c : cases) {
    // The same UTF-8 text is sent under two content types and must read alike, so the encoding is
    // found from the bytes.
    const testkit::HttpResponse response = http_post(port_, "/api/lrc/read", c.body, {{"Content-Type", c.content_type}});
    EXPECT_EQ(response.status, c.status) << c.form << ": " << response.body;
    EXPECT_EQ(response.json(), c.answer) << c.form;
  }
}

TEST_F(LrcRoutes, AnswersInTheServicesJsonTextUnderTheRulesOfEveryPost) {
  const testkit::HttpResponse response =
      http_post(port_, "/api/lrc/read", "[00:01]<b>一</b>\n[00:02.5]", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
  // Compared as text, not as parsed JSON, so spacing, key order, the unescaped markup and the
  // decimal in 1.0 all count. The closing stamp [00:02.5] has one fraction digit, read as tenths.
  EXPECT_EQ(response.body,
            R"({"encoding": "utf-8", "lines": [{"text": "<b>一</b>", "start": 1.0, "end": 2.5}], "untimed": 0})");
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  const testkit::HttpResponse foreign =
      http_post(port_, "/api/lrc/read", kLyrics, {{"Origin", "http://localhost:" + std::to_string(port_)}});
  // The lyrics themselves are readable, so only the host spelling in the Origin header can cause
  // this refusal.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.json(), (Json{{"error", "无效来源"}}));
  // Beyond every route's limit the size is still refused as this route's.
  const testkit::HttpResponse huge = testkit::http_raw(
      port_, "POST /api/lrc/read HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n");
  // Only the head was sent, so the answer rests on the declared length. It must be this route's
  // 413, not the 400 about project size that the state route gives.
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.json(), (Json{{"error", "歌词文本过大（上限 1 MB）"}}));
}

// Each song gets something different in the place of its LRC file, then one table asks for them
// all.
TEST_F(LrcRoutes, ReadsOnlyTheRegularFileBesideALibrarySong) {
  const fs::path music = home_->path() / "music";
  const std::string gbk_song = add_song(music / "gbk.mp3");
  testkit::write_file(music / "gbk.lrc", encoded_as("GB18030", kLyrics));
  // Only the last extension is replaced, so the file looked for is a.b.lrc, not a.lrc.
  const std::string utf16_song = add_song(music / "a.b.flac");
  testkit::write_file(music / "a.b.lrc", "\xFE\xFF" + encoded_as("UTF-16BE", kLyrics));
  const std::string linked_song = add_song(music / "linked.mp3");
  // The link's target holds good lyrics, so following the link would show up as a 200.
  testkit::write_file(home_->path() / "elsewhere" / "real.lrc", kLyrics);
  fs::create_symlink(home_->path() / "elsewhere" / "real.lrc", music / "linked.lrc");
  const std::string dangling_song = add_song(music / "dangling.mp3");
  // A check that follows links would find nothing here and answer 404. The link itself must be
  // noticed and refused with 400.
  fs::create_symlink(home_->path() / "nowhere.lrc", music / "dangling.lrc");
  const std::string folder_song = add_song(music / "folder.mp3");
  fs::create_directory(music / "folder.lrc");
  const std::string lone_song = add_song(music / "lone.mp3");
  // A near miss in the name: this must count as no LRC file at all.
  testkit::write_file(music / "lone.LRC.txt", kLyrics);
  const std::string large_song = add_song(music / "large.mp3");
  testkit::write_file(music / "large.lrc", std::string(kMiB + 1, '\n'));
  const std::string many_song = add_song(music / "many.mp3");
  std::string many_stamps;
  for (int i = 0; i < 20000; ++i) many_stamps += "[00:01]";
  testkit::write_file(music / "many.lrc", many_stamps + std::string(1000, 'x'));
  const std::string bad_song = add_song(music / "bad.mp3");
  // 0x81 cannot begin a UTF-8 character, and 0x20 cannot follow it in GB18030, so neither reading
  // succeeds.
  testkit::write_file(music / "bad.lrc", "\x81\x20[00:01.00]");
  // Added through a link, a song is the file the link names: its LRC is
  // the one beside that file, not beside the link.
  testkit::write_file(home_->path() / "elsewhere" / "target.lrc", "[00:02.00]旁边");
  // Differs from the text beside the real file, so the lines in the answer show which of the two
  // was read.
  testkit::write_file(music / "through.lrc", kLyrics);
  fs::create_directories(home_->path() / "elsewhere");
  ::close(::open((home_->path() / "elsewhere" / "target.mp3").c_str(), O_CREAT | O_WRONLY, 0644));
  fs::create_symlink(home_->path() / "elsewhere" / "target.mp3", music / "through.mp3");
  const Json through = http_post(port_, "/api/library/add",
                                 json_text(Json{{"paths", {(music / "through.mp3").string()}}}, JsonStyle::kPersisted))
                           .json();
  const std::string through_song = through["added"][0].get<std::string>();

  // The answers give resolved paths, so the expected ones are resolved too, in case the temporary
  // home is itself reached through a link.
  const fs::path real_music = fs::canonical(music);
  const fs::path real_elsewhere = fs::canonical(home_->path() / "elsewhere");
  // A successful answer is that of the read route plus "path". The lone stamp in target.lrc has
  // nothing after it to end its line, hence the null end. Both kinds of 404 are told apart by
  // their message: a song without an LRC file, and an id that names no song.
  const struct {
    const char* form;
    std::string id;
    int status;
    Json answer;
  } cases[] = {
      {"GB18030 beside", gbk_song, 200,
       Json{{"encoding", "gb18030"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1},
            {"path", (real_music / "gbk.lrc").string()}}},
      {"UTF-16 beside a name with two dots", utf16_song, 200,
       Json{{"encoding", "utf-16be"}, {"lines", lines_of_the_lyrics()}, {"untimed", 1},
            {"path", (real_music / "a.b.lrc").string()}}},
      {"beside the file a link added", through_song, 200,
       Json{{"encoding", "utf-8"},
            {"lines", Json::array({Json{{"text", "旁边"}, {"start", 2.0}, {"end", nullptr}}})},
            {"untimed", 0},
            {"path", (real_elsewhere / "target.lrc").string()}}},
      {"a link in its place", linked_song, 400, Json{{"error", "同名 LRC 不是普通文件（链接和文件夹不读取）"}}},
      {"a dangling link in its place", dangling_song, 400, Json{{"error", "同名 LRC 不是普通文件（链接和文件夹不读取）"}}},
      {"a folder in its place", folder_song, 400, Json{{"error", "同名 LRC 不是普通文件（链接和文件夹不读取）"}}},
      {"none", lone_song, 404, Json{{"error", "没有同名 LRC 文件"}}},
      {"over 1 MiB", large_song, 413, Json{{"error", "LRC 文件过大（上限 1 MB）"}}},
      {"bytes of no encoding", bad_song, 400,
       Json{{"error", "无法识别歌词的文字编码，请存为 UTF-8、UTF-16 或 GB18030 后再试。"}}},
      {"stamps that would repeat a long text past bound", many_song, 400,
       Json{{"error", "歌词展开后过长：同一行前的时间标记太多。"}}},
      {"a song not in the library", std::string(32, 'a'), 404, Json{{"error", "曲库中没有这首歌"}}},
      {"no song id at all", "..", 404, Json{{"error", "曲库中没有这首歌"}}},
  };
  for (const auto& c : cases) {
    const testkit::HttpResponse response = http_get(port_, "/api/library/lrc/" + c.id);
    EXPECT_EQ(response.status, c.status) << c.form << ": " << response.body;
    EXPECT_EQ(response.json(), c.answer) << c.form;
  }
}

}  // namespace
}  // namespace kelvo
