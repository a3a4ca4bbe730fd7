// Winsock sockets of the HTTP server. Winsock is started by Asio, which
// opens the listener before any call here.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/regular_file.h"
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

// One TransmitFile call sends at most this much; the client has to take it
// within the stall bound, as it has to take each block of the copy.
constexpr DWORD kTransmitBlockBytes = 1 << 20;

// An event that closes with its owner.
class Event {
 public:
  Event() : handle_(::CreateEventW(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// What an error of TransmitFile says of the rest of the answer.
FileSend after_transmit_error(int error) {
  switch (error) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSA_OPERATION_ABORTED:
      return FileSend::kClientGone;
    case WSAEOPNOTSUPP:
    case WSAEINVAL:
    case WSAENOTSOCK:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return FileSend::kUnsupported;
    default:
      throw std::system_error(error, std::system_category(), "TransmitFile");
  }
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

// Winsock has no such option; TransmitFile fills its segments itself.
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

// TransmitFile sends from the system's file cache. Called without an
// OVERLAPPED it would block for the whole block (the socket's non-blocking
// mode does not bound it), so each block is started overlapped, with the
// offset in the OVERLAPPED, and waited for with the stall bound; a block
// not taken in time is cancelled, and the cancel completes before `at`
// leaves the stack. The completion goes to the event alone: the socket,
// accepted outside Asio, is tied to no completion port. A file on Windows
// cannot shrink while it is open here (it is opened without write
// sharing), but a short block is taken as its end all the same.
FileSend send_file_region(int socket, const RegularFile& file, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t& sent, std::chrono::seconds stall) {
  if (length == 0) return FileSend::kDone;
  const Event done;
  if (done.get() == nullptr) return FileSend::kUnsupported;
  const auto file_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
  const auto stall_millis = static_cast<DWORD>(std::chrono::milliseconds(stall).count());
  const std::uint64_t end = offset + length;
  bool waited_for_room = false;  // the last call was refused for want of room, and room came since
  while (offset < end) {
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(end - offset, kTransmitBlockBytes));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = done.get();
    ::ResetEvent(done.get());
    if (!::TransmitFile(native(socket), file_handle, want, 0, &at, nullptr, 0)) {
      const int error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        // A system that will not queue it on a non-blocking socket: once
        // room came and it still will not, the copy sends the rest.
        if (waited_for_room) return FileSend::kUnsupported;
        if (!wait_until(socket, Wait::kWritable, Clock::now() + stall)) return FileSend::kClientGone;
        waited_for_room = true;
        continue;
      }
      if (error != WSA_IO_PENDING) return after_transmit_error(error);
      if (::WaitForSingleObject(done.get(), stall_millis) != WAIT_OBJECT_0) {
        ::CancelIoEx(reinterpret_cast<HANDLE>(native(socket)), &at);
        ::WaitForSingleObject(done.get(), INFINITE);
        return FileSend::kClientGone;
      }
    }
    DWORD moved = 0;
    DWORD flags = 0;
    if (!::WSAGetOverlappedResult(native(socket), &at, &moved, FALSE, &flags)) {
      return after_transmit_error(::WSAGetLastError());
    }
    waited_for_room = false;
    sent += moved;
    offset += moved;
    if (moved < want) break;  // the file ended early
  }
  return FileSend::kDone;
}

}  // namespace kelvo::http::socket_io
