/*
 * Hand-written cpuinfo text goes through parse_cpuinfo, and fixed numbers through
 * usable_logical_cores, so those results do not depend on the machine running the tests. The last
 * test asks the real system through logical_cores and affinity_set, and therefore checks only
 * bounds and how the two answers relate.
 */
#include <gtest/gtest.h>

#include <set>

#include "performance/cpu_probe.h"
#include "performance/logical_cores.h"

namespace kelvo::performance {
namespace {

// Eight processor blocks in one package with core ids 0..3 twice (two
// threads per core), as a 4-core, 8-thread machine lists them.
std::string eight_threads_four_cores() {
  std::string text;
  // Processors 0 and 4 share core 0, 1 and 5 share core 1, and so on, giving 4 distinct cores.
  const int core_ids[] = {0, 1, 2, 3, 0, 1, 2, 3};
  for (int processor = 0; processor < 8; ++processor) {
    // The tabs before the colon are part of the case: keys must be trimmed before they are
    // compared.
    text += "processor\t: " + std::to_string(processor) + "\n";
    text += "model name\t: Test CPU @ 3.00GHz\n";
    text += "physical id\t: 0\n";
    text += "core id\t\t: " + std::to_string(core_ids[processor]) + "\n\n";
  }
  return text;
}

using Affinity = std::optional<std::set<std::int64_t>>;

// Only blocks whose processor number is in the affinity set count, and threads of one core count
// once: {0, 4} both have core id 0, which gives 1. When no block matches, the count is absent
// rather than 0, while the name is still found.
TEST(ParseCpuinfo, CountsDistinctCoresOfTheAffinitySet) {
  struct Case {
    const char* label;
    Affinity affinity;
    std::optional<std::int64_t> cores;
  };
  const Case cases[] = {
      {"no affinity known", std::nullopt, 4},
      {"all processors", std::set<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}, 4},
      {"processors 0 and 1", std::set<std::int64_t>{0, 1}, 2},
      {"processors 0 and 4 share a core", std::set<std::int64_t>{0, 4}, 1},
      {"no listed processor", std::set<std::int64_t>{42}, std::nullopt},
  };
  for (const Case& c : cases) {
    CpuProbe probe = parse_cpuinfo(eight_threads_four_cores(), c.affinity);
    EXPECT_EQ(probe.physical_cores, c.cores) << c.label;
    EXPECT_EQ(probe.name, "Test CPU @ 3.00GHz") << c.label;
  }
}

// A core is identified by package and core id together, so (0, 0) and (1, 0) are two cores.
// Without any core id the count is absent, as in the ARM row. In the repeated-key row the first
// block ends up with core 5, the same as the second block, hence 1. A bad processor number under
// an affinity set discards the count already begun but keeps the name found before it.
TEST(ParseCpuinfo, NamesPackagesAndOddLayouts) {
  struct Case {
    const char* label;
    std::string text;
    Affinity affinity;
    std::string name;
    std::optional<std::int64_t> cores;
  };
  const Case cases[] = {
      {"two packages with the same core ids",
       "processor: 0\nphysical id: 0\ncore id: 0\n\nprocessor: 1\nphysical id: 1\ncore id: 0\n", std::nullopt, "", 2},
      {"missing physical id counts as package 0",
       "processor: 0\ncore id: 0\n\nprocessor: 1\nphysical id: 0\ncore id: 0\n", std::nullopt, "", 1},
      {"ARM boards name the processor in Hardware",
       "processor: 0\nBogoMIPS: 38.40\n\nHardware\t: BCM2835\nRevision: a02082\n", std::nullopt, "BCM2835",
       std::nullopt},
      {"model name wins over Hardware in the same block", "model name: A\nHardware: B\n", std::nullopt, "A",
       std::nullopt},
      {"an empty model name lets a later block name it",
       "processor: 0\nmodel name:\ncore id: 0\n\nprocessor: 1\nmodel name:  Later  \ncore id: 1\n", std::nullopt,
       "Later", 2},
      {"blank lines with white space and CRLF separate blocks",
       "processor: 0\r\ncore id: 0\r\n \t \r\n\r\nprocessor: 1\r\ncore id: 1\r\n", std::nullopt, "", 2},
      {"a later line with the same key wins", "core id: 0\ncore id: 5\n\ncore id: 5\n", std::nullopt, "", 1},
      {"a line without a colon is ignored", "garbage line\ncore id: 1\n", std::nullopt, "", 1},
      {"a non-integer processor with affinity stops the parse",
       "processor: 0\nmodel name: Named\ncore id: 0\n\nprocessor: x\ncore id: 1\n\nprocessor: 1\ncore id: 2\n",
       std::set<std::int64_t>{0, 1}, "Named", std::nullopt},
      {"a non-integer processor without affinity is harmless",
       "processor: x\ncore id: 1\n", std::nullopt, "", 1},
      {"invalid bytes are replaced, not fatal", "model name: Caf\xe9 CPU\ncore id: 0\n", std::nullopt,
       "Caf\xef\xbf\xbd CPU", 1},
      {"empty file", "", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    CpuProbe probe = parse_cpuinfo(c.text, c.affinity);
    EXPECT_EQ(probe.name, c.name) << c.label;
    EXPECT_EQ(probe.physical_cores, c.cores) << c.label;
  }
}

// An unknown affinity leaves the system count as it is, and the result never drops below 1, even
// for an unknown count or for zeros.
TEST(LogicalCores, SmallerOfSystemCountAndAffinity) {
  EXPECT_EQ(usable_logical_cores(16, 8), 8);
  EXPECT_EQ(usable_logical_cores(4, std::nullopt), 4);
  EXPECT_EQ(usable_logical_cores(4, 64), 4);
  EXPECT_EQ(usable_logical_cores(std::nullopt, std::nullopt), 1);
  EXPECT_EQ(usable_logical_cores(0, 0), 1);
}

TEST(LogicalCores, ThisProcessHasAtLeastOne) {
  EXPECT_GE(logical_cores(), 1);
  std::optional<std::set<std::int64_t>> affinity = affinity_set();
#if defined(__linux__)
  // The comparison below is skipped when there is no set, so on Linux its presence is required
  // first.
  ASSERT_TRUE(affinity.has_value());
#endif
  // Windows reports no set: a process spans processor groups.
  if (affinity) {
    // The set can only lower the system count, so the result may be smaller than the set but not
    // larger.
    EXPECT_LE(logical_cores(), static_cast<std::int64_t>(affinity->size()));
  }
}

}  // namespace
}  // namespace kelvo::performance
