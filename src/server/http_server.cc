// Boost 1.74's Asio needs <utility> before it under GCC 12 in C++20 mode.
#include <utility>

#include "server/http_server.h"
#include "server/request_head.h"

#include <boost/asio.hpp>
#include <boost/beast/http/status.hpp>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <thread>

namespace kelvo::server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxHeadBytes = 65536;
// Every answer starts with it.
constexpr std::string_view kStatusLinePrefix = "HTTP/1.0 ";
constexpr int kDrainMillis = 250;
constexpr std::size_t kMaxDrainBytes = 4 << 20;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

class SocketConnection final : public Connection {
 public:
  SocketConnection(tcp::socket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

  // Reads the head; false when the client sent no well-formed head.
  bool read_head() {
    boost::system::error_code error;
    std::size_t head_size =
        asio::read_until(socket_, asio::dynamic_buffer(buffer_, kMaxHeadBytes), "\r\n\r\n", error);
    if (error) return false;
    std::string head = buffer_.substr(0, head_size);
    buffer_.erase(0, head_size);
    return parse_request_head(head, request_);
  }

  Request& request() override { return request_; }

  std::string read_body(std::size_t length) override {
    body_bytes_read_ += length;
    std::string body = buffer_.substr(0, std::min(length, buffer_.size()));
    buffer_.erase(0, body.size());
    if (body.size() < length) {
      std::size_t have = body.size();
      body.resize(length);
      boost::system::error_code error;
      asio::read(socket_, asio::buffer(body.data() + have, length - have), error);
      if (error) throw std::runtime_error("请求内容不完整");
    }
    return body;
  }

  // The head is kept until the first body bytes (or the end of the
  // answer), so a small answer leaves in one write.
  void send_head(int status, const Headers& headers) override {
    flush_head();
    answer_started_ = true;
    pending_head_ = status_prefix_sent_ ? "" : std::string(kStatusLinePrefix);
    status_prefix_sent_ = false;
    pending_head_ += std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) pending_head_ += name + ": " + value + "\r\n";
    pending_head_ += "\r\n";
  }

  void send_data(std::string_view bytes) override {
    boost::system::error_code error;
    if (!pending_head_.empty()) {
      std::array<asio::const_buffer, 2> buffers = {asio::buffer(pending_head_), asio::buffer(bytes.data(), bytes.size())};
      asio::write(socket_, buffers, error);
      pending_head_.clear();
    } else {
      asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
    }
    if (error) throw ClientGone();
  }

  void flush_head() {
    if (pending_head_.empty()) return;
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(head), error);
  }

  std::uint16_t local_port() const override { return port_; }

  // A reset (or an error) means the client has gone. The end of its stream
  // alone does not: a client may shut down its sending side and still wait
  // for the answer. Only bytes sent to it tell the two apart (a socket that
  // was closed answers them with a reset), so the start of the status line,
  // the same for every answer, goes out early; the answer then continues
  // after it.
  bool client_left() override {
    pollfd entry{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) return true;
    char byte = 0;
    const bool stream_ended = (entry.revents & POLLRDHUP) != 0 ||
                              ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    if (!stream_ended || answer_started_) return false;
    answer_started_ = true;
    status_prefix_sent_ = true;
    return ::send(entry.fd, kStatusLinePrefix.data(), kStatusLinePrefix.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
           static_cast<ssize_t>(kStatusLinePrefix.size());
  }

  // True unless the request was a head alone and all of it has been read.
  bool may_have_unread_bytes() {
    if (!buffer_.empty() || request_.method.empty()) return true;
    std::optional<std::string> length = request_.header("Content-Length");
    return (length && *length != "0" && body_bytes_read_ == 0) || request_.header("Transfer-Encoding").has_value();
  }

  // Ends the answer, then drains what the client still sends for a short
  // while: closing with unread bytes would reset the connection and could
  // destroy the answer before the client reads it (a refused large body).
  void close() {
    flush_head();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (!may_have_unread_bytes()) {
      socket_.close(ignored);
      return;
    }
    const int fd = socket_.native_handle();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
    char sink[16384];
    std::size_t drained = 0;
    while (drained < kMaxDrainBytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
    }
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  std::uint16_t port_;
  std::string buffer_;        // bytes read past the head
  std::string pending_head_;  // answer head not yet written
  std::size_t body_bytes_read_ = 0;
  bool answer_started_ = false;      // bytes of the answer were given to the socket or to pending_head_
  bool status_prefix_sent_ = false;  // kStatusLinePrefix went out early (client_left)
  Request request_;
};

void serve_connection(tcp::socket socket, std::uint16_t port, const RequestHandler& handler) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  SocketConnection connection(std::move(socket), port);
  try {
    if (connection.read_head()) handler(connection);
  } catch (...) {
    // A failed request ends without an answer; the service goes on.
  }
  connection.close();
}

}  // namespace

std::string reason_phrase(int status) {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(text.data(), text.size());
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

void Request::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& entry) { return iequals(entry.first, name); });
}

struct HttpServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  RequestHandler handler;
};

HttpServer::HttpServer(const std::string& address, std::uint16_t port, RequestHandler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address(address), port);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error(error.message());
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::serve_forever() {
  const std::uint16_t listening_port = port();
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket(impl_->context);
    impl_->acceptor.accept(socket, error);
    if (error) {
      if (error == asio::error::operation_aborted) return;
      // Out of descriptors or similar: pause briefly instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    try {
      std::thread(serve_connection, std::move(socket), listening_port, std::cref(impl_->handler)).detach();
    } catch (const std::system_error&) {
      // No thread could be started: the connection is dropped.
    }
  }
}

}  // namespace kelvo::server
