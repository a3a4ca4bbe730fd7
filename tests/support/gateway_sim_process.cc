/*
 * Starts the simulator, learns its ports from the first line it prints, then steers it over HTTP
 * on the plain port. The constructor returns only after that line has arrived and a non-empty
 * script has been accepted.
 */
#include "support/gateway_sim_process.h"

#include <sstream>
#include <stdexcept>

#include "support/http_client.h"

namespace kelvo::testkit {

GatewaySim::GatewaySim(const GatewaySimOptions& options) {
  ProcessOptions process;
  process.argv = {KELVO_GATEWAY_SIM};
  if (options.tls) {
    // TLS port 0 leaves the choice to the simulator, which names the port on its ready line.
    process.argv.insert(process.argv.end(), {"--tls-port", "0", "--cert", options.tls->first.string(), "--key",
                                             options.tls->second.string()});
  }
  process.out = {StreamMode::kPipe, {}};
  process_ = std::make_unique<ChildProcess>(process);
  std::string line;
  char c = 0;
  // Reading one byte at a time takes nothing beyond the newline. The ten seconds apply to each
  // byte, not to the whole line.
  while (line.find('\n') == std::string::npos) {
    std::optional<std::size_t> count = process_->read_output(&c, 1, std::chrono::seconds(10));
    if (!count || *count == 0) throw std::runtime_error("gateway simulator did not start");
    line.push_back(c);
  }
  std::istringstream words(line);
  std::string ready;
  // Without a third word on the line, tls_port_ stays 0.
  words >> ready >> port_ >> tls_port_;
  if (ready != "GATEWAY_SIM_READY") throw std::runtime_error("gateway simulator: unexpected line " + line);
  if (!options.script.empty()) script(options.script);
}

void GatewaySim::script(const Json& script) {
  HttpResponse response = http_post(port_, "/_sim/script", script.dump());
  if (response.status != 200) throw std::runtime_error("gateway simulator refused the script: " + response.body);
}

void GatewaySim::reset() { http_post(port_, "/_sim/reset", "{}"); }

Json GatewaySim::state() { return http_get(port_, "/_sim/state").json(); }

}  // namespace kelvo::testkit
