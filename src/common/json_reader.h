// The one reader of JSON text: every JSON text the service, its tools and
// the helper read goes through it.
//
// nlohmann's parser keeps its own stack on the heap, but everything that
// walks a value afterwards (copies, the writers, the answer filter) recurses
// once per level, so a text nested tens of thousands of levels deep would
// overflow the thread's stack long after parsing. Texts nested deeper than
// kJsonDepthLimit are therefore refused before any value is built; a value
// read here can be walked recursively without a further bound. Real
// documents (library files, results with cues and words, checkpoints) stay
// below ten levels.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace kelvo {

// Deepest nesting of arrays and objects accepted; the top-level value is
// level 1.
inline constexpr std::size_t kJsonDepthLimit = 512;

// True when `text` may be handed to the parser: it holds no NUL byte (the
// parser would take the first one for the end of the text and ignore the
// rest; JSON text never carries one) and never nests arrays and objects
// deeper than `limit`. Looks at brackets outside strings only; the verdict
// on the rest of the syntax is the parser's.
bool json_text_readable(std::string_view text, std::size_t limit = kJsonDepthLimit);

// parse_json and parse_json_or_discarded (common/json.h) refuse what
// json_text_readable refuses, exactly as they refuse malformed text.

}  // namespace kelvo
