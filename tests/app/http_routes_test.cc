// The route index, JSON answers, the Origin test and request bodies, over
// real HTTP against the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/json_text.h"
#include "common/utf.h"
#include "support/http_client.h"
#include "support/shared_service.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

using testkit::http_get;
using testkit::http_post;
using testkit::http_raw;

class HttpRoutes : public testkit::SharedServiceSuite {
 protected:
  static std::filesystem::path state_file() {
    return testkit::data_dir_for(home_->path()) / "studio-project-v3.json";
  }
  static std::string origin() { return "http://127.0.0.1:" + std::to_string(port_); }
};

TEST_F(HttpRoutes, StatusAnswerIsExact) {
  auto response = http_get(port_, "/api/status?x=1");
  EXPECT_EQ(response.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(response.body, R"({"asr_available": true, "model": "云端识别", "model_cached": false, "local_only": false})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/json; charset=utf-8"},
      {"Content-Length", std::to_string(response.body.size())},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(response.headers, expected);
}

TEST_F(HttpRoutes, ProjectStateIsSavedAndReadBack) {
  std::filesystem::remove(state_file());
  EXPECT_EQ(http_get(port_, "/api/state").body, R"({"project": null})");

  auto saved = http_post(port_, "/api/state",
                         R"({"project": {"lyrics": "[00:01.00]月亮", "model": "x", "标题": "歌"}, "other": 1})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, R"({"saved": true})");
  EXPECT_EQ(testkit::read_file(state_file()), R"({"lyrics":"[00:01.00]月亮","model":"x","标题":"歌"})");
  struct stat info {};
  ASSERT_EQ(::stat(state_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  EXPECT_EQ(http_get(port_, "/api/state").body,
            R"({"project": {"lyrics": "[00:01.00]月亮", "model": "云端识别", "标题": "歌"}})");

  // Invalid projects leave the stored file as it was.
  for (const char* body : {R"({"project": {"lyrics": 5}})", R"({"project": []})", R"({"project": {"title": "x"}})"}) {
    auto refused = http_post(port_, "/api/state", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error": "工程格式无效"})") << body;
  }
  for (const char* body : {R"({"nothing": 1})", "[1, 2]", "{bad json"}) {
    EXPECT_EQ(http_post(port_, "/api/state", body).status, 400) << body;
  }
  EXPECT_EQ(testkit::read_file(state_file()), R"({"lyrics":"[00:01.00]月亮","model":"x","标题":"歌"})");

  // A stored file that is not JSON reads as null.
  testkit::write_file(state_file(), "{broken");
  EXPECT_EQ(http_get(port_, "/api/state").body, R"({"project": null})");
  std::filesystem::remove(state_file());
}

// The project is stored as the service writes every JSON file, whatever the
// spelling of the body: what its parsed value would be written as.
TEST_F(HttpRoutes, ProjectStateIsStoredInTheFileStyleWhateverTheBodySpelling) {
  const char* const bodies[] = {
      R"( { "project" : { "lyrics" : "a\u6708\"\n\/" , "n" : [ 1 , -2 , 3.5 , 1e2 , 18446744073709551615 ] } } )",
      R"({"pro\u006aect": {"lyrics": "", "empty": {}, "none": [], "deep": [[{"x": null, "y": true}]]}})",
      R"({"project": {"lyrics": "first"}, "other": [1, {"project": 2}], "project": {"lyrics": "last"}})",
      R"({"project": {"lyrics": "twice", "lyrics": "kept", "a": 1, "a": {"b": [false]}}})",
      R"({"project": {"lyrics": "\ud83c\udfb5 月亮", "cues": [{"start": 0.1, "end": 2.25, "text": "月"}]}})",
  };
  for (const char* body : bodies) {
    const testkit::HttpResponse saved = http_post(port_, "/api/state", body);
    EXPECT_EQ(saved.status, 200) << body << " " << saved.body;
    EXPECT_EQ(testkit::read_file(state_file()), json_text(parse_json(body)["project"], JsonStyle::kPersisted)) << body;
  }
  std::filesystem::remove(state_file());
}

TEST_F(HttpRoutes, OriginMustBeExactlyTheListeningOrigin) {
  const std::string body = R"({"project": {"lyrics": ""}})";
  const std::string evil = "http://evil.example";
  // Each case's Origin headers, in the order sent.
  const struct {
    std::vector<std::string> origins;
    int status;
  } cases[] = {
      {{}, 200},
      {{""}, 200},
      {{origin()}, 200},
      {{"http://localhost:" + std::to_string(port_)}, 403},
      {{origin() + "/"}, 403},
      {{"http://127.0.0.1:" + std::to_string(port_ + 1)}, 403},
      {{"https://127.0.0.1:" + std::to_string(port_)}, 403},
      {{"null"}, 403},
      // Which of two would count is not for a request to settle.
      {{origin(), evil}, 403},
      {{evil, origin()}, 403},
      {{origin(), origin()}, 403},
      {{"", evil}, 403},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string sent;
    for (const std::string& value : c.origins) {
      headers.emplace_back("Origin", value);
      sent += "[" + value + "]";
    }
    auto response = http_post(port_, "/api/state", body, headers);
    EXPECT_EQ(response.status, c.status) << sent;
    if (c.status == 403) {
      EXPECT_EQ(response.body, R"({"error": "无效来源"})");
    }
  }
  // The Origin test comes before routing and before the body is judged.
  auto refused = http_post(port_, "/api/nothing", "", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  std::filesystem::remove(state_file());
}

TEST_F(HttpRoutes, BodyLengthRules) {
  const std::string too_large = R"({"error": "工程过大（上限 64 MB）"})";
  // Empty body, even on the pause route that ignores it.
  auto empty = http_post(port_, "/api/library/pause", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, too_large);
  // Absent, zero and negative lengths.
  for (const char* head : {"POST /api/state HTTP/1.0\r\n\r\n",
                           "POST /api/state HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
                           "POST /api/state HTTP/1.0\r\nContent-Length: -5\r\n\r\n{}"}) {
    auto response = http_raw(port_, head);
    EXPECT_EQ(response.status, 400) << head;
    EXPECT_EQ(response.body, too_large) << head;
  }
  // 64 MiB or more is refused at once: no body is sent and the answer still comes.
  for (const char* length : {"67108864", "99999999999999999999999"}) {
    auto response = http_raw(port_, std::string("POST /api/state HTTP/1.0\r\nContent-Length: ") + length + "\r\n\r\n");
    EXPECT_EQ(response.status, 400) << length;
    EXPECT_EQ(response.body, too_large) << length;
  }
  // The same while the client really sends megabytes: the answer survives the close.
  auto streamed = http_raw(port_, "POST /api/state HTTP/1.0\r\nContent-Length: 67108864\r\n\r\n" +
                                      std::string(2 << 20, ' '));
  EXPECT_EQ(streamed.status, 400);
  EXPECT_EQ(streamed.body, too_large);
  // A length that is not a number, with the Origin header after it still seen.
  auto not_number = http_raw(port_, "POST /api/state HTTP/1.0\r\nContent-Length: ten\r\nOrigin: http://x\r\n\r\n");
  EXPECT_EQ(not_number.status, 403);
  auto not_number2 = http_raw(port_, "POST /api/state HTTP/1.0\r\nContent-Length: ten\r\n\r\n{}");
  EXPECT_EQ(not_number2.status, 400);
  EXPECT_TRUE(not_number2.json().contains("error"));
}

TEST_F(HttpRoutes, UnknownAndSpecialRoutes) {
  auto unknown = http_post(port_, "/api/unknown", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error": "请求不存在"})");
  // The cancel suffix route reads no body and answers for unknown jobs too.
  auto cancel = http_raw(port_, "POST /api/jobs/0123456789abcdef0123456789abcdef/cancel HTTP/1.0\r\n\r\n");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, R"({"cancelled": true})");
  // GET of an unknown /api/ path is a static lookup.
  auto missing = http_get(port_, "/api/unknown");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.header("Content-Type")->find("text/html"), std::string::npos);
  auto job = http_get(port_, "/api/jobs/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(job.status, 404);
  EXPECT_EQ(job.body, R"({"error": "任务不存在"})");
  // Other methods.
  EXPECT_EQ(http_raw(port_, "PUT /api/state HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}").status, 501);
  EXPECT_EQ(http_raw(port_, "DELETE / HTTP/1.0\r\n\r\n").status, 501);
  // The page names the method as UTF-8 text whatever its bytes.
  auto latin1 = http_raw(port_, "D\xc9LETE / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(latin1.status, 501);
  EXPECT_TRUE(is_utf8(latin1.body)) << latin1.body;
  // HEAD looks /api/ paths up as static files.
  EXPECT_EQ(http_raw(port_, "HEAD /api/status HTTP/1.0\r\n\r\n").status, 404);
}

TEST_F(HttpRoutes, BadRequestsNeverStopTheService) {
  // Malformed JSON, wrong JSON types, broken heads, clients that vanish.
  EXPECT_EQ(http_post(port_, "/api/state", "{\"project\":").status, 400);
  EXPECT_EQ(http_post(port_, "/api/state", "\"text\"").status, 400);
  EXPECT_EQ(http_post(port_, "/api/state", "[NaN]").status, 400);
  EXPECT_TRUE(http_raw(port_, "garbage\r\n\r\n").closed_without_answer);
  EXPECT_TRUE(http_raw(port_, "").closed_without_answer);
  // A body shorter than its Content-Length, then the client closes.
  {
    int fd = testkit::http_connect(port_);
    std::string partial = "POST /api/state HTTP/1.0\r\nContent-Length: 100\r\n\r\n{\"pro";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  // A head that never ends.
  {
    int fd = testkit::http_connect(port_);
    std::string partial = "GET /api/status HTTP/1.0\r\nX-A: 1";
    ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  // Many requests at once.
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      for (int k = 0; k < 10; ++k) ok += http_get(port_, "/api/status").status == 200;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(ok, 160);
  EXPECT_EQ(service_->wait_exit(std::chrono::milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace kelvo
