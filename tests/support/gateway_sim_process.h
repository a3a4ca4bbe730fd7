// The gateway simulator (tools/gateway_sim) as a child process of a test,
// with its control routes at hand. Shared by every test that needs a cloud.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/process.h"

namespace kelvo::testkit {

struct GatewaySimOptions {
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls;  // cert, key
  Json script = Json::object();
};

class GatewaySim {
 public:
  explicit GatewaySim(const GatewaySimOptions& options = {});
  int port() const { return port_; }          // plain HTTP (and the control routes)
  int tls_port() const { return tls_port_; }  // 0 without TLS
  std::string http_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void script(const Json& script);  // replaces the script
  void reset();                     // forgets tasks, counters and logs
  Json state();                     // {"charged", "tasks", "requests", "refused"}

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  int tls_port_ = 0;
};

}  // namespace kelvo::testkit
