// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace kelvo::app {

void prepare_service_process();

}  // namespace kelvo::app
