/*
 * The Winsock side of the HTTP client's sockets. Handles travel through the shared interface as
 * int and are turned back into SOCKET by native() before each system call. The caller owns the
 * handle from http_connect until close_connection.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "support/http_client.h"
#include "support/http_socket.h"

namespace kelvo::testkit {
namespace {

// Winsock is started once, before the first connection.
void start_winsock() {
  // The static initialiser runs once even with several threads, and its result is kept: after a
  // failed start, later calls throw too.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("Winsock did not start");
}

// Going through unsigned int avoids sign extension: a handle of 0x80000004 is negative as int, and
// widening it directly to 64 bits would set the upper half.
SOCKET native(int socket) { return static_cast<SOCKET>(static_cast<unsigned int>(socket)); }

}  // namespace

int http_connect(int port) {
  start_winsock();
  // The no-inherit flag keeps child processes from holding the connection open.
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(socket);
    throw std::runtime_error("connect failed");
  }
  // A socket handle's value fits in 32 bits.
  return static_cast<int>(socket);
}

void send_all(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may accept fewer bytes than offered, so the next round starts at `sent`.
    const int n = ::send(native(socket), data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void finish_sending(int socket) { ::shutdown(native(socket), SD_SEND); }

std::string receive_until_closed(int socket) {
  std::string answer;
  char buffer[65536];
  for (;;) {
    WSAPOLLFD entry{native(socket), POLLRDNORM, 0};
    // The 60 seconds start anew for each wait; a timeout or an error ends the loop with the bytes
    // received so far.
    if (::WSAPoll(&entry, 1, 60000) <= 0) break;
    const int got = ::recv(native(socket), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

void close_connection(int socket) { ::closesocket(native(socket)); }

}  // namespace kelvo::testkit
