// Reading many small files of one open folder with few system calls: where
// each call costs about a microsecond (as in virtual machines), a cache
// record's open, read and close cost more than the reading itself. The
// system's side sits in batched_reads_io_uring.cc (Linux) and
// batched_reads_none.cc (elsewhere: nothing is read in batches).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvo {

class BatchedReads {
 public:
  BatchedReads();
  ~BatchedReads();
  BatchedReads(const BatchedReads&) = delete;
  BatchedReads& operator=(const BatchedReads&) = delete;

  // Reads the files `names` (single path components) of the folder open as
  // descriptor `folder`, in batches. Sets settled[i] once texts[i] holds
  // what read_whole_file would give for names[i] (its bytes, or nullopt
  // for a file that does not exist); a file left unsettled (larger than a
  // batch's room, or met with any other error, or where the system has no
  // such reads) is for the caller to read the plain way. Both vectors have
  // names.size() elements. Several threads may read at once. Never throws.
  void read(int folder, std::span<const std::string> names, std::vector<std::optional<std::string>>& texts,
            std::vector<char>& settled);

 private:
  // The system's means of reading one batch at a time.
  class Ring;
  std::unique_ptr<Ring> take_ring();
  void give_back(std::unique_ptr<Ring> ring);

  std::mutex mutex_;
  // Guarded by mutex_:
  std::vector<std::unique_ptr<Ring>> idle_rings_;  // made by earlier reads, none of them in use
  bool unavailable_ = false;                       // the system offers no rings (or one failed)
};

}  // namespace kelvo
