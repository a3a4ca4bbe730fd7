// The request and connection seen by request handlers. The socket work
// (Asio and Beast) stays in http_server.cc; handlers only see these types.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {
class RegularFile;
}

namespace kelvo::http {

// Largest block of a file held in memory while it is copied to a client.
inline constexpr std::size_t kFileBlockBytes = 1048576;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;   // as sent, e.g. "GET"
  std::string target;   // request target as sent
  std::string path;     // target without query and fragment
  Headers headers;      // in the order received

  // First value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // How many times the header was sent.
  std::size_t header_count(std::string_view name) const;
  void remove_header(std::string_view name);
};

// The client went away while an answer was being written.
class ClientGone : public std::runtime_error {
 public:
  ClientGone() : std::runtime_error("client disconnected") {}
};

// One accepted connection carrying one request. Answers are HTTP/1.0 and
// the connection closes after the answer.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Request& request() = 0;

  // Reads exactly `length` body bytes; throws when the client stops short.
  virtual std::string read_body(std::size_t length) = 0;

  // Status line and headers, in the order given.
  virtual void send_head(int status, const Headers& headers) = 0;

  // Raw bytes after send_head; throws ClientGone when the peer has gone.
  virtual void send_data(std::string_view bytes) = 0;

  // Sends `length` bytes of `file` from `offset` after send_head. Returns
  // the count sent, less than `length` only when the file ended early (it
  // shrank since it was measured). Throws ClientGone when the peer has
  // gone, std::system_error when the file cannot be read. This copy goes
  // through one block of at most kFileBlockBytes; a connection that can
  // have the system send straight from the file overrides it (sendfile on
  // Linux, TransmitFile on Windows).
  virtual std::uint64_t send_file(const RegularFile& file, std::uint64_t offset, std::uint64_t length);

  // The port on which the server listens.
  virtual std::uint16_t local_port() const = 0;
  // True once the client has closed or reset its side of the connection,
  // so that no answer can reach it; never waits. A route that works long
  // before answering asks it to stop work nobody waits for.
  virtual bool client_left() { return false; }
};

using RequestHandler = std::function<void(Connection&)>;

// Reason phrase of a status code (Beast's table).
std::string reason_phrase(int status);

}  // namespace kelvo::http
