// kelvo-gateway-sim: a stand-in for the customer cloud gateway, for tests.
//
//   kelvo-gateway-sim [--port N] [--tls-port N --cert PEM --key PEM] [--script FILE]
//
// Listens on 127.0.0.1 only (port 0 or absent: system-assigned) and prints
// one line "GATEWAY_SIM_READY <http-port> <https-port>" (0 when no TLS port)
// on standard output once both ports accept. One request per connection;
// every answer carries "Connection: close".
//
// Gateway protocol, on both ports:
//   GET  /v1/me        the script's "account" (default: recognitionReady true)
//   POST /v1/jobs      {"id": ..., "status": "queued", "created": bool}. A new
//                      Idempotency-Key creates and charges a task; a known key
//                      returns the first task and charges nothing (409 when
//                      the audio differs).
//   GET  /v1/jobs/<id> {"id", "status"} stepping through the script's
//                      "statuses" (default ["running", "complete"]; the last
//                      repeats); "complete" adds {"result": {"segments": cues}}
//                      (default: one line 1.0-2.5 s with two timed words).
// Each protocol request is checked and refused (401 for the Authorization
// field, 400 otherwise, recorded under "refused") unless it has
// "Authorization: Bearer <20-200 of [A-Za-z0-9_-]>" (equal to the script's
// "token" when set), Content-Type "audio/wav" on POST /v1/jobs and
// "application/json" elsewhere, all six upload fields on POST /v1/jobs and
// none on GETs (Idempotency-Key of 32 lowercase hex digits, X-Region
// beijing|singapore, X-Language zh|yue|en|auto, X-Trim-Head, X-Trim-Tail and
// X-Source-Seconds as number text), a RIFF/WAVE body of 45 to 51380223 bytes
// on uploads and no body on GETs.
//
// Control routes, on the plain port only:
//   POST /_sim/script  replace the script (a JSON object; tasks and counters kept)
//   POST /_sim/reset   forget tasks, counters and logs (the script is kept)
//   GET  /_sim/state   {"charged": n, "tasks": [{id, idempotencyKey, polls,
//                      upload}], "requests": [{route, method, target, headers,
//                      bodyBytes, status, at (seconds on a steady clock from
//                      the first request)}], "refused": [{method, target, reason}],
//                      "holdsUsed": uploads held so far}
//
// Script members (all optional): "token", "account", "statuses", "cues",
// "tasks": [{"statuses": [...], "cues": [...]}, ...] (the n-th new task takes
// the n-th entry, its missing members from the top level), and
// "answers": {"me": [...], "submit": [...], "poll": [...]} - one-shot
// overrides consumed in order, each an object of:
//   "status": n         answer status (an error body is made for n >= 400)
//   "json": value       answer body as JSON
//   "body": "text"      answer body as it stands (HTML, invalid JSON, "")
//   "size": n           a valid JSON object of exactly n bytes
//   "contentType": "t"  answer Content-Type
//   "delay": seconds    sleep before answering (or dropping)
//   "drop": true        close the connection without any answer
//   "reject": true      (submit only) answer without creating a task
// On "submit" the task is created and charged before the override applies,
// so {"drop": true} is an upload that was accepted and whose answer was lost.
// "uploadHolds": [seconds, ...] makes the n-th upload wait that long after
// its head before its body is read: a sender that leaves meanwhile was never
// accepted (no task, no charge).
#include <utility>  // before Boost: Asio needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <poll.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "sim_gateway.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace kelvo::gateway_sim {
namespace {

constexpr std::uint64_t kMaxRequestBody = 64ull << 20;

// Whether the peer has closed its side: a live client waiting for its
// answer never has.
bool peer_left(tcp::socket& socket) {
  pollfd entry{socket.native_handle(), POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

template <class Stream>
void exchange(Stream& stream, Gateway& gateway, bool control_allowed) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kMaxRequestBody);
  beast::error_code error;
  http::read_header(stream, buffer, parser, error);
  if (error) return;
  const double hold = gateway.upload_hold(std::string(parser.get().method_string()), std::string(parser.get().target()));
  if (hold > 0) std::this_thread::sleep_for(std::chrono::duration<double>(hold));
  http::read(stream, buffer, parser, error);
  if (error) return;
  // The kernel may have taken the whole body before the sender died.
  if (hold > 0 && peer_left(beast::get_lowest_layer(stream))) return;
  const auto& message = parser.get();
  SimRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  request.body = message.body();
  request.control_allowed = control_allowed;

  SimAnswer answer = gateway.handle(request);
  if (answer.delay_seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(answer.delay_seconds));
  if (answer.drop) return;  // the socket closes without an answer
  http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::connection, "close");
  response.body() = std::move(answer.body);
  response.prepare_payload();
  http::write(stream, response, error);
}

