// What start-up learnt from each song's cache record, kept beside the
// library file so that the next start need not read the record again: a
// summary holds while the record file keeps the size and modification time
// it had when it was read. Reading every record of a large library (tens of
// kilobytes each, tens of thousands of them) would cost seconds at every
// start; a summary costs one query of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media/path_platform.h"

namespace kelvo::library {

struct RecordSummary {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t cues = 0;                // cue_count of its result
  std::string engine;                   // its result's engine, "local" when it names none
  bool offers_fingerprint = false;      // it holds an audio fingerprint
};

class RecordSummaries {
 public:
  // A record modified this close to the time it is read may be modified
  // again within the same tick of the file system's clock, with the same
  // size: its summary is not kept.
  static constexpr std::int64_t kSettledNs = 2'000'000'000;

  RecordSummaries() = default;
  // Reads the summaries file; what is missing or damaged there is only
  // read from the records again.
  explicit RecordSummaries(const std::filesystem::path& file);

  // The summary of record `id` when the file's stamp is the one it was
  // made from. Safe to call on several threads at once.
  const RecordSummary* find(const std::string& id, const media::platform::FileStamp& stamp) const;

  // Keeps the summary of a record read, or found, this start, for the next
  // one (`now_ns`: the wall clock now).
  void keep(const std::string& id, RecordSummary summary, std::int64_t now_ns);
  // The file's text of what keep was given, in the order given.
  std::string text() const;

 private:
  std::unordered_map<std::string, RecordSummary> read_;
  std::vector<std::pair<std::string, RecordSummary>> kept_;
};

}  // namespace kelvo::library
