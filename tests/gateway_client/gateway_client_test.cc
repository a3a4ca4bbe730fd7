/*
 * Checks the client that talks to the recognition gateway, from judging its settings to reading
 * the answers. The first tests need no network: they feed URLs, tokens, header numbers and raw
 * JSON bytes straight to the functions concerned. The rest make calls to a simulator over local
 * HTTP and then over TLS, two roads with different size limits and messages. Each of these tests
 * scripts the answers first, makes its calls, and then reads the simulator's state to see what
 * arrived and what was charged. One simulator serves a whole suite, so its script and log are
 * cleared before each test.
 */
#include <gtest/gtest.h>

#include "common/cancelled.h"
#include "gateway_client/call.h"
#include "gateway_client/credentials.h"
#include "network/net_fixtures.h"
#include "network/network_error.h"
#include "recognition/cloud_settings.h"
#include "support/failure_text.h"
#include "support/gateway_sim_process.h"
#include "support/temp_dir.h"

namespace kelvo::gateway_client {
namespace {

constexpr const char* kBadUrl = "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。";
constexpr const char* kNoToken = "请登录云端识别服务。";
constexpr const char* kInvalidAnswer = "服务返回无效结果，请联系管理员。";
// 25 characters, all allowed in a token, so the default settings fail only where a test spoils
// them.
constexpr const char* kToken = "tok_ABCDEFGHIJ-0123456789";

using testkit::failure_text;

// `region` and `language` are left out so that the defaults can be seen in the upload headers. The
// customer number is 7 while the simulator's own account is 1001, which shows that a reported
// number comes from the answer and not from here.
Json settings(const std::string& url, const std::string& key = kToken) {
  return Json{{"model", "lyrics-service"}, {"serviceUrl", url}, {"key", key}, {"customerId", 7}};
}

// A 16 kHz mono 16-bit WAV of `samples` silent samples.
std::string wav(std::size_t samples) {
  // WAV numbers are little-endian, so the low byte goes first: 16000 is 0x3E80 and is written as
  // 80 3E 00 00.
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Two bytes a sample: `wav(16000)` has 32000 data bytes, a RIFF size of 32036 (which leaves out
  // the first 8 bytes) and 32044 bytes in all.
  std::uint32_t data = static_cast<std::uint32_t>(samples * 2);
  // After the 16-byte chunk size come format 1 (PCM), one channel, the sample rate, 32000 bytes a
  // second (16000 * 2), 2 bytes a frame and 16 bits a sample.
  return "RIFF" + u32(36 + data) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) +
         u16(16) + "data" + u32(data) + std::string(data, '\0');
}

TEST(Credentials, ServiceUrls) {
  struct Case {
    const char* url;
    const char* base;  // nullptr: refused with the URL message
  } cases[] = {
      {"https://gw.example.com", "https://gw.example.com"},
      {"  https://gw.example.com///  ", "https://gw.example.com"},
      {"https://gw.example.com:8443/", "https://gw.example.com:8443"},
      {"HTTPS://GW.example.com", "HTTPS://GW.example.com"},
      {"http://localhost", "http://localhost"},
      {"http://LOCALHOST:8080/", "http://LOCALHOST:8080"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://[::1]", "http://[::1]"},
      {"http://127.0.0.2:9000", nullptr},
      {"http://gw.example.com", nullptr},
      {"ftp://gw.example.com", nullptr},
      {"https://gw.example.com/api", nullptr},
      {"https://gw.example.com/?x=1", nullptr},
      {"https://gw.example.com#top", nullptr},
      {"https://user@gw.example.com", nullptr},
      {"https://user:pw@gw.example.com", nullptr},
      {"https://gw.example.com:99999", nullptr},
      {"https://", nullptr},
      {"", nullptr},
      {"gw.example.com", nullptr},
  };
  for (const Case& c : cases) {
    if (c.base) {
      EXPECT_EQ(credentials(settings(c.url)).base_url, c.base) << c.url;
    } else {
      EXPECT_EQ(failure_text([&] { credentials(settings(c.url)); }), kBadUrl) << c.url;
    }
  }
  // A value that is not a string gets the same URL message, not an error about JSON types.
  Json numeric = settings("");
  numeric["serviceUrl"] = 42;
  EXPECT_EQ(failure_text([&] { credentials(numeric); }), kBadUrl);
}

// Both ends of the length range are tried: 20 and 200 pass, 19 and 201 do not. Outer white space
// is trimmed before counting.
TEST(Credentials, Tokens) {
  const std::string url = "https://gw.example.com";
  EXPECT_EQ(credentials(settings(url, std::string(20, 'a'))).token, std::string(20, 'a'));
  EXPECT_EQ(credentials(settings(url, std::string(200, 'Z'))).token, std::string(200, 'Z'));
  EXPECT_EQ(credentials(settings(url, "  \tAb_-0123456789abcdefgh\n")).token, "Ab_-0123456789abcdefgh");
  // The three 22-character strings have a valid length, so it is the dot, the equals sign or the
  // inner space that refuses them.
  for (const std::string& bad : {std::string(19, 'a'), std::string(201, 'a'), std::string("abcdefghij.klmnopqrstu"),
                                 std::string("abcdefghij=klmnopqrstu"), std::string("abcdefghij klmnopqrstu"),
                                 std::string("")}) {
    EXPECT_EQ(failure_text([&] { credentials(settings(url, bad)); }), kNoToken) << bad;
  }
  // The URL is judged first.
  EXPECT_EQ(failure_text([&] { credentials(settings("http://gw.example.com", "short")); }), kBadUrl);
}

// `recognition::credentials` puts a model check in front of the client's function of the same
// name. Another name, null, a number and a missing member all end in one message.
TEST(Credentials, CloudFrontWantsTheCloudModel) {
  Json config = settings("https://gw.example.com");
  EXPECT_EQ(recognition::credentials(config).token, kToken);
  for (const Json& model : {Json("local-whisper"), Json(nullptr), Json(1)}) {
    config["model"] = model;
    EXPECT_EQ(failure_text([&] { recognition::credentials(config); }), "请使用云端账号登录识别服务。");
  }
  config.erase("model");
  EXPECT_EQ(failure_text([&] { recognition::check_connection(config); }), "请使用云端账号登录识别服务。");
}

// The number's type decides the text: the integer 600 is `600`, while the double 620 keeps its
// point as `620.0`. Small doubles use an exponent of at least two digits, as in `5e-05`.
TEST(HeaderNumbers, IntegersAndDoublesStayApart) {
  EXPECT_EQ(header_number_text(std::int64_t{600}), "600");
  EXPECT_EQ(header_number_text(std::int64_t{0}), "0");
  EXPECT_EQ(header_number_text(620.0), "620.0");
  EXPECT_EQ(header_number_text(0.0), "0.0");
  EXPECT_EQ(header_number_text(20.0), "20.0");
  EXPECT_EQ(header_number_text(0.5), "0.5");
  EXPECT_EQ(header_number_text(5e-05), "5e-05");
}

// The encoding shows in a byte order mark or in where the zero bytes fall. In the first UTF-16LE
// row, 2D 4E is read low byte first as U+4E2D, the character 中. Rows with zero bytes give their
// length, since a plain literal would end at the first zero.
TEST(JsonBytes, EncodingsOfJsonText) {
  struct Case {
    std::string bytes;
    const char* expected;  // compact text; nullptr: invalid
  } cases[] = {
      {"{\"a\": 1}", "{\"a\":1}"},
      {"\xEF\xBB\xBF[1]", "[1]"},
      {std::string("[\0\"\0\x2d\x4e\"\0]\0", 10), "[\"中\"]"},                  // UTF-16LE
      {std::string("\0[\0\"\x4e\x2d\0\"\0]", 10), "[\"中\"]"},                  // UTF-16BE
      {std::string("\xFF\xFE[\0]\0", 6), "[]"},                                  // UTF-16LE with BOM
      {std::string("[\0\0\0]\0\0\0", 8), "[]"},                                  // UTF-32LE
      {std::string("\0\0\0[\0\0\0]", 8), "[]"},                                  // UTF-32BE
      {std::string("\0\x31", 2), "1"},                                           // UTF-16BE, two bytes
      {"", nullptr},
      {"<html>bad gateway</html>", nullptr},
      {"{\"a\": NaN}", nullptr},
      {"\"\xFF\"", nullptr},
      {std::string("[\0\x00\xD8]\0", 6), nullptr},                               // lone surrogate
  };
  for (const Case& c : cases) {
    Json value = parse_json_bytes(c.bytes);
    if (c.expected) {
      ASSERT_FALSE(value.is_discarded()) << c.expected;
      EXPECT_EQ(value.dump(), c.expected);
    } else {
      // Bad input comes back as a discarded value and not as an exception, so callers have to test
      // for it.
      EXPECT_TRUE(value.is_discarded()) << c.bytes;
    }
  }
}

// Calls over plain HTTP to localhost, the road with the 8 MiB limit. The simulator is started once
// for the suite and reached through a static pointer.
class CallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new testkit::GatewaySim(); }
  static void TearDownTestSuite() { delete sim_; }
  void SetUp() override {
    // Answers left over from the previous test would otherwise be served to this one, and its
    // requests and charges would be counted here.
    sim_->script(Json::object());
    sim_->reset();
  }
  // The trailing slash makes each call depend on the trimming of the address: left in, the path
  // would begin with two slashes.
  Json config() const { return settings(sim_->http_url() + "/"); }
  static inline testkit::GatewaySim* sim_ = nullptr;
};

TEST_F(CallTest, GetCarriesOnlyTheCommonFields) {
  Json account = call(config(), "GET", "/v1/me");
  EXPECT_EQ(account["recognitionReady"], true);
  Json state = sim_->state();
  ASSERT_EQ(state["requests"].size(), 1u);
  Json headers = state["requests"][0]["headers"];
  EXPECT_EQ(headers["Authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(headers["Content-Type"], "application/json");
  // These six describe an upload; a call without audio must not send them, not even empty.
  for (const char* name : {"Idempotency-Key", "X-Region", "X-Language", "X-Trim-Head", "X-Trim-Tail", "X-Source-Seconds"}) {
    EXPECT_FALSE(headers.contains(name)) << name;
  }
  EXPECT_TRUE(state["refused"].empty());
}

// Three uploads under two keys: the first two share a key and get one task, the third has its own,
// so two are charged.
TEST_F(CallTest, UploadCarriesAllSixFieldsAndTheKeyMakesItIdempotent) {
  CallOptions upload;
  upload.audio = wav(16000);
  upload.request_key = "0123456789abcdef0123456789abcdef";
  // A double next to an integer: each must reach the gateway in its own form, `20.0` and `0`.
  upload.trim_head = 20.0;
  upload.trim_tail = std::int64_t{0};
  upload.source_seconds = 620.0;
  Json config = this->config();
  config["region"] = "singapore";
  config["language"] = "yue";
  Json first = call(config, "POST", "/v1/jobs", upload);
  Json again = call(config, "POST", "/v1/jobs", upload);
  EXPECT_EQ(first["id"], again["id"]);

  CallOptions middle = upload;
  middle.request_key = "fedcba9876543210fedcba9876543210";
  middle.trim_head = std::int64_t{0};
  middle.source_seconds = std::int64_t{600};
  // These settings name no region or language, so the headers must show the defaults `beijing` and
  // `zh`.
  call(settings(sim_->http_url()), "POST", "/v1/jobs", middle);

  Json state = sim_->state();
  EXPECT_EQ(state["charged"], 2);
  EXPECT_TRUE(state["refused"].empty()) << state["refused"].dump();
  Json first_upload = state["tasks"][0]["upload"];
  EXPECT_EQ(first_upload["Idempotency-Key"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(first_upload["X-Region"], "singapore");
  EXPECT_EQ(first_upload["X-Language"], "yue");
  EXPECT_EQ(first_upload["X-Trim-Head"], "20.0");
  EXPECT_EQ(first_upload["X-Trim-Tail"], "0");
  EXPECT_EQ(first_upload["X-Source-Seconds"], "620.0");
  // The whole file is counted, header included: 44 + 32000 = 32044 bytes.
  EXPECT_EQ(first_upload["bytes"], upload.audio->size());
  Json second_upload = state["tasks"][1]["upload"];
  EXPECT_EQ(second_upload["X-Region"], "beijing");
  EXPECT_EQ(second_upload["X-Language"], "zh");
  EXPECT_EQ(second_upload["X-Trim-Head"], "0");
  EXPECT_EQ(second_upload["X-Source-Seconds"], "600");
  EXPECT_EQ(state["requests"][0]["headers"]["Content-Type"], "audio/wav");

  // The simulator reports the task as running on the first poll and complete on the second, so the
  // order of the two calls matters.
  Json polled = call(config, "GET", "/v1/jobs/" + first["id"].get<std::string>());
  EXPECT_EQ(polled["status"], "running");
  polled = call(config, "GET", "/v1/jobs/" + first["id"].get<std::string>());
  EXPECT_EQ(polled["status"], "complete");
  EXPECT_EQ(polled["result"]["segments"][0]["text"], "第一句");
}

// The body is parsed before the status is looked at. A 401 with an empty body therefore gives the
// invalid-answer message and not the login one, and so does a 502 with an HTML page. Error texts
// sent by the gateway are replaced by fixed messages, while a 302 with a JSON body is returned
// like any other answer.
TEST_F(CallTest, StatusMessagesAndTheJsonFirstRule) {
  struct Case {
    Json answer;
    const char* message;  // nullptr: the answer is returned
  } cases[] = {
      {{{"status", 401}}, "登录已过期或账号已停用，请重新登录。"},
      {{{"status", 402}, {"json", {{"error", "no minutes"}}}}, "所选区域可用分钟不足，请充值。"},
      {{{"status", 409}}, "任务编号与音频不一致，请联系管理员。"},
      {{{"status", 429}}, "任务过多或请求过快，请稍后继续。"},
      {{{"status", 503}}, "识别服务尚未启用，请联系管理员。"},
      {{{"status", 500}}, "云端服务请求失败，请用原任务继续或联系管理员。"},
      {{{"status", 400}}, "云端服务请求失败，请用原任务继续或联系管理员。"},
      {{{"status", 502}, {"json", {{"error", "upstream"}}}}, "云端服务请求失败，请用原任务继续或联系管理员。"},
      {{{"status", 502}, {"body", "<html><body>Bad Gateway</body></html>"}, {"contentType", "text/html"}}, kInvalidAnswer},
      {{{"status", 401}, {"body", ""}}, kInvalidAnswer},
      {{{"status", 200}, {"body", ""}}, kInvalidAnswer},
      {{{"status", 200}, {"body", "{\"truncated\": "}}, kInvalidAnswer},
      {{{"status", 302}, {"json", {{"moved", true}}}}, nullptr},
      {{{"status", 202}, {"body", "[]"}}, nullptr},
  };
  for (const Case& c : cases) {
    // Each row replaces the script, so an answer cannot slip into the next row.
    sim_->script(Json{{"answers", {{"me", Json::array({c.answer})}}}});
    std::string outcome = failure_text([&] { call(config(), "GET", "/v1/me"); });
    EXPECT_EQ(outcome, c.message ? c.message : "(no failure)") << c.answer.dump();
  }
}

TEST_F(CallTest, LocalRoadReadsAtMost8MiB) {
  // The two answers are served in order: exactly 8 MiB (8 * 1024 * 1024 = 8388608 bytes), then one
  // byte more.
  sim_->script(Json{{"answers", {{"me", Json::array({{{"size", 8388608}}, {{"size", 8388609}}})}}}});
  // The wrapper `{"pad":""}` takes 10 bytes of the body, so the text inside is 10 shorter than the
  // scripted size. A full match shows that nothing was cut.
  EXPECT_EQ(call(config(), "GET", "/v1/me")["pad"].get<std::string>().size(), 8388608u - 10);
  EXPECT_EQ(failure_text([&] { call(config(), "GET", "/v1/me"); }), "服务结果超过读取限制，原任务保留，未截断歌词。");
}

TEST_F(CallTest, UpperCaseSchemeTakesTheLocalRoad) {
  // `substr(4)` drops `http` and keeps the rest. The base address keeps its capitals, so the
  // choice of road has to ignore case.
  std::string url = sim_->http_url();
  EXPECT_EQ(call(settings("HTTP" + url.substr(4)), "GET", "/v1/me")["customerId"], 1001);
}

TEST_F(CallTest, CancelBeforeSendingSendsNothing) {
  CallOptions options;
  options.cancelled = [] { return true; };
  EXPECT_THROW(call(config(), "GET", "/v1/me", options), Cancelled);
  EXPECT_TRUE(sim_->state()["requests"].empty());
  // Settings failures come before the cancel test.
  EXPECT_EQ(failure_text([&] { call(settings("http://example.com"), "GET", "/v1/me", options); }), kBadUrl);
}

// The caller cannot tell a lost answer from a lost upload, so it repeats the call with the same
// key. The repeat must return the existing task, with one charge for both calls.
TEST_F(CallTest, DroppedUploadAnswerThenTheSameKeyChargesOnce) {
  sim_->script(Json{{"answers", {{"submit", Json::array({{{"drop", true}}})}}}});
  CallOptions upload;
  upload.audio = wav(800);
  upload.request_key = "00000000000000000000000000000001";
  // 800 samples at 16000 a second last 0.05 seconds.
  upload.source_seconds = 0.05;
  // Only the fact of a failure is checked, not its wording.
  EXPECT_NE(failure_text([&] { call(config(), "POST", "/v1/jobs", upload); }), "(no failure)");
  Json task = call(config(), "POST", "/v1/jobs", upload);
  Json state = sim_->state();
  EXPECT_EQ(state["charged"], 1);
  EXPECT_EQ(state["tasks"][0]["id"], task["id"]);
}

// An account is usable only when `recognitionReady` is true; missing and false count alike. The
// model keeps its internal name at this level.
TEST_F(CallTest, AccountCheck) {
  Json result = check_connection(config());
  EXPECT_EQ(result["connected"], true);
  EXPECT_EQ(result["usable"], true);
  EXPECT_EQ(result["model"], "lyrics-service");
  EXPECT_EQ(result["account"]["customerId"], 1001);

  sim_->script(Json{{"account", {{"customerId", 5}, {"minutes", 3}}}});
  EXPECT_EQ(check_connection(config())["usable"], false);
  sim_->script(Json{{"account", {{"recognitionReady", false}}}});
  EXPECT_EQ(check_connection(config())["usable"], false);
  // A list is valid JSON but no account, so `check_connection` refuses what `call` alone would
  // return.
  sim_->script(Json{{"answers", {{"me", Json::array({{{"json", Json::array({1})}}})}}}});
  EXPECT_EQ(failure_text([&] { check_connection(config()); }), kInvalidAnswer);
}

// The HTTPS road through the real transport, against the simulator's TLS
// port with a test CA.
class HttpsCallTest : public ::testing::Test {
 protected:
  // The order matters: the certificates are written into the folder, and the simulator needs them
  // to open its TLS port. Teardown runs the other way round.
  static void SetUpTestSuite() {
    folder_ = new testkit::TempDir();
    certs_ = new nettest::TestCertificates(nettest::make_test_certificates(folder_->path()));
    testkit::GatewaySimOptions options;
    options.tls = std::make_pair(certs_->server_cert, certs_->server_key);
    sim_ = new testkit::GatewaySim(options);
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete certs_;
    delete folder_;
  }
  void SetUp() override {
    // Set before any call, because the transport can verify the simulator only through the test
    // CA. The environment object is a plain member, so each test has to set it anew.
    env_.set("SSL_CERT_FILE", certs_->ca_cert.string());
    sim_->script(Json::object());
    sim_->reset();
  }
  Json config() const { return settings("https://localhost:" + std::to_string(sim_->tls_port())); }

  static inline testkit::TempDir* folder_ = nullptr;
  static inline nettest::TestCertificates* certs_ = nullptr;
  static inline testkit::GatewaySim* sim_ = nullptr;
  nettest::ProxyFreeEnv env_;
};

// 8388609 bytes, one too many for the local road, pass here. The refused answer is one byte over
// 32 MiB (33554432), and its message differs from the local one.
TEST_F(HttpsCallTest, CallsThroughTheTransport) {
  EXPECT_EQ(check_connection(config())["usable"], true);
  sim_->script(Json{{"answers", {{"me", Json::array({{{"size", 8388609}}, {{"size", 33554433}}})}}}});
  EXPECT_EQ(call(config(), "GET", "/v1/me")["pad"].get<std::string>().size(), 8388609u - 10);
  EXPECT_EQ(failure_text([&] { call(config(), "GET", "/v1/me"); }), "云端结果过大，请缩短音频片段。");
}

// The callback is false until the request is logged. The one logged request tells this case from a
// cancel before sending, which leaves the log empty.
TEST_F(HttpsCallTest, CancelWhenTheAnswerArrivesIsTheRecognitionsCancel) {
  CallOptions options;
  // The cancel arrives once the gateway has taken the request (it logs a
  // request before answering): the answer is discarded at its head and the
  // call ends as the recognition's cancel.
  options.cancelled = [] { return sim_->state()["requests"].size() > 0; };
  EXPECT_THROW(call(config(), "GET", "/v1/me", options), Cancelled);
  EXPECT_EQ(sim_->state()["requests"].size(), 1u);
}

// `call` lets a transport error through with its own type, so the caller can still ask whether the
// request may have started. On a refused connection it has not.
TEST_F(HttpsCallTest, TransportFailuresPassUnchanged) {
  nettest::RefusedPort refused_port;
  Json config = settings("https://127.0.0.1:" + std::to_string(refused_port.port()));
  try {
    call(config, "GET", "/v1/me");
    ADD_FAILURE();
  } catch (const network::NetworkError& error) {
    EXPECT_EQ(error.stage(), "云端识别服务");
    EXPECT_FALSE(error.request_may_have_started());
  }
  sim_->script(Json{{"answers", {{"me", Json::array({{{"status", 502}, {"body", "<html>502</html>"}}})}}}});
  // The local `config` hides the method and points at the refused port, hence `this->`. An HTML
  // error page gives the same message as on the local road.
  EXPECT_EQ(failure_text([&] { call(this->config(), "GET", "/v1/me"); }), kInvalidAnswer);
}

}  // namespace
}  // namespace kelvo::gateway_client
