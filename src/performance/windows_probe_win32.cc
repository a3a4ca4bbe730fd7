// Windows system calls of the hardware inventory; this file builds only on
// Windows (see CMakeLists.txt).
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf.h"
#include "performance/command.h"
#include "performance/text.h"
#include "performance/windows_probe.h"

namespace kelvo::performance {
namespace {

constexpr std::chrono::seconds kPowerShellTimeout{5};

std::string registry_processor_name() {
  DWORD bytes = 0;
  const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  const wchar_t* value = L"ProcessorNameString";
  // With no data buffer the call only reports the value's size in bytes, terminator included,
  // which sizes the string below.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return "";
  }
  std::wstring name(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, name.data(), &bytes) != ERROR_SUCCESS) {
    return "";
  }
  // The reported size counts the terminator: "AMD" takes 8 bytes, so the string has 4 wide
  // characters and is cut to 3 here.
  name.resize(wcsnlen(name.c_str(), name.size()));
  return trim(utf8_from_wide_lossy(name));
}

std::filesystem::path system_root() {
  const char* root = std::getenv("SystemRoot");
  return std::filesystem::path(root && *root ? root : "C:\\Windows");
}

}  // namespace

std::optional<std::int64_t> windows_physical_cores() {
  DWORD length = 0;
  // This call is expected to fail for want of a buffer; only the length it stores matters. If it
  // stores none, length stays 0 and the range check below gives up before anything is allocated.
  GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &length);
  if (!processor_information_length_ok(length)) return std::nullopt;
  std::vector<unsigned char> buffer(length);
  auto* records = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationProcessorCore, records, &length)) return std::nullopt;
  if (length > buffer.size()) return std::nullopt;
  // The second call sets length to the bytes it filled, so an unused tail is not walked as
  // records.
  return count_processor_cores(std::span<const unsigned char>(buffer.data(), length));
}

CpuProbe windows_cpu() {
  CpuProbe probe;
  probe.name = registry_processor_name();
  probe.physical_cores = windows_physical_cores();
  // PowerShell starts only when the name or the count is missing, and the merge fills just that
  // gap, so the direct answers win. A failed run gives empty text, which the merge ignores.
  if (!probe.name.empty() && probe.physical_cores) return probe;
  const std::filesystem::path powershell = system_root() / "System32/WindowsPowerShell/v1.0/powershell.exe";
  std::error_code error;
  if (!std::filesystem::exists(powershell, error)) return probe;
  merge_powershell_cpu(
      command({powershell.string(), "-NoProfile", "-NonInteractive", "-Command", kPowerShellCpuScript},
              kPowerShellTimeout),
      probe);
  return probe;
}

MemoryFigures windows_memory() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set first.
  status.dwLength = sizeof status;
  MemoryFigures figures;
  if (!GlobalMemoryStatusEx(&status)) return figures;
  // A figure above INT64_MAX would not fit the signed field, so it stays unknown.
  if (status.ullTotalPhys <= static_cast<DWORDLONG>(INT64_MAX)) figures.total_bytes = status.ullTotalPhys;
  if (status.ullAvailPhys <= static_cast<DWORDLONG>(INT64_MAX)) figures.available_bytes = status.ullAvailPhys;
  return figures;
}

}  // namespace kelvo::performance

#endif  // _WIN32
