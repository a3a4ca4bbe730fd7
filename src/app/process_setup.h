// What the service sets up in its own process before it builds anything,
// one file per system (process_setup_posix.cc, process_setup_win32.cc).
#pragma once

namespace kelvo::app {

// Called by main before anything else in service mode, with main's argv.
// Where the system's allocator backs its heap with huge pages only when the
// process starts so (glibc on Linux), it starts the program again, in the
// same process, with that setting when the library is large; elsewhere it
// does nothing.
void start_with_huge_page_heap(char** argv);

void prepare_service_process();

// Hands memory freed during start-up back to the system: loading a large
// library frees much of what it built on the way (the parsed file, the file
// queries, the text written).
void release_start_up_memory();

}  // namespace kelvo::app
