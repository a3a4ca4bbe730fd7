// The HTTP client behind https_request and plain_http_request: libcurl with
// OpenSSL. Every curl detail of the system lives in this file.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "common/ascii_text.h"
#include "network/failure_classification.h"
#include "network/https_request.h"
#include "network/proxy_choice.h"
#include "network/tls_context.h"
#include "network/url_parts.h"

namespace kelvo::network {

// Returns the first match. on_header joins repeated response fields into one, so for a response
// this is the whole value.
std::optional<std::string> header_value(const HeaderFields& fields, std::string_view name) {
  for (const auto& [field, value] : fields) {
    if (equal_ignoring_ascii_case(field, name)) return value;
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBadUrl = "云端地址必须是没有用户密码的 HTTPS 地址。";
constexpr const char* kTooLarge = "云端结果过大，请缩短音频片段。";

// Lets unique_ptr free the handle on each way out, exceptions included.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Requests may start on several threads at once, and curl's global set-up must not run twice in
// parallel; call_once makes the others wait for the first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header lines end in CR LF; other control characters stay.
std::string_view trim_header_text(std::string_view text) { return trim_ascii(text, " \t\r\n"); }

// What one transfer saw, filled in by curl's callbacks on the calling thread.
struct Transfer {
  // Stays null for plain_http_request, which has no such question to ask.
  const std::function<bool()>* cancelled = nullptr;  // asked when the head has arrived
  double wait_limit = 90;
  std::size_t body_limit = 0;

  bool request_started = false;  // connect, tunnel and TLS done; the request goes out next
  bool head_cancelled = false;
  std::exception_ptr predicate_failure;
  bool oversize = false;
  bool stalled = false;

  int status = 0;
  HeaderFields headers;
  std::string body;

  // Starts at -1 so that even a first report of zero bytes differs and counts as activity.
  curl_off_t moved = -1;  // bytes up and down at the last activity
  Clock::time_point last_activity;
};

// Joins a repeated field to the first one under the first spelling: "Vary: a" and "vary: b" end up
// as Vary with "a, b". Lines without a colon are skipped.
void add_header_line(Transfer& transfer, std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(trim_header_text(line.substr(0, colon)));
  std::string value(trim_header_text(line.substr(colon + 1)));
  for (auto& [field, joined] : transfer.headers) {
    if (equal_ignoring_ascii_case(field, name)) {
      joined += ", " + value;
      return;
    }
  }
  transfer.headers.emplace_back(std::move(name), std::move(value));
}

// curl hands over one complete header line per call, without a terminator. Returning anything but
// the line's length makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 1xx answer): start over.
    transfer.headers.clear();
    std::size_t space = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8 and the three characters after it give 200. Text that
    // is not a number gives 0.
    transfer.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  // A blank line ends the head, the last moment to stop before the body is taken in.
  if (trim_header_text(line).empty()) {
    // Interim 1xx heads do not ask. Both the pointer and the function behind it may be empty.
    if (transfer.status >= 200 && transfer.cancelled && *transfer.cancelled) {
      // Nothing may unwind through curl: a failing predicate is kept and
      // raised once curl has returned.
      try {
        if ((*transfer.cancelled)()) transfer.head_cancelled = true;
      } catch (...) {
        transfer.predicate_failure = std::current_exception();
      }
      if (transfer.head_cancelled || transfer.predicate_failure) return 0;  // aborts the transfer
    }
    return line.size();
  }
  add_header_line(transfer, line);
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // Tested before appending, so a body of exactly the limit passes: with a limit of 10 and 6 bytes
  // held, a chunk of 4 is kept and one of 5 aborts.
  if (transfer.body.size() + length > transfer.body_limit) {
    transfer.oversize = true;
    return 0;  // aborts the transfer: nothing past the limit is kept
  }
  transfer.body.append(data, length);
  return length;
}

// curl calls this once the connection is ready and before it sends the request. Starting the clock
// here keeps the time spent connecting out of the wait for the answer.
int on_request_start(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.request_started = true;
  transfer.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Limits each wait for the answer: once the request is under way, no byte
// moving in either direction for `wait_limit` seconds ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Until then the connect timeout set on the handle is the limit that applies.
  if (!transfer.request_started) return 0;
  Clock::time_point now = Clock::now();
  // Bytes sent count as well as bytes received, so a long upload that keeps moving is not taken
  // for a stall.
  if (down + up != transfer.moved) {
    transfer.moved = down + up;
    transfer.last_activity = now;
    return 0;
  }
  // curl calls this about once a second while nothing moves, so the transfer can end slightly
  // later than the limit.
  if (std::chrono::duration<double>(now - transfer.last_activity).count() > transfer.wait_limit) {
    transfer.stalled = true;
    // A non-zero result makes curl stop with a generic callback error; `stalled` is what later
    // tells a timeout apart.
    return 1;
  }
  return 0;
}

// Runs while curl prepares a TLS context, before the handshake, and adds the system's certificates
// to it. `user` is the TlsContext given as CURLOPT_SSL_CTX_DATA, which must live until the
// transfer has ended.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  static_cast<const TlsContext*>(user)->add_system_store(ssl_ctx);
  return CURLE_OK;
}

// A line break inside a name or value would end the field early and turn the rest into another
// header line.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Builds the list curl expects; no fields give a null list. The raw list has no owner until the
// return, so both error paths free it by hand.
Slist header_list(const HeaderFields& fields) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    // curl copies the text, so `line` may be temporary. A null result leaves the old list intact
    // and still to be freed.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = grown;
  };
  for (const auto& [name, value] : fields) {
    if (has_line_break(name) || has_line_break(value)) {
      curl_slist_free_all(list);
      throw std::invalid_argument("invalid header field");
    }
    // To curl "Name:" without a value means leaving that header out; "Name;" is its notation for
    // sending the header empty.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  return Slist(list);
}

