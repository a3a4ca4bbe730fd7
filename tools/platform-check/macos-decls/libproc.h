// Declaration of proc_pidpath, as our macOS sources use it (see
// CoreFoundation/CoreFoundation.h in this folder for why).
#pragma once

#include <stdint.h>

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t size);
