// Speed of the alignment library's main operations, and of its sequence
// matcher on the pairs of tests/alignment/matcher_vectors.jsonl (the same
// pairs that run_bench.sh times with Python's difflib).
#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligned_words.h"
#include "alignment/phrases.h"
#include "alignment/sequence_matcher.h"
#include "alignment/stitch.h"
#include "alignment/text.h"

namespace kelvo::alignment {
namespace {

// These 37 letters are stepped through seven at a time in han_text. Since 7 and 37 share no
// factor, every position is used once before the sequence repeats.
const char32_t kHan[] = U"我爱你中国今天天气很好们一起去看电影跟着走唱歌听风雨在心里梦想远方路上光明";

// The same letters and seed give the same text on every run, so timings stay comparable.
// Neighbouring seeds start at neighbouring letters of kHan.
std::string han_text(std::size_t letters, std::size_t seed) {
  std::u32string text;
  std::size_t count = std::char_traits<char32_t>::length(kHan);
  for (std::size_t i = 0; i < letters; ++i) text.push_back(kHan[(i * 7 + seed) % count]);
  return encode_utf8(text);
}

void BM_AlignedWords40Letters12Anchors(benchmark::State& state) {
  std::string text = han_text(40, 3);
  std::u32string points = decode_utf8_lossy(text);
  Json anchors = Json::array();
  // 12 anchors of 3-4 letters; two of them recognised differently.
  std::size_t at = 0;
  // Four anchors of 4 letters and eight of 3 cover 16 + 24 = 40 letters, exactly the text, so
  // substr never runs past its end.
  for (int k = 0; k < 12; ++k) {
    std::size_t size = k < 4 ? 4 : 3;
    std::u32string word = points.substr(at, size);
    // This letter does not occur in kHan, so it can match nothing and leaves one target letter to
    // be filled from its neighbours.
    if (k == 5 || k == 9) word[1] = U'啊';
    anchors.push_back({{"word", encode_utf8(word)},
                       {"start", 10.0 + 0.25 * static_cast<double>(at)},
                       {"end", 10.0 + 0.25 * static_cast<double>(at + size)},
                       {"probability", 0.8}});
    at += size;
  }
  // The anchors span 10.0 to 20.0 s, so the bounds 9.0 and 21.0 leave a second free on both sides.
  for (auto _ : state) benchmark::DoNotOptimize(aligned_words(text, anchors, 9.0, 21.0));
}
BENCHMARK(BM_AlignedWords40Letters12Anchors);

void BM_PhraseRangesSong3000Letters(benchmark::State& state) {
  // Verses of Chinese lines with punctuation, and English refrains.
  std::string text;
  Json words = Json::array();
  double t = 0;
  std::size_t letters = 0;
  // The limit is tested between lines, so the song ends with the first whole line that reaches
  // 3000 letters and may run slightly over.
  for (std::size_t line = 0; letters < 3000; ++line) {
    std::string part = line % 5 == 4 ? "Oh baby baby I love you so much tonight\n"
                                     : han_text(8 + line % 9, line) + "，" + han_text(6 + line % 7, line + 1) + "\n";
    text += part;
    // One 0.2 s record is added per letter that normal_chars finds, which keeps the records in
    // step with the letters of the text.
    for (std::size_t k = 0; k < normal_chars(std::string_view(part)).size(); ++k) {
      words.push_back({{"start", t}, {"end", t + 0.2}});
      t += 0.2;
    }
    letters = words.size();
    // Adds a 0.6 s pause between lines, where letters inside a line follow each other without a
    // gap.
    t += 0.6;
  }
  const WordSegmenter& segmenter = chinese_word_segmenter();
  segmenter.token_ends(U"我爱你");  // loads the dictionary before timing
  state.counters["letters"] = static_cast<double>(letters);
  for (auto _ : state) benchmark::DoNotOptimize(phrase_ranges(text, words, segmenter));
}
BENCHMARK(BM_PhraseRangesSong3000Letters)->Unit(benchmark::kMillisecond);

void BM_StitchCues400(benchmark::State& state) {
  Json cues = Json::array();
  for (int k = 399; k >= 0; --k) {  // reversed, so the sort has work
    double start = k * 1.0;
    Json cue = {{"text", "我爱你中国"}, {"start", start}, {"end", start + 0.9}, {"words", Json::array()}};
    // Five words of 0.18 s fill the cue's 0.9 s exactly, which leaves 0.1 s before the next cue.
    for (int w = 0; w < 5; ++w) {
      cue["words"].push_back({{"word", "字"}, {"start", start + 0.18 * w}, {"end", start + 0.18 * (w + 1)},
                              {"estimated", false}, {"probability", 0.9}});
    }
    // Integer division puts twenty cues in each window: cue 45 gives 45 / 20 = 2 and so 48.0.
    cue["_window"] = 24.0 * (k / 20);
    if (k % 20 == 19) cue["_right"] = true;
    cues.push_back(std::move(cue));
  }
  for (auto _ : state) benchmark::DoNotOptimize(stitch_cues(cues));
}
BENCHMARK(BM_StitchCues400);

std::vector<std::pair<std::u32string, std::u32string>> matcher_pairs() {
  std::ifstream in(KELVO_MATCHER_VECTORS);
  if (!in) throw std::runtime_error("matcher_vectors.jsonl is missing");
  std::vector<std::pair<std::u32string, std::u32string>> pairs;
  // The numbers serve as plain symbols for the matcher and need not be valid characters.
  auto symbols = [](const Json& list) {
    std::u32string s;
    for (const auto& v : list) s.push_back(static_cast<char32_t>(v.get<std::uint32_t>()));
    return s;
  };
  for (std::string line; std::getline(in, line);) {
    Json vector = parse_json(line);
    pairs.emplace_back(symbols(vector["a"]), symbols(vector["b"]));
  }
  return pairs;
}

// All reference pairs once per iteration.
void BM_MatchingBlocksReferencePairs(benchmark::State& state) {
  // Loaded before the loop, so reading and parsing the file is not timed.
  auto pairs = matcher_pairs();
  state.counters["pairs"] = static_cast<double>(pairs.size());
  for (auto _ : state) {
    for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(matching_blocks(a, b));
  }
}
BENCHMARK(BM_MatchingBlocksReferencePairs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::alignment

BENCHMARK_MAIN();
