/*
 * Checks how memory figures are read from two text formats, /proc/meminfo and the output of
 * vm_stat, and how they are brought within bounds. Meminfo text goes through three steps, line
 * parsing, choice of figures and settling, which figures_of chains together. A figure that cannot
 * be known is nullopt rather than zero, and one missing figure does not discard the other.
 */
#include <gtest/gtest.h>

#include "performance/mac_probe.h"
#include "performance/memory_probe.h"

namespace kelvo::performance {
namespace {

MemoryFigures figures_of(const std::string& meminfo) {
  auto lines = parse_meminfo_lines(meminfo);
  EXPECT_TRUE(lines.has_value());
  // value_or lets the helper go on with no lines after a refused text, so the failure is recorded
  // and nullopt is not dereferenced.
  return settle_memory(meminfo_figures(lines.value_or(std::map<std::string, std::int64_t>{})));
}

TEST(Meminfo, FiguresFromTheLines) {
  struct Case {
    const char* label;
    std::string text;
    MemoryFigures figures;
  };
  // A kB counts 1024 bytes: without MemAvailable, 10 free + 1 buffers + 2 cached give 13 * 1024 =
  // 13312.
  const Case cases[] = {
      {"MemAvailable present",
       "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n",
       {16384000000, 8192000000}},
      {"no MemAvailable: free + cached, no Buffers line",
       "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nCached:           500000 kB\n",
       {16384000000, 1536000000}},
      {"no MemAvailable: free + buffers + cached",
       "MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 1 kB\nCached: 2 kB\n", {102400, 13312}},
      {"neither MemAvailable nor MemFree", "MemTotal: 100 kB\nCached: 2 kB\n", {102400, std::nullopt}},
      {"available above total is the total", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", {102400, 102400}},
      {"total of zero is unknown", "MemTotal: 0 kB\nMemAvailable: 5 kB\n", {std::nullopt, 5120}},
      {"lines without kB or with other names do not count",
       "MemTotal: 100\nActive(anon): 5 kB\nHugePages_Total: 0\n MemFree: 7 kB\nMemAvailable: 9 kB\n",
       {std::nullopt, 9216}},
      {"a later line wins", "MemTotal: 1 kB\nMemTotal: 2 kB\n", {2048, std::nullopt}},
      {"a value too large for 64 bits is left out", "MemTotal: 99999999999999999999 kB\n",
       {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(figures_of(c.text), c.figures) << c.label;
}

// A refusal is nullopt for the whole text, even though the MemTotal line is valid by itself.
TEST(Meminfo, NonAsciiBytesRefuseTheWholeFile) {
  EXPECT_EQ(parse_meminfo_lines("MemTotal: 100 kB\nName\xc3\xa9: 1 kB\n"), std::nullopt);
}

TEST(SettleMemory, KeepsFiguresWithinBounds) {
  EXPECT_EQ(settle_memory({-5, -1}), (MemoryFigures{std::nullopt, std::nullopt}));
  EXPECT_EQ(settle_memory({std::nullopt, 7}), (MemoryFigures{std::nullopt, 7}));
  // Zero available memory is a valid figure, while a total of zero counts as unknown.
  EXPECT_EQ(settle_memory({10, 0}), (MemoryFigures{10, 0}));
  EXPECT_EQ(settle_memory({10, 11}), (MemoryFigures{10, 10}));
}

TEST(SystemMemory, ThisMachineReportsSaneFigures) {
  MemoryFigures figures = memory();
  ASSERT_TRUE(figures.total_bytes.has_value());
  EXPECT_GT(*figures.total_bytes, 0);
  if (figures.available_bytes) {
    EXPECT_LE(*figures.available_bytes, *figures.total_bytes);
  }
}

// Only the free, inactive and speculative lines count, here 33 pages of 16384 bytes, or 540672.
// The result is nullopt without a page size, or when none of those lines is usable; a count
// without its closing period is not. One of the three is enough.
TEST(VmStat, SumsFreeInactiveAndSpeculativePages) {
  const std::string output =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
      "Pages free:                               10.\n"
      "Pages active:                            500.\n"
      "Pages inactive:                           20.\n"
      "Pages speculative:                         3.\n"
      "Pages throttled:                           0.\n"
      "Pages wired down:                        100.\n";
  EXPECT_EQ(vm_stat_available(output), (10 + 20 + 3) * 16384);
  EXPECT_EQ(vm_stat_available("Pages free: 10.\n"), std::nullopt);
  EXPECT_EQ(vm_stat_available("(page size of 4096 bytes)\nPages active: 10.\n"), std::nullopt);
  EXPECT_EQ(vm_stat_available("(page size of 4096 bytes)\nPages free: 10\n"), std::nullopt);
  EXPECT_EQ(vm_stat_available("(page size of 4096 bytes)\nPages free: 10.\n"), 40960);
}

}  // namespace
}  // namespace kelvo::performance
