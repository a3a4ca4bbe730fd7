/*
 * Lists NVIDIA cards by running nvidia-smi and parsing its comma-separated output.
 * nvidia_inventory locates the tool, runs it with a fixed column order and hands the text to
 * parse_nvidia_csv, which splits each row with parse_csv_line and converts the memory columns from
 * MiB to bytes. The query's column order and the column indexes in the parser must change
 * together. Without the tool, or without a usable row, the list is empty.
 */
#include "performance/nvidia_probe.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/process.h"
#include "performance/command.h"
#include "performance/text.h"

namespace kelvo::performance {
namespace {

constexpr std::chrono::seconds kNvidiaTimeout{3};
constexpr double kMebibyte = 1048576.0;

// A decimal number of MiB in bytes, truncated towards zero.
std::optional<std::int64_t> mebibytes_to_bytes(std::string_view text) {
  // from_chars takes a '-' but not a '+'.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // With the '+' removed, "+-5" would otherwise be read as -5.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text has to be consumed, so "24576 MiB" or "[N/A]" gives no size, while "24576"
  // gives 25769803776 bytes.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double bytes = std::trunc(value * kMebibyte);
  // from_chars also accepts "inf" and "nan", and the limit lies just below the largest 64-bit
  // integer; converting a value outside that range would be undefined.
  if (!std::isfinite(bytes) || std::fabs(bytes) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload returns false for a missing or unreadable path where the other
  // overload would throw.
  return std::filesystem::is_regular_file(path, error);
}

#ifdef _WIN32
std::filesystem::path environment_folder(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty also selects the fallback.
  return std::filesystem::path(value && *value ? value : fallback);
}
#endif

}  // namespace

std::vector<std::string> parse_csv_line(std::string_view line) {
  enum class State { kFieldStart, kPlain, kQuoted, kQuoteInQuoted };
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  std::string field;
  State state = State::kFieldStart;
  for (char c : line) {
    switch (state) {
      case State::kFieldStart:
        // A quote opens a quoted field only as its first character; after a leading space it is
        // kept as ordinary text.
        if (c == '"') {
          state = State::kQuoted;
          break;
        }
        [[fallthrough]];
      case State::kPlain:
        if (c == ',') {
          fields.push_back(std::move(field));
          // A moved-from string has unspecified content, so it is cleared before the next field is
          // collected.
          field.clear();
          state = State::kFieldStart;
        } else {
          field.push_back(c);
          state = State::kPlain;
        }
        break;
      case State::kQuoted:
        if (c == '"') {
          // The next character decides what this quote was: another quote makes it a literal one,
          // a comma ends the field. Thus "A ""B""",1 gives A "B" and 1.
          state = State::kQuoteInQuoted;
        } else {
          field.push_back(c);
        }
        break;
      case State::kQuoteInQuoted:
        if (c == '"') {
          field.push_back('"');
          state = State::kQuoted;
        } else if (c == ',') {
          fields.push_back(std::move(field));
          field.clear();
          state = State::kFieldStart;
        } else {
          // Text after a closing quote is kept, as lenient readers do.
          field.push_back(c);
          state = State::kPlain;
        }
        break;
    }
  }
  // The last field has no comma after it. This also gives "a," its empty second field and keeps
  // the text of an unclosed quote.
  fields.push_back(std::move(field));
  return fields;
}

std::vector<GpuRecord> parse_nvidia_csv(std::string_view text) {
  std::vector<GpuRecord> gpus;
  for (std::string_view line : split_lines(text)) {
    // Counts accepted cards, so skipped rows do not use up the limit.
    if (gpus.size() == kMaxGpus) break;
    std::vector<std::string> columns = parse_csv_line(line);
    if (columns.size() < 3) continue;
    GpuRecord gpu;
    gpu.name = trim(columns[0]);
    if (gpu.name.empty()) continue;
    gpu.memory_bytes = mebibytes_to_bytes(trim(columns[1]));
    gpu.driver_version = trim(columns[2]);
    // A row of three columns is still accepted, with its free memory unknown.
    if (columns.size() > 3) gpu.free_memory_bytes = mebibytes_to_bytes(trim(columns[3]));
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

std::optional<std::filesystem::path> find_nvidia_smi() {
#ifdef _WIN32
  const std::filesystem::path installed[] = {
      environment_folder("SystemRoot", "C:\\Windows") / "System32/nvidia-smi.exe",
      environment_folder("ProgramFiles", "C:\\Program Files") / "NVIDIA Corporation/NVSMI/nvidia-smi.exe",
  };
  // Checked before PATH, so an installed copy wins over one found there.
  for (const std::filesystem::path& candidate : installed) {
    if (is_plain_file(candidate)) return candidate;
  }
  std::optional<std::filesystem::path> on_path = find_executable("nvidia-smi.exe");
#else
  std::optional<std::filesystem::path> on_path = find_executable("nvidia-smi");
#endif
  if (on_path && is_plain_file(*on_path)) return on_path;
  return std::nullopt;
}

std::vector<GpuRecord> nvidia_inventory() {
  std::optional<std::filesystem::path> tool = find_nvidia_smi();
  if (!tool) return {};
  return parse_nvidia_csv(command(
      {tool->string(), "--query-gpu=name,memory.total,driver_version,memory.free", "--format=csv,noheader,nounits"},
      kNvidiaTimeout));
}

}  // namespace kelvo::performance
