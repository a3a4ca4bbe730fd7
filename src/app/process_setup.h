// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace kelvo::app {

void prepare_service_process();

// Offers the heap's new memory 2 MiB pages from here on, where the system
// grants them on request. For a start-up about to build a large heap: each
// 4 KiB page faults when it is first touched, and faults are costly.
void prefer_large_heap_pages();

// Hands memory freed during start-up back to the system: loading a large
// library frees much of what it built on the way (the parsed file, the file
// queries, the text written).
void release_start_up_memory();

}  // namespace kelvo::app
