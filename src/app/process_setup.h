// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace kelvo::app {

void prepare_service_process();

// Hands freed memory back to the system now rather than when the heap's
// decay time is up: after start-up (loading a large library frees much of
// what it built on the way: the parsed file, the file queries, the text
// written) and after a large request body (its text, its parsed tree).
void release_freed_memory();

}  // namespace kelvo::app
