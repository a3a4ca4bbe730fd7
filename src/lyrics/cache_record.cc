#include "lyrics/cache_record.h"

#include "lyrics/result_validity.h"
#include "media/media_identity.h"

namespace kelvo::lyrics {
namespace {

// <id>.json
std::string record_file_name(const std::string& id) { return id + ".json"; }

}  // namespace

std::filesystem::path record_file(const std::filesystem::path& folder, const std::string& id) {
  return folder / record_file_name(id);
}

std::optional<Json> record_from_text(std::string_view text) {
  try {
    // The parser refuses text that is not UTF-8.
    Json record = parse_json_or_discarded(text);
    if (!record.is_object()) return std::nullopt;
    // The type is tested before the value because get<bool>() throws on another type; a `complete`
    // of 1 or "true" is refused.
    auto complete = record.find("complete");
    if (complete == record.end() || !complete->is_boolean() || !complete->get<bool>()) return std::nullopt;
    auto result = record.find("result");
    if (result == record.end() || !valid_result(*result)) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// The record in the file `read` gives, for a MediaId.
template <typename Read>
std::optional<Json> record_read(const std::string& id, const Read& read) {
  try {
    if (!media::is_media_id(id)) return std::nullopt;
    std::optional<std::string> text = read();
    if (!text) return std::nullopt;
    return record_from_text(*text);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Json> read_record(const std::filesystem::path& folder, const std::string& id) {
  return record_read(id, [&] { return read_whole_file(record_file(folder, id)); });
}

// A MediaId is a name of hex digits alone: it names no other folder.
std::optional<Json> read_record(const FolderFiles& folder, const std::string& id) {
  return record_read(id, [&] { return folder.read_whole_file(record_file_name(id)); });
}

}  // namespace kelvo::lyrics
