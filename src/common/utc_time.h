// Calendar parts of a time in UTC, the same call on every system.
#pragma once

#include <ctime>

namespace kelvo {

// The UTC calendar parts of `seconds` (gmtime_r on POSIX, gmtime_s on Windows).
std::tm utc_parts(std::time_t seconds);

// The time whose UTC calendar parts are `parts` (timegm on POSIX,
// _mkgmtime on Windows); -1 when it cannot be represented.
std::time_t utc_seconds(std::tm parts);

}  // namespace kelvo
