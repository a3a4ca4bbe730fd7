// What changed in the library's listing since a revision the client holds,
// so that a poll answers with the changed songs alone: the listing's
// revision, which grows with every change a listing would show (a song
// added, edited or removed, the job laid over it, the queue's paused and
// active), and the last change of each of the songs changed most recently.
// A revision is a text the client echoes back: the start of this process
// and a count, so that one from before a restart is never taken for this
// process's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo::library {

class ListingChanges {
 public:
  // Songs remembered; a revision older than the last change forgotten is
  // answered with the whole listing.
  static constexpr std::size_t kRememberedSongs = 10000;

  ListingChanges();
  ListingChanges(const ListingChanges&) = delete;
  ListingChanges& operator=(const ListingChanges&) = delete;

  // The listing of song `id` changed: added, edited, removed or its job.
  void song_changed(std::string_view id);
  // The listing's queue members (paused, active) changed.
  void queue_changed();

  struct Since {
    std::string revision;  // the revision now
    // True when `since` cannot be answered with changes: empty, malformed,
    // from another start of the process, or older than what is remembered.
    bool full = true;
    // Unless full: the songs changed after `since`, oldest change first.
    std::vector<std::string> songs;
  };
  Since since(std::string_view since) const;

 private:
  std::string revision_text() const;  // Requires: mutex_ held

  // A leaf lock: held for one step, never while taking another.
  mutable std::mutex mutex_;
  const std::string start_;      // unique to this start of the process
  std::uint64_t revision_ = 0;   // guarded by mutex_
  // Changes at or before this revision are no longer all remembered.
  std::uint64_t forgotten_until_ = 0;  // guarded by mutex_
  // Each remembered song once, under the revision of its last change.
  std::map<std::uint64_t, std::string> songs_by_revision_;        // guarded by mutex_
  std::unordered_map<std::string, std::uint64_t> last_change_;  // guarded by mutex_
};

}  // namespace kelvo::library
