/*
 * Decides whether a lyric result can be used: either it holds well-formed cues with some text, or
 * it is marked as cleared and really is empty. The two cases exclude each other, since one needs a
 * non-empty `segments` and the other an empty one. Both test a member's type before reading it,
 * and a catch-all turns exceptions into false.
 */
#include "lyrics/result_validity.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

namespace kelvo::lyrics {
namespace {

bool is_number(const Json& value) { return value.is_number(); }

bool valid_cue(const Json& cue) {
  if (!cue.is_object()) return false;
  auto text = cue.find("text");
  auto start = cue.find("start");
  auto end = cue.find("end");
  if (text == cue.end() || !text->is_string()) return false;
  if (start == cue.end() || end == cue.end() || !is_number(*start) || !is_number(*end)) return false;
  const double from = start->get<double>();
  const double to = end->get<double>();
  // One test covers both times: an infinity or NaN in either makes the sum non-finite. Two huge
  // finite times whose sum overflows are refused too.
  return std::isfinite(from + to) && from >= 0 && to > from;
}

bool string_member_is(const Json& object, const char* name, bool (*test)(const Json&)) {
  auto found = object.find(name);
  return found != object.end() && test(*found);
}

}  // namespace

bool is_blank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    // U8_NEXT moves `offset` past the code point it reads, so the loop has no step of its own.
    U8_NEXT(bytes, offset, length, c);
    // A malformed byte sequence (c < 0) is not white space.
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

bool has_lyrics(const Json& result) {
  try {
    if (!result.is_object()) return false;
    auto segments = result.find("segments");
    if (segments == result.end() || !segments->is_array() || segments->empty()) return false;
    if (!string_member_is(result, "lrc", [](const Json& v) { return v.is_string(); })) return false;
    bool any_text = false;
    // The loop does not stop at the first cue with text, because a malformed cue further on must
    // still make the whole result invalid.
    for (const Json& cue : *segments) {
      if (!valid_cue(cue)) return false;
      if (!is_blank(cue["text"].get_ref<const std::string&>())) any_text = true;
    }
    return any_text;
  } catch (...) {
    return false;
  }
}

bool explicitly_cleared(const Json& result) {
  try {
    if (!result.is_object()) return false;
    auto cleared = result.find("lyricsCleared");
    if (cleared == result.end() || !cleared->is_boolean() || !cleared->get<bool>()) return false;
    auto segments = result.find("segments");
    if (segments == result.end() || !segments->is_array() || !segments->empty()) return false;
    auto lrc = result.find("lrc");
    return lrc != result.end() && lrc->is_string() && is_blank(lrc->get_ref<const std::string&>());
  } catch (...) {
    return false;
  }
}

bool valid_result(const Json& result) { return has_lyrics(result) || explicitly_cleared(result); }

}  // namespace kelvo::lyrics
