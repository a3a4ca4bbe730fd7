/*
 * Sends one request to the gateway and turns the outcome into parsed JSON or an exception. call
 * gathers credentials and headers, gives cancellation a last chance, and picks plain HTTP or HTTPS
 * by the scheme of the base URL. The two senders translate certain transport exceptions into this
 * module's own failures and let the others through. The body is parsed before the status is
 * judged, and check_connection builds on that result.
 */
#include "gateway_client/call.h"

#include <stdexcept>

#include "common/cancelled.h"
#include "common/cloud_model.h"
#include "common/json_members.h"
#include "common/number_text.h"
#include "gateway_client/credentials.h"
#include "network/https_request.h"
#include "network/url_parts.h"

namespace kelvo::gateway_client {
namespace {

constexpr const char* kLocalTooLarge = "服务结果超过读取限制，原任务保留，未截断歌词。";
constexpr const char* kStage = "云端识别服务";
constexpr double kTimeoutSeconds = 90;
constexpr std::size_t kLocalBodyLimit = 8388608;

network::HeaderFields request_headers(const Json& config, const std::string& token, const CallOptions& options) {
  network::HeaderFields headers = {
      {"Authorization", "Bearer " + token},
      {"Content-Type", options.audio ? "audio/wav" : "application/json"},
  };
  // The key alone decides on the upload headers, while the audio alone decides the content type
  // above; an upload has to set both. By convention, Idempotency-Key lets a server recognise a
  // repeat, so a retry of the same upload should carry the same key.
  if (options.request_key) {
    headers.emplace_back("Idempotency-Key", *options.request_key);
    headers.emplace_back("X-Region", text_or(config, "region", "beijing"));
    headers.emplace_back("X-Language", text_or(config, "language", "zh"));
    headers.emplace_back("X-Trim-Head", header_number_text(options.trim_head));
    headers.emplace_back("X-Trim-Tail", header_number_text(options.trim_tail));
    headers.emplace_back("X-Source-Seconds", header_number_text(options.source_seconds));
  }
  return headers;
}

// Meant for statuses from 400 up. The text depends on the status alone; nothing from the answer's
// body reaches the user.
std::string status_message(int status) {
  switch (status) {
    case 401: return "登录已过期或账号已停用，请重新登录。";
    case 402: return "所选区域可用分钟不足，请充值。";
    case 409: return "任务编号与音频不一致，请联系管理员。";
    case 429: return "任务过多或请求过快，请稍后继续。";
    case 503: return "识别服务尚未启用，请联系管理员。";
    default: return "云端服务请求失败，请用原任务继续或联系管理员。";
  }
}

// options.cancelled is not passed on here, so on this route the check in call, before sending, is
// the only one.
network::NetworkResponse send_local(const std::string& url, const std::string& method,
                                    const network::HeaderFields& headers, const CallOptions& options) {
  network::PlainHttpOptions plain;
  plain.headers = headers;
  plain.body = options.audio;
  plain.timeout = kTimeoutSeconds;
  plain.body_limit = kLocalBodyLimit;
  try {
    return network::plain_http_request(url, method, plain);
  } catch (const network::ResponseTooLarge&) {
    throw std::runtime_error(kLocalTooLarge);
  }
}

network::NetworkResponse send_https(const std::string& url, const std::string& method,
                                    const network::HeaderFields& headers, const CallOptions& options) {
  network::HttpsOptions https;
  https.headers = headers;
  https.body = options.audio;
  // Lets the transport stop a request already under way. Its own cancel exception is turned into
  // Cancelled below, so callers handle one type whether the stop came before or during the
  // request.
  https.cancelled = options.cancelled;
  https.stage = kStage;
  https.timeout = kTimeoutSeconds;
  try {
    return network::https_request(url, method, https);
  } catch (const network::NetworkCancelled&) {
    throw Cancelled();
  }
}

}  // namespace

// The held type decides, not the value: an integer 600 and a double 600 are written differently.
// The variant has just these two types, so the second get cannot fail on type.
std::string header_number_text(const HeaderNumber& number) {
  if (const auto* integer = std::get_if<std::int64_t>(&number)) return number_text(*integer);
  return number_text(std::get<double>(number));
}

Json call(const Json& config, const std::string& method, const std::string& route, const CallOptions& options) {
  Credentials credentials = gateway_client::credentials(config);
  network::HeaderFields headers = request_headers(config, credentials.token, options);
  // Calling an empty std::function throws, so its presence is tested first.
  if (options.cancelled && options.cancelled()) throw Cancelled();

  // No slash is inserted, so the route must bring its own.
  std::string url = credentials.base_url + route;
  // credentials() admits plain http only for this machine's own names; the
  // scheme's letter case does not change the road.
  bool local = network::split_url(credentials.base_url).value_or(network::UrlParts{}).scheme == "http";
  network::NetworkResponse response = local
                                          ? send_local(url, method, headers, options)
                                          : send_https(url, method, headers, options);
  Json answer = parse_json_bytes(response.body);
  // A 502 with an HTML page ends here as an invalid answer, while a 401 with a JSON body gets past
  // and receives the login message below.
  if (answer.is_discarded()) throw std::runtime_error(kInvalidAnswer);
  if (response.status >= 400) throw std::runtime_error(status_message(response.status));
  return answer;
}

Json check_connection(const Json& config) {
  Json account = call(config, "GET", "/v1/me");
  // call accepts any JSON value, so an array or a bare string has to be turned away before members
  // are looked up.
  if (!account.is_object()) throw std::runtime_error(kInvalidAnswer);
  // A missing recognitionReady, or one that is not a boolean, counts as false. The type test must
  // precede get<bool>, which throws on other types.
  bool usable = account.contains("recognitionReady") && account["recognitionReady"].is_boolean() &&
                account["recognitionReady"].get<bool>();
  // "connected" can be a constant because every failure has already left by exception; an account
  // that is not ready still counts as connected.
  return Json{{"connected", true}, {"usable", usable}, {"model", CLOUD_MODEL}, {"account", account}};
}

}  // namespace kelvo::gateway_client
