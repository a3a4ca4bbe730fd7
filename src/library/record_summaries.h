// What the library knows of each song's cache record, kept beside the
// library file so that a start need not read every record again: a summary
// holds while the record file keeps the size and modification time it had
// when the summary was made. Reading every record of a large library (tens
// of kilobytes each, tens of thousands of them) would cost seconds at every
// start; a summary costs one query of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/json.h"
#include "media/path_platform.h"

namespace kelvo::library {

struct RecordSummary {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t cues = 0;            // cue_count of its result
  std::string engine;               // its result's engine, "local" when it names none
  bool offers_fingerprint = false;  // it holds an audio fingerprint

  // The summary of a usable record (one read_record gives), stamped with
  // its file's `stamp`.
  static RecordSummary of(const Json& record, const media::platform::FileStamp& stamp);
};

class RecordSummaries {
 public:
  // A record found modified this close to the time it is looked at may be
  // modified again within the same tick of the file system's clock, with
  // the same size: its summary is not kept.
  static constexpr std::int64_t kSettledNs = 2'000'000'000;

  RecordSummaries() = default;
  // Reads the summaries file; what is missing or damaged there is only
  // read from the records again.
  explicit RecordSummaries(const std::filesystem::path& file);

  // The summary of record `id` when `stamp` is the stamp it was made
  // from. Safe on several threads at once while nothing changes them.
  const RecordSummary* find(const std::string& id, const media::platform::FileStamp& stamp) const;

  // Keeps the summary of a record found on disk (`now_ns`: the wall clock
  // now), unless the record was modified too recently to be trusted.
  void keep_found(const std::string& id, RecordSummary summary, std::int64_t now_ns);
  // Keeps the summary of a record the library has just written: only the
  // library writes records, and it replaces the summary at each write.
  void keep_written(const std::string& id, RecordSummary summary);
  // Whether the summaries changed since the last text().
  bool changed() const { return changed_; }
  // The file's text, in the order of the ids.
  std::string text();

 private:
  std::map<std::string, RecordSummary> summaries_;
  bool changed_ = false;
};

}  // namespace kelvo::library
