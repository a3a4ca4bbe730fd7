// The transport against real peers on loopback: a TLS server with a test
// CA trusted through SSL_CERT_FILE (verification stays on), and tinyproxy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "network/https_request.h"
#include "network/net_fixtures.h"
#include "support/temp_dir.h"

namespace kelvo::network {
namespace {

using nettest::http_answer;
using nettest::ServerConnection;
using nettest::TestServer;

constexpr const char* kBadUrl = "云端地址必须是没有用户密码的 HTTPS 地址。";
constexpr const char* kStage = "云端识别服务";

class HttpsRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testkit::TempDir();
    certs_ = new nettest::TestCertificates(nettest::make_test_certificates(folder_->path()));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete folder_;
  }
  void SetUp() override { env_.set("SSL_CERT_FILE", certs_->ca_cert.string()); }

  static nettest::ServerOptions trusted() { return {std::make_pair(certs_->server_cert, certs_->server_key)}; }

  static std::string url(const TestServer& server, const std::string& path = "/v1/me?token=secret") {
    return "https://localhost:" + std::to_string(server.port()) + path;
  }

  static HttpsOptions options(double timeout = 10) {
    HttpsOptions o;
    o.stage = kStage;
    o.timeout = timeout;
    return o;
  }

  // The NetworkError of a request that must fail.
  static NetworkError failure_of(const std::string& target, const HttpsOptions& o = options()) {
    try {
      https_request(target, "GET", o);
    } catch (const NetworkError& error) {
      return error;
    }
    ADD_FAILURE() << "no NetworkError";
    return NetworkError("", "", "", false, false);
  }

  static inline testkit::TempDir* folder_ = nullptr;
  static inline nettest::TestCertificates* certs_ = nullptr;
  nettest::ProxyFreeEnv env_;
};

void answer_with(ServerConnection& connection, const std::string& answer) {
  if (connection.read_request().empty()) return;
  connection.write(answer);
}

std::string message(std::string_view host, bool proxy, std::string_view reason) {
  return std::string(kStage) + "失败：" + std::string(host) + (proxy ? "（经系统/环境代理）。" : "（直连）。") +
         std::string(reason);
}

constexpr const char* kProxyReason = "系统代理无法连接或拒绝了 HTTPS 连接，请确认代理软件已启动及端口正确。";

TEST_F(HttpsRequestTest, ReturnsStatusHeadersAndBodyAsSent) {
  TestServer server(trusted(), [](ServerConnection& c) {
    answer_with(c, http_answer(201, "{\"ok\":true}", {{"X-Many", "a"}, {"x-many", "b"}, {"Content-Type", "application/json"}}));
  });
  HttpsOptions o = options();
  o.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
  o.body = std::string("payload\0bytes", 13);
  NetworkResponse response = https_request(url(server, "/v1/jobs"), "POST", o);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  EXPECT_EQ(response.header("x-MANY"), "a, b");
  EXPECT_EQ(response.header("content-type"), "application/json");
  ASSERT_EQ(server.requests().size(), 1u);
  std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("POST /v1/jobs HTTP/1.1\r\n"));
  EXPECT_NE(request.find("Authorization: Bearer abc\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Expect:"), std::string::npos);
  EXPECT_TRUE(request.ends_with(std::string("\r\n\r\npayload\0bytes", 17)));
}

TEST_F(HttpsRequestTest, RedirectIsReturnedAndGzipStaysCompressed) {
  TestServer redirect(trusted(), [](ServerConnection& c) {
    answer_with(c, http_answer(302, "moved", {{"Location", "https://localhost:1/elsewhere"}}));
  });
  NetworkResponse moved = https_request(url(redirect), "GET", options());
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), "https://localhost:1/elsewhere");
  EXPECT_EQ(redirect.connections(), 1);

  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00\x43\xbf\xa6\xa3\x02\x00\x00\x00", 22);
  TestServer gzip(trusted(), [&](ServerConnection& c) {
    answer_with(c, http_answer(200, gzip_bytes, {{"Content-Encoding", "gzip"}}));
  });
  NetworkResponse compressed = https_request(url(gzip), "GET", options());
  EXPECT_EQ(compressed.body, gzip_bytes);
  EXPECT_EQ(compressed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip.requests()[0].find("Accept-Encoding"), std::string::npos);
}

