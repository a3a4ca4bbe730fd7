// Black-box checks of the kelvo-align tool over its standard streams.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "common/json.h"
#include "common/process.h"

namespace kelvo {
namespace {

// Hands `input` to the tool as a file on its standard input and returns its output parsed as one
// JSON value per line. The random part of the file name keeps runs that overlap from sharing a
// file.
std::vector<Json> run_tool(const std::string& input) {
  auto path = std::filesystem::temp_directory_path() / ("kelvo-align-" + random_hex(8) + ".jsonl");
  {
    // Binary mode keeps the "\r\n" of a request as written. The inner scope closes the stream, and
    // so flushes it, before the child opens the file.
    std::ofstream out(path, std::ios::binary);
    out << input;
  }
  ProcessOptions options;
  options.argv = {KELVO_ALIGN_BINARY};
  options.in = {StreamMode::kFile, path};
  ChildProcess child(options);
  std::string output;
  char buffer[4096];
  while (auto count = child.read_output(buffer, sizeof buffer, std::chrono::seconds(20))) {
    if (*count == 0) break;
    output.append(buffer, *count);
  }
  // An EXPECT, since gtest's fatal assertions need a void function; after a bad exit the file is
  // still removed and the output still parsed.
  EXPECT_EQ(child.wait_for(std::chrono::seconds(20)), 0);
  std::filesystem::remove(path);
  std::vector<Json> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(parse_json(line));
  return lines;
}

TEST(KelvoAlign, AnswersEveryRequestLineInOrder) {
  std::string input =
      R"({"op": "reference_text", "args": ["我爱你中国", "[00:01.00]我爱你中国啊"]})" "\n"
      "\n"
      R"({"op": "normal_chars", "args": ["Aİ，"]})" "\r\n"
      R"({"op": "aligned_words", "args": ["你好", [], 0, 10]})" "\n"
      R"({"op": "repair_estimated_cue", "args": [{"text": "x", "start": 0, "end": 1, "words": []}]})" "\n"
      R"({"op": "phrase_ranges", "args": ["你好，世界", [{"start":0,"end":1},{"start":1,"end":2},{"start":2,"end":3},{"start":3,"end":4}]]})" "\n"
      R"({"op": "_edge_evidence_span", "args": [[], 0, 1]})" "\n"
      R"({"op": "matching_blocks", "args": ["abxab", "yyab"]})" "\n"
      R"({"op": "ALIGNMENT_VERSION"})" "\n";
  auto lines = run_tool(input);
  // Eight answers to nine input lines: the blank line gets none, and the request that ends in
  // "\r\n" is read like the others.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], parse_json(R"({"result": "我爱你中国啊"})"));
  // Positions count characters of the input, and "İ" becomes two code points, i and U+0307, under
  // the one position 1. The fullwidth comma is dropped.
  EXPECT_EQ(lines[1], parse_json(R"({"result": [[0, "a"], [1, "i̇"]]})"));
  EXPECT_EQ(lines[2]["result"][1], 0.0);
  EXPECT_EQ(lines[2]["result"][0][0]["start"], 9.52);
  EXPECT_EQ(lines[3], parse_json(R"({"result": [{"text": "x", "start": 0, "end": 1, "words": []}, []]})"));
  // The ranges index letters, not characters: the comma has no entry, so 世界 is 2..4 although it
  // begins at character 3.
  EXPECT_EQ(lines[4], parse_json(R"({"result": [[0, 2], [2, 4]]})"));
  EXPECT_EQ(lines[5], parse_json(R"({"result": null})"));
  EXPECT_EQ(lines[6], parse_json(R"({"result": [[0, 2, 2]]})"));
  EXPECT_EQ(lines[7], parse_json(R"({"result": 6})"));
}

TEST(KelvoAlign, ReportsBadRequestsAndCarriesOn) {
  std::string input =
      "not json\n"
      R"(["op"])" "\n"
      R"({"op": "no_such_op", "args": []})" "\n"
      R"({"op": "stitch_cues", "args": [[{"text": "a", "start": "0", "end": 1, "words": []}]]})" "\n"
      R"({"op": "aligned_words", "args": [5, [], 0, 1]})" "\n"
      R"({"op": "reference_text", "args": "abc"})" "\n"
      R"({"op": "reference_text", "args": ["abcd", "abcy"]})" "\n";
  auto lines = run_tool(input);
  ASSERT_EQ(lines.size(), 7u);
  // The first six requests fail in different ways. The valid seventh must still be answered, and
  // run_tool expects exit status 0 even so.
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(lines[i].contains("error")) << lines[i];
    EXPECT_TRUE(lines[i]["error"].is_string());
    EXPECT_FALSE(lines[i].contains("result"));
  }
  EXPECT_EQ(lines[0]["error"], "JSON 格式无效");
  EXPECT_EQ(lines[4]["error"], "argument 1 must be a string");
  EXPECT_EQ(lines[6], parse_json(R"({"result": "abcy"})"));
}

}  // namespace
}  // namespace kelvo
