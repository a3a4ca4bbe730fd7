// Whether a stored lyric result is usable. These predicates never throw,
// whatever the input: anything malformed is simply not valid.
#pragma once

#include <string_view>

#include "common/json.h"

namespace kelvo::lyrics {

// True when `text` is empty after removing Unicode white space (the
// White_Space property: tab, line breaks, U+00A0, U+3000, ...) at both ends.
bool is_blank(std::string_view text);

// A populated result: `segments` a non-empty array of cues, each an object
// with string `text` and numeric `start` >= 0 and `end` > `start` (their sum
// finite); `lrc` a string; at least one cue text not blank. One malformed
// cue makes the whole result not populated.
bool has_lyrics(const Json& result);

// The user emptied the lyrics on purpose: `lyricsCleared` true, `segments`
// an empty array and `lrc` a blank string.
bool explicitly_cleared(const Json& result);

bool valid_result(const Json& result);

}  // namespace kelvo::lyrics
