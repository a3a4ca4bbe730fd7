/*
 * Interprets the raw answers of the Windows probes without calling the system. One path walks the
 * binary processor records and counts cores; the other reads PowerShell's JSON and fills gaps in a
 * probe that is already partly known. In both, input that does not fit leaves the figure unknown
 * and raises no failure of its own.
 */
#include <cmath>

#include "common/json.h"
#include "performance/text.h"
#include "performance/windows_probe.h"

namespace kelvo::performance {
namespace {

std::uint32_t little_endian_u32(std::span<const unsigned char> bytes, std::size_t at) {
  // Shifting single bytes gives the same result on any host byte order and needs no alignment. The
  // caller must ensure that four bytes exist from `at`.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// `physical` as an integer, the way a number or a numeric text converts.
std::optional<std::int64_t> integer_of(const Json& value) {
  if (value.is_number_integer()) {
    // Checked before the signed conversion, which could not hold a value above INT64_MAX.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // NaN and infinity pass through trunc unchanged and are refused here. The limit lies just
    // below 2^63, so the cast that follows stays in range; 4.9 becomes 4.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return parse_integer(trim(value.get<std::string>()));
  return std::nullopt;
}

}  // namespace

bool processor_information_length_ok(std::uint64_t length) {
  return length >= kProcessorInformationMinBytes && length <= kProcessorInformationMaxBytes;
}

std::optional<std::int64_t> count_processor_cores(std::span<const unsigned char> buffer) {
  std::int64_t cores = 0;
  std::size_t offset = 0;
  // The offset never passes the end, because each size is checked against what remains, so the
  // unsigned subtraction cannot wrap. A tail of fewer than 8 bytes is ignored.
  while (buffer.size() - offset >= 8) {
    const std::uint32_t relationship = little_endian_u32(buffer, offset);
    const std::uint32_t size = little_endian_u32(buffer, offset + 4);
    // A size of 0 would keep the loop on the same record forever, and one beyond the remainder
    // would carry the offset past the buffer.
    if (size < 8 || size > buffer.size() - offset) return std::nullopt;
    if (relationship == 0) ++cores;
    offset += size;
  }
  if (cores == 0) return std::nullopt;
  return cores;
}

void merge_powershell_cpu(std::string_view output, CpuProbe& probe) {
  const Json answer = parse_json_or_discarded(output);
  if (!answer.is_object()) return;
  if (probe.name.empty()) {
    auto name = answer.find("name");
    if (name != answer.end() && name->is_string()) probe.name = trim(name->get<std::string>());
  }
  if (!probe.physical_cores) {
    auto physical = answer.find("physical");
    if (physical != answer.end()) {
      std::optional<std::int64_t> count = integer_of(*physical);
      // An existing count is never overwritten, and a converted 0 leaves the field unset.
      if (count && *count != 0) probe.physical_cores = count;
    }
  }
}

}  // namespace kelvo::performance
