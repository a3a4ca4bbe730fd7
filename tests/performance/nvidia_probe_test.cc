/*
 * Checks the reading of nvidia-smi's CSV output, from splitting one line into columns to building
 * the list of cards. Rows that cannot describe a card are dropped, while an unreadable number only
 * leaves its own field unknown. Sizes arrive in MiB and are stored in bytes.
 */
#include "performance/nvidia_probe.h"

#include <gtest/gtest.h>

namespace kelvo::performance {
namespace {

using Columns = std::vector<std::string>;

TEST(CsvLine, QuotingAsSpreadsheetReadersDoIt) {
  EXPECT_EQ(parse_csv_line("a, b ,c"), (Columns{"a", " b ", "c"}));
  EXPECT_EQ(parse_csv_line("\"NVIDIA, Inc. \"\"X\"\"\",1,2"), (Columns{"NVIDIA, Inc. \"X\"", "1", "2"}));
  EXPECT_EQ(parse_csv_line("a,,"), (Columns{"a", "", ""}));
  // Text after a closing quote is joined to the field. In the next case a space comes before the
  // quote, so the quote is plain text and the comma after it splits.
  EXPECT_EQ(parse_csv_line("\"ab\"c,d"), (Columns{"abc", "d"}));
  EXPECT_EQ(parse_csv_line(" \"a,b\""), (Columns{" \"a", "b\""}));
  EXPECT_EQ(parse_csv_line(""), Columns{});
}

TEST(NvidiaCsv, RowsBecomeCards) {
  std::vector<GpuRecord> gpus = parse_nvidia_csv(
      "NVIDIA GeForce RTX 3060, 12288, 546.33, 11900\n"
      "Tesla T4, [N/A], 535.54, [N/A]\n"
      "Old Card, 1024.5, 470.1\n"
      "\n"
      " , 100, 1.0, 50\n"
      "Too Short, 100\n"
      "\"Quoted, Name\", 0, 1.0, -1\n");
  // Three columns are enough, so the blank line, the row without a name and the two-column row are
  // the ones dropped.
  ASSERT_EQ(gpus.size(), 4u);
  EXPECT_EQ(gpus[0], (GpuRecord{"NVIDIA GeForce RTX 3060", 12884901888, "546.33", 12478054400}));
  EXPECT_EQ(gpus[1], (GpuRecord{"Tesla T4", std::nullopt, "535.54", std::nullopt}));
  // 1024.5 MiB = 1074266112 bytes exactly; no fourth column.
  EXPECT_EQ(gpus[2], (GpuRecord{"Old Card", 1074266112, "470.1", std::nullopt}));
  EXPECT_EQ(gpus[3], (GpuRecord{"Quoted, Name", 0, "1.0", -1048576}));
}

// Fractions and exponents are accepted: 1e1 is 10 MiB, or 10485760 bytes, and 0.0000001 MiB is
// about 0.1 byte, which becomes 0. Values beyond 64 bits, like 1e300, are unknown.
TEST(NvidiaCsv, NumbersThatAreNot) {
  struct Case {
    const char* column;
    std::optional<std::int64_t> bytes;
  };
  const Case cases[] = {
      {"1", 1048576},     {"+2", 2097152},       {"1e1", 10485760}, {"0.0000001", 0},
      {"-0.5", -524288},  {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e300", std::nullopt},
      {"", std::nullopt}, {"12 MiB", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<GpuRecord> gpus = parse_nvidia_csv(std::string("Card,") + c.column + ",1");
    ASSERT_EQ(gpus.size(), 1u) << c.column;
    EXPECT_EQ(gpus[0].memory_bytes, c.bytes) << c.column;
  }
}

TEST(NvidiaCsv, SeventeenCardsAreCutToSixteen) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += "GPU " + std::to_string(i) + ", 1024, 550.0, 512\n";
  std::vector<GpuRecord> gpus = parse_nvidia_csv(text);
  ASSERT_EQ(gpus.size(), kMaxGpus);
  EXPECT_EQ(gpus.front().name, "GPU 0");
  EXPECT_EQ(gpus.back().name, "GPU 15");
}

}  // namespace
}  // namespace kelvo::performance
