// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace kelvo::app {

void prepare_service_process();

// Hands memory freed during start-up back to the system: loading a large
// library frees much of what it built on the way (the parsed file, the file
// queries, the text written).
void release_start_up_memory();

}  // namespace kelvo::app
