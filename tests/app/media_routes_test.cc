/*
 * Starts the real service once and checks its media routes over HTTP: registering a path yields an
 * id, and that id then serves the file's bytes or its waveform. The suite setup makes the media
 * files and starts the service, and the static members carry the directory and port to each test.
 * A test usually registers a file, requests it by id, and compares status, headers and body with
 * what is on disk. Several tests delete or rewrite files between requests to show what the service
 * remembers and what it reads again. Those tests work on files of their own, since the suite's
 * fixtures are shared.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "common/json_text.h"
#include "support/http_client.h"
#include "support/media_fixtures.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;
using testkit::http_get;
using testkit::http_post;
using testkit::HttpResponse;

// One service and one set of media files for the whole suite.
class MediaRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new testkit::TempDir();
    // The directory is made canonical first because the service is expected to report resolved
    // paths; a symlink in the temp path would otherwise break the path comparison in
    // RegistrationAnswers.
    media_ = fs::canonical(temp_->path()) / "media";
    fs::create_directories(media_);
    testkit::make_sine(media_ / "TONE.MP3", 4.0, 44100);
    testkit::make_silence(media_ / "quiet.wav", 2.0);
    testkit::make_png(media_ / "cover.png");
    std::string pattern(4000, '\0');
    // The letters repeat every 26 bytes, so neighbouring bytes differ and a range that starts one
    // byte off shows: offset 100 holds 'w' (100 % 26 = 22), offset 101 holds 'x'.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
    testkit::write_file(media_ / "block.wav", pattern);
    testkit::write_file(media_ / "empty.mp3", "");
    testkit::write_file(media_ / "notes.txt", "la la");
    // A name that is nothing but a suffix is expected to be refused as an unsupported format,
    // although a regular file exists there.
    testkit::write_file(media_ / ".mp3", "x");
    // A directory with a media suffix gets past the format check and must be refused as a missing
    // file instead.
    fs::create_directories(media_ / "folder.mp3");
    testkit::ServiceOptions options;
    options.home = temp_->path() / "home";
    service_ = new testkit::ServiceProcess(options);
    port_ = service_->wait_ready();
  }
  static void TearDownTestSuite() {
    // The service goes first, because its home directory lies inside the temp directory.
    delete service_;
    delete temp_;
  }

  // Returns the whole answer without checking it, so callers can look at refusals as well as
  // successes.
  static HttpResponse register_path(const std::string& path) {
    return http_post(port_, "/api/media/register", json_text(Json{{"path", path}}, JsonStyle::kHttp),
                     {{"Content-Type", "application/json"}});
  }
  // Registers and returns the id (fails the test otherwise).
  static std::string registered_id(const fs::path& path) {
    HttpResponse answer = register_path(path.string());
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value. The test is marked failed but runs on, with an empty id if the answer has none.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json().value("id", "");
  }

  // Static because gtest builds a new fixture object for each test, while these must last for the
  // whole suite.
  static testkit::TempDir* temp_;
  static fs::path media_;
  static testkit::ServiceProcess* service_;
  static int port_;
};

testkit::TempDir* MediaRoutesTest::temp_ = nullptr;
fs::path MediaRoutesTest::media_;
testkit::ServiceProcess* MediaRoutesTest::service_ = nullptr;
int MediaRoutesTest::port_ = 0;

TEST_F(MediaRoutesTest, RegistrationAnswers) {
  HttpResponse answer = register_path((media_ / "TONE.MP3").string());
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json record = answer.json();
  std::vector<std::string> members;
  for (const auto& [name, value] : record.items()) members.push_back(name);
  // Comparing vectors checks the order of the members as well as their names.
  EXPECT_EQ(members, (std::vector<std::string>{"id", "path", "pathKey", "size", "modifiedNs", "legacyIds", "url", "name"}));
  EXPECT_EQ(record["path"], (media_ / "TONE.MP3").string());
  EXPECT_EQ(record["size"], fs::file_size(media_ / "TONE.MP3"));
  EXPECT_EQ(record["url"], "/api/media/" + record["id"].get<std::string>());
  EXPECT_EQ(record["name"], "TONE.MP3");
  // The nanosecond time arrives as an exact integer.
  EXPECT_NE(answer.body.find("\"modifiedNs\": " + std::to_string(record["modifiedNs"].get<std::int64_t>())),
            std::string::npos);

  // The same unchanged file again, and through a link: the same identity.
  fs::create_symlink(media_ / "TONE.MP3", media_ / "link.mp3");
  // No directory "x" is made here, so the third path works only if "x/.." is collapsed in the path
  // itself rather than looked up on disk. The link must report the name of its target, not its
  // own.
  for (const fs::path& way : {media_ / "TONE.MP3", media_ / "link.mp3", media_ / "x" / ".." / "TONE.MP3"}) {
    HttpResponse again = register_path(way.string());
    ASSERT_EQ(again.status, 200) << way;
    EXPECT_EQ(again.json()["id"], record["id"]) << way;
    EXPECT_EQ(again.json()["url"], record["url"]) << way;
    EXPECT_EQ(again.json()["name"], "TONE.MP3") << way;
  }

  struct Refused {
    std::string body;
    std::string error;
  };
  // Three kinds of refusal: a name with no supported suffix, a path with no regular file behind
  // it, and a body without a string "path". The entry with a NUL byte would name the existing
  // TONE.MP3 if the path were cut at the NUL, so its refusal shows that the whole string counts.
  const std::vector<Refused> refused = {
      {json_text(Json{{"path", (media_ / "notes.txt").string()}}, JsonStyle::kHttp), "不支持此素材格式"},
      {json_text(Json{{"path", (media_ / ".mp3").string()}}, JsonStyle::kHttp), "不支持此素材格式"},
      {json_text(Json{{"path", (media_ / "folder.mp3").string()}}, JsonStyle::kHttp), "素材文件不存在，请重新导入"},
      {json_text(Json{{"path", (media_ / "gone.mp3").string()}}, JsonStyle::kHttp), "素材文件不存在，请重新导入"},
      {json_text(Json{{"path", (media_ / "TONE.MP3").string() + std::string(1, '\0') + "x"}}, JsonStyle::kHttp),
       "素材文件不存在，请重新导入"},
      {json_text(Json{{"path", ""}}, JsonStyle::kHttp), "素材文件不存在，请重新导入"},
      {"{}", "请求格式无效"},
      {"{\"path\": 5}", "请求格式无效"},
  };
  for (const Refused& r : refused) {
    HttpResponse failure = http_post(port_, "/api/media/register", r.body);
    EXPECT_EQ(failure.status, 400) << r.body;
    EXPECT_EQ(failure.json(), (Json{{"error", r.error}})) << r.body;
  }
}

TEST_F(MediaRoutesTest, RangeTableOfAFourThousandByteFile) {
  const std::string id = registered_id(media_ / "block.wav");
  const std::string whole = testkit::read_file(media_ / "block.wav");
  // A missing `range` sends no header at all, which differs from sending an empty one. A missing
  // `content_range` means the answer must not carry that header. `first` and `count` pick the
  // expected slice of the file and are not used for 416.
  struct Case {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;
    std::size_t first;
    std::size_t count;
  };
  // An end past the file is clamped: 3000-9999 gives bytes 3000 to 3999, 1000 in all. Only the
  // first range of a list counts, and text after the digits is ignored. Forms the service does not
  // take, such as a suffix range, another unit or a space after "=", get the whole file with 200.
  // A start at or past 4000, or after the end, gives 416. Numbers too large for an integer follow
  // the same rules: 416 as a start, clamped as an end.
  const std::vector<Case> cases = {
      {std::nullopt, 200, std::nullopt, 0, 4000},
      {"bytes=0-", 206, "bytes 0-3999/4000", 0, 4000},
      {"bytes=100-199", 206, "bytes 100-199/4000", 100, 100},
      {"bytes=3000-9999", 206, "bytes 3000-3999/4000", 3000, 1000},
      {"bytes=3999-3999", 206, "bytes 3999-3999/4000", 3999, 1},
      {"bytes=0-99,200-299", 206, "bytes 0-99/4000", 0, 100},
      {"bytes=5-9junk", 206, "bytes 5-9/4000", 5, 5},
      {"bytes=-500", 200, std::nullopt, 0, 4000},
      {"Bytes=0-99", 200, std::nullopt, 0, 4000},
      {"bytes= 0-99", 200, std::nullopt, 0, 4000},
      {"items=0-99", 200, std::nullopt, 0, 4000},
      {"", 200, std::nullopt, 0, 4000},
      {"bytes=4000-", 416, "bytes */4000", 0, 0},
      {"bytes=200-100", 416, "bytes */4000", 0, 0},
      {"bytes=99999999999999999999999999-", 416, "bytes */4000", 0, 0},
      {"bytes=0-99999999999999999999999999", 206, "bytes 0-3999/4000", 0, 4000},
  };
  for (const Case& c : cases) {
    const std::string label = c.range.value_or("(none)");
    HttpResponse answer = c.range ? http_get(port_, "/api/media/" + id, {{"Range", *c.range}})
                                  : http_get(port_, "/api/media/" + id);
    ASSERT_EQ(answer.status, c.status) << label;
    if (c.status == 416) {
      // The full list is compared, so a 416 must carry neither a Content-Type nor a
      // Content-Length.
      EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Range", *c.content_range}, {"X-Content-Type-Options", "nosniff"}}))
          << label;
      EXPECT_EQ(answer.body, "") << label;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "audio/x-wav"}, {"Accept-Ranges", "bytes"}, {"Content-Length", std::to_string(c.count)}};
    // Content-Range has to be added here, between the length and the nosniff header, because the
    // comparison depends on order.
    if (c.content_range) expected.emplace_back("Content-Range", *c.content_range);
    expected.emplace_back("X-Content-Type-Options", "nosniff");
    EXPECT_EQ(answer.headers, expected) << label;
    EXPECT_EQ(answer.body, whole.substr(c.first, c.count)) << label;
  }
}

