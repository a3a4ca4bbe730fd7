// Correcting recognised wording with a lyric sheet supplied by the user.
#pragma once

#include <string>

namespace kelvo::alignment {

// Replaces every clause of `text` (separated by clause punctuation) of at
// least 4 letters by the most similar line of `reference` (one lyric line
// per text line, LRC time tags allowed) when the similarity ratio of their
// letters reaches 0.72; other clauses stay as recognised.
std::string reference_text(const std::string& text, const std::string& reference);

}  // namespace kelvo::alignment
