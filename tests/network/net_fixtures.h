// Real peers on loopback for transport tests: a test CA and certificates
// made with the openssl tool, a small TLS (or plain) server whose every
// connection runs a behaviour of the test's choosing, and tinyproxy.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "support/scoped_env.h"

namespace kelvo::nettest {

// A port on 127.0.0.1 that refuses connections: bound by this object and
// never listened on, so that no other program can take it meanwhile.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// True once something accepts TCP connections on 127.0.0.1:port.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

struct TestCertificates {
  std::filesystem::path ca_cert;           // the test CA
  std::filesystem::path server_cert;       // for localhost and 127.0.0.1, signed by the CA
  std::filesystem::path server_key;
  std::filesystem::path untrusted_cert;    // self-signed, for localhost and 127.0.0.1
  std::filesystem::path untrusted_key;
};

// Makes a fresh CA and certificates in `folder` with the openssl tool.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

// One accepted connection as the behaviour sees it.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // The request head and its Content-Length body; empty when the peer left.
  virtual std::string read_request() = 0;
  virtual void write(std::string_view bytes) = 0;
  // Closes the socket without a TLS close_notify.
  virtual void drop() = 0;
  // Relays bytes both ways between this connection and 127.0.0.1:port
  // until either side closes (a CONNECT tunnel).
  virtual void relay_to(int port) = 0;
};

// A complete answer with Content-Length and Connection: close.
std::string http_answer(int status, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers = {});

struct ServerOptions {
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls;  // cert, key; none: plain
  bool require_client_certificate = false;  // TLS 1.3: the client fails after its handshake
};

class TestServer {
 public:
  using Behaviour = std::function<void(ServerConnection&)>;
  TestServer(const ServerOptions& options, Behaviour behaviour);
  ~TestServer();
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;  // every request read, in order

 private:
  void accept_loop();
  void serve(int fd);

  ServerOptions options_;
  Behaviour behaviour_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;     // guarded by mutex_
  std::vector<std::string> requests_;    // guarded by mutex_
  friend class RecordingConnection;
};

// A CONNECT proxy reached over TLS (an "https" proxy), tunnelling to
// 127.0.0.1 only. requests() holds every CONNECT head it was sent.
std::unique_ptr<TestServer> make_tls_connect_proxy(const std::filesystem::path& cert, const std::filesystem::path& key);

// tinyproxy in the foreground, killed at the end. It needs a port number
// in its configuration; the port is the one it was found listening on.
struct ProxyOptions {
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
  std::optional<int> only_connect_port;  // CONNECT to any other port is refused
};

class Tinyproxy {
 public:
  Tinyproxy(const std::filesystem::path& folder, const ProxyOptions& options);
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// The environment of one test: no *_proxy variable (in any case), and
// whatever the test sets; all restored after.
class ProxyFreeEnv : public testkit::ScopedEnv {
 public:
  ProxyFreeEnv();
};

}  // namespace kelvo::nettest
