/*
 * Loopback TCP sockets for the HTTP client: connect, send, half-close, receive until the end,
 * close. The caller owns the descriptor from http_connect until close_connection.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/http_client.h"
#include "support/http_socket.h"

namespace kelvo::testkit {

int http_connect(int port) {
  // SOCK_CLOEXEC keeps child processes from inheriting the socket; a copy held there would keep
  // the connection open after close.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void send_all(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE that ends the test program.
    ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void finish_sending(int socket) { ::shutdown(socket, SHUT_WR); }

std::string receive_until_closed(int socket) {
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    // Each wait gets a fresh 60 seconds; on a timeout or an error, what has arrived so far is
    // returned.
    if (::poll(&entry, 1, 60000) <= 0) break;
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

void close_connection(int socket) { ::close(socket); }

}  // namespace kelvo::testkit
