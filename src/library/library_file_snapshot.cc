/*
 * Streams the library file's JSON to a sink in pieces, so the whole text need not be in memory at
 * once.
 */
#include "library/library_file_snapshot.h"

#include "common/json_text.h"

namespace kelvo::library {

void LibraryFileSnapshot::write(const std::function<void(std::string_view piece)>& sink) const {
  constexpr std::size_t kPiece = 1 << 16;
  JsonTextWriter writer(JsonStyle::kPersisted);
  writer.reserve(2 * kPiece);
  // The buffer is cleared right after the sink returns, so the sink must use or copy the piece
  // during the call. Size is tested between whole items, so a piece may run past 65,536 bytes.
  const auto flush = [&writer, &sink](std::size_t at_least) {
    if (writer.size() < at_least) return;
    sink(writer.text());
    writer.clear_text();
  };
  writer.begin_object();
  writer.key("version");
  writer.value(3);
  writer.key("aliases");
  writer.begin_object();
  for (const auto& [from, to] : aliases) {
    writer.key(from);
    writer.value(to);
    flush(kPiece);
  }
  writer.end_object();
  writer.key("audioVersions");
  writer.begin_array();
  for (const auto& version : versions) {
    version->write(writer);
    flush(kPiece);
  }
  writer.end_array();
  writer.key("entries");
  writer.begin_array();
  for (const auto& entry : entries) {
    writer.persisted_value(*entry);
    flush(kPiece);
  }
  writer.end_array();
  writer.end_object();
  // Sends whatever is left, however short.
  flush(1);
}

}  // namespace kelvo::library
