/*
 * Converts both ways without the local time zone; timegm may normalize its own copy of parts.
 */
#include "common/utc_time.h"

namespace kelvo {

std::tm utc_parts(std::time_t seconds) {
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return parts;
}

std::time_t utc_seconds(std::tm parts) { return ::timegm(&parts); }

}  // namespace kelvo
