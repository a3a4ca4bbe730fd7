// The full hardware inventory: every probe's answer, assembled with its
// fallbacks into one record. Building it always succeeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "performance/cpu_probe.h"
#include "performance/hardware_record.h"
#include "performance/memory_probe.h"

namespace kelvo::performance {

// What the probes found, before the fallbacks.
struct ProbeResults {
  std::int64_t logical_cores = 1;
  CpuProbe cpu;
  MemoryFigures memory;  // already settled
  std::vector<GpuRecord> gpus;
  std::string platform;               // "Darwin" selects the macOS label
  std::string architecture;
  std::string processor_description;  // the system's generic text; may be empty
};

inline constexpr const char* kAppleGpuLabel = "Apple 芯片集成 GPU（模型支持情况由运行时确认）";
inline constexpr const char* kNoGpuLabel = "未检测到可用于 CUDA 的 NVIDIA 显卡";

// Physical cores: the probed count, or half the logical count (at least 1,
// marked estimated) when there is none; always within 1 .. logical cores.
// The name falls back to the generic description, the architecture, "CPU".
HardwareRecord assemble_hardware(const ProbeResults& probes);

// Runs every probe of this platform.
HardwareRecord hardware();

}  // namespace kelvo::performance
