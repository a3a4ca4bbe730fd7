/*
 * Holds one summary per record id in memory and turns the set into lines of text and back. Loading
 * skips lines that do not parse, so damage costs only the summaries on those lines. Lookups
 * compare the file's present stamp with the stored one, and a mismatch counts as having no
 * summary. The keep methods raise the changed flag only for a real difference, and text() lowers
 * it.
 */
#include "library/record_summaries.h"

#include <charconv>

#include "common/json_members.h"
#include "common/whole_file.h"
#include "library/library_json.h"
#include "media/media_identity.h"

namespace kelvo::library {
namespace {

// One line a record: "<id> <size> <modified_ns> <cues> <0|1> <engine>".
// The engine runs to the end of the line and holds no line break.
bool read_number(std::string_view& rest, std::int64_t& value) {
  const char* end = rest.data() + rest.size();
  auto [at, error] = std::from_chars(rest.data(), end, value);
  // A space must follow the number, since another field comes after it: "12 34 x" gives 12 and
  // leaves "34 x", while a bare "12" is refused.
  if (error != std::errc() || at == end || *at != ' ') return false;
  rest.remove_prefix(static_cast<std::size_t>(at - rest.data()) + 1);
  return true;
}

bool parse_line(std::string_view line, std::string& id, RecordSummary& summary) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  id.assign(line.substr(0, space));
  std::string_view rest = line.substr(space + 1);
  std::int64_t fingerprint = 0;
  // The fields are read in the order text() writes them. On failure `summary` may be partly
  // filled, so the caller must drop it.
  if (!media::is_media_id(id) || !read_number(rest, summary.size) || !read_number(rest, summary.modified_ns) ||
      !read_number(rest, summary.cues) || !read_number(rest, fingerprint) || fingerprint < 0 || fingerprint > 1) {
    return false;
  }
  summary.offers_fingerprint = fingerprint == 1;
  summary.engine.assign(rest);
  return true;
}

}  // namespace

RecordSummary RecordSummary::of(const Json& record, const media::platform::FileStamp& stamp) {
  const Json& result = record["result"];  // a usable record always has one
  RecordSummary summary;
  summary.size = stamp.size;
  summary.modified_ns = stamp.modified_ns;
  summary.cues = cue_count(result);
  summary.engine = text_or(result, "engine", "local");
  summary.offers_fingerprint = record.contains("audioFingerprint");
  return summary;
}

RecordSummaries::RecordSummaries(const std::filesystem::path& file) {
  std::optional<std::string> text = read_whole_file(file);
  if (!text) return;
  std::string_view rest = *text;
  std::string id;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A line cut short by an earlier crash is not read.
    if (end == std::string_view::npos) break;
    RecordSummary summary;
    // When an id appears twice, the later line wins.
    if (parse_line(rest.substr(0, end), id, summary)) summaries_.insert_or_assign(id, std::move(summary));
    rest.remove_prefix(end + 1);
  }
}

const RecordSummary* RecordSummaries::find(const std::string& id, const media::platform::FileStamp& stamp) const {
  auto found = summaries_.find(id);
  if (found == summaries_.end() || !stamp.regular_file || found->second.size != stamp.size ||
      found->second.modified_ns != stamp.modified_ns) {
    return nullptr;
  }
  return &found->second;
}

void RecordSummaries::keep_found(const std::string& id, RecordSummary summary, std::int64_t now_ns) {
  // With now at 10 s, a record modified at 8.5 s is too recent, and one modified at 8 s is kept. A
  // modification time in the future is refused too.
  if (summary.modified_ns > now_ns - kSettledNs) {
    // The erase stands first so that it runs even when the flag is already set.
    changed_ = summaries_.erase(id) != 0 || changed_;
    return;
  }
  keep_written(id, std::move(summary));
}

void RecordSummaries::keep_written(const std::string& id, RecordSummary summary) {
  // The engine runs to the end of its line.
  if (summary.engine.find_first_of("\r\n") != std::string::npos) {
    changed_ = summaries_.erase(id) != 0 || changed_;
    return;
  }
  // `summary` is copied here, not moved, because it is still compared and perhaps moved from
  // below.
  auto [at, inserted] = summaries_.try_emplace(id, summary);
  if (!inserted) {
    const RecordSummary& kept = at->second;
    if (kept.size == summary.size && kept.modified_ns == summary.modified_ns && kept.cues == summary.cues &&
        kept.engine == summary.engine && kept.offers_fingerprint == summary.offers_fingerprint) {
      return;
    }
    at->second = std::move(summary);
  }
  changed_ = true;
}

std::string RecordSummaries::text() {
  // The flag follows the taking of the text, not its saving: a failed save does not raise it
  // again.
  changed_ = false;
  std::string text;
  // About 70 bytes a line, more for large files: a text of megabytes
  // grown by doubling would hold twice its size on the way.
  text.reserve(summaries_.size() * 80);
  for (const auto& [id, summary] : summaries_) {
    text += id;
    for (std::int64_t number : {summary.size, summary.modified_ns, summary.cues,
                                static_cast<std::int64_t>(summary.offers_fingerprint)}) {
      text += ' ';
      text += std::to_string(number);
    }
    text += ' ';
    text += summary.engine;
    text += '\n';
  }
  return text;
}

}  // namespace kelvo::library
