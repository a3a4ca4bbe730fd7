#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kelvo::testkit {

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

Json HttpResponse::json() const { return Json::parse(body); }

int http_connect(int port) {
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

namespace {

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early (for example on a refused body)
    sent += static_cast<std::size_t>(n);
  }
}

HttpResponse parse_answer(const std::string& raw) {
  HttpResponse response;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.empty() || head_end == std::string::npos) {
    response.closed_without_answer = true;
    return response;
  }
  std::string head = raw.substr(0, head_end);
  response.body = raw.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  response.status_line = head.substr(0, line_end);
  auto space = response.status_line.find(' ');
  response.status = std::atoi(response.status_line.c_str() + space + 1);
  while (line_end != std::string::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  return response;
}

}  // namespace

HttpResponse http_raw(int port, const std::string& raw) {
  int fd = http_connect(port);
  send_all(fd, raw);
  // Nothing more will come: the server sees the end of the request.
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 60000) <= 0) break;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return parse_answer(answer);
}

namespace {

std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text;
  for (const auto& [key, value] : headers) text += key + ": " + value + "\r\n";
  return text;
}

}  // namespace

HttpResponse http_get(int port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  return http_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header_lines(headers) + "\r\n");
}

HttpResponse http_post(int port, const std::string& target, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  bool has_length = false;
  for (const auto& [key, value] : headers) has_length |= ::strcasecmp(key.c_str(), "Content-Length") == 0;
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return http_raw(port, head + header_lines(headers) + "\r\n" + body);
}

}  // namespace kelvo::testkit
