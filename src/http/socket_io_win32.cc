// Winsock sockets of the HTTP server. Winsock is started by Asio, which
// opens the listener before any call here.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <limits>

#include "http/socket_io.h"

namespace kelvo::http::socket_io {
namespace {

SOCKET native(int socket) { return static_cast<SOCKET>(static_cast<unsigned int>(socket)); }

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

ULONG buffer_length(std::size_t size) {
  return static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace

bool wait_until(int socket, Wait what, Clock::time_point deadline) {
  WSAPOLLFD entry{native(socket), static_cast<SHORT>(what == Wait::kReadable ? POLLRDNORM : POLLWRNORM), 0};
  const int ready = ::WSAPoll(&entry, 1, millis_until(deadline));
  // A reset or closed peer is "ready" too: the next call reports it.
  return ready > 0;
}

long receive(int socket, char* data, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    const int got = ::recv(native(socket), data, static_cast<int>(buffer_length(size)), 0);
    if (got >= 0) return got;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!wait_until(socket, Wait::kReadable, deadline)) return -1;
  }
}

bool send_all(int socket, std::string_view first, std::string_view second, bool /*more_follows*/,
              std::chrono::seconds stall) {
  while (!first.empty() || !second.empty()) {
    WSABUF parts[2] = {{buffer_length(first.size()), const_cast<char*>(first.data())},
                       {buffer_length(second.size()), const_cast<char*>(second.data())}};
    DWORD sent = 0;
    const bool skip_first = first.empty();
    if (::WSASend(native(socket), skip_first ? parts + 1 : parts, skip_first ? 1 : 2, &sent, 0, nullptr, nullptr) != 0) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK && wait_until(socket, Wait::kWritable, Clock::now() + stall)) continue;
      return false;
    }
    std::size_t from_first = std::min<std::size_t>(first.size(), sent);
    first.remove_prefix(from_first);
    second.remove_prefix(static_cast<std::size_t>(sent) - from_first);
  }
  return true;
}

bool send_now(int socket, std::string_view bytes) {
  return ::send(native(socket), bytes.data(), static_cast<int>(buffer_length(bytes.size())), 0) ==
         static_cast<int>(bytes.size());
}

PeerState look_at_peer(int socket) {
  // Only a look at the data tells a half-closed peer (end of stream, still
  // waiting for the answer) from one that has gone: WSAPoll reports both
  // as a hang-up.
  WSAPOLLFD entry{native(socket), POLLRDNORM, 0};
  if (::WSAPoll(&entry, 1, 0) <= 0) return {};
  if ((entry.revents & POLLERR) != 0) return {.gone = true};
  char byte = 0;
  const int got = ::recv(native(socket), &byte, 1, MSG_PEEK);
  if (got == 0) return {.stream_ended = true};
  if (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) return {.gone = true};
  return {};
}

// Winsock has no such option; a file goes out in large sends anyway.
void hold_partial_segments(int, bool) {}

void make_nonblocking(int socket) {
  u_long on = 1;
  ::ioctlsocket(native(socket), FIONBIO, &on);
}

void shutdown_sending(int socket) { ::shutdown(native(socket), SD_SEND); }

void shutdown_both(int socket) { ::shutdown(native(socket), SD_BOTH); }

void close_socket(int socket) { ::closesocket(native(socket)); }

int accept_connection(int listener, bool& back_off) {
  const SOCKET accepted = ::accept(native(listener), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    back_off = error != WSAEINTR && error != WSAECONNRESET;
    return -1;
  }
  // Sockets are inheritable by default; no child process gets one.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  const BOOL on = TRUE;
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<int>(accepted);
}

void prepare_listener(int listener) {
  // No deferred accept on Windows.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(native(listener)), HANDLE_FLAG_INHERIT, 0);
}

std::optional<std::size_t> open_file_limit() { return std::nullopt; }

// TransmitFile would need an overlapped socket; the caller copies through a block.
FileSend send_file_region(int, const RegularFile&, std::uint64_t, std::uint64_t, std::uint64_t&,
                          std::chrono::seconds) {
  return FileSend::kUnsupported;
}

}  // namespace kelvo::http::socket_io