void serve_plain(tcp::socket socket, Gateway& gateway) {
  exchange(socket, gateway, /*control_allowed=*/true);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

void serve_tls(tcp::socket socket, ssl::context& context, Gateway& gateway) {
  ssl::stream<tcp::socket> stream(std::move(socket), context);
  beast::error_code error;
  stream.handshake(ssl::stream_base::server, error);
  if (error) return;
  exchange(stream, gateway, /*control_allowed=*/false);
  stream.shutdown(error);
}

template <class Serve>
void accept_forever(tcp::acceptor& acceptor, Serve serve) {
  while (true) {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    if (error) continue;
    // A session that fails (a script asking for an impossible answer, a
    // peer that vanished) ends alone; the simulator goes on.
    std::thread([serve, s = std::move(socket)]() mutable {
      try {
        serve(std::move(s));
      } catch (const std::exception&) {
      }
    }).detach();
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int usage() {
  std::cerr << "usage: kelvo-gateway-sim [--port N] [--tls-port N --cert PEM --key PEM] [--script FILE]\n";
  return 2;
}

}  // namespace
}  // namespace kelvo::gateway_sim

int main(int argc, char** argv) {
  using namespace kelvo::gateway_sim;
  std::signal(SIGPIPE, SIG_IGN);
  unsigned short port = 0, tls_port = 0;
  bool with_tls = false;
  std::string cert, key, script_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      port = static_cast<unsigned short>(std::stoi(value));
    } else if (arg == "--tls-port") {
      tls_port = static_cast<unsigned short>(std::stoi(value));
      with_tls = true;
    } else if (arg == "--cert") {
      cert = value;
      with_tls = true;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--script") {
      script_file = value;
    } else {
      return usage();
    }
  }
  if (with_tls && (cert.empty() || key.empty())) return usage();
  kelvo::Json script = script_file.empty() ? kelvo::Json::object() : kelvo::parse_json_or_discarded(read_text(script_file));
  if (!script.is_object()) {
    std::cerr << "kelvo-gateway-sim: the script is not a JSON object\n";
    return 2;
  }
  Gateway gateway(std::move(script));

  try {
    asio::io_context io;
    auto loopback = asio::ip::make_address("127.0.0.1");
    tcp::acceptor plain(io, tcp::endpoint(loopback, port));
    std::optional<tcp::acceptor> secure;
    ssl::context context(ssl::context::tls_server);
    if (with_tls) {
      context.use_certificate_chain_file(cert);
      context.use_private_key_file(key, ssl::context::pem);
      secure.emplace(io, tcp::endpoint(loopback, tls_port));
    }
    std::cout << "GATEWAY_SIM_READY " << plain.local_endpoint().port() << " "
              << (secure ? secure->local_endpoint().port() : 0) << std::endl;
    if (secure) {
      std::thread([&] {
        accept_forever(*secure, [&](tcp::socket socket) { serve_tls(std::move(socket), context, gateway); });
      }).detach();
    }
    accept_forever(plain, [&](tcp::socket socket) { serve_plain(std::move(socket), gateway); });
  } catch (const std::exception& failure) {
    std::cerr << "kelvo-gateway-sim: " << failure.what() << "\n";
    return 1;
  }
}
