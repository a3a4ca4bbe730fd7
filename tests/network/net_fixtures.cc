#include "network/net_fixtures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "common/ascii_text.h"

extern char** environ;

namespace kelvo::nettest {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = run_command(argv, std::chrono::seconds(30), 1 << 20);
  if (result.exit_code != 0) throw std::runtime_error("openssl failed: " + args.front());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::size_t content_length(const std::string& head) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

// The TCP ports on which process `pid` holds a listening socket, from the
// socket inodes among its open files and the kernel's table of sockets.
std::set<int> listening_ports_of(int pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && inodes.count(inode) != 0) {
      ports.insert(static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

}  // namespace

RefusedPort::RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof(address);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot reserve a port");
  }
  port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  TestCertificates certs;
  auto in = [&](const char* name) { return (folder / name).string(); };
  certs.ca_cert = in("ca.pem");
  certs.server_cert = in("server.pem");
  certs.server_key = in("server.key");
  certs.untrusted_cert = in("untrusted.pem");
  certs.untrusted_key = in("untrusted.key");
  write_text(folder / "san.ext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
             "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", in("ca.key"), "-out", in("ca.pem"),
               "-days", "2", "-subj", "/CN=Kelvo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", in("server.key"), "-out", in("server.csr"),
               "-subj", "/CN=localhost"});
  run_openssl({"x509", "-req", "-in", in("server.csr"), "-CA", in("ca.pem"), "-CAkey", in("ca.key"),
               "-CAcreateserial", "-out", in("server.pem"), "-days", "2", "-extfile", in("san.ext")});
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", in("untrusted.key"), "-out",
               in("untrusted.pem"), "-days", "2", "-subj", "/CN=localhost", "-addext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  return certs;
}

std::string http_answer(int status, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
  for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

class RecordingConnection : public ServerConnection {
 public:
  RecordingConnection(TestServer& server, int fd, SSL* ssl) : server_(server), fd_(fd), ssl_(ssl) {}
  ~RecordingConnection() override { drop(); }

  std::string read_request() override {
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while (true) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + content_length(data.substr(0, head_end + 2))) {
        break;
      }
      int count = receive(buffer, sizeof(buffer));
      if (count <= 0) return {};
      data.append(buffer, static_cast<std::size_t>(count));
      if (head_end == std::string::npos) head_end = data.find("\r\n\r\n");
    }
    std::lock_guard lock(server_.mutex_);
    server_.requests_.push_back(data);
    return data;
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      int count = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      if (count <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
  }

  void relay_to(int port) override {
    int target = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(target);
      return;
    }
    write("HTTP/1.1 200 Connection established\r\n\r\n");
    relay(target);
    ::close(target);
  }

  void drop() override {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int receive(char* buffer, int size) {
    return ssl_ ? SSL_read(ssl_, buffer, size) : static_cast<int>(::recv(fd_, buffer, static_cast<std::size_t>(size), 0));
  }
  // Non-blocking both ways, so a TLS record that carries no data never
  // stalls the other direction.
  void relay(int target) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char buffer[16384];
    while (true) {
      if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd waiting[2] = {{fd_, POLLIN, 0}, {target, POLLIN, 0}};
        if (::poll(waiting, 2, 5000) <= 0) return;
        if (waiting[1].revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t count = ::recv(target, buffer, sizeof(buffer), 0);
          if (count <= 0) return;
          if (!write_all(std::string_view(buffer, static_cast<std::size_t>(count)))) return;
        }
        if (!(waiting[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      }
      int count = SSL_read(ssl_, buffer, sizeof(buffer));
      if (count <= 0) {
        int error = SSL_get_error(ssl_, count);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
        return;
      }
      if (::send(target, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) return;
    }
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      int count = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (count <= 0) {
        int error = SSL_get_error(ssl_, count);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        pollfd waiting{fd_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&waiting, 1, 1000);
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  TestServer& server_;
  int fd_;
  SSL* ssl_;
};

TestServer::TestServer(const ServerOptions& options, Behaviour behaviour)
    : options_(options), behaviour_(std::move(behaviour)) {
  if (options_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, options_.tls->first.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options_.tls->second.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("test server: cannot load certificate");
    }
    if (options_.require_client_certificate) {
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ssl_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address = loopback(0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("test server: cannot listen");
  }
  socklen_t size = sizeof(address);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  stopping_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::vector<std::string> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TestServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      // Wait for the client to close first: closing with its unread request
      // in our buffer would reset the connection and hide the alert we sent.
      timeval limit{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      char sink[4096];
      while (::recv(fd, sink, sizeof(sink), 0) > 0) {
      }
      ::close(fd);
      return;
    }
  }
  RecordingConnection connection(*this, fd, ssl);
  behaviour_(connection);
  ERR_clear_error();
}

std::unique_ptr<TestServer> make_tls_connect_proxy(const std::filesystem::path& cert, const std::filesystem::path& key) {
  return std::make_unique<TestServer>(ServerOptions{std::make_pair(cert, key)}, [](ServerConnection& connection) {
    std::string head = connection.read_request();
    if (!head.starts_with("CONNECT ")) return;
    std::size_t colon = head.find(':');
    connection.relay_to(std::atoi(head.c_str() + colon + 1));
  });
}

Tinyproxy::Tinyproxy(const std::filesystem::path& folder, const ProxyOptions& options) {
  // A port chosen here may be taken by another program before tinyproxy
  // binds it; tinyproxy then exits and the next port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = RefusedPort().port();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n"
                         "LogFile \"" + (folder / "tinyproxy.log").string() + "\"\n";
    if (options.basic_auth) config += "BasicAuth " + options.basic_auth->first + " " + options.basic_auth->second + "\n";
    if (options.only_connect_port) config += "ConnectPort " + std::to_string(*options.only_connect_port) + "\n";
    std::filesystem::path config_file = folder / ("tinyproxy-" + std::to_string(port) + ".conf");
    write_text(config_file, config);
    ProcessOptions process;
    process.argv = {"tinyproxy", "-d", "-c", config_file.string()};
    process.out = {StreamMode::kNull, {}};
    auto child = std::make_unique<ChildProcess>(process);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !child->wait_for(std::chrono::milliseconds(20))) {
      if (listening_ports_of(child->pid()).count(port) != 0) {
        port_ = port;
        process_ = std::move(child);
        return;
      }
    }
  }
  throw std::runtime_error("tinyproxy did not start");
}

ProxyFreeEnv::ProxyFreeEnv() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    if (lower_ascii(name).ends_with("_proxy")) names.push_back(name);
  }
  for (const std::string& name : names) set(name, std::nullopt);
}

}  // namespace kelvo::nettest
