/*
 * Converts both ways without the local time zone; gmtime_s takes the result pointer first.
 */
#include "common/utc_time.h"

namespace kelvo {

std::tm utc_parts(std::time_t seconds) {
  std::tm parts{};
  ::gmtime_s(&parts, &seconds);
  return parts;
}

std::time_t utc_seconds(std::tm parts) { return ::_mkgmtime(&parts); }

}  // namespace kelvo