// The options shared by both roads: one attempt, no reuse, no redirects, no
// decoding, proxies never taken from the environment by curl itself.
void set_common_options(CURL* curl, const std::string& url, const std::string& method,
                        const std::optional<std::string>& body, Transfer& transfer, char* error_buffer) {
  // curl copies the strings it is given here, but keeps plain pointers to the body, the Transfer
  // and the error buffer. Those must stay in place while the transfer runs.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would interfere with other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty list replaces the no_proxy environment variable, which could otherwise bypass the
  // chosen proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

  if (body) {
    // With an explicit size curl does not look for a terminator, so the body may contain null
    // bytes or be empty.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    // POSTFIELDS already selects POST. CUSTOMREQUEST changes only the verb, so a PUT still sends
    // its body the same way.
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Tells curl that no body follows; changing only the verb to HEAD would leave it waiting for
    // one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_request_start);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  // Progress reports are off by default, and without them on_progress would never run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

// Tells a failure inside TLS from a lost connection by OpenSSL's own wording. An unexpected end of
// file means the peer simply hung up, so it counts as a broken connection.
bool is_tls_record_failure(const char* error_text) {
  std::string_view text(error_text);
  return text.find("SSL routines") != std::string_view::npos && text.find("unexpected eof") == std::string_view::npos;
}

// Turns curl's result and what the callbacks saw into one failure kind. The order matters: a stall
// reaches curl only as an aborted callback and would fall to kOther, and the proxy test must come
// before the codes that blame the server.
FailureKind classify(CURLcode code, CURL* curl, const Transfer& transfer, bool proxy, const char* error_text) {
  if (transfer.stalled) return FailureKind::kTimeout;
  long connect_code = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  // A proxy answering 407 leaves the tunnel closed, so the failure is the proxy's. After a 200 a
  // bad server certificate passes on to the switch and becomes kTlsCertificate.
  bool tunnel_open = connect_code >= 200 && connect_code < 300;
  // Everything that fails before the tunnel is open is the proxy's part.
  if (proxy && !transfer.request_started && !tunnel_open) return FailureKind::kProxy;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::kProxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return FailureKind::kDns;
    case CURLE_COULDNT_CONNECT:
      return proxy ? FailureKind::kProxy : FailureKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      // The same code covers both phases; before the request has started it can only mean that
      // connecting took too long.
      return transfer.request_started ? FailureKind::kTimeout : FailureKind::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return FailureKind::kTlsCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return FailureKind::kTls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // These two codes are reported for TLS record errors and for plain connection losses alike,
      // so the error text decides.
      return is_tls_record_failure(error_text) ? FailureKind::kTls : FailureKind::kBroken;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return FailureKind::kBroken;
    default:
      return FailureKind::kOther;
  }
}

// Verification of the server (and of an https proxy) is always on.
void set_tls_options(CURL* curl, const TlsContext& tls) {
  // Checks the certificate chain; the next option checks that the certificate names the host.
  // Either one alone would accept a certificate that the other refuses.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &tls);
  // Without a file of its own the handle keeps curl's default certificate location.
  if (!tls.ca_file().empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, tls.ca_file().c_str());
}

// Direct, or a CONNECT tunnel whose proxy alone sees the proxy headers.
void set_proxy_options(CURL* curl, const std::optional<ProxyChoice>& proxy, curl_slist* proxy_headers,
                       const TlsContext& tls) {
  if (!proxy) {
    // The empty string switches proxies off. Leaving the option unset would let curl read the
    // proxy variables of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy->url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  // Keeps the proxy's answer to CONNECT away from on_header, where its 200 would pass for the
  // server's status and trigger the cancellation question.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Without separation the request's own headers would also go to the proxy in the CONNECT
  // request.
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxy_headers);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!tls.ca_file().empty()) curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, tls.ca_file().c_str());
}

