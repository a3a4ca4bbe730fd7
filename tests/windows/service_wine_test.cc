// kelvo.exe as a black box under Wine: the ready line, the data directory
// under APPDATA, project state, library add/list/remove, media registration
// with byte ranges and the lyric cache, all with names outside the ANSI
// code page. The files are made by the test itself (no media tool runs
// under Wine).
#include <winsock2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/json.h"
#include "common/path_text.h"
#include "support/encoded_text.h"
#include "support/http_client.h"
#include "support/http_socket.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using testkit::http_get;
using testkit::http_post;

class ServiceUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<testkit::ServiceProcess>(testkit::ServiceOptions{.home = home_.path()});
    ready_line_ = service_->read_line();
    std::smatch port;
    ASSERT_TRUE(std::regex_match(ready_line_, port, std::regex("KELVO_READY ([0-9]+)\n"))) << ready_line_;
    port_ = std::stoi(port[1]);
  }

  testkit::TempDir home_;
  testkit::TempDir media_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  std::string ready_line_;
  int port_ = 0;
};

TEST_F(ServiceUnderWine, ReadyLineEndsWithABareLineFeedAndStatusAnswers) {
  EXPECT_EQ(ready_line_.find('\r'), std::string::npos);
  testkit::HttpResponse status = http_get(port_, "/api/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(status.json().is_object()) << status.body;
}

TEST_F(ServiceUnderWine, ProjectStateLivesUnderAppData) {
  EXPECT_EQ(http_get(port_, "/api/state").body, R"({"project": null})");
  const std::string project = R"({"project":{"lyrics":"[00:01.00]月亮代表我的心"}})";
  ASSERT_EQ(http_post(port_, "/api/state", project).status, 200);
  EXPECT_EQ(http_get(port_, "/api/state").json()["project"]["lyrics"], "[00:01.00]月亮代表我的心");
  // testkit: APPDATA is the home's "config" folder.
  EXPECT_EQ(testkit::read_file(testkit::data_dir_for(home_.path()) / "studio-project-v3.json"),
            R"({"lyrics":"[00:01.00]月亮代表我的心"})");
}

TEST_F(ServiceUnderWine, LibraryAddListRemoveWithAnyName) {
  const std::filesystem::path file = media_.path() / path_from_utf8("歌手 Jörg") / path_from_utf8("月亮 song.mp3");
  testkit::write_file(file, "not really audio");
  const std::string name = utf8_of(file);
  Json added = http_post(port_, "/api/library/add", Json{{"paths", {name}}}.dump()).json();
  ASSERT_EQ(added["added"].size(), 1u) << added.dump();
  const std::string id = added["added"][0].get<std::string>();
  Json listed = http_get(port_, "/api/library").json();
  ASSERT_EQ(listed["entries"].size(), 1u) << listed.dump();
  EXPECT_NE(listed.dump().find(Json(name).dump().substr(1, name.size())), std::string::npos) << listed.dump();
  EXPECT_EQ(listed["entries"][0]["name"], "月亮 song.mp3");
  ASSERT_EQ(http_post(port_, "/api/library/remove", Json{{"ids", {id}}}.dump()).status, 200);
  EXPECT_EQ(http_get(port_, "/api/library").json()["entries"].size(), 0u);
}

TEST_F(ServiceUnderWine, MediaRangesAndTheLyricCache) {
  std::string bytes(4000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::filesystem::path file = media_.path() / path_from_utf8("块 block.wav");
  testkit::write_file(file, bytes);
  testkit::HttpResponse registered = http_post(port_, "/api/media/register", Json{{"path", utf8_of(file)}}.dump());
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string id = registered.json()["id"].get<std::string>();
  testkit::HttpResponse part = http_get(port_, "/api/media/" + id, {{"Range", "bytes=100-199"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range").value_or(""), "bytes 100-199/4000");
  EXPECT_EQ(part.body, bytes.substr(100, 100));
  EXPECT_EQ(http_get(port_, "/api/media/" + id).body, bytes);

  const Json result = {{"segments", {{{"text", "歌词"}, {"start", 0.0}, {"end", 1.0}}}},
                       {"lrc", "[00:00.00]歌词"}, {"engine", "manual"}, {"language", "zh"}};
  testkit::HttpResponse saved = http_post(port_, "/api/cache/save", Json{{"mediaId", id}, {"result", result}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(http_get(port_, "/api/cache/" + id).json()["result"]["lrc"], "[00:00.00]歌词");
}

// GB18030 comes from the ICU data built into kelvo.exe: both lyric text
// routes decode it, a folder named outside the ANSI code page included.
TEST_F(ServiceUnderWine, LyricTextInGb18030) {
  const std::string lyrics = "[ti:月亮]\r\n[00:01.00]月亮代表我的心\r\n[00:02.50]\r\n";
  const Json lines = Json::array({Json{{"text", "月亮代表我的心"}, {"start", 1.0}, {"end", 2.5}}});
  testkit::HttpResponse read = http_post(port_, "/api/lrc/read", testkit::encoded_as("GB18030", lyrics));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json(), (Json{{"encoding", "gb18030"}, {"lines", lines}, {"untimed", 0}}));

  const std::filesystem::path folder = media_.path() / path_from_utf8("歌手 Jörg");
  testkit::write_file(folder / path_from_utf8("月亮.mp3"), "not really audio");
  testkit::write_file(folder / path_from_utf8("月亮.lrc"), testkit::encoded_as("GB18030", lyrics));
  Json added = http_post(port_, "/api/library/add", Json{{"paths", {utf8_of(folder / path_from_utf8("月亮.mp3"))}}}.dump()).json();
  ASSERT_EQ(added["added"].size(), 1u) << added.dump();
  testkit::HttpResponse beside = http_get(port_, "/api/library/lrc/" + added["added"][0].get<std::string>());
  ASSERT_EQ(beside.status, 200) << beside.body;
  EXPECT_EQ(beside.json()["encoding"], "gb18030");
  EXPECT_EQ(beside.json()["lines"], lines);
  EXPECT_EQ(path_from_utf8(beside.json()["path"].get<std::string>()).filename(), path_from_utf8("月亮.lrc"));
}

// The file goes out through TransmitFile one block at a time: every range
// comes out byte for byte, across block edges and past 4 GiB (the offset's
// high half), and clients that leave mid-file leave the service serving.
TEST_F(ServiceUnderWine, MediaRangesThroughTheSystemFileSend) {
  constexpr std::uint64_t kMiB = 1 << 20;
  std::string bytes(3 * kMiB + 4321, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::filesystem::path file = media_.path() / "long.wav";
  // Far past 4 GiB, but sparse: the tail holds the bytes, the rest is a hole.
  const std::uint64_t tail_start = (std::uint64_t{5} << 30) + 17;
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.seekp(static_cast<std::streamoff>(tail_start));
    out.write(bytes.data(), 4096);
  }
  testkit::HttpResponse registered = http_post(port_, "/api/media/register", Json{{"path", utf8_of(file)}}.dump());
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::string id = registered.json()["id"].get<std::string>();
  struct Case {
    std::uint64_t first, last;
    std::string expected;
  };
  const Case cases[] = {
      {0, bytes.size() - 1, bytes},
      {kMiB - 1, 2 * kMiB + 1, bytes.substr(kMiB - 1, kMiB + 3)},  // across two block edges
      {2 * kMiB + 5, 2 * kMiB + 5, bytes.substr(2 * kMiB + 5, 1)},
      {tail_start + 1000, tail_start + 3999, bytes.substr(1000, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string range = "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last);
    testkit::HttpResponse part = http_get(port_, "/api/media/" + id, {{"Range", range}});
    EXPECT_EQ(part.status, 206);
    ASSERT_EQ(part.body.size(), c.expected.size());
    EXPECT_TRUE(part.body == c.expected) << "bytes differ from the file";
  }

  for (int round = 0; round < 3; ++round) {
    const int client = testkit::http_connect(port_);
    const auto socket = static_cast<SOCKET>(static_cast<unsigned int>(client));
    const DWORD bound_millis = 30000;  // a server that sends nothing fails the test instead of hanging it
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound_millis), sizeof bound_millis);
    testkit::send_all(client, "GET /api/media/" + id + " HTTP/1.0\r\n\r\n");
    std::string chunk(256 * 1024, '\0');
    for (std::size_t have = 0; have < kMiB;) {
      const int got = ::recv(socket, chunk.data(), static_cast<int>(chunk.size()), 0);
      ASSERT_GT(got, 0);
      have += static_cast<std::size_t>(got);
    }
    if (round == 1) {
      const linger reset{1, 0};  // close with a reset instead of a FIN
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    }
    testkit::close_connection(client);
  }
  EXPECT_EQ(http_get(port_, "/api/media/" + id, {{"Range", "bytes=3000-3009"}}).body, bytes.substr(3000, 10));
}

}  // namespace
}  // namespace kelvo
