// POST /api/cloud/check through the real service binary against the
// gateway simulator.
#include <gtest/gtest.h>

#include <filesystem>

#include "network/net_fixtures.h"
#include "support/gateway_sim_process.h"
#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo {
namespace {

// At 25 letters, digits and underscores, the key fits the token rule (20 to 200 of letters,
// digits, `_` and `-`), so a check refused with it is refused for another reason. The leak test
// also searches for this exact text.
constexpr const char* kKey = "LoginKey_9f8e7d6c5b4a3210";

// Gives each test its own home folder, gateway simulator and service process, so request logs
// start empty and index 0 is the test's own first request. Members are destroyed in reverse order:
// the service goes before the simulator and the folder it works with.
class CloudCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::ServiceOptions options;
    options.home = home_.path();
    service_ = std::make_unique<testkit::ServiceProcess>(options);
    // The port is known only once the service is ready, so `check` cannot be used before this.
    port_ = service_->wait_ready();
  }

  Json settings() const {
    return Json{{"model", "lyrics-service"}, {"serviceUrl", sim_.http_url()}, {"key", kKey}, {"customerId", 7},
                {"region", "beijing"}};
  }

  testkit::HttpResponse check(const Json& body) { return testkit::http_post(port_, "/api/cloud/check", body.dump()); }

  // Every file the service wrote under its home.
  std::string everything_on_disk() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      if (entry.is_regular_file()) all += testkit::read_file(entry.path());
    }
    return all;
  }

  testkit::TempDir home_;
  testkit::GatewaySim sim_;
  std::unique_ptr<testkit::ServiceProcess> service_;
  int port_ = 0;
};

TEST_F(CloudCheckTest, AnswersTheCheckResultWithThePublicModelName) {
  // The scripted model name differs from the public one on purpose: an unfiltered account would
  // show `provider-x` in the answer.
  sim_.script(Json{{"account", {{"customerId", 7}, {"recognitionReady", true}, {"model", "provider-x"}}}});
  testkit::HttpResponse response = check(settings());
  ASSERT_EQ(response.status, 200) << response.body;
  Json answer = response.json();
  EXPECT_EQ(answer["connected"], true);
  EXPECT_EQ(answer["usable"], true);
  EXPECT_EQ(answer["model"], "云端识别");
  EXPECT_EQ(answer["account"]["customerId"], 7);
  EXPECT_EQ(answer["account"]["model"], "云端识别");  // filtered inside the account too
  EXPECT_EQ(sim_.state()["requests"][0]["headers"]["Authorization"], std::string("Bearer ") + kKey);

  // Without `recognitionReady` the same account still answers, but is not usable.
  sim_.script(Json{{"account", {{"customerId", 7}}}});
  EXPECT_EQ(check(settings()).json()["usable"], false);
}

// Four refusals in a row: wrong model, a 3-character key, a 401 from the gateway and a closed
// port. The request count at the end shows that the first two are settled before anything is sent.
TEST_F(CloudCheckTest, FailuresAnswer400WithTheirMessage) {
  Json other_model = settings();
  other_model["model"] = "whisper-large";
  testkit::HttpResponse refused = check(other_model);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json(), Json({{"error", "请使用云端账号登录识别服务。"}}));

  Json short_key = settings();
  short_key["key"] = "abc";
  EXPECT_EQ(check(short_key).json()["error"], "请登录云端识别服务。");

  sim_.script(Json{{"answers", {{"me", Json::array({{{"status", 401}}})}}}});
  testkit::HttpResponse expired = check(settings());
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.json()["error"], "登录已过期或账号已停用，请重新登录。");

  Json closed = settings();
  closed["serviceUrl"] = "http://127.0.0.1:1";
  testkit::HttpResponse unreachable = check(closed);
  EXPECT_EQ(unreachable.status, 400);
  // The message may say that the gateway is unreachable but must not carry the port from the
  // configured address.
  EXPECT_EQ(unreachable.body.find(":1"), std::string::npos);
  EXPECT_EQ(sim_.state()["requests"].size(), 1u);  // only the 401 reached the gateway
}

TEST_F(CloudCheckTest, TheLoginKeyNeverLeavesTheRequest) {
  std::vector<testkit::HttpResponse> answers;
  answers.push_back(check(settings()));
  // The gateway's own error body repeats the key here, so passing that body on to the client would
  // fail the test.
  sim_.script(Json{{"answers", {{"me", Json::array({{{"status", 500}, {"json", {{"echo", kKey}}}}})}}}});
  answers.push_back(check(settings()));
  Json bad_url = settings();
  // A URL with a path is refused, and the key sits in that path: the refusal must not quote the
  // address it was given.
  bad_url["serviceUrl"] = std::string("https://gw.example.com/") + kKey;
  answers.push_back(check(bad_url));
  answers.push_back(testkit::http_get(port_, "/api/status"));
  for (const testkit::HttpResponse& answer : answers) {
    EXPECT_EQ(answer.body.find(kKey), std::string::npos) << answer.body;
    for (const auto& [name, value] : answer.headers) EXPECT_EQ(value.find(kKey), std::string::npos);
  }
  EXPECT_EQ(everything_on_disk().find(kKey), std::string::npos);
  // Stopping the service first means nothing can be written to its output after the search.
  service_->kill();
  EXPECT_EQ(service_->stderr_text().find(kKey), std::string::npos);
  EXPECT_EQ(service_->rest_of_stdout().find(kKey), std::string::npos);
}

// The service's own HTTPS road, trusting the test CA through SSL_CERT_FILE
// with verification on, and refusing a gateway it cannot verify.
TEST(CloudCheckHttps, VerifiedGatewayAndUntrustedGateway) {
  testkit::TempDir folder;
  nettest::TestCertificates certs = nettest::make_test_certificates(folder.path());
  testkit::GatewaySim trusted({std::make_pair(certs.server_cert, certs.server_key), Json::object()});
  testkit::GatewaySim untrusted({std::make_pair(certs.untrusted_cert, certs.untrusted_key), Json::object()});
  testkit::TempDir home;
  testkit::ServiceOptions options;
  options.home = home.path();
  options.env["SSL_CERT_FILE"] = certs.ca_cert.string();
  // With no proxy variables the service connects directly, which the expected message below states
  // in its brackets (直连).
  options.unset_env = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  testkit::ServiceProcess service(options);
  int port = service.wait_ready();

  // Neither `customerId` nor `region` is given, and the check still succeeds without them.
  Json settings{{"model", "lyrics-service"}, {"key", kKey},
                {"serviceUrl", "https://localhost:" + std::to_string(trusted.tls_port()) + "/"}};
  testkit::HttpResponse ok = testkit::http_post(port, "/api/cloud/check", settings.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["usable"], true);

  settings["serviceUrl"] = "https://localhost:" + std::to_string(untrusted.tls_port());
  testkit::HttpResponse refused = testkit::http_post(port, "/api/cloud/check", settings.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"],
            "云端识别服务失败：localhost（直连）。TLS 证书验证或安全握手失败，请检查系统时间及代理证书；软件不会关闭证书验证。");
  // The handshake fails before any HTTP is sent, so the bearer key never reaches the unverified
  // gateway.
  EXPECT_TRUE(untrusted.state()["requests"].empty());
}

}  // namespace
}  // namespace kelvo
