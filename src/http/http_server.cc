// Boost 1.74's Asio needs <utility> before it under GCC 12 in C++20 mode.
#include <utility>

#include "http/connection_pool.h"
#include "http/http_server.h"
#include "http/request_head.h"

#include <boost/asio.hpp>
#include <boost/beast/http/status.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/ascii_text.h"
#include "common/regular_file.h"

namespace kelvo::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxHeadBytes = 65536;
// Every answer starts with it.
constexpr std::string_view kStatusLinePrefix = "HTTP/1.0 ";
constexpr int kDrainMillis = 250;
constexpr std::size_t kMaxDrainBytes = 4 << 20;

// Every client of the service is on the same machine and sends its head at
// once; these bounds only end connections that pin a thread.
constexpr auto kHeadTimeout = std::chrono::seconds(10);   // the whole head, from accept
constexpr auto kBodyStall = std::chrono::seconds(10);     // no body byte for this long
constexpr auto kBodyTimeout = std::chrono::seconds(120);  // the whole body
constexpr auto kSendStall = std::chrono::seconds(60);     // answer bytes not taken for this long
// One sendfile call moves at most this much (the kernel's own cap is just
// under 2 GiB); a non-blocking socket takes what fits in its buffer anyway.
constexpr std::size_t kSendfileMaxBytes = std::size_t{1} << 30;

// Connections served at once: at most this many, and never so many that the
// open-file limit leaves fewer than kReservedFiles for files and children.
constexpr std::size_t kMaxConnections = 1024;
constexpr std::size_t kReservedFiles = 64;
constexpr std::size_t kMinConnections = 16;

// Milliseconds left until `deadline` for poll(), at least 0.
int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, millis_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Receives what is there (up to `size` bytes), waiting until `deadline` for
// the first byte. 0 when the peer closed, -1 on time-out or error.
ssize_t receive(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_for(fd, POLLIN, deadline)) return -1;
  }
}

class SocketConnection final : public Connection {
 public:
  SocketConnection(int fd, std::uint16_t port, Clock::time_point accepted)
      : fd_(fd), port_(port), accepted_(accepted) {
    // Every wait on the socket is a poll with a deadline; a call that could
    // block without one (sendfile takes no MSG_DONTWAIT) must not.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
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
    pending_head_ = status_prefix_sent_ ? "" : std::string(kStatusLinePrefix);
    status_prefix_sent_ = false;
    pending_head_ += std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    for (const auto& [name, value] : headers) pending_head_ += name + ": " + value + "\r\n";
    pending_head_ += "\r\n";
  }

  void send_data(std::string_view bytes) override {
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    if (!send_all(head, bytes)) throw ClientGone();
  }

#if defined(__linux__)
  // The kernel copies from the page cache to the socket: no byte of the
  // file passes through this process. A closed socket raises SIGPIPE here
  // (sendfile has no MSG_NOSIGNAL), which the service ignores.
  std::uint64_t send_file(const RegularFile& file, std::uint64_t offset, std::uint64_t length) override {
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    // MSG_MORE: the head leaves in one segment with the first file bytes.
    if (!send_all(head, {}, length > 0 ? MSG_MORE : 0)) throw ClientGone();
    std::uint64_t sent = 0;
    while (sent < length) {
      off_t position = static_cast<off_t>(offset + sent);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - sent, kSendfileMaxBytes));
      const ssize_t moved = ::sendfile(fd_, file.fd(), &position, want);
      if (moved > 0) {
        sent += static_cast<std::uint64_t>(moved);
        continue;
      }
      if (moved == 0) break;  // the file ended early: it shrank since it was measured
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (wait_for(fd_, POLLOUT, Clock::now() + kSendStall)) continue;
        throw ClientGone();
      }
      // A file system that cannot hand its pages over: copy through a block.
      if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return sent + Connection::send_file(file, offset + sent, length - sent);
      }
      if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) throw ClientGone();
      throw std::system_error(errno, std::generic_category(), "sendfile");
    }
    return sent;
  }
#endif

  void flush_head() {
    if (pending_head_.empty()) return;
    std::string head = std::move(pending_head_);
    pending_head_.clear();
    send_all(head, {});
  }

  std::uint16_t local_port() const override { return port_; }

  // A reset (or an error) means the client has gone. The end of its stream
  // alone does not: a client may shut down its sending side and still wait
  // for the answer. Only bytes sent to it tell the two apart (a socket that
  // was closed answers them with a reset), so the start of the status line,
  // the same for every answer, goes out early; the answer then continues
  // after it.
  bool client_left() override {
    pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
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
    ::shutdown(fd_, SHUT_WR);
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
  // Writes `first` then `second`; false when the client has gone or has
  // taken nothing for kSendStall.
  bool send_all(std::string_view first, std::string_view second, int flags = 0) {
    while (!first.empty() || !second.empty()) {
      iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                        {const_cast<char*>(second.data()), second.size()}};
      msghdr message{};
      message.msg_iov = first.empty() ? parts + 1 : parts;
      message.msg_iovlen = first.empty() ? 1 : 2;
      ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd_, POLLOUT, Clock::now() + kSendStall)) continue;
        return false;
      }
      std::size_t from_first = std::min(first.size(), static_cast<std::size_t>(sent));
      first.remove_prefix(from_first);
      second.remove_prefix(static_cast<std::size_t>(sent) - from_first);
    }
    return true;
  }

  int fd_;
  std::uint16_t port_;
  Clock::time_point accepted_;
  std::string buffer_;        // bytes read past the head
  std::string pending_head_;  // answer head not yet written
  std::size_t body_bytes_read_ = 0;
  bool answer_started_ = false;      // bytes of the answer were given to the socket or to pending_head_
  bool status_prefix_sent_ = false;  // kStatusLinePrefix went out early (client_left)
  bool nothing_to_drain_ = false;  // no usable head, or the body ended short or stalled
  Request request_;
};

std::size_t connection_bound() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const std::size_t usable = files.rlim_cur > kReservedFiles ? files.rlim_cur - kReservedFiles : 0;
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
#if defined(TCP_DEFER_ACCEPT)
  // A connection is accepted when its first bytes arrive, so the thread
  // that takes it finds the head there instead of sleeping once more for
  // it. Connections that stay silent are accepted after a second all the
  // same and meet the head time limit.
  const int defer_seconds = 1;
  ::setsockopt(impl_->acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
#endif

  const std::uint16_t listening_port = this->port();
  const RequestHandler* request_handler = &impl_->handler;
  impl_->pool = std::make_unique<ConnectionPool>(
      impl_->acceptor.native_handle(), connection_bound(),
      [listening_port, request_handler](ConnectionTicket& ticket) {
        SocketConnection connection(ticket.fd(), listening_port, ticket.accepted());
        try {
          const bool complete = connection.read_head();
          ticket.head_read();
          if (complete) (*request_handler)(connection);
        } catch (...) {
          // A failed request ends without an answer; the service goes on.
        }
        connection.close();
      });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::serve_forever() { impl_->pool->serve_forever(); }

}  // namespace kelvo::http
