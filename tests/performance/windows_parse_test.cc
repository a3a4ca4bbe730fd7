/*
 * Checks, on byte buffers built in memory, how processor cores are counted from a run of records,
 * which buffer lengths are accepted, and how a JSON answer fills the gaps in a CpuProbe.
 * RecordBuffer chains records into one vector, which goes through count to the parser, so a test
 * can state a false size or cut a record short. The merge cases start from a partly filled probe
 * and compare both of its fields afterwards.
 */
#include <gtest/gtest.h>

#include <vector>

#include "performance/windows_probe.h"

namespace kelvo::performance {
namespace {

// A SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer built record by record.
class RecordBuffer {
 public:
  // The stated size and the bytes written are separate, so a header can lie. add(0, 48) writes 8
  // header bytes and 40 of filler; add(0, 64, 8) claims 64 bytes and writes 16.
  RecordBuffer& add(std::uint32_t relationship, std::uint32_t size, std::size_t body = SIZE_MAX) {
    put_u32(relationship);
    put_u32(size);
    // The subtraction is unsigned, so a size below 8 would wrap to a huge length without the
    // check.
    bytes_.resize(bytes_.size() + (body == SIZE_MAX ? (size >= 8 ? size - 8 : 0) : body), 0xAB);
    return *this;
  }
  std::vector<unsigned char> bytes() const { return bytes_; }

 private:
  // Low byte first on any host: 48 becomes 30 00 00 00 in hex.
  void put_u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<unsigned char>(value >> shift));
  }
  std::vector<unsigned char> bytes_;
};

std::optional<std::int64_t> count(const std::vector<unsigned char>& bytes) { return count_processor_cores(bytes); }

TEST(ProcessorInformation, CountsCoreRecords) {
  EXPECT_EQ(count(RecordBuffer().add(0, 48).add(0, 48).add(0, 48).add(0, 48).bytes()), 4);
  // Other relationships (caches, packages) are walked over, not counted.
  EXPECT_EQ(count(RecordBuffer().add(0, 48).add(2, 80).add(3, 40).add(0, 48).bytes()), 2);
  // Fewer than 8 trailing bytes end the walk.
  std::vector<unsigned char> tail = RecordBuffer().add(0, 48).bytes();
  tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(count(tail), 1);
}

TEST(ProcessorInformation, BadBuffersGiveNoCount) {
  struct Case {
    const char* label;
    std::vector<unsigned char> bytes;
  };
  std::vector<unsigned char> seven(7, 0);
  // One bad record voids the whole count, even after a good core record. Finding no core records
  // gives nullopt as well, not 0.
  const Case cases[] = {
      {"7 bytes", seven},
      {"empty", {}},
      {"a record of size 4 after a good one", RecordBuffer().add(0, 48).add(0, 4, 0).add(0, 48).bytes()},
      {"a record of size 0", RecordBuffer().add(0, 0, 8).bytes()},
      {"a record running past the end", RecordBuffer().add(0, 48).add(0, 64, 8).bytes()},
      {"no core records", RecordBuffer().add(2, 48).bytes()},
  };
  for (const Case& c : cases) EXPECT_EQ(count(c.bytes), std::nullopt) << c.label;
}

TEST(ProcessorInformation, BelievedLengths) {
  EXPECT_FALSE(processor_information_length_ok(0));
  EXPECT_FALSE(processor_information_length_ok(7));
  EXPECT_TRUE(processor_information_length_ok(8));
  // Both bounds are inclusive: 8 and 4 * 1024 * 1024 pass, 7 and one byte more fail.
  EXPECT_TRUE(processor_information_length_ok(4194304));
  EXPECT_FALSE(processor_information_length_ok(4194305));
}

TEST(PowerShellCpu, FillsOnlyWhatIsMissing) {
  struct Case {
    const char* label;
    CpuProbe before;
    const char* output;
    std::string name;
    std::optional<std::int64_t> cores;
  };
  // An empty name or a nullopt count means missing. Output that is not a JSON object, or a value
  // that does not convert, leaves the probe as it was.
  const Case cases[] = {
      {"both missing", {"", std::nullopt}, R"({"name":"  Intel(R) Xeon / Intel(R) Xeon ","physical":16})",
       "Intel(R) Xeon / Intel(R) Xeon", 16},
      {"registry name kept", {"Registry CPU", std::nullopt}, R"({"name":"WMI CPU","physical":8})", "Registry CPU", 8},
      {"count kept", {"", 4}, R"({"name":"WMI CPU","physical":8})", "WMI CPU", 4},
      {"zero physical leaves the count unknown", {"", std::nullopt}, R"({"name":"X","physical":0})", "X",
       std::nullopt},
      {"null values", {"", std::nullopt}, R"({"name":null,"physical":null})", "", std::nullopt},
      {"a fractional count truncates", {"", std::nullopt}, R"({"physical":6.0})", "", 6},
      {"a numeric text converts", {"", std::nullopt}, R"({"physical":" 12 "})", "", 12},
      {"a word does not", {"", std::nullopt}, R"({"physical":"many"})", "", std::nullopt},
      {"not an object", {"", std::nullopt}, R"(["X", 4])", "", std::nullopt},
      {"not JSON", {"Kept", std::nullopt}, "Get-CimInstance : Access denied", "Kept", std::nullopt},
      {"empty output", {"", std::nullopt}, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    CpuProbe probe = c.before;
    merge_powershell_cpu(c.output, probe);
    EXPECT_EQ(probe.name, c.name) << c.label;
    EXPECT_EQ(probe.physical_cores, c.cores) << c.label;
  }
}

}  // namespace
}  // namespace kelvo::performance