TEST_F(HttpsRequestTest, BodyLimitIsExactly32MiB) {
  for (std::size_t size : {kHttpsBodyLimit, kHttpsBodyLimit + 1}) {
    TestServer server(trusted(), [size](ServerConnection& c) { answer_with(c, http_answer(200, std::string(size, 'x'))); });
    if (size == kHttpsBodyLimit) {
      EXPECT_EQ(https_request(url(server), "GET", options()).body.size(), kHttpsBodyLimit);
    } else {
      try {
        https_request(url(server), "GET", options());
        ADD_FAILURE() << "oversized body accepted";
      } catch (const NetworkError&) {
        ADD_FAILURE() << "oversized body classified";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "云端结果过大，请缩短音频片段。");
      }
    }
  }
}

TEST_F(HttpsRequestTest, BadUrlsFailBeforeAnyConnection) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  std::string port = std::to_string(server.port());
  for (const std::string& bad : std::vector<std::string>{"http://localhost:" + port + "/", "https:///path", "https://user:pw@localhost:" + port + "/",
                          "https://user@localhost:" + port + "/", "https://:pw@localhost:" + port + "/",
                          "https://localhost:" + port + "/a b"}) {
    try {
      https_request(bad, "GET", options());
      ADD_FAILURE() << bad;
    } catch (const NetworkError&) {
      ADD_FAILURE() << "classified: " << bad;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), kBadUrl) << bad;
    }
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpsRequestTest, CancelBeforeSendingOpensNothingAndReadsNoProxySettings) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  env_.set("https_proxy", "socks5://127.0.0.1:1");  // would fail if it were read
  HttpsOptions o = options();
  o.cancelled = [] { return true; };
  EXPECT_THROW(https_request(url(server), "POST", o), NetworkCancelled);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpsRequestTest, CancelWhenTheHeadArrivesDiscardsTheAnswer) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{\"id\":\"t1\"}")); });
  HttpsOptions o = options();
  // The cancel arrives once the server has read the request, before its
  // answer is written: the answer that follows is discarded.
  o.cancelled = [&server] { return !server.requests().empty(); };
  EXPECT_THROW(https_request(url(server), "POST", o), NetworkCancelled);
  EXPECT_EQ(server.requests().size(), 1u);  // the server may have acted on it
}

TEST_F(HttpsRequestTest, DirectFailuresAreClassified) {
  nettest::RefusedPort refused_port;
  NetworkError refused = failure_of("https://127.0.0.1:" + std::to_string(refused_port.port()) + "/v1/me");
  EXPECT_STREQ(refused.what(), message("127.0.0.1", false, "无法建立连接（连接超时或被拒绝），请检查这条连接线路。").c_str());
  EXPECT_FALSE(refused.request_may_have_started());
  EXPECT_FALSE(refused.proxy());
  EXPECT_EQ(refused.host(), "127.0.0.1");
  EXPECT_EQ(refused.stage(), kStage);

  NetworkError dns = failure_of("https://No-Such-Host.invalid/v1/me?key=secret");
  EXPECT_STREQ(dns.what(),
               "云端识别服务失败：no-such-host.invalid（直连）。DNS 无法解析服务器地址，请检查 DNS 或切换连接线路。");
  EXPECT_FALSE(dns.request_may_have_started());
}

