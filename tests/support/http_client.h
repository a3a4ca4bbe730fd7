#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kelvo::testkit {

struct HttpResponse {
  std::string status_line;  // "HTTP/1.0 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order sent
  std::string body;
  bool closed_without_answer = false;

  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  Json json() const;  // parses the body
};

// Sends `raw` as it stands and reads the answer until the server closes.
HttpResponse http_raw(int port, const std::string& raw);

HttpResponse http_get(int port, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});
HttpResponse http_post(int port, const std::string& target, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

// Opens a connection and returns its socket (for tests that stop mid-way).
int http_connect(int port);

}  // namespace kelvo::testkit