// Moves the headers and body out, so the Transfer is spent afterwards.
NetworkResponse response_of(Transfer& transfer) {
  NetworkResponse response;
  response.status = transfer.status;
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

// Checks the address, picks the proxy and certificates, runs one transfer and turns its outcome
// into a response or an exception. NetworkCancelled, a failing predicate and an oversize body have
// their own exceptions; other curl failures go through classify.
NetworkResponse https_request(const std::string& url, const std::string& method, const HttpsOptions& options) {
  std::optional<UrlParts> parts = split_url(url);
  // A missing user name or password and an empty one are treated alike; only a non-empty one is
  // refused.
  if (!parts || parts->scheme != "https" || parts->host.empty() || !parts->username.value_or("").empty() ||
      !parts->password.value_or("").empty()) {
    throw std::runtime_error(kBadUrl);
  }
  const std::string& host = parts->host;
  // Asked before any connection is made, and again in on_header when the final head is in.
  if (options.cancelled && options.cancelled()) throw NetworkCancelled();
  std::optional<ProxyChoice> proxy = selected_proxy(host);
  TlsContext tls = tls_context();

  global_init();
  CurlHandle curl(curl_easy_init());
  if (!curl) throw classified_error(FailureKind::kOther, host, options.stage, proxy.has_value());
  Transfer transfer;
  transfer.cancelled = &options.cancelled;
  transfer.wait_limit = options.timeout;
  transfer.body_limit = kHttpsBodyLimit;
  char error_text[CURL_ERROR_SIZE] = {};
  Slist headers = header_list(options.headers);
  headers.reset(curl_slist_append(headers.release(), "Expect:"));  // never wait for 100-continue
  Slist proxy_headers = header_list(proxy ? proxy->headers : HeaderFields{});

  CURL* handle = curl.get();
  set_common_options(handle, url, method, options.body, transfer, error_text);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  // curl stores only the pointer to a header list, so `headers` and `proxy_headers` have to live
  // until the transfer has ended.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Connecting gets at most 12 s: a timeout of 90 gives 12000 ms, one of 5 gives 5000 ms.
  long connect_ms = static_cast<long>(std::min(12.0, options.timeout) * 1000);
  // At least 1 ms, because 0 would select curl's default of 300 s.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, connect_ms));

  set_tls_options(handle, tls);
  set_proxy_options(handle, proxy, proxy_headers.get(), tls);

  CURLcode code = curl_easy_perform(handle);
  // The flags come before the code: a callback that aborts leaves only a general curl error, and
  // the flag holds the actual reason. The predicate's exception can be raised now that no curl
  // frame is on the stack.
  if (transfer.predicate_failure) std::rethrow_exception(transfer.predicate_failure);
  if (transfer.head_cancelled) throw NetworkCancelled();
  if (transfer.oversize) throw std::runtime_error(kTooLarge);
  if (code != CURLE_OK) {
    throw classified_error(classify(code, handle, transfer, proxy.has_value(), error_text), host, options.stage,
                           proxy.has_value());
  }
  return response_of(transfer);
}

// Shares the callbacks and common options with https_request, but goes without a proxy, TLS or a
// cancellation predicate. Failures become messages about the local service instead of classified
// errors.
NetworkResponse plain_http_request(const std::string& url, const std::string& method,
                                   const PlainHttpOptions& options) {
  global_init();
  CurlHandle curl(curl_easy_init());
  if (!curl) throw std::runtime_error("无法连接本机识别服务，请确认它已启动及端口正确。");
  Transfer transfer;
  transfer.wait_limit = options.timeout;
  transfer.body_limit = options.body_limit;
  char error_text[CURL_ERROR_SIZE] = {};
  Slist headers = header_list(options.headers);
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  CURL* handle = curl.get();
  set_common_options(handle, url, method, options.body, transfer, error_text);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Connecting may use the whole timeout here, without the 12 s cap.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(options.timeout * 1000)));

  CURLcode code = curl_easy_perform(handle);
  // Tested before the code, since the abort from on_body also shows up as a curl error. The
  // separate type lets callers tell an oversize answer from a connection problem.
  if (transfer.oversize) throw ResponseTooLarge("response body over the limit");
  // `stalled` covers silence after the request went out, the curl code a connection that was not
  // made in time.
  if (transfer.stalled || code == CURLE_OPERATION_TIMEDOUT) throw std::runtime_error("等待本机识别服务响应超时。");
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
    throw std::runtime_error("无法连接本机识别服务，请确认它已启动及端口正确。");
  }
  if (code != CURLE_OK) throw std::runtime_error("与本机识别服务的连接中断，尚未收到完整响应。");
  return response_of(transfer);
}

}  // namespace kelvo::network
