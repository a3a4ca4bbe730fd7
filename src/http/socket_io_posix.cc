#include "http/socket_io.h"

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
#include <system_error>

#include "common/regular_file.h"

namespace kelvo::http::socket_io {
namespace {

// One sendfile call moves at most this much (the kernel's own cap is just
// under 2 GiB); a non-blocking socket takes what fits in its buffer anyway.
constexpr std::size_t kSendfileMaxBytes = std::size_t{1} << 30;

// Milliseconds left until `deadline` for poll(), at least 0.
int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

bool wait_until(int socket, Wait what, Clock::time_point deadline) {
  const short events = what == Wait::kReadable ? POLLIN : POLLOUT;
  for (;;) {
    pollfd entry{socket, events, 0};
    int ready = ::poll(&entry, 1, millis_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

long receive(int socket, char* data, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    ssize_t got = ::recv(socket, data, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!wait_until(socket, Wait::kReadable, deadline)) return -1;
  }
}

bool send_all(int socket, std::string_view first, std::string_view second, bool more_follows,
              std::chrono::seconds stall) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more_follows ? MSG_MORE : 0);
  while (!first.empty() || !second.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = first.empty() ? parts + 1 : parts;
    message.msg_iovlen = first.empty() ? 1 : 2;
    ssize_t sent = ::sendmsg(socket, &message, flags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until(socket, Wait::kWritable, Clock::now() + stall)) {
        continue;
      }
      return false;
    }
    std::size_t from_first = std::min(first.size(), static_cast<std::size_t>(sent));
    first.remove_prefix(from_first);
    second.remove_prefix(static_cast<std::size_t>(sent) - from_first);
  }
  return true;
}

bool send_now(int socket, std::string_view bytes) {
  return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
}

PeerState look_at_peer(int socket) {
  pollfd entry{socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) <= 0) return {};
  if ((entry.revents & (POLLHUP | POLLERR)) != 0) return {.gone = true};
  char byte = 0;
  const bool ended =
      (entry.revents & POLLRDHUP) != 0 || ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  return {.stream_ended = ended};
}

void hold_partial_segments([[maybe_unused]] int socket, [[maybe_unused]] bool hold) {
#if defined(TCP_CORK)
  const int on = hold ? 1 : 0;
  ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#endif
}

void make_nonblocking(int socket) { ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK); }

void shutdown_sending(int socket) { ::shutdown(socket, SHUT_WR); }

void shutdown_both(int socket) { ::shutdown(socket, SHUT_RDWR); }

void close_socket(int socket) { ::close(socket); }

int accept_connection(int listener, bool& back_off) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    back_off = errno != EINTR && errno != ECONNABORTED;
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void prepare_listener([[maybe_unused]] int listener) {
#if defined(TCP_DEFER_ACCEPT)
  // Connections that stay silent are accepted after a second all the same
  // and meet the head time limit.
  const int defer_seconds = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
#endif
}

std::optional<std::size_t> open_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(files.rlim_cur);
}

#if defined(__linux__)
// The kernel copies from the page cache to the socket: no byte of the file
// passes through this process. A closed socket raises SIGPIPE here
// (sendfile has no MSG_NOSIGNAL), which the service ignores.
FileSend send_file_region(int socket, const RegularFile& file, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t& sent, std::chrono::seconds stall) {
  const std::uint64_t end = offset + length;
  while (offset < end) {
    off_t position = static_cast<off_t>(offset);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, kSendfileMaxBytes));
    const ssize_t moved = ::sendfile(socket, file.fd(), &position, want);
    if (moved > 0) {
      sent += static_cast<std::uint64_t>(moved);
      offset += static_cast<std::uint64_t>(moved);
      // Less than asked: the send buffer is full (or the file ended, which
      // the next call tells). Calling again at once would only be refused.
      if (static_cast<std::size_t>(moved) < want && offset < end &&
          !wait_until(socket, Wait::kWritable, Clock::now() + stall)) {
        return FileSend::kClientGone;
      }
      continue;
    }
    if (moved == 0) break;  // the file ended early: it shrank since it was measured
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_until(socket, Wait::kWritable, Clock::now() + stall)) continue;
      return FileSend::kClientGone;
    }
    // A file system that cannot hand its pages over: copied through a block.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return FileSend::kUnsupported;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return FileSend::kClientGone;
    throw std::system_error(errno, std::generic_category(), "sendfile");
  }
  return FileSend::kDone;
}
#else
FileSend send_file_region(int, const RegularFile&, std::uint64_t, std::uint64_t, std::uint64_t&,
                          std::chrono::seconds) {
  return FileSend::kUnsupported;
}
#endif

}  // namespace kelvo::http::socket_io
