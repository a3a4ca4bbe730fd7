#include "http/request_head.h"

#include <string>

namespace kelvo::http {
namespace {

std::string trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

// Beast's own parser refuses some Content-Length values while reading the
// head and then loses the headers after them, so the head is split here and
// the length judged by the route.
bool parse_request_head(std::string_view head, Request& request) {
  std::size_t line_end = head.find("\r\n");
  std::string first(head.substr(0, line_end));
  std::size_t space1 = first.find(' ');
  std::size_t space2 = first.rfind(' ');
  if (space1 == std::string::npos || space2 == space1) return false;
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  if (first.compare(space2 + 1, 5, "HTTP/") != 0) return false;
  request.path = request.target.substr(0, request.target.find_first_of("?#"));
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, (line_end == std::string_view::npos ? head.size() : line_end) - start);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace kelvo::http
