// The gateway's base URL and the user's login token, validated from the
// cloud settings before anything is sent.
#pragma once

#include <string>

#include "common/json.h"

namespace kelvo::gateway_client {

struct Credentials {
  std::string base_url;  // trimmed, every trailing "/" removed
  std::string token;     // trimmed
};

// Fails with "服务地址必须是HTTPS域名；本机测试允许localhost HTTP。" unless
// `serviceUrl` is https (or http to 127.0.0.1, localhost or ::1) with a
// host and no user part, path, query or fragment; then with
// "请登录云端识别服务。" unless `key` is 20 to 200 of [A-Za-z0-9_-].
Credentials credentials(const Json& config);

}  // namespace kelvo::gateway_client
