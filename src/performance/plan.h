// The resource plan: thread budgets and prefetch depth that follow from the
// profile and the hardware.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "performance/hardware_record.h"
#include "performance/settings.h"

namespace kelvo::performance {

struct Plan {
  std::string requested_profile;
  std::string effective_profile;  // "analysis" or "playback"
  std::string requested_device;
  std::string device;
  std::int64_t audio_threads = 1;   // >= 1
  std::int64_t timing_threads = 1;  // 1 .. 6
  std::int64_t review_threads = 1;  // = timing_threads
  std::int64_t prefetch_cpu = 0;    // 0 .. 2
  bool realtime = false;
  std::int64_t generation = 0;

  bool operator==(const Plan&) const = default;
};

// "auto" means "playback" for real-time use and "analysis" otherwise. The
// main budget is a third of the physical cores for playback (at most 4),
// three quarters for "auto" analysis and all of them for "analysis" (at most
// 32), never above the logical cores; the secondary budget is 60 % of it,
// rounded up, at most 6. Prefetch needs memory and threads to spare and is
// off for playback.
Plan make_plan(const Settings& settings, std::int64_t generation, const HardwareRecord& hardware, bool realtime);

Json to_json(const Plan& plan);

}  // namespace kelvo::performance
