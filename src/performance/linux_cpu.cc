/*
 * Reads the processor name and the number of physical cores from /proc/cpuinfo. The text is
 * decoded, its line ends are unified, and it is split into blocks that each become a map from key
 * to value. parse_cpuinfo takes the name from the first block that offers one and counts the
 * distinct package and core pairs of the processors in the affinity set. What cannot be determined
 * is left empty for the caller's fallbacks.
 */
#include <map>
#include <utility>
#include <vector>

#include "common/whole_file.h"
#include "performance/cpu_probe.h"
#include "performance/logical_cores.h"
#include "performance/text.h"

namespace kelvo::performance {
namespace {

using Fields = std::map<std::string, std::string>;

// Splits at "\n", optional white space, "\n": the run of blank lines between
// two processor blocks, taken whole.
std::vector<std::u32string_view> split_blocks(std::u32string_view text) {
  std::vector<std::u32string_view> blocks;
  std::size_t block_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != U'\n') {
      ++i;
      continue;
    }
    std::size_t run_end = i + 1;
    std::size_t last_newline = std::u32string_view::npos;
    while (run_end < text.size() && is_strip_space(text[run_end])) {
      if (text[run_end] == U'\n') last_newline = run_end;
      ++run_end;
    }
    // A lone line end separates two lines of the same block, so it splits nothing.
    if (last_newline == std::u32string_view::npos) {
      ++i;
      continue;
    }
    blocks.push_back(text.substr(block_start, i - block_start));
    // Resuming after the last newline of the run makes "a\n\n\nb" give "a" and "b", and leaves any
    // indentation with the block that follows.
    block_start = last_newline + 1;
    i = block_start;
  }
  blocks.push_back(text.substr(block_start));
  return blocks;
}

// "key: value" lines; a later line with the same key wins.
Fields fields_of(std::u32string_view block) {
  Fields fields;
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t end = block.find(U'\n', start);
    if (end == std::u32string_view::npos) end = block.size();
    std::u32string_view line = block.substr(start, end - start);
    std::size_t colon = line.find(U':');
    if (colon != std::u32string_view::npos) {
      fields[encode_utf8(trim(line.substr(0, colon)))] = encode_utf8(trim(line.substr(colon + 1)));
    }
    // After the last line this becomes size + 1, which ends the loop; an empty block takes one
    // pass and yields no fields.
    start = end + 1;
  }
  return fields;
}

const std::string* field(const Fields& fields, const char* key) {
  auto found = fields.find(key);
  return found == fields.end() ? nullptr : &found->second;
}

}  // namespace

CpuProbe parse_cpuinfo(std::string_view raw, const std::optional<std::set<std::int64_t>>& affinity) {
  const std::u32string text = with_unix_line_ends(decode_utf8_lossy(raw));
  CpuProbe probe;
  std::set<std::pair<std::string, std::string>> cores;
  for (std::u32string_view block : split_blocks(text)) {
    const Fields fields = fields_of(block);
    // Comes before the affinity filter, so a processor this process may not use can still supply
    // the name.
    if (probe.name.empty()) {
      if (const std::string* name = field(fields, "model name")) {
        probe.name = *name;
      } else if (const std::string* hardware = field(fields, "Hardware")) {
        probe.name = *hardware;
      }
    }
    const std::string* processor = field(fields, "processor");
    if (affinity && processor) {
      std::optional<std::int64_t> index = parse_integer(*processor);
      // Without a readable index the filter cannot be applied, so the core count is given up while
      // the name is kept.
      if (!index) return CpuProbe{probe.name, std::nullopt};
      if (!affinity->contains(*index)) continue;
    }
    if (const std::string* core = field(fields, "core id")) {
      const std::string* package = field(fields, "physical id");
      // Hyper-threads of one core share the same pair and count once: 8 processors with core ids 0
      // to 3, two of each, give 4. The package part keeps equal core ids on two sockets apart.
      cores.emplace(package ? *package : "0", *core);
    }
  }
  // With no "core id" seen the count stays unknown instead of 0, and assemble_hardware estimates
  // it.
  if (!cores.empty()) probe.physical_cores = static_cast<std::int64_t>(cores.size());
  return probe;
}

CpuProbe linux_cpu() {
  std::optional<std::string> raw = read_whole_file("/proc/cpuinfo");
  if (!raw) return {};
  return parse_cpuinfo(*raw, affinity_set());
}

}  // namespace kelvo::performance
