#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "app/process_setup.h"

namespace kelvo::app {

void prepare_service_process() {
  // The ready line ends with a bare line feed, as on every system: standard
  // output is written in binary, never translated to CR LF.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A missing drive or a crash ends in an error code or the process's end,
  // never in a dialog that nobody sees.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// The Windows heap returns large freed blocks by itself.
void release_freed_memory() {}

}  // namespace kelvo::app
