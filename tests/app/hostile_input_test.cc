// Request bodies built to break the service: nesting far past any real
// document, bytes hidden after a NUL, members of the wrong type. Each is
// refused with the route's ordinary answer, and the service goes on.
#include <gtest/gtest.h>

#include <string>

#include "support/http_client.h"
#include "support/shared_service.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using testkit::http_get;
using testkit::http_post;

// Arrays nested `depth` deep: 53,000 levels is about 106 KB, well inside the
// 64 MiB body limit, and was enough to overflow a connection thread's stack.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileInput : public testkit::SharedServiceSuite {
 protected:
  static void SetUpTestSuite() {
    media_ = new testkit::TempDir();
    SharedServiceSuite::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    SharedServiceSuite::TearDownTestSuite();
    delete media_;
  }
  static void expect_still_serving() {
    testkit::HttpResponse status = http_get(port_, "/api/status");
    ASSERT_EQ(status.status, 200) << "the service stopped answering; stderr: " << service_->stderr_text();
  }
  // A registered song of the library; returns its id.
  static std::string add_song(const std::string& name) {
    const std::filesystem::path file = media_->path() / name;
    testkit::write_file(file, "not really audio");
    Json added = http_post(port_, "/api/library/add", Json{{"paths", {file.string()}}}.dump()).json();
    return added["added"][0].get<std::string>();
  }

  static testkit::TempDir* media_;
};

testkit::TempDir* HostileInput::media_ = nullptr;

// Every POST route of the route index that reads a body, with the member its
// operation reads first, which carries the deep value.
const struct {
  const char* route;
  const char* member;
} kBodyRoutes[] = {
    {"/api/state", "project"},
    {"/api/media/register", "path"},
    {"/api/performance", "profile"},
    {"/api/cloud/check", "cloud"},
    {"/api/library/add", "paths"},
    {"/api/library/pause", "paused"},
    {"/api/library/remove", "ids"},
    {"/api/library/start", "ids"},
    {"/api/lyrics/repair", "mediaId"},
    {"/api/jobs", "mediaId"},
    {"/api/cache/save", "result"},
};

TEST_F(HostileInput, DeepBodyOnEveryPostRouteIsRefusedAndTheServiceGoesOn) {
  const std::string deep = nested_arrays(53000);
  for (const auto& route : kBodyRoutes) {
    for (const std::string& body : {"{\"" + std::string(route.member) + "\":" + deep + "}", deep}) {
      testkit::HttpResponse answer = http_post(port_, route.route, body);
      EXPECT_EQ(answer.status, 400) << route.route << " " << body.size() << " bytes";
      EXPECT_EQ(answer.body, R"({"error": "JSON 格式无效"})") << route.route;
      expect_still_serving();
    }
  }
  EXPECT_EQ(http_get(port_, "/api/state").json(), Json({{"project", nullptr}}));
}

TEST_F(HostileInput, BytesAfterANulAreRefusedNotIgnored) {
  const std::string before = http_get(port_, "/api/state").body;
  const std::string body = std::string(R"({"project":{"lyrics":"a"}})") + '\0' + "trailing bytes";
  testkit::HttpResponse answer = http_post(port_, "/api/state", body);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, R"({"error": "JSON 格式无效"})");
  EXPECT_EQ(http_get(port_, "/api/state").body, before);
}

TEST_F(HostileInput, HandSaveRefusesEngineAndLanguageOfAnotherType) {
  const std::string id = add_song("typed.mp3");
  const Json lyrics = {{"segments", {{{"text", "歌词"}, {"start", 0.0}, {"end", 1.0}}}}, {"lrc", "[00:00.00]歌词"}};
  for (const char* member : {"engine", "language"}) {
    for (const Json& wrong : {Json(5), Json(true), Json::array({"zh"}), Json::object(), Json(nullptr)}) {
      Json result = lyrics;
      result[member] = wrong;
      testkit::HttpResponse answer =
          http_post(port_, "/api/cache/save", Json{{"mediaId", id}, {"result", result}}.dump());
      EXPECT_EQ(answer.status, 400) << member << " " << wrong.dump();
      EXPECT_EQ(answer.json()["error"], "歌词缓存格式无效") << member << " " << wrong.dump();
    }
  }
  EXPECT_EQ(http_get(port_, "/api/cache/" + id).json()["result"], nullptr);
  Json result = lyrics;
  result["engine"] = "manual";
  result["language"] = "en";
  testkit::HttpResponse saved = http_post(port_, "/api/cache/save", Json{{"mediaId", id}, {"result", result}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(http_get(port_, "/api/cache/" + id).json()["result"]["language"], "en");
}

TEST_F(HostileInput, CloudReferenceOfUnicodeWhiteSpaceIsBlank) {
  const std::string id = add_song("reference.mp3");
  // Past the reference test, a cloud submission without an account fails on
  // the account: that refusal shows the reference counted as blank.
  const std::string no_account = "请使用云端账号登录识别服务。";
  const std::string not_blank = "参考文稿校正使用本机识别，请切回本机后重试。";
  const struct {
    const char* reference;
    const std::string& expected;
  } cases[] = {
      {"\u3000", no_account},         {"\u00a0\t\n \u2028", no_account}, {"\u3000\u3000\r\n", no_account},
      {"\u3000词\u3000", not_blank}, {"x", not_blank},
  };
  for (const auto& c : cases) {
    Json body = {{"mediaId", id}, {"engine", "cloud"}, {"reference", c.reference}, {"cloud", Json::object()}};
    testkit::HttpResponse answer = http_post(port_, "/api/jobs", body.dump());
    EXPECT_EQ(answer.status, 400) << Json(c.reference).dump();
    EXPECT_EQ(answer.json()["error"], c.expected) << Json(c.reference).dump();
  }
}

}  // namespace
}  // namespace kelvo
