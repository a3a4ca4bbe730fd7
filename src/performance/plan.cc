/*
 * Derives thread counts and prefetch depth from the chosen profile and the core and memory
 * figures. make_plan first resolves "auto" to an effective profile, then main_budget sizes the
 * main budget, which is capped by the logical cores. That capped value feeds the timing, review
 * and prefetch figures, so it has to be settled before them.
 */
#include "performance/plan.h"

#include <algorithm>

namespace kelvo::performance {
namespace {

constexpr std::int64_t kTwoGibibytes = 2147483648;
constexpr std::int64_t kPrefetchOneBytes = 805306368;  // 768 MiB

std::int64_t main_budget(const std::string& requested, const std::string& effective, std::int64_t physical) {
  // Integer division rounds down, so 8 cores give 2 threads and 2 cores give 0, which the outer
  // max lifts to 1.
  if (effective == "playback") return std::max<std::int64_t>(1, std::min<std::int64_t>(4, physical / 3));
  // Tested after the playback case, so an "auto" request in real time never gets here. Multiplying
  // before dividing keeps precision: 6 cores give 18 / 4 = 4.
  if (requested == "auto") return std::max<std::int64_t>(1, std::min<std::int64_t>(32, physical * 3 / 4));
  return std::max<std::int64_t>(1, std::min<std::int64_t>(32, physical));
}

std::int64_t prefetch_depth(bool realtime, const std::string& effective, std::int64_t budget,
                            std::int64_t available) {
  if (realtime || effective == "playback") return 0;
  // Both memory and budget must suffice for a step, otherwise the next lower one is tried: 4 GiB
  // free with a budget of 3 falls through to depth 1.
  if (available >= kTwoGibibytes && budget >= 4) return 2;
  if (available >= kPrefetchOneBytes && budget >= 2) return 1;
  return 0;
}

}  // namespace

Plan make_plan(const Settings& settings, std::int64_t generation, const HardwareRecord& hardware, bool realtime) {
  Plan plan;
  plan.requested_profile = settings.profile;
  plan.effective_profile = settings.profile == "auto" ? (realtime ? "playback" : "analysis") : settings.profile;
  plan.requested_device = settings.device;
  plan.device = settings.device;
  // The logical core cap comes after the lower bound of 1, so a budget of at least 1 depends on
  // logical_cores being at least 1.
  const std::int64_t budget = std::min(main_budget(settings.profile, plan.effective_profile, hardware.physical_cores),
                                       hardware.logical_cores);
  plan.audio_threads = budget;
  // ceil(0.6 * budget) in integers.
  plan.timing_threads = std::max<std::int64_t>(1, std::min<std::int64_t>({6, budget, (budget * 6 + 9) / 10}));
  // A budget of 4 gives (4 * 6 + 9) / 10 = 3 for both figures; from 9 upwards both are 6.
  plan.review_threads = plan.timing_threads;
  // Unknown available memory counts as 0 and so turns prefetch off.
  plan.prefetch_cpu =
      prefetch_depth(realtime, plan.effective_profile, budget, hardware.available_memory_bytes.value_or(0));
  plan.realtime = realtime;
  plan.generation = generation;
  return plan;
}

Json to_json(const Plan& plan) {
  Json record = Json::object();
  record["requestedProfile"] = plan.requested_profile;
  record["effectiveProfile"] = plan.effective_profile;
  record["requestedDevice"] = plan.requested_device;
  record["device"] = plan.device;
  record["audioThreads"] = plan.audio_threads;
  record["timingThreads"] = plan.timing_threads;
  record["reviewThreads"] = plan.review_threads;
  record["prefetchCPU"] = plan.prefetch_cpu;
  record["realtime"] = plan.realtime;
  record["generation"] = plan.generation;
  return record;
}

}  // namespace kelvo::performance
