// The recognition front's view of the cloud settings: cloud recognition as a
// whole is asked for only with the model "lyrics-service".
#pragma once

#include "common/json.h"
#include "gateway_client/credentials.h"

namespace kelvo::recognition {

// Fails with "请使用云端账号登录识别服务。" unless `model` is exactly
// "lyrics-service"; then gateway_client::credentials.
gateway_client::Credentials credentials(const Json& config);

// credentials above, then the gateway's account check.
Json check_connection(const Json& config);

}  // namespace kelvo::recognition