TEST_F(HttpsRequestTest, UntrustedCertificateHasNotStarted) {
  TestServer server({std::make_pair(certs_->untrusted_cert, certs_->untrusted_key)},
                    [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  NetworkError error = failure_of(url(server));
  EXPECT_STREQ(error.what(),
               message("localhost", false, "TLS 证书验证或安全握手失败，请检查系统时间及代理证书；软件不会关闭证书验证。").c_str());
  EXPECT_FALSE(error.request_may_have_started());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsRequestTest, TlsAlertAfterTheHandshakeMayHaveStarted) {
  nettest::ServerOptions strict = trusted();
  strict.require_client_certificate = true;
  TestServer server(strict, [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  NetworkError error = failure_of(url(server));
  EXPECT_STREQ(error.what(),
               message("localhost", false, "TLS 证书验证或安全握手失败，请检查系统时间及代理证书；软件不会关闭证书验证。").c_str());
  EXPECT_TRUE(error.request_may_have_started());
}

TEST_F(HttpsRequestTest, SilentServerTimesOutPerWait) {
  TestServer server(trusted(), [](ServerConnection& c) {
    c.read_request();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  auto started = std::chrono::steady_clock::now();
  NetworkError error = failure_of(url(server), options(1));
  EXPECT_STREQ(error.what(), message("localhost", false, "等待服务器响应超时。").c_str());
  EXPECT_TRUE(error.request_may_have_started());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));
}

TEST_F(HttpsRequestTest, SlowButSteadyBodyIsNotATimeout) {
  TestServer server(trusted(), [](ServerConnection& c) {
    c.read_request();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
    for (char part : std::string("abcd")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      c.write(std::string(1, part));
    }
  });
  EXPECT_EQ(https_request(url(server), "GET", options(1)).body, "abcd");
}

TEST_F(HttpsRequestTest, ConnectionClosedMidBody) {
  TestServer server(trusted(), [](ServerConnection& c) {
    c.read_request();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x'));
    c.drop();
  });
  NetworkError error = failure_of(url(server));
  EXPECT_STREQ(error.what(), message("localhost", false, "连接在传输中断开，尚未收到完整响应。").c_str());
  EXPECT_TRUE(error.request_may_have_started());
}

// A listener whose accept queue is full: further SYNs are dropped, so a
// connect neither succeeds nor is refused.
class FullListener {
 public:
  FullListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listen_fd_, 0);
    socklen_t size = sizeof(address);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(HttpsRequestTest, ConnectLimitIsTheSmallerOfTwelveAndTheTimeout) {
  FullListener full;
  auto started = std::chrono::steady_clock::now();
  NetworkError error = failure_of("https://127.0.0.1:" + std::to_string(full.port()) + "/", options(2));
  double waited = seconds_since(started);
  EXPECT_STREQ(error.what(), message("127.0.0.1", false, "无法建立连接（连接超时或被拒绝），请检查这条连接线路。").c_str());
  EXPECT_FALSE(error.request_may_have_started());
  EXPECT_GT(waited, 1.8);
  EXPECT_LT(waited, 4.0);
}

TEST_F(HttpsRequestTest, HandshakeThatNeverCompletesIsAConnectTimeout) {
  TestServer silent({}, [](ServerConnection&) { std::this_thread::sleep_for(std::chrono::milliseconds(2000)); });
  auto started = std::chrono::steady_clock::now();
  NetworkError error = failure_of(url(silent), options(1));
  EXPECT_STREQ(error.what(), message("localhost", false, "无法建立连接（连接超时或被拒绝），请检查这条连接线路。").c_str());
  EXPECT_FALSE(error.request_may_have_started());
  EXPECT_LT(seconds_since(started), 1.9);
}

class ProxyTest : public HttpsRequestTest {};

TEST_F(ProxyTest, TunnelThroughTinyproxyWithAndWithoutCredentials) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{\"via\":\"proxy\"}")); });
  nettest::Tinyproxy open_proxy(folder_->path(), {});
  env_.set("HTTPS_PROXY", "127.0.0.1:" + std::to_string(open_proxy.port()));
  EXPECT_EQ(https_request(url(server), "GET", options()).body, "{\"via\":\"proxy\"}");

  nettest::Tinyproxy guarded(folder_->path(), {std::make_pair("kelvo", "s3cret"), std::nullopt});
  env_.set("HTTPS_PROXY", "http://kel%76o:s3cret@127.0.0.1:" + std::to_string(guarded.port()));
  EXPECT_EQ(https_request(url(server), "GET", options()).status, 200);
  // The credentials went to the proxy only.
  for (const std::string& request : server.requests()) {
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
  }

  env_.set("HTTPS_PROXY", "http://kelvo:wrong@127.0.0.1:" + std::to_string(guarded.port()));
  NetworkError refused = failure_of(url(server));
  EXPECT_STREQ(refused.what(), message("localhost", true, kProxyReason).c_str());
  EXPECT_FALSE(refused.request_may_have_started());
  EXPECT_TRUE(refused.proxy());
  EXPECT_EQ(std::string(refused.what()).find("wrong"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ProxyTest, HttpsProxyIsReachedOverVerifiedTls) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{\"via\":\"tls proxy\"}")); });
  std::unique_ptr<TestServer> proxy = nettest::make_tls_connect_proxy(certs_->server_cert, certs_->server_key);
  env_.set("https_proxy", "https://user:s3cret@localhost:" + std::to_string(proxy->port()));
  EXPECT_EQ(https_request(url(server), "GET", options()).body, "{\"via\":\"tls proxy\"}");
  ASSERT_EQ(proxy->requests().size(), 1u);
  std::string connect = proxy->requests()[0];
  EXPECT_TRUE(connect.starts_with("CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1\r\n"));
  EXPECT_NE(connect.find("Proxy-Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"), std::string::npos);
  EXPECT_EQ(server.requests()[0].find("Proxy-Authorization"), std::string::npos);

  std::unique_ptr<TestServer> untrusted = nettest::make_tls_connect_proxy(certs_->untrusted_cert, certs_->untrusted_key);
  env_.set("https_proxy", "https://localhost:" + std::to_string(untrusted->port()));
  NetworkError error = failure_of(url(server));
  EXPECT_STREQ(error.what(), message("localhost", true, kProxyReason).c_str());
  EXPECT_FALSE(error.request_may_have_started());
  EXPECT_TRUE(untrusted->requests().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyTest, NoProxyGoesDirectPastAnHttpsProxy) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  nettest::RefusedPort refused_port;
  env_.set("https_proxy", "http://127.0.0.1:" + std::to_string(refused_port.port()));
  env_.set("no_proxy", ".localhost");
  EXPECT_EQ(https_request(url(server), "GET", options()).status, 200);
}

