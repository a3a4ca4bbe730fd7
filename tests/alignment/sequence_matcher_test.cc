/*
 * Compares matching_blocks and matching_ratio with stored vectors, then fixes the choice between
 * equal blocks and the ratio in small cases. The vectors hold their sequences as lists of numbers,
 * which symbols turns into strings.
 */
#include "alignment/sequence_matcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/json.h"

namespace kelvo::alignment {
namespace {

std::u32string symbols(const Json& list) {
  std::u32string result;
  for (const auto& value : list) result.push_back(static_cast<char32_t>(value.get<std::uint32_t>()));
  return result;
}

// Vectors written by make_matcher_vectors.py from Python's difflib.
TEST(SequenceMatcher, EqualsTheReferenceVectors) {
  std::ifstream in(std::string(KELVO_ALIGNMENT_TEST_DATA) + "/matcher_vectors.jsonl");
  ASSERT_TRUE(in) << "matcher_vectors.jsonl is missing";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    Json vector = parse_json(line);
    std::u32string a = symbols(vector["a"]);
    std::u32string b = symbols(vector["b"]);
    std::vector<MatchingBlock> expected;
    for (const auto& block : vector["blocks"]) {
      expected.push_back({block[0].get<std::size_t>(), block[1].get<std::size_t>(), block[2].get<std::size_t>()});
    }
    auto blocks = matching_blocks(a, b);
    ASSERT_EQ(blocks, expected) << "vector " << count << ": " << line.substr(0, 200);
    // Compared without a tolerance, so the ratio has to come out as the same double as in the
    // vector.
    ASSERT_EQ(matching_ratio(a, b), vector["ratio"].get<double>()) << "vector " << count;
    ++count;
  }
  // Keeps an empty or shortened vector file from passing.
  EXPECT_GT(count, 300);
}

TEST(SequenceMatcher, PrefersTheEarliestOfEquallyLongBlocks) {
  // "ab" occurs at a[0] and a[3]; b holds it at b[2] only.
  auto blocks = matching_blocks(U"abxab", U"yyab");
  ASSERT_EQ(blocks.size(), 1u);
  // The fields are start in a, start in b and length. Unlike difflib, no closing block of length
  // zero is returned.
  EXPECT_EQ(blocks[0], (MatchingBlock{0, 2, 2}));
  // Ties in a broken by the earliest start in b.
  blocks = matching_blocks(U"ab", U"abab");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (MatchingBlock{0, 0, 2}));
}

TEST(SequenceMatcher, RatioOfClauses) {
  EXPECT_EQ(matching_ratio(U"abcd", U"abcx"), 0.75);
  // Twice the matched length over the total length: 2 * 5 / (5 + 6). Two empty strings would give
  // 0 / 0, and count as 1.0.
  EXPECT_EQ(matching_ratio(U"我爱你中国", U"我爱你中国啊"), 10.0 / 11.0);
  EXPECT_EQ(matching_ratio(U"", U""), 1.0);
  EXPECT_EQ(matching_ratio(U"abc", U""), 0.0);
}

}  // namespace
}  // namespace kelvo::alignment
