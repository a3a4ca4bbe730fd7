/*
 * A small HTTP client that builds a request as text, sends it over a fresh connection and splits
 * the answer into status, headers and body. http_get and http_post both go through http_raw, which
 * reads until the server closes, so a body is taken as it arrives, without regard to its declared
 * length.
 */
#include "support/http_client.h"

#include <cstdlib>
#include <stdexcept>

#include "common/ascii_text.h"
#include "support/http_socket.h"

namespace kelvo::testkit {

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  // With repeated headers the first one sent wins; the others can be read from the headers list.
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

Json HttpResponse::json() const { return Json::parse(body); }

namespace {

HttpResponse parse_answer(const std::string& raw) {
  HttpResponse response;
  auto head_end = raw.find("\r\n\r\n");
  // An answer cut off before the blank line counts as no answer, and its partial text is dropped.
  if (raw.empty() || head_end == std::string::npos) {
    response.closed_without_answer = true;
    return response;
  }
  std::string head = raw.substr(0, head_end);
  response.body = raw.substr(head_end + 4);
  // With no line break in the head, line_end is npos: the whole head is the status line and the
  // header loop is skipped.
  std::size_t line_end = head.find("\r\n");
  response.status_line = head.substr(0, line_end);
  auto space = response.status_line.find(' ');
  // In "HTTP/1.0 200 OK" the space is at index 8; atoi starts at 9 and stops at the next space,
  // giving 200.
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
  int socket = http_connect(port);
  send_all(socket, raw);
  // Only the sending side is closed here, so the answer can still be received on the same socket.
  finish_sending(socket);
  const std::string answer = receive_until_closed(socket);
  close_connection(socket);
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
  // A Content-Length given by the caller replaces the computed one, so a test can declare a length
  // that differs from the body.
  bool has_length = false;
  for (const auto& [key, value] : headers) has_length |= equal_ignoring_ascii_case(key, "Content-Length");
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return http_raw(port, head + header_lines(headers) + "\r\n" + body);
}

}  // namespace kelvo::testkit