TEST_F(ProxyTest, ProxyFailuresAreTheProxysRow) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  nettest::Tinyproxy strict(folder_->path(), {std::nullopt, 443});  // refuses CONNECT to the test port
  nettest::RefusedPort refused_port;
  std::vector<std::string> proxies = {
      "http://127.0.0.1:" + std::to_string(refused_port.port()),  // refused
      "http://no-such-proxy.invalid:3128",                          // name not resolvable
      "http://127.0.0.1:" + std::to_string(strict.port()),          // CONNECT refused
  };
  for (const std::string& proxy : proxies) {
    env_.set("https_proxy", proxy);
    NetworkError error = failure_of(url(server));
    EXPECT_STREQ(error.what(), message("localhost", true, kProxyReason).c_str()) << proxy;
    EXPECT_FALSE(error.request_may_have_started()) << proxy;
    EXPECT_EQ(std::string(error.what()).find("127.0.0.1"), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyTest, SocksProxyIsNamedAndNothingIsSent) {
  TestServer server(trusted(), [](ServerConnection& c) { answer_with(c, http_answer(200, "{}")); });
  env_.set("ALL_PROXY", "socks5://user:secret@127.0.0.1:1080");
  NetworkError error = failure_of(url(server));
  EXPECT_STREQ(error.what(), "检测到 socks5 代理；请在代理软件中启用 HTTP 代理端口后再连接云端。");
  EXPECT_EQ(error.stage(), "代理配置");
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace kelvo::network
