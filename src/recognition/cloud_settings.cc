/*
 * Gates cloud recognition on the configured model before handing over to the gateway client, for
 * fetching credentials and for the account check alike.
 */
#include "recognition/cloud_settings.h"

#include <stdexcept>

#include "common/cloud_model.h"
#include "gateway_client/call.h"

namespace kelvo::recognition {

gateway_client::Credentials credentials(const Json& config) {
  bool cloud_model = config.is_object() && config.contains("model") && config["model"].is_string() &&
                     config["model"].get<std::string>() == CLOUD_MODEL;
  if (!cloud_model) throw std::runtime_error("请使用云端账号登录识别服务。");
  return gateway_client::credentials(config);
}

Json check_connection(const Json& config) {
  // Called only for its throw; the returned credentials are dropped.
  credentials(config);
  return gateway_client::check_connection(config);
}

}  // namespace kelvo::recognition
