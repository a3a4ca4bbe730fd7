/*
 * Checks the repair of estimated letters at the start or end of a line whose times are
 * implausible. The tests follow its stages: words are split into letter records, suspect runs
 * beside an anchor are found, a range for extra evidence is computed, evidence is matched, and the
 * words or the whole cue are rewritten. Most cases vary one line with a 15 s estimated first
 * letter, changing one property at a time, so that line's numbers recur throughout.
 */
#include "alignment/edge_repair.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::alignment {
namespace {

// A word is an anchor candidate unless marked estimated, hence the default of false.
Json word(const std::string& text, double start, double end, double probability, bool estimated = false) {
  return {{"word", text}, {"start", start}, {"end", end}, {"estimated", estimated}, {"probability", probability}};
}

// '啊我爱你呀': an estimated '啊' swallowing 15 s of intro before the anchor '我'.
Json intro_line(double first_probability = 0.5) {
  // At the default probability of 0.5 the first letter is repaired even without evidence; callers
  // pass 0.9 to make it confident.
  return Json::array({word("啊", 0.0, 15.0, first_probability, true), word("我", 15.0, 15.3, 0.9),
                      word("爱", 15.3, 15.6, 0.9), word("你", 15.6, 15.9, 0.9), word("呀", 15.9, 16.2, 0.9)});
}

// Every call also proves that neither the words nor the evidence are modified. Null evidence
// stands for having none.
RepairedWords repaired(const Json& words, double start, double end, const Json& evidence = nullptr) {
  Json words_before = words;
  Json evidence_before = evidence;
  RepairedWords result = repair_estimated_edges(words, start, end, evidence);
  EXPECT_EQ(words, words_before);
  EXPECT_EQ(evidence, evidence_before);
  return result;
}

// The run keeps its end at the anchor and is shortened from the front to 0.9 s: 15.0 - 0.9 = 14.1.
// The old times are kept beside the new ones.
TEST(RepairEstimatedEdges, BoundsALongPrefixNextToItsAnchor) {
  RepairedWords result = repaired(intro_line(), 0, 30);
  ASSERT_EQ(result.repairs.size(), 1u);
  EXPECT_EQ(result.repairs[0], parse_json(R"({"edge": "prefix", "method": "bounded_estimate",
      "startBefore": 0.0, "endBefore": 15.0, "startAfter": 14.1, "endAfter": 15.0})"));
  const Json& first = result.words[0];
  EXPECT_EQ(first["start"], 14.1);
  EXPECT_EQ(first["end"], 15.0);
  EXPECT_EQ(first["estimated"], true);
  EXPECT_EQ(first["timingRepair"], "estimated_prefix_bounded_estimate");
  EXPECT_EQ(first["timingOriginal"], parse_json(R"({"start": 0.0, "end": 15.0})"));
  // Words outside the run must come back exactly as given, without added fields.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(result.words[i], intro_line()[i]);
}

TEST(RepairEstimatedEdges, LeavesConfidentRunsWithoutEvidenceAlone) {
  RepairedWords result = repaired(intro_line(0.9), 0, 30);
  EXPECT_TRUE(result.repairs.empty());
  EXPECT_EQ(result.words, intro_line(0.9));
}

// The first letter is heard at 14.6 to 14.9, and the next starts at 15.05, only 0.05 s from the
// anchor's 15.0, so the two timings agree.
Json intro_evidence() {
  return Json::array({word("啊", 14.6, 14.9, 0.8), word("我", 15.05, 15.3, 0.8), word("爱", 15.3, 15.6, 0.8),
                      word("你", 15.6, 15.9, 0.8)});
}

// Matching evidence replaces the estimate: the letter takes 14.6 to 14.9 as measured and need not
// touch the anchor at 15.0.
TEST(RepairEstimatedEdges, PrefersMatchingIndependentTimestamps) {
  RepairedWords result = repaired(intro_line(), 0, 30, intro_evidence());
  ASSERT_EQ(result.repairs.size(), 1u);
  EXPECT_EQ(result.repairs[0]["method"], "independent_word_timestamps");
  EXPECT_EQ(result.words[0]["start"], 14.6);
  EXPECT_EQ(result.words[0]["end"], 14.9);
  EXPECT_EQ(result.words[0]["timingRepair"], "estimated_prefix_independent_word_timestamps");
  // Evidence is used even for a confident run.
  result = repaired(intro_line(0.9), 0, 30, intro_evidence());
  EXPECT_EQ(result.repairs.size(), 1u);
}

// Unusable evidence must not cancel the repair; each variant falls back to the bounded estimate.
// The shifted copy puts the anchor letter at 15.75, 0.75 s from its place in the line, and the
// unsure one has a single neighbour at probability 0.1.
TEST(RepairEstimatedEdges, RejectsEvidenceThatDoesNotFit) {
  Json overlapping = intro_evidence();
  overlapping[1]["start"] = 14.85;  // overlaps '啊' by 0.05 s
  Json far = intro_evidence();
  for (auto& w : far) {
    w["start"] = w["start"].get<double>() + 0.7;
    w["end"] = w["end"].get<double>() + 0.7;
  }
  Json unsure = intro_evidence();
  unsure[2]["probability"] = 0.1;
  Json other_text = Json::array({word("你", 14.6, 14.9, 0.8), word("好", 15.05, 15.3, 0.8)});
  for (const Json& evidence : {overlapping, far, unsure, other_text, Json("not words")}) {
    RepairedWords result = repaired(intro_line(), 0, 30, evidence);
    ASSERT_EQ(result.repairs.size(), 1u) << evidence;
    EXPECT_EQ(result.repairs[0]["method"], "bounded_estimate") << evidence;
  }
}

// Four letters sit in one word, so the run's length in letters differs from its length in words.
Json edge_of_length(double span) {
  return Json::array({word("啊啊啊啊", 0.0, span, 0.5, true), word("我", span, span + 0.3, 0.9),
                      word("爱", span + 0.3, span + 0.6, 0.9)});
}

// The limits are inclusive: one letter may last 3.5 s and is suspect at 3.51, while four letters
// may last 4.8 s, 1.2 s each, and are suspect at 4.81.
TEST(SuspectEstimatedEdges, LongRunsBeyondTheirLetterAllowance) {
  Json single = Json::array({word("啊", 0.0, 3.5, 0.5, true), word("我", 3.5, 3.8, 0.9)});
  EXPECT_TRUE(_suspect_estimated_edges(_acoustic_chars(single)).empty());
  single[0]["end"] = 3.51;
  EXPECT_EQ(_suspect_estimated_edges(_acoustic_chars(single)).size(), 1u);
  EXPECT_TRUE(_suspect_estimated_edges(_acoustic_chars(edge_of_length(4.8))).empty());
  auto edges = _suspect_estimated_edges(_acoustic_chars(edge_of_length(4.81)));
  ASSERT_EQ(edges.size(), 1u);
  // The run is letters 0 up to but not including 4, and the anchor is letter 4, directly behind
  // it. The indices count letters, not words.
  EXPECT_EQ(edges[0], (SuspectEdge{0, 4, 4, EdgeSide::kPrefix}));
}

// The first variant leaves no anchor to measure from. The next two have anchors that are too
// doubtful, at probability 0.03, or too short, at 0.005 s. The last two protect times set by hand,
// whether the mark is on the anchor or on the run.
TEST(SuspectEstimatedEdges, RunsThatAreNeverSuspect) {
  Json all_estimated = intro_line();
  for (auto& w : all_estimated) w["estimated"] = true;
  Json weak_anchor = intro_line();
  weak_anchor[1]["probability"] = 0.03;
  Json instant_anchor = intro_line();
  instant_anchor[1]["end"] = 15.005;
  Json pinned_anchor = intro_line();
  pinned_anchor[1]["pinned"] = true;
  Json pinned_run = intro_line();
  // The number 1 counts as a set flag just as true does.
  pinned_run[0]["timePinned"] = 1;
  for (const Json& line : {all_estimated, weak_anchor, instant_anchor, pinned_anchor, pinned_run}) {
    EXPECT_TRUE(_suspect_estimated_edges(_acoustic_chars(line)).empty()) << line;
    RepairedWords result = repaired(line, 0, 30);
    EXPECT_TRUE(result.repairs.empty());
    EXPECT_EQ(result.words, line);
  }
  // A flag that is not set does not count.
  Json unpinned = intro_line();
  unpinned[1]["pinned"] = false;
  unpinned[1]["userEdited"] = "";
  EXPECT_EQ(repaired(unpinned, 0, 30).repairs.size(), 1u);
}

// The opposite fault to a run that is too long: two letters squeezed into 5 ms at the end. Each is
// given 0.9 s after the anchor's end at 10.6, so they end at 11.5 and 12.4.
TEST(RepairEstimatedEdges, FillsAMissingSuffixAfterTheAnchor) {
  Json line = Json::array({word("我", 10.0, 10.3, 0.9), word("爱", 10.3, 10.6, 0.7),
                           word("你", 10.6, 10.603, 0.01, true), word("呀", 10.603, 10.605, 0.5, true)});
  auto edges = _suspect_estimated_edges(_acoustic_chars(line));
  ASSERT_EQ(edges.size(), 1u);
  // For a suffix the anchor is the letter before the run, here 1 for the run 2 to 4.
  EXPECT_EQ(edges[0], (SuspectEdge{2, 4, 1, EdgeSide::kSuffix}));
  RepairedWords result = repaired(line, 0, 30);
  ASSERT_EQ(result.repairs.size(), 1u);
  EXPECT_EQ(result.repairs[0]["edge"], "suffix");
  EXPECT_EQ(result.words[2]["start"], 10.6);
  EXPECT_EQ(result.words[2]["end"], 11.5);
  EXPECT_EQ(result.words[3]["start"], 11.5);
  EXPECT_EQ(result.words[3]["end"], 12.4);
  EXPECT_EQ(result.words[3]["timingRepair"], "estimated_suffix_bounded_estimate");
  // The anchor's probability must reach 0.6 for a missing edge.
  line[1]["probability"] = 0.59;
  // Only the anchor's probability changed, from 0.7 to 0.59, and the run is no longer suspect.
  EXPECT_TRUE(_suspect_estimated_edges(_acoustic_chars(line)).empty());
}

TEST(RepairEstimatedEdges, SkipsEstimatesThatBarelyMoveOrHaveNoRoom) {
  // The anchor sits 0.02 s into the audio: the missing letter moves 0.015 s.
  Json tiny = Json::array({word("啊", 0.0, 0.005, 0.01, true), word("我", 0.02, 0.32, 0.9), word("爱", 0.32, 0.62, 0.9)});
  // The run is still reported as suspect; it is the repair step that drops a change this small and
  // returns the words as they were.
  EXPECT_EQ(_suspect_estimated_edges(_acoustic_chars(tiny)).size(), 1u);
  RepairedWords result = repaired(tiny, 0, 30);
  EXPECT_TRUE(result.repairs.empty());
  EXPECT_EQ(result.words, tiny);
  // The anchor starts at the audio start: no room before it.
  result = repaired(intro_line(), 15.0, 30);
  EXPECT_TRUE(result.repairs.empty());
}

// One malformed word that has letters empties the whole letter list, so no part of the line is
// repaired and it comes back unchanged instead of throwing.
TEST(RepairEstimatedEdges, MalformedWordsOrBoundsDisableTheRepair) {
  Json bad_text = intro_line();
  bad_text[2]["word"] = 5;
  Json missing_start = intro_line();
  missing_start[2].erase("start");
  Json reversed = intro_line();
  // The word starts at 15.3, so this end lies before its start.
  reversed[2]["end"] = 15.0;
  Json text_probability = intro_line();
  text_probability[3]["probability"] = "0.9";
  Json null_probability = intro_line();
  // A null probability is malformed, whereas a word with no such member is accepted, as the letter
  // splitting test shows.
  null_probability[3]["probability"] = nullptr;
  for (const Json& line : {bad_text, missing_start, reversed, text_probability, null_probability}) {
    EXPECT_TRUE(_acoustic_chars(line).empty()) << line;
    RepairedWords result = repaired(line, 0, 30);
    EXPECT_TRUE(result.repairs.empty());
    EXPECT_EQ(result.words, line);
  }
  // Bounds in the wrong order or not finite switch the repair off even for a line that otherwise
  // needs it.
  EXPECT_TRUE(repaired(intro_line(), 30, 0).repairs.empty());
  EXPECT_TRUE(repaired(intro_line(), 0, std::numeric_limits<double>::infinity()).repairs.empty());
  // A word without letters is not examined at all.
  Json punctuation = intro_line();
  // The start is text, which would disable the repair if the word had a letter.
  punctuation.push_back({{"word", "，"}, {"start", "never read"}});
  EXPECT_EQ(repaired(punctuation, 0, 30).repairs.size(), 1u);
}

// Both letters belong to one word, so the word moves as a unit and is not split. It keeps 1.2 s,
// 0.6 s a letter: 15.0 - 1.2 = 13.8. That is three times the 0.2 s of a letter in the next word,
// just as 0.9 s is three times 0.3 s in the intro line.
TEST(RepairEstimatedEdges, RewritesMultiLetterWordsAsAWhole) {
  Json line = Json::array({word("Oh", 0, 15, 0.3, true), word("yeah", 15, 15.8, 0.9)});
  RepairedWords result = repaired(line, 0, 30);
  ASSERT_EQ(result.repairs.size(), 1u);
  EXPECT_EQ(result.words[0]["word"], "Oh");
  EXPECT_EQ(result.words[0]["start"], 13.8);
  EXPECT_EQ(result.words[0]["end"], 15.0);
  EXPECT_EQ(result.words[0]["timingOriginal"], parse_json(R"({"start": 0, "end": 15})"));
  EXPECT_EQ(result.repairs[0]["startAfter"], 13.8);
}

// The word of two letters lasts 1 s, so each gets 0.5 s. Text is lower-cased, punctuation is
// dropped, and other members such as the style are copied to each letter.
TEST(AcousticChars, SplitsWordsIntoLetterRecords) {
  Json words = Json::array({{{"word", "Hi!"}, {"start", 1.0}, {"end", 2.0}, {"style", "x"}},
                            {{"word", "..."}, {"start", 9}},
                            {{"word", "我"}, {"start", 3}, {"end", 3}, {"probability", 1}}});
  Json letters = _acoustic_chars(words);
  ASSERT_EQ(letters.size(), 3u);
  EXPECT_EQ(letters[0], parse_json(R"({"word": "h", "start": 1.0, "end": 1.5, "style": "x", "_sourceIndex": 0})"));
  EXPECT_EQ(letters[1]["word"], "i");
  // The index refers to the original word list. The dropped word in between still counts, which
  // lets a repair find the word to rewrite.
  EXPECT_EQ(letters[2]["_sourceIndex"], 2);
  // A line without words gives an empty list, the same answer as for a malformed line.
  EXPECT_TRUE(_acoustic_chars(Json::array()).empty());
}

TEST(EdgeEvidenceSpan, CoversTheRunReachAndTheNearbyWords) {
  auto span = _edge_evidence_span(_acoustic_chars(intro_line()), 0, 30);
  ASSERT_TRUE(span.has_value());
  // The range reaches 3.5 s before the anchor, 15.0 - 3.5, instead of covering the whole 15 s run,
  // and ends 0.5 s after the last neighbouring letter, 16.2 + 0.5.
  EXPECT_DOUBLE_EQ(span->first, 11.5);
  EXPECT_DOUBLE_EQ(span->second, 16.7);
  // Clipped to the audio bounds.
  span = _edge_evidence_span(_acoustic_chars(intro_line()), 12, 16);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(*span, std::pair(12.0, 16.0));
  // Confident runs need no evidence.
  EXPECT_FALSE(_edge_evidence_span(_acoustic_chars(intro_line(0.9)), 0, 30).has_value());
}

// The prefix range ends 0.5 s after the fifth letter from its anchor, 16.5 + 0.5 = 17.0; the
// suffix range starts 0.5 s before the fifth letter counted back from its own, 35.3 - 0.5 = 34.8.
// One range over both would last 28.8 s, so only that of the 23.2 s run is returned.
TEST(EdgeEvidenceSpan, FarApartEdgesGiveTheRangeOfTheLongerRun) {
  // A 15 s prefix run before 15.0 and a 23.2 s suffix run after 36.8.
  Json line = Json::array({word("啊", 0.0, 15.0, 0.5, true)});
  for (int k = 0; k < 6; ++k) line.push_back(word("我", 15.0 + 0.3 * k, 15.3 + 0.3 * k, 0.9));
  for (int k = 0; k < 6; ++k) line.push_back(word("爱", 35.0 + 0.3 * k, 35.3 + 0.3 * k, 0.9));
  line.push_back(word("呀", 36.8, 60.0, 0.5, true));
  auto span = _edge_evidence_span(_acoustic_chars(line), 0, 100);
  ASSERT_TRUE(span.has_value());
  // 11.5 .. 17.0 and 34.8 .. 40.3 lie more than 20 s apart.
  EXPECT_DOUBLE_EQ(span->first, 35.3 - 0.5);
  EXPECT_DOUBLE_EQ(span->second, 36.8 + 3.5);
}

// The later copy puts the anchor letter at 15.35, 0.35 s from the line's 15.0, against 0.05 s for
// the first, so the start of 14.6 must win.
TEST(MatchingEdgeEvidence, ChoosesTheClosestOccurrence) {
  Json letters = _acoustic_chars(intro_line());
  SuspectEdge edge{0, 1, 1, EdgeSide::kPrefix};
  Json evidence = intro_evidence();
  // A second, later occurrence farther from the anchor.
  for (const auto& w : intro_evidence()) {
    Json copy = w;
    copy["start"] = w["start"].get<double>() + 0.3;
    copy["end"] = w["end"].get<double>() + 0.3;
    evidence.push_back(copy);
  }
  // The swaps put the later occurrence first in the list, so taking the first match found would
  // fail the test.
  std::swap(evidence[0], evidence[4]);
  std::swap(evidence[1], evidence[5]);
  std::swap(evidence[2], evidence[6]);
  std::swap(evidence[3], evidence[7]);
  auto matched = _matching_edge_evidence(letters, edge, evidence, 0, 30);
  ASSERT_TRUE(matched.has_value());
  // Only the run's own letters are returned; the neighbours serve to place the match.
  ASSERT_EQ(matched->size(), 1u);
  EXPECT_DOUBLE_EQ((*matched)[0]["start"].get<double>(), 14.6);
  EXPECT_FALSE(_matching_edge_evidence(letters, edge, nullptr, 0, 30).has_value());
  // Evidence outside the audio bounds does not count.
  EXPECT_FALSE(_matching_edge_evidence(letters, edge, intro_evidence(), 14.7, 30).has_value());
}

// The cue spans exactly its words, 0.0 to 16.2. Confidence and colour play no part in the repair
// and show that other members survive.
Json intro_cue() {
  return {{"text", "啊我爱你呀"}, {"start", 0.0}, {"end", 16.2}, {"words", intro_line()}, {"confidence", 0.8},
          {"color", "red"}};
}

RepairedCue repaired_cue(const Json& cue) {
  Json before = cue;
  RepairedCue result = repair_estimated_cue(cue);
  EXPECT_EQ(cue, before);
  return result;
}

TEST(RepairEstimatedCue, MarksTheCueForReview) {
  RepairedCue result = repaired_cue(intro_cue());
  ASSERT_EQ(result.repairs.size(), 1u);
  const Json& cue = result.cue;
  // The cue's start follows its first repaired word, while its end stays because the last word did
  // not move.
  EXPECT_EQ(cue["start"], 14.1);
  EXPECT_EQ(cue["end"], 16.2);
  EXPECT_EQ(cue["review"], true);
  EXPECT_EQ(cue["timingQuality"], "estimated");
  // Four of five letters are not estimated, which gives 0.8. The equal confidence below is simply
  // the input's value.
  EXPECT_EQ(cue["anchorCoverage"], 0.8);
  EXPECT_EQ(cue["timingOriginalCue"], parse_json(R"({"start": 0.0, "end": 16.2})"));
  EXPECT_EQ(cue["timingRepairs"], result.repairs);
  EXPECT_EQ(cue["reviewReasons"], Json({"首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对"}));
  EXPECT_EQ(cue["text"], "啊我爱你呀");
  EXPECT_EQ(cue["confidence"], 0.8);
  EXPECT_EQ(cue["color"], "red");
}

// A lone text becomes the first entry of a list, and a reason already present is not added twice.
// Original cue times from an earlier repair are kept, so repeated repairs do not overwrite the
// first record.
TEST(RepairEstimatedCue, KeepsEarlierReasonsAndOriginalTimes) {
  Json cue = intro_cue();
  cue["reviewReasons"] = "旧原因";
  EXPECT_EQ(repaired_cue(cue).cue["reviewReasons"],
            Json({"旧原因", "首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对"}));
  cue["reviewReasons"] = Json({"首字或尾字原时间不可靠，已按邻近人声限定或补齐，请试听核对"});
  cue["timingOriginalCue"] = {{"start", -1}, {"end", -2}};
  Json result = repaired_cue(cue).cue;
  EXPECT_EQ(result["reviewReasons"], cue["reviewReasons"]);
  EXPECT_EQ(result["timingOriginalCue"], cue["timingOriginalCue"]);
}

// A manual edit protects the whole cue even though its words hold a suspect run, and a cue with an
// empty or absent word list has nothing to repair.
TEST(RepairEstimatedCue, LeavesManualOrWordlessCuesAlone) {
  Json manual = intro_cue();
  manual["manuallyEdited"] = true;
  Json wordless = intro_cue();
  wordless["words"] = Json::array();
  Json no_words = intro_cue();
  no_words.erase("words");
  for (const Json& cue : {manual, wordless, no_words}) {
    RepairedCue result = repaired_cue(cue);
    EXPECT_TRUE(result.repairs.empty());
    EXPECT_EQ(result.cue, cue);
  }
  // The audio end defaults to the cue's end; an explicit one is used.
  EXPECT_TRUE(repair_estimated_cue(intro_cue(), 15.0).repairs.empty());
}

}  // namespace
}  // namespace kelvo::alignment
