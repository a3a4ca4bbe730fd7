// The atomic JSON write through which every JSON file of the service except
// the performance settings is written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text_pieces.h"

namespace kelvo {

// Stores `data` as the whole content of `path`: persisted JSON style, no
// trailing line feed. Missing folders are created; the text goes to a
// temporary file in the same folder (owner-only permissions, a name without
// ".json") that is renamed over `path` in one step, so a reader sees either
// the old or the new content. The file is flushed to stable storage before
// the rename and its folder after it, so the new content is durable when
// the call returns. Throws std::runtime_error with the system's
// text on failure; the target keeps its previous content and the temporary
// file is removed.
void write_cache(const std::filesystem::path& path, const Json& data);

// The same write for a document already written as persisted-style text.
void write_cache_text(const std::filesystem::path& path, const std::string& text);

// The same write for a text given in pieces; what `text` throws ends the
// write as a failure would.
void write_cache_text(const std::filesystem::path& path, const TextPieces& text);

}  // namespace kelvo
