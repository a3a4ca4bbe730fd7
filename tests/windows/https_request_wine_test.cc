// The HTTPS transport on curl and Schannel, against a TLS server the Linux
// side runs for these tests (tls_peer.sh, a CTest fixture; its folder comes
// in KELVO_TLS_PEER). The test CA is trusted through SSL_CERT_FILE, as on
// Linux. Wine's Schannel accepts any certificate when no CA file is given,
// so the Windows store's own refusals are for real Windows to show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "network/failure_classification.h"
#include "network/https_request.h"

namespace kelvo::network {
namespace {

constexpr const char* kStage = "云端识别服务";

std::filesystem::path peer_folder() {
  const wchar_t* folder = _wgetenv(L"KELVO_TLS_PEER");
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

int peer_port() {
  std::ifstream file(peer_folder() / "port");
  int port = 0;
  file >> port;
  return port;
}

// Proxies named by the environment would take the requests elsewhere.
void clear_proxy_variables() {
  std::vector<std::wstring> names;
  for (wchar_t** entry = _wenviron; entry != nullptr && *entry != nullptr; ++entry) {
    std::wstring name(*entry);
    name = name.substr(0, name.find(L'='));
    std::wstring lower;
    for (wchar_t c : name) lower += static_cast<wchar_t>(std::towlower(c));
    if (lower.size() >= 6 && lower.ends_with(L"_proxy")) names.push_back(name);
  }
  for (const std::wstring& name : names) _wputenv_s(name.c_str(), L"");
}

void trust(const std::wstring& ca_file) { _wputenv_s(L"SSL_CERT_FILE", (peer_folder() / ca_file).c_str()); }

std::string url(const std::string& host) { return "https://" + host + ":" + std::to_string(peer_port()) + "/greeting"; }

HttpsOptions options() {
  HttpsOptions o;
  o.stage = kStage;
  o.timeout = 20;
  return o;
}

class HttpsOnSchannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_port(), 0) << "no TLS server: run through CTest, whose fixture starts it";
    clear_proxy_variables();
  }
};

TEST_F(HttpsOnSchannel, ReadsTheAnswerOfAServerTheTestCaVouchesFor) {
  trust(L"ca.pem");
  NetworkResponse response = https_request(url("localhost"), "GET", options());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.body, "Schannel 你好\n");
}

// Both are certificate failures: said as such, and known to have happened
// before any byte of the request was sent.
TEST_F(HttpsOnSchannel, RefusesACertificateItCannotTrust) {
  struct Case {
    const char* what;
    const wchar_t* ca_file;
    std::string host;
  };
  const Case cases[] = {
      {"signed by a CA that is not trusted", L"other-ca.pem", "localhost"},
      {"not made out for the host asked", L"ca.pem", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trust(c.ca_file);
    try {
      https_request(url(c.host), "GET", options());
      ADD_FAILURE() << "the request succeeded";
    } catch (const NetworkError& error) {
      EXPECT_EQ(std::string(error.what()), network_error_message(kStage, c.host, false, FailureKind::kTlsCertificate));
      EXPECT_FALSE(error.request_may_have_started());
      EXPECT_FALSE(error.proxy());
    }
  }
}

}  // namespace
}  // namespace kelvo::network
