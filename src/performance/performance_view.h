// The view of the performance settings that the user interface reads.
#pragma once

#include "common/json.h"
#include "performance/performance_manager.h"

namespace kelvo::performance {

inline constexpr const char* kCloudRuntimeMessage = "识别由云端服务处理，本机负责音频准备与播放。";

// The snapshot with memory sizes in GB (one decimal) beside the byte counts,
// no plan (recognition runs in the cloud), a fixed runtime message and no
// restart pending.
Json performance_view(const Snapshot& snapshot);

// The view of a fresh non-real-time snapshot.
Json performance_info(PerformanceManager& manager);

}  // namespace kelvo::performance
