/*
 * Checks how raw probe results are settled into one hardware record, and how that record is
 * written as JSON. The tests with made-up machines start from linux_box, change the probes that
 * matter and pass them to assemble_hardware, so their outcome does not depend on the computer they
 * run on. The last test calls hardware() on the real machine and can therefore check little more
 * than bounds.
 */
#include "performance/hardware.h"

#include <gtest/gtest.h>

namespace kelvo::performance {
namespace {

ProbeResults linux_box(std::int64_t logical, std::optional<std::int64_t> physical) {
  ProbeResults probes;
  probes.logical_cores = logical;
  probes.cpu = {"Test CPU", physical};
  probes.memory = {17179869184, 4294967296};
  probes.platform = "Linux";
  probes.architecture = "x86_64";
  return probes;
}

// A missing, zero or negative physical count is replaced by half the logical count, rounded down
// but at least 1, and flagged as estimated: 7 logical gives 3, and 1 gives 1. A reported count
// above the logical one is cut to it, so 16 of 8 becomes 8, without the flag.
TEST(AssembleHardware, PhysicalCoresAndTheirEstimate) {
  struct Case {
    std::int64_t logical;
    std::optional<std::int64_t> physical;
    std::int64_t cores;
    bool estimated;
  };
  const Case cases[] = {
      {6, std::nullopt, 3, true},  {1, std::nullopt, 1, true}, {7, std::nullopt, 3, true},
      {8, 0, 4, true},             {8, -2, 4, true},           {8, 16, 8, false},
      {16, 8, 8, false},           {2, 1, 1, false},
  };
  for (const Case& c : cases) {
    HardwareRecord record = assemble_hardware(linux_box(c.logical, c.physical));
    EXPECT_EQ(record.physical_cores, c.cores) << c.logical << " logical";
    EXPECT_EQ(record.physical_cores_estimated, c.estimated) << c.logical << " logical";
    EXPECT_EQ(record.logical_cores, c.logical);
  }
}

// Each step takes away the source that won before, which shows the order of preference: probed
// name, processor description, architecture, then a fixed word.
TEST(AssembleHardware, ProcessorNameFallbacks) {
  ProbeResults probes = linux_box(4, 2);
  EXPECT_EQ(assemble_hardware(probes).cpu_name, "Test CPU");
  probes.cpu.name = "";
  probes.processor_description = "Intel64 Family 6";
  EXPECT_EQ(assemble_hardware(probes).cpu_name, "Intel64 Family 6");
  probes.processor_description = "";
  EXPECT_EQ(assemble_hardware(probes).cpu_name, "x86_64");
  probes.architecture = "";
  EXPECT_EQ(assemble_hardware(probes).cpu_name, "CPU");
}

TEST(AssembleHardware, GpuLabel) {
  ProbeResults probes = linux_box(4, 2);
  EXPECT_EQ(assemble_hardware(probes).gpu_label, "未检测到可用于 CUDA 的 NVIDIA 显卡");
  probes.platform = "Darwin";
  probes.architecture = "ARM64";
  EXPECT_EQ(assemble_hardware(probes).gpu_label, "Apple 芯片集成 GPU（模型支持情况由运行时确认）");
  probes.architecture = "x86_64";
  EXPECT_EQ(assemble_hardware(probes).gpu_label, "未检测到可用于 CUDA 的 NVIDIA 显卡");
  // The platform is still Darwin here, so this also shows that listed cards decide the label
  // before the platform does.
  probes.gpus = {{"RTX 3060", 1, "1", 1}, {"RTX 4090", std::nullopt, "2", std::nullopt}};
  EXPECT_EQ(assemble_hardware(probes).gpu_label, "RTX 3060 / RTX 4090");
}

TEST(AssembleHardware, RecordMembersInOrder) {
  ProbeResults probes = linux_box(4, 2);
  probes.memory = {std::nullopt, std::nullopt};
  probes.gpus = {{"Card", std::nullopt, "550.1", 5}};
  // Unknown figures must stay in the JSON as null; leaving them out would change the member list
  // checked below.
  Json record = to_json(assemble_hardware(probes));
  std::vector<std::string> names;
  for (auto& [name, value] : record.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"cpuName", "logicalCores", "physicalCores", "physicalCoresEstimated",
                                             "totalMemoryBytes", "availableMemoryBytes", "platform",
                                             "architecture", "nvidiaGpus", "gpuLabel"}));
  EXPECT_TRUE(record["totalMemoryBytes"].is_null());
  EXPECT_EQ(record["nvidiaGpus"][0].dump(),
            R"({"name":"Card","memoryBytes":null,"driverVersion":"550.1","freeMemoryBytes":5})");
}

TEST(Hardware, ThisMachine) {
  HardwareRecord record = hardware();
  EXPECT_FALSE(record.cpu_name.empty());
  EXPECT_GE(record.logical_cores, 1);
  EXPECT_GE(record.physical_cores, 1);
  EXPECT_LE(record.physical_cores, record.logical_cores);
#if defined(_WIN32)
  EXPECT_EQ(record.platform, "Windows");
#else
  EXPECT_EQ(record.platform, "Linux");
#endif
  EXPECT_FALSE(record.architecture.empty());
  EXPECT_LE(record.nvidia_gpus.size(), 16u);
}

}  // namespace
}  // namespace kelvo::performance
