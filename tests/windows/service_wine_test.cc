// kelvo.exe as a black box under Wine: the ready line, the data directory
// under APPDATA, project state, library add/list/remove, media registration
// with byte ranges and the lyric cache, all with names outside the ANSI
// code page. The files are made by the test itself (no media tool runs
// under Wine).
#include <gtest/gtest.h>

#include <regex>

#include "common/json.h"
#include "common/path_text.h"
#include "support/http_client.h"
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

}  // namespace
}  // namespace kelvo
