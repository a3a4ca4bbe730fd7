// The song cache folder: one cache record "<MediaId>.json" per version that
// has lyrics. Other files there (checkpoints) are named after a MediaId too
// but are not cache records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/whole_file.h"

namespace kelvo::lyrics {

// <folder>/<id>.json
std::filesystem::path record_file(const std::filesystem::path& folder, const std::string& id);

// The stored cache record (the whole object as stored) when `id` is a
// MediaId and the file parses to an object whose `complete` is true and
// whose `result` is valid; nullopt otherwise. A record that is not usable is
// left untouched on disk. Never throws; an id that is not a MediaId never
// reaches the disk.
std::optional<Json> read_record(const std::filesystem::path& folder, const std::string& id);
// The same, read from the cache folder held open (for many records in turn).
std::optional<Json> read_record(const FolderFiles& folder, const std::string& id);

// The record that read_record gives for a file holding `text`. Never throws.
std::optional<Json> record_from_text(std::string_view text);

}  // namespace kelvo::lyrics
