// The hardware inventory as the settings snapshot carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace kelvo::performance {

struct GpuRecord {
  std::string name;  // never empty
  std::optional<std::int64_t> memory_bytes;
  std::string driver_version;
  std::optional<std::int64_t> free_memory_bytes;

  bool operator==(const GpuRecord&) const = default;
};

struct HardwareRecord {
  std::string cpu_name;  // never empty
  std::int64_t logical_cores = 1;
  std::int64_t physical_cores = 1;  // 1 .. logical_cores
  bool physical_cores_estimated = false;
  std::optional<std::int64_t> total_memory_bytes;      // > 0 when known
  std::optional<std::int64_t> available_memory_bytes;  // 0 .. total when known
  std::string platform;
  std::string architecture;
  std::vector<GpuRecord> nvidia_gpus;  // at most 16
  std::string gpu_label;
};

// Members in the order the interface shows them.
Json to_json(const GpuRecord& gpu);
Json to_json(const HardwareRecord& hardware);

}  // namespace kelvo::performance