TEST_F(MediaRoutesTest, EmptyFile) {
  const std::string id = registered_id(media_ / "empty.mp3");
  HttpResponse whole = http_get(port_, "/api/media/" + id);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  EXPECT_EQ(whole.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(whole.body, "");
  // Offset 0 is already at the end of an empty file, so even "0-" cannot be satisfied, just as
  // "4000-" cannot for 4000 bytes.
  HttpResponse range = http_get(port_, "/api/media/" + id, {{"Range", "bytes=0-"}});
  EXPECT_EQ(range.status, 416);
  EXPECT_EQ(range.header("Content-Range"), "bytes */0");
}

TEST_F(MediaRoutesTest, UnknownIdsAreNotLoaded) {
  for (const std::string route : {"/api/media/", "/api/waveform/"}) {
    // The empty id requests the bare route prefix, which must give the same 404 as an unknown id.
    for (const std::string& id : {std::string(32, 'a'), std::string(32, 'A'), std::string("nothing"), std::string()}) {
      HttpResponse answer = http_get(port_, route + id);
      EXPECT_EQ(answer.status, 404) << route << id;
      EXPECT_EQ(answer.json(), (Json{{"error", "素材尚未载入"}})) << route << id;
    }
  }
}

TEST_F(MediaRoutesTest, ClientLeavingMidStreamLeavesTheServiceServing) {
  const fs::path big = media_ / "big.wav";
  testkit::write_file(big, std::string(6 << 20, 'z'));
  const std::string id = registered_id(big);
  for (int round = 0; round < 3; ++round) {
    int fd = testkit::http_connect(port_);
    const std::string request = "GET /api/media/" + id + " HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Only 1 MiB of the 6 MiB answer is read, headers included, so the client leaves while most of
    // the body is still unread.
    std::string got(1 << 20, '\0');
    std::size_t have = 0;
    while (have < got.size()) {
      ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
      ASSERT_GT(n, 0);
      have += static_cast<std::size_t>(n);
    }
    if (round == 1) {
      struct linger reset {1, 0};  // close with a reset instead of a FIN
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
  }
  // The file has 6 << 20 = 6291456 bytes, so 6291455 is the offset of its last one.
  HttpResponse after = http_get(port_, "/api/media/" + id, {{"Range", "bytes=6291455-"}});
  EXPECT_EQ(after.status, 206);
  EXPECT_EQ(after.body, "z");
  // A zero wait only asks whether the process has already ended.
  EXPECT_FALSE(service_->wait_exit(std::chrono::milliseconds(0)));
}

TEST_F(MediaRoutesTest, VanishedFileEndsTheRequestWithoutAnAnswer) {
  const fs::path doomed = media_ / "doomed.mp3";
  testkit::write_file(doomed, "abc");
  const std::string id = registered_id(doomed);
  fs::remove(doomed);
  EXPECT_TRUE(http_get(port_, "/api/media/" + id).closed_without_answer);
  testkit::write_file(doomed, "abcd");  // back, though a new version: the old id still points here
  // Four bytes, though three were registered: the length comes from the file as it is now, not
  // from the size recorded at registration.
  EXPECT_EQ(http_get(port_, "/api/media/" + id).body, "abcd");
}

TEST_F(MediaRoutesTest, WaveformOfASine) {
  const std::string id = registered_id(media_ / "TONE.MP3");
  HttpResponse answer = http_get(port_, "/api/waveform/" + id);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json wave = answer.json();
  std::vector<std::string> members;
  for (const auto& [name, value] : wave.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"duration", "peaks"}));
  // The tolerance allows for MP3, whose encoded length need not match the source exactly.
  EXPECT_NEAR(wave["duration"].get<double>(), 4.0, 0.1);
  ASSERT_EQ(wave["peaks"].size(), 1800u);
  double largest = 0;
  std::size_t loud = 0;
  for (const Json& peak : wave["peaks"]) {
    const double value = peak.get<double>();
    largest = std::max(largest, value);
    // Every peak is a 3-decimal 32-bit value widened to double.
    EXPECT_EQ(value, static_cast<double>(static_cast<float>(value)));
    // Rounding to thousandths must change nothing: 0.5f passes, while 0.5004f would become 0.5f
    // and fail.
    EXPECT_EQ(static_cast<float>(value), std::nearbyint(static_cast<float>(value) * 1000.0f) / 1000.0f);
    if (value > 0.9) ++loud;
  }
  EXPECT_EQ(largest, 1.0);
  EXPECT_GT(loud, 1700u);  // a steady tone fills almost every bin

  // Remembered: the same answer, even after the file is gone.
  const fs::path copy = media_ / "tone-copy.mp3";
  // A copy is used because the file gets deleted, and other tests need TONE.MP3.
  fs::copy_file(media_ / "TONE.MP3", copy);
  const std::string copy_id = registered_id(copy);
  HttpResponse first = http_get(port_, "/api/waveform/" + copy_id);
  ASSERT_EQ(first.status, 200);
  fs::remove(copy);
  HttpResponse again = http_get(port_, "/api/waveform/" + copy_id);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
}

