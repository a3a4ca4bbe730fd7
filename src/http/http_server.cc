// Boost 1.74's Asio needs <utility> before it under GCC 12 in C++20 mode.
#include <utility>

#include "http/connection_pool.h"
#include "http/http_server.h"
#include "http/request_head.h"

#include <boost/asio.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/ascii_text.h"
#include "common/regular_file.h"
#include "http/socket_io.h"

namespace kelvo::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using socket_io::FileSend;

namespace {

constexpr std::size_t kMaxHeadBytes = 65536;
// Every answer starts with it.
constexpr std::string_view kStatusLinePrefix = "HTTP/1.0 ";
constexpr std::string_view kUnansweredBody = R"({"error": "请求未能完成"})";
constexpr int kDrainMillis = 250;
constexpr std::size_t kMaxDrainBytes = 4 << 20;

// Every client of the service is on the same machine and sends its head at
// once; these bounds only end connections that pin a thread.
constexpr auto kHeadTimeout = std::chrono::seconds(10);   // the whole head, from accept
constexpr auto kBodyStall = std::chrono::seconds(10);     // no body byte for this long
constexpr auto kBodyTimeout = std::chrono::seconds(120);  // the whole body
constexpr auto kSendStall = std::chrono::seconds(60);     // answer bytes not taken for this long

// Connections served at once: at most this many, and never so many that the
// open-file limit leaves fewer than kReservedFiles for files and children.
constexpr std::size_t kMaxConnections = 1024;
constexpr std::size_t kReservedFiles = 64;
constexpr std::size_t kMinConnections = 16;

ssize_t receive(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  return socket_io::receive(fd, data, size, deadline);
}

// Holds partial segments back on a socket for its lifetime (see
// socket_io::hold_partial_segments); the last bytes leave when it ends,
// however the sending ended.
class PartialSegmentsHeld {
 public:
  explicit PartialSegmentsHeld(int fd) : fd_(fd) { socket_io::hold_partial_segments(fd_, true); }
  ~PartialSegmentsHeld() { socket_io::hold_partial_segments(fd_, false); }
  PartialSegmentsHeld(const PartialSegmentsHeld&) = delete;
  PartialSegmentsHeld& operator=(const PartialSegmentsHeld&) = delete;

 private:
  int fd_;
};

class SocketConnection final : public Connection {
 public:
  SocketConnection(int fd, std::uint16_t port, Clock::time_point accepted)
      : fd_(fd), port_(port), accepted_(accepted) {
    // Every wait on the socket is a poll with a deadline; a call that could
    // block without one (sendfile takes no MSG_DONTWAIT) must not.
    socket_io::make_nonblocking(fd_);
  }

