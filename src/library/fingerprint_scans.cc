// The fingerprint scanner: audio packet scans of remembered versions, one at
// a time on the "song-audio-fingerprints" thread (or for a lookup that
// needs one), never under the library lock.
#include <mutex>
#include <string>

#include "library/song_library.h"
#include "lyrics/cache_record.h"
#include "media/audio_fingerprint.h"

namespace kelvo::library {
namespace {

using Lock = std::unique_lock<OwnedRecursiveMutex>;

}  // namespace

void SongLibrary::start_scans() {
  Lock lock(mutex_);
  if (fingerprint_thread_.joinable() || stopping_) return;
  fingerprint_thread_ = std::thread([this] { fingerprint_worker(); });
}

// Requires: mutex_ held
void SongLibrary::queue_remembered(const AudioVersion* remembered) {
  if (remembered == nullptr || remembered->has_valid_fingerprint()) return;
  const std::string_view id = audio_versions_.stored_key(remembered->id);
  if (id.empty() || fingerprint_pending_.count(id) ||
      (!fingerprint_misses_.empty() && fingerprint_misses_.count(std::string(id)))) {
    return;
  }
  fingerprint_pending_.insert(id);
  // The id stands for the version: audio_versions_ keeps the version of
  // every id it is given and never forgets one.
  fingerprint_queue_.push_back(id);
  notify_all();
}

Json SongLibrary::_scan_fingerprint(const Json& given) {
  std::optional<Json> version = media::media_version(given);
  if (!version) return nullptr;
  const std::string id = (*version)["id"].get<std::string>();
  // One scan at a time. Taken before the library lock, never under it.
  std::lock_guard<std::mutex> scan_lock(fingerprint_scan_lock_);
  {
    std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
    if (const AudioVersion* known = find_version(id); known && known->has_valid_fingerprint()) {
      return known->fingerprint();
    }
    if (fingerprint_misses_.count(id)) return nullptr;
  }
  const std::string path = (*version)["path"].get<std::string>();
  Json fingerprint = collaborators_.scan ? collaborators_.scan(path, *version) : media::audio_fingerprint(path, *version);

  std::lock_guard<OwnedRecursiveMutex> lock(mutex_);
  if (fingerprint.is_null()) {
    fingerprint_misses_.insert(id);
    return nullptr;
  }
  remember_version(*version, nullptr);
  if (const AudioVersion* remembered = find_version(id)) {
    AudioVersion scanned = *remembered;
    scanned.set_fingerprint(fingerprint);
    put_version(std::move(scanned));
  }
  if (StoredEntry* entry = entries_.find(id)) {
    // Packed again at once: the scans of a large library would otherwise
    // keep thousands of entries open until the next write.
    entry->open()["audioFingerprint"] = fingerprint;
    entry->pack();
    listing_changes_.song_changed(id);
  }
  if (std::optional<Json> record = lyrics::read_record(collaborators_.cache, id)) {
    (*record)["audioVersion"] = *version;
    (*record)["audioFingerprint"] = fingerprint;
    write_record(id, *record);
  }
  mark_gathered();
  return fingerprint;
}

void SongLibrary::fingerprint_worker() {
  for (;;) {
    std::string id;
    Json version;
    {
      Lock lock(mutex_);
      // Idle, the thread still writes what was gathered once it is due.
      while (!stopping_ && fingerprint_queue_.empty()) {
        if (!gathered_) {
          condition_.wait(lock);
        } else if (const auto due = gathered_due_when_idle(); std::chrono::steady_clock::now() < due) {
          condition_.wait_until(lock, due);
        } else {
          break;
        }
      }
      if (stopping_) return;
      if (fingerprint_queue_.empty()) {
        lock.unlock();
        write_scanned_fingerprints();
        continue;
      }
      id = fingerprint_queue_.front();
      fingerprint_queue_.pop_front();
      if (const AudioVersion* remembered = find_version(id)) version = remembered->to_json();
    }
    try {
      if (!version.is_null()) _scan_fingerprint(version);
    } catch (...) {
      // A failed scan only means no reuse for that version.
    }
    {
      Lock lock(mutex_);
      fingerprint_pending_.erase(id);
    }
    write_scanned_fingerprints();
  }
}

}  // namespace kelvo::library
