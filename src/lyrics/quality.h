// The recognition quality names shared by the queue, the runner and the
// previews.
#pragma once

#include <string>

#include "common/json.h"

namespace kelvo::lyrics {

// Previews carry it as `recognitionVersion`.
inline constexpr int RECOGNITION_VERSION = 6;

inline constexpr const char* kQualityInvalid = "请选择快速、均衡或精细识别。";

// "fast", "balanced" or "precise". Null, "" and "review" read as
// "balanced"; anything else throws std::runtime_error(kQualityInvalid).
std::string normalize_quality(const Json& quality);

// The quality actually used: "precise" is lowered to "balanced" for a
// realtime job.
std::string effective_quality(const Json& quality, bool realtime);

}  // namespace kelvo::lyrics