TEST_F(MediaRoutesTest, WaveformOfSilenceAndOfAnImage) {
  HttpResponse quiet = http_get(port_, "/api/waveform/" + registered_id(media_ / "quiet.wav"));
  ASSERT_EQ(quiet.status, 200);
  EXPECT_EQ(quiet.json()["duration"], 2.0);
  // Silence still yields all 1800 peaks, each exactly zero, rather than an empty list.
  EXPECT_EQ(quiet.json()["peaks"], Json(std::vector<double>(1800, 0.0)));

  const std::string image = registered_id(media_ / "cover.png");
  // The second request must fail with the same message as the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HttpResponse answer = http_get(port_, "/api/waveform/" + image);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), (Json{{"error", "文件没有音频轨道。"}}));
  }

  // A failure is not remembered: once the registered path holds audio, the
  // same id gets its waveform.
  const fs::path swap = media_ / "swap.wav";
  // Registration accepts this file by its name; that it holds no audio only shows when the
  // waveform is requested.
  testkit::write_file(swap, "not audio");
  const std::string swap_id = registered_id(swap);
  EXPECT_EQ(http_get(port_, "/api/waveform/" + swap_id).status, 400);
  // The path is rewritten without registering it again, so the next request can succeed only
  // through the old id.
  testkit::make_silence(swap, 1.0);
  EXPECT_EQ(http_get(port_, "/api/waveform/" + swap_id).status, 200);
}

}  // namespace
}  // namespace kelvo
