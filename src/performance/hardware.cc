/*
 * Gathers this machine's hardware facts and turns them into one HardwareRecord. hardware() runs
 * the probes one after another into a ProbeResults, and assemble_hardware builds the record from
 * that value alone, without asking the system again. Probes that found nothing leave empty strings
 * or missing values; the fallbacks here cover the core counts, the CPU name and the GPU label,
 * while unknown memory figures stay unknown.
 */
#include "performance/hardware.h"

#include <algorithm>
#include <cstdlib>

#include "common/ascii_text.h"
#include "performance/logical_cores.h"
#include "performance/mac_probe.h"
#include "performance/nvidia_probe.h"
#include "performance/windows_probe.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

namespace kelvo::performance {
namespace {

std::string gpu_label(const ProbeResults& probes) {
  if (!probes.gpus.empty()) {
    std::string label;
    for (const GpuRecord& gpu : probes.gpus) {
      if (!label.empty()) label += " / ";
      label += gpu.name;
    }
    return label;
  }
  // Compared in lower case, so "ARM64" and "arm64" select the same label.
  const std::string architecture = lower_ascii(probes.architecture);
  if (probes.platform == "Darwin" && (architecture == "arm64" || architecture == "aarch64")) return kAppleGpuLabel;
  return kNoGpuLabel;
}

std::string cpu_name(const ProbeResults& probes) {
  for (const std::string* candidate : {&probes.cpu.name, &probes.processor_description, &probes.architecture}) {
    if (!candidate->empty()) return *candidate;
  }
  return "CPU";
}

// Platform name, architecture and generic processor description.
void describe_system(ProbeResults& probes) {
#ifdef _WIN32
  auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  probes.platform = "Windows";
  // Read first because Windows sets it for a 32-bit process on a 64-bit system, where
  // PROCESSOR_ARCHITECTURE names the process's architecture and not the machine's.
  probes.architecture = environment("PROCESSOR_ARCHITEW6432");
  if (probes.architecture.empty()) probes.architecture = environment("PROCESSOR_ARCHITECTURE");
  probes.processor_description = environment("PROCESSOR_IDENTIFIER");
#else
  struct utsname names {};
  // On failure both strings stay empty, which rules out the Apple label and drops the architecture
  // from the cpu_name candidates.
  if (::uname(&names) == 0) {
    probes.platform = names.sysname;
    probes.architecture = names.machine;
  }
#endif
}

CpuProbe platform_cpu() {
#if defined(_WIN32)
  return windows_cpu();
#elif defined(__APPLE__)
  return mac_cpu();
#else
  return linux_cpu();
#endif
}

}  // namespace

HardwareRecord assemble_hardware(const ProbeResults& probes) {
  HardwareRecord record;
  record.logical_cores = std::max<std::int64_t>(1, probes.logical_cores);
  std::int64_t physical = probes.cpu.physical_cores.value_or(0);
  if (physical < 1) {
    record.physical_cores_estimated = true;
    // 8 logical cores give 4; 1 gives 1 / 2 = 0, which is raised to 1.
    physical = std::max<std::int64_t>(1, record.logical_cores / 2);
  }
  // A probed count above the logical one is cut to it, so 8 probed with 4 logical gives 4, and the
  // figure is still not marked as estimated.
  record.physical_cores = std::clamp<std::int64_t>(physical, 1, record.logical_cores);
  record.total_memory_bytes = probes.memory.total_bytes;
  record.available_memory_bytes = probes.memory.available_bytes;
  record.platform = probes.platform;
  record.architecture = probes.architecture;
  record.nvidia_gpus = probes.gpus;
  record.gpu_label = gpu_label(probes);
  record.cpu_name = cpu_name(probes);
  return record;
}

HardwareRecord hardware() {
  ProbeResults probes;
  probes.logical_cores = logical_cores();
  probes.cpu = platform_cpu();
  probes.memory = memory();
  probes.gpus = nvidia_inventory();
  describe_system(probes);
  return assemble_hardware(probes);
}

}  // namespace kelvo::performance
