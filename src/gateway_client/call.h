// One request to the customer gateway, with the protocol's headers, the
// JSON-before-status rule and the status messages; and the account check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace kelvo::gateway_client {

// A number of the upload headers. An integer is written without a decimal
// place ("600", "0"); a double in number text ("620.0", "0.5").
using HeaderNumber = std::variant<std::int64_t, double>;

// The failure of an answer that is not what the protocol promises.
inline constexpr const char* kInvalidAnswer = "服务返回无效结果，请联系管理员。";

std::string header_number_text(const HeaderNumber& number);

struct CallOptions {
  std::optional<std::string> audio;        // the WAV bytes of a chunk upload
  std::optional<std::string> request_key;  // marks an upload: adds the six upload headers
  std::function<bool()> cancelled;         // true raises Cancelled; nothing is sent
  HeaderNumber trim_head = std::int64_t{0};
  HeaderNumber trim_tail = std::int64_t{0};
  HeaderNumber source_seconds = std::int64_t{0};
};

// The parsed JSON answer of `method` on the base URL followed by `route`
// ("/v1/me"). HTTPS goes through the transport (its NetworkError passes,
// its NetworkCancelled becomes Cancelled); http to the local machine
// goes over one plain HTTP/1.1 connection with an 8 MiB answer limit.
// An answer that is not JSON fails with kInvalidAnswer whatever its status;
// a status from 400 up fails with its message.
Json call(const Json& config, const std::string& method, const std::string& route, const CallOptions& options = {});

// Decodes JSON text given as UTF-8 (with or without a byte-order mark),
// UTF-16 or UTF-32, the encoding told by the first bytes. Returns a
// discarded value when the bytes are not valid JSON text.
Json parse_json_bytes(std::string_view bytes);

// The account check: GET /v1/me, answered as
// {"connected": true, "usable": recognitionReady, "model": "lyrics-service", "account": {...}}.
Json check_connection(const Json& config);

}  // namespace kelvo::gateway_client
