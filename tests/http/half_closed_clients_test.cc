// A client that shuts down its sending side after its request still waits
// for the answer. While a handler works, the server tells it apart from a
// client that has gone by sending the start of the status line; whatever
// the handler then does, that client gets a whole answer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "support/http_client.h"
#include "support/http_socket.h"

namespace kelvo::http {
namespace {

// Lets a handler go on once the client has seen the start of the answer.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Calls `poll` until the gate opens.
  void wait_polling(const std::function<void()>& poll) {
    std::unique_lock lock(mutex_);
    while (!open_) {
      lock.unlock();
      poll();
      lock.lock();
      opened_.wait_for(lock, std::chrono::milliseconds(5), [this] { return open_; });
    }
    open_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

Gate& gate() {
  static Gate* const shared = new Gate;
  return *shared;
}

// What the handler does after the client was probed, by request path.
void probed_handler(Connection& connection) {
  gate().wait_polling([&connection] { connection.client_left(); });
  const std::string& path = connection.request().path;
  if (path == "/throws") throw std::runtime_error("failed");
  if (path == "/head-then-throws") {
    connection.send_head(200, {{"Content-Length", "5"}});
    throw std::runtime_error("failed before the body");
  }
  // "/returns": ends without answering.
}

int server_port() {
  // The pool's threads live as long as the process, and so does the server.
  static HttpServer* const server = new HttpServer("127.0.0.1", 0, probed_handler);
  return server->port();
}

std::string receive_exactly(int socket, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t got = ::recv(socket, bytes.data() + have, count - have, 0);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

TEST(HalfClosedClients, GetAWholeAnswerWhenTheRequestEndsWithoutOne) {
  for (const char* path : {"/throws", "/returns", "/head-then-throws"}) {
    SCOPED_TRACE(path);
    const int socket = testkit::http_connect(server_port());
    testkit::send_all(socket, std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    testkit::finish_sending(socket);
    const std::string start = receive_exactly(socket, 9);
    gate().open();
    ASSERT_EQ(start, "HTTP/1.0 ");
    const std::string rest = testkit::receive_until_closed(socket);
    testkit::close_connection(socket);

    const std::string head_end = "\r\n\r\n";
    const std::size_t body_at = rest.find(head_end);
    ASSERT_NE(body_at, std::string::npos) << "answer cut short: " << start + rest;
    const std::string head = rest.substr(0, body_at);
    const std::string body = rest.substr(body_at + head_end.size());
    EXPECT_TRUE(head.starts_with("500 Internal Server Error\r\n")) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/json; charset=utf-8"), std::string::npos) << head;
    EXPECT_EQ(body, R"({"error": "请求未能完成"})");
  }
}

}  // namespace
}  // namespace kelvo::http
