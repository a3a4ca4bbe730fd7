/*
 * Each change raises one count. A remembered song sits in two maps that must stay in step: by
 * revision, to read changes in order, and by id, to find its earlier place. A poll sends back a
 * count it was given and gets the songs stamped above it, or is told to take the whole listing
 * when that count cannot be used.
 */
#include "library/listing_changes.h"

#include <charconv>

#include "common/hashing.h"

namespace kelvo::library {

using Lock = std::lock_guard<std::mutex>;

ListingChanges::ListingChanges() : start_(uuid4_hex()) {}

void ListingChanges::song_changed(std::string_view id) {
  Lock lock(mutex_);
  const std::uint64_t revision = ++revision_;
  auto [known, added] = last_change_.try_emplace(std::string(id), revision);
  // A song changed again moves up: changes to a, b, a leave b at 2 and a at 3.
  if (!added) {
    songs_by_revision_.erase(known->second);
    known->second = revision;
  }
  songs_by_revision_.emplace(revision, known->first);
  if (songs_by_revision_.size() <= kRememberedSongs) return;
  auto oldest = songs_by_revision_.begin();
  forgotten_until_ = oldest->first;
  last_change_.erase(oldest->second);
  songs_by_revision_.erase(oldest);
}

void ListingChanges::queue_changed() {
  Lock lock(mutex_);
  ++revision_;
}

// Requires: mutex_ held
std::string ListingChanges::revision_text() const { return start_ + "-" + std::to_string(revision_); }

ListingChanges::Since ListingChanges::since(std::string_view since) const {
  Lock lock(mutex_);
  Since answer;
  answer.revision = revision_text();
  if (since.size() <= start_.size() + 1 || !since.starts_with(start_) || since[start_.size()] != '-') return answer;
  const std::string_view count = since.substr(start_.size() + 1);
  std::uint64_t held = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), held);
  // A count equal to the forgotten revision still passes, as its client has already seen that
  // change.
  if (error != std::errc() || end != count.data() + count.size() || held > revision_ || held < forgotten_until_) {
    return answer;
  }
  answer.full = false;
  for (auto change = songs_by_revision_.upper_bound(held); change != songs_by_revision_.end(); ++change) {
    answer.songs.push_back(change->second);
  }
  return answer;
}

}  // namespace kelvo::library
