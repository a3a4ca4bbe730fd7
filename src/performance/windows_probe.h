// Windows probes. The parsing of what the system hands back (the processor
// information buffer, PowerShell's JSON) builds and is tested everywhere;
// the calls into kernel32, the registry and PowerShell build on Windows only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "performance/cpu_probe.h"
#include "performance/memory_probe.h"

namespace kelvo::performance {

// The buffer length GetLogicalProcessorInformationEx asks for is believed
// only between 8 bytes and 4 MiB.
inline constexpr std::uint64_t kProcessorInformationMinBytes = 8;
inline constexpr std::uint64_t kProcessorInformationMaxBytes = 4194304;
bool processor_information_length_ok(std::uint64_t length);

// Walks SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records (little-endian
// 32-bit relationship, then 32-bit size) and counts RelationProcessorCore
// (0) records. A record smaller than 8 bytes or running past the buffer
// makes the whole count unknown; so does a count of 0.
std::optional<std::int64_t> count_processor_cores(std::span<const unsigned char> buffer);

// The script that asks WMI for every processor's name and core count.
inline constexpr const char* kPowerShellCpuScript =
    "$ErrorActionPreference='Stop'; $cpus=@(Get-CimInstance -ClassName Win32_Processor); "
    "[pscustomobject]@{name=($cpus.Name -join ' / '); physical=($cpus|Measure-Object NumberOfCores -Sum).Sum} "
    "|ConvertTo-Json -Compress";

// Fills what `probe` still lacks from the script's output {"name", "physical"}:
// the name when empty, the count when unknown (0 leaves it unknown). Output
// that is not a JSON object, and values that do not convert, are ignored.
void merge_powershell_cpu(std::string_view output, CpuProbe& probe);

#ifdef _WIN32
std::optional<std::int64_t> windows_physical_cores();
CpuProbe windows_cpu();
MemoryFigures windows_memory();
#endif

}  // namespace kelvo::performance
