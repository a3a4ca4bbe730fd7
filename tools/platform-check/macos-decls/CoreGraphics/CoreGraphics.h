// Declarations of the CoreGraphics window-list calls our macOS sources use
// (see CoreFoundation/CoreFoundation.h in this folder for why).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;

enum { kCGWindowListExcludeDesktopElements = 1 << 4 };
enum { kCGNullWindowID = 0 };

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to);
// Absent before macOS 10.15: declared weak, tested for null before use.
bool CGPreflightScreenCaptureAccess(void) __attribute__((weak_import));

}  // extern "C"
