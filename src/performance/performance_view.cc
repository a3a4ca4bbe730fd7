/*
 * Builds one JSON object out of a snapshot for the user interface. Hardware and GPU records are
 * serialised by to_json first and then extended with rounded sizes, so the byte counts and the
 * display figures come from the same snapshot.
 */
#include "performance/performance_view.h"

#include "common/number_text.h"

namespace kelvo::performance {
namespace {

constexpr double kGibibyte = 1073741824.0;

double gigabytes(const std::optional<std::int64_t>& bytes) {
  // An unknown size shows as 0.0, the same as a real zero. 8589934592 bytes divide to 8.0.
  if (!bytes) return 0.0;
  return round_to(static_cast<double>(*bytes) / kGibibyte, 1);
}

}  // namespace

Json performance_view(const Snapshot& snapshot) {
  Json hardware = to_json(snapshot.hardware);
  hardware["memoryGB"] = gigabytes(snapshot.hardware.total_memory_bytes);
  Json gpus = Json::array();
  for (const GpuRecord& gpu : snapshot.hardware.nvidia_gpus) {
    Json shown = to_json(gpu);
    shown["memoryGB"] = gigabytes(gpu.memory_bytes);
    gpus.push_back(std::move(shown));
  }
  // Assigned after to_json, so this list replaces any "gpus" entry the hardware record already
  // had.
  hardware["gpus"] = std::move(gpus);

  Json view = Json::object();
  view["settings"] = to_json(snapshot.settings);
  view["hardware"] = std::move(hardware);
  view["plan"] = Json{{"prefetch", false}};
  view["generation"] = snapshot.generation;
  view["runtime"] = Json{{"message", kCloudRuntimeMessage}};
  view["restartPending"] = false;
  return view;
}

Json performance_info(PerformanceManager& manager) { return performance_view(manager.snapshot(false)); }

}  // namespace kelvo::performance