  // Reads the head within kHeadTimeout of the accept; false when the client
  // sent no well-formed head in time.
  bool read_head() {
    // Without a head there is no answer to protect by draining.
    nothing_to_drain_ = true;
    const Clock::time_point deadline = accepted_ + kHeadTimeout;
    std::size_t searched = 0;
    char chunk[8192];
    for (;;) {
      std::size_t end = buffer_.find("\r\n\r\n", searched);
      if (end != std::string::npos) {
        std::string_view head(buffer_.data(), end + 4);
        bool parsed = parse_request_head(head, request_);
        buffer_.erase(0, end + 4);
        nothing_to_drain_ = !parsed;
        return parsed;
      }
      if (buffer_.size() >= kMaxHeadBytes) return false;
      searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
      ssize_t got = receive(fd_, chunk, std::min(sizeof chunk, kMaxHeadBytes - buffer_.size()), deadline);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  Request& request() override { return request_; }

  std::string read_body(std::size_t length) override {
    body_bytes_read_ += length;
    std::string body = buffer_.substr(0, std::min(length, buffer_.size()));
    buffer_.erase(0, body.size());
    std::size_t have = body.size();
    body.resize(length);
    const Clock::time_point whole_deadline = Clock::now() + kBodyTimeout;
    while (have < length) {
      const Clock::time_point deadline = std::min(whole_deadline, Clock::now() + kBodyStall);
      ssize_t got = receive(fd_, body.data() + have, length - have, deadline);
      if (got <= 0) {
        nothing_to_drain_ = true;
        throw std::runtime_error("请求内容不完整");
      }
      have += static_cast<std::size_t>(got);
    }
    return body;
  }

  // The head is kept until the first body bytes (or the end of the
  // answer), so a small answer leaves in one write.
  void send_head(int status, const Headers& headers) override {
    flush_head();
    answer_started_ = true;
    pending_head_ = prefix_alone_sent_ ? "" : std::string(kStatusLinePrefix);
    pending_head_ += std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) pending_head_ += name + ": " + value + "\r\n";
    pending_head_ += "\r\n";
  }

  void send_data(std::string_view bytes) override {
    if (!send_all(take_pending_head(), bytes)) throw ClientGone();
  }

  // Without a copy through this process where the system can; the head
  // leaves in one segment with the first file bytes, and every segment
  // but the last is full.
  std::uint64_t send_file(const RegularFile& file, std::uint64_t offset, std::uint64_t length) override {
    const PartialSegmentsHeld held(fd_);
    if (!send_all(take_pending_head(), {}, /*more_follows=*/length > 0)) throw ClientGone();
    std::uint64_t sent = 0;
    switch (socket_io::send_file_region(fd_, file, offset, length, sent, kSendStall)) {
      case FileSend::kDone:
        return sent;
      case FileSend::kClientGone:
        throw ClientGone();
      case FileSend::kUnsupported:
        break;
    }
    return sent + Connection::send_file(file, offset + sent, length - sent);
  }

  void flush_head() {
    if (!pending_head_.empty()) send_all(take_pending_head(), {});
  }

  // The request failed: a head whose body never started is dropped, as it
  // would announce bytes that never come.
  void abandon_answer() { pending_head_.clear(); }

  std::uint16_t local_port() const override { return port_; }

  // A reset (or an error) means the client has gone. The end of its stream
  // alone does not: a client may shut down its sending side and still wait
  // for the answer. Only bytes sent to it tell the two apart (a socket that
  // was closed answers them with a reset), so the start of the status line,
  // the same for every answer, goes out early; the answer then continues
  // after it.
  bool client_left() override {
    const socket_io::PeerState peer = socket_io::look_at_peer(fd_);
    if (peer.gone) return true;
    if (!peer.stream_ended || answer_started_) return false;
    answer_started_ = true;
    prefix_alone_sent_ = true;
    return !socket_io::send_now(fd_, kStatusLinePrefix);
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
  // A client that was sent the prefix alone gets a whole answer: a status
  // line cut short would tell it nothing.
  void close() {
    flush_head();
    if (prefix_alone_sent_) send_all(take_owed_rest(), {});
    socket_io::shutdown_sending(fd_);
    if (nothing_to_drain_ || !may_have_unread_bytes()) return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDrainMillis);
    char sink[16384];
    std::size_t drained = 0;
    while (drained < kMaxDrainBytes) {
      ssize_t got = receive(fd_, sink, sizeof sink, deadline);
      if (got <= 0) break;
      drained += static_cast<std::size_t>(got);
    }
  }

 private:
  // The head to write now; once written the prefix is no longer alone.
  std::string take_pending_head() {
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    if (!head.empty()) prefix_alone_sent_ = false;
    return head;
  }

  // The rest of a whole answer after the prefix, for a request that ended
  // without one.
  std::string take_owed_rest() {
    prefix_alone_sent_ = false;
    return "500 " + reason_phrase(500) + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(kUnansweredBody.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" + std::string(kUnansweredBody);
  }

  // Writes `first` then `second`; false when the client has gone or has
  // taken nothing for kSendStall.
  bool send_all(std::string_view first, std::string_view second, bool more_follows = false) {
    return socket_io::send_all(fd_, first, second, more_follows, kSendStall);
  }

  int fd_;
  std::uint16_t port_;
  Clock::time_point accepted_;
  std::string buffer_;        // bytes read past the head
  std::string pending_head_;  // answer head not yet written
  std::size_t body_bytes_read_ = 0;
  bool answer_started_ = false;      // bytes of the answer were given to the socket or to pending_head_
  bool prefix_alone_sent_ = false;  // kStatusLinePrefix went out early (client_left), nothing after it yet
  bool nothing_to_drain_ = false;  // no usable head, or the body ended short or stalled
  Request request_;
};

std::size_t connection_bound() {
  const std::optional<std::size_t> files = socket_io::open_file_limit();
  if (!files) return kMaxConnections;
  const std::size_t usable = *files > kReservedFiles ? *files - kReservedFiles : 0;
  return std::clamp(usable, kMinConnections, kMaxConnections);
}

}  // namespace

std::string reason_phrase(int status) {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::string(text.data(), text.size());
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  const auto named = [&](const auto& entry) { return equal_ignoring_ascii_case(entry.first, name); };
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), named));
}

void Request::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const auto& entry) { return equal_ignoring_ascii_case(entry.first, name); });
}

struct HttpServer::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  RequestHandler handler;
  std::unique_ptr<ConnectionPool> pool;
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
  // A connection is accepted when its first bytes arrive (where the system
  // allows it), so the thread that takes it finds the head there instead of
  // sleeping once more for it.
  socket_io::prepare_listener(static_cast<int>(impl_->acceptor.native_handle()));

  const std::uint16_t listening_port = this->port();
  const RequestHandler* request_handler = &impl_->handler;
  impl_->pool = std::make_unique<ConnectionPool>(
      static_cast<int>(impl_->acceptor.native_handle()), connection_bound(),
      [listening_port, request_handler](ConnectionTicket& ticket) {
        SocketConnection connection(ticket.fd(), listening_port, ticket.accepted());
        try {
          const bool complete = connection.read_head();
          ticket.head_read();
          if (complete) (*request_handler)(connection);
        } catch (...) {
          // A failed request ends without an answer; the service goes on.
          connection.abandon_answer();
        }
        connection.close();
      });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::serve_forever() { impl_->pool->serve_forever(); }

}  // namespace kelvo::http
