/*
 * Turns the hardware records into JSON objects. The HardwareRecord overload builds its card list
 * with the GpuRecord overload, and both pass their optional figures through optional_integer, so
 * an unknown size keeps its key and appears as null.
 */
#include "performance/hardware_record.h"

namespace kelvo::performance {
namespace {

// Null keeps an unknown figure apart from a real 0, such as a card with no free memory.
Json optional_integer(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const GpuRecord& gpu) {
  Json record = Json::object();
  record["name"] = gpu.name;
  record["memoryBytes"] = optional_integer(gpu.memory_bytes);
  record["driverVersion"] = gpu.driver_version;
  record["freeMemoryBytes"] = optional_integer(gpu.free_memory_bytes);
  return record;
}

Json to_json(const HardwareRecord& hardware) {
  // Created as an array up front, so a machine without cards yields [] and not null.
  Json gpus = Json::array();
  for (const GpuRecord& gpu : hardware.nvidia_gpus) gpus.push_back(to_json(gpu));
  Json record = Json::object();
  record["cpuName"] = hardware.cpu_name;
  record["logicalCores"] = hardware.logical_cores;
  record["physicalCores"] = hardware.physical_cores;
  record["physicalCoresEstimated"] = hardware.physical_cores_estimated;
  record["totalMemoryBytes"] = optional_integer(hardware.total_memory_bytes);
  record["availableMemoryBytes"] = optional_integer(hardware.available_memory_bytes);
  record["platform"] = hardware.platform;
  record["architecture"] = hardware.architecture;
  record["nvidiaGpus"] = std::move(gpus);
  record["gpuLabel"] = hardware.gpu_label;
  return record;
}

}  // namespace kelvo::performance
