#pragma once

namespace kelvo::app {

// Builds the service in its start-up order, prints the ready line and
// serves until the process ends. Returns a non-zero status when it cannot
// start (bad KELVO_PORT, port not bindable).
int run_service();

}  // namespace kelvo::app
