// The library file and its writer: when its snapshot is taken and written.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "common/whole_file.h"
#include "library/song_library.h"

namespace kelvo::library {
namespace {

using Lock = std::lock_guard<OwnedRecursiveMutex>;

// The stored library file could be neither read nor kept aside.
constexpr const char* kLibraryFileHeld = "曲库文件无法读取，为免覆盖已停止保存曲库。";
// The library whose file writes the calling thread defers, and how deeply
// (DeferredWrites).
thread_local const SongLibrary* deferring_library = nullptr;
thread_local int deferral_depth = 0;

}  // namespace

// Requires: mutex_ held
LibraryFileSnapshot SongLibrary::file_snapshot() {
  // Entries opened since the last write are packed first, so that the
  // snapshot shares their texts rather than copying them.
  std::vector<std::string> opened;
  for (const auto& [id, entry] : entries_) {
    if (entry.is_open()) opened.push_back(id);
  }
  pack_batch(opened);
  LibraryFileSnapshot snapshot;
  snapshot.aliases.reserve(aliases_.size());
  for (const auto& [from, to] : aliases_) snapshot.aliases.emplace_back(from, to);
  snapshot.versions.reserve(audio_versions_.size());
  for (const auto& [id, version] : audio_versions_) snapshot.versions.push_back(version);
  snapshot.entries.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    if (!entry.is_open()) {
      snapshot.entries.push_back(entry.shared_text());
    } else {
      // Only entries with a job stay open; the job is not stored.
      Json stored = *entry.opened();
      stored.erase("jobId");
      snapshot.entries.push_back(std::make_shared<const std::string>(json_text(stored, JsonStyle::kPersisted)));
    }
  }
  return snapshot;
}

// Requires: mutex_ held
void SongLibrary::write_unless_unchanged() {
  if (!file_writable_) throw std::runtime_error(kLibraryFileHeld);
  // Compared as it is written: an unchanged library is never held as one
  // text.
  const LibraryFileSnapshot snapshot = file_snapshot();
  FileComparison comparison(collaborators_.file);
  snapshot.write([&comparison](std::string_view piece) { comparison.add(piece); });
  if (comparison.holds()) return;
  collaborators_.save_text(collaborators_.file, [&snapshot](const auto& piece) { snapshot.write(piece); });
}

void SongLibrary::persist() {
  {
    Lock lock(mutex_);
    mark_changed();
  }
  write_changes();
}

void SongLibrary::write_changes() {
  if (mutex_.held_by_this_thread() || deferring_library == this) return;
  // Whoever took a text holding this caller's change wrote it before
  // letting go of this lock, or marked the library changed again.
  std::lock_guard<std::mutex> writing(file_write_mutex_);
  write_text_taken();
}

void SongLibrary::write_text_taken() {
  std::optional<LibraryFileSnapshot> snapshot;
  std::optional<std::string> summaries;
  {
    Lock lock(mutex_);
    if (!changed_) return;
    if (!file_writable_) throw std::runtime_error(kLibraryFileHeld);
    snapshot = file_snapshot();
    changed_ = false;
    if (gathered_) last_gathered_write_ = std::chrono::steady_clock::now();
    gathered_ = false;
    if (record_summaries_.changed() && !collaborators_.record_summaries.empty()) summaries = record_summaries_.text();
  }
  try {
    collaborators_.save_text(collaborators_.file, [&snapshot](const auto& piece) { snapshot->write(piece); });
  } catch (...) {
    Lock lock(mutex_);
    changed_ = true;
    throw;
  }
  // The versions and texts it shares are let go before the summaries'
  // write, not after it.
  snapshot.reset();
  if (!summaries) return;
  try {
    collaborators_.save_text(collaborators_.record_summaries, pieces_of(*summaries));
  } catch (const std::exception&) {
    // Without them the next start reads the records written since.
  }
}

void SongLibrary::write_scanned_fingerprints() {
  {
    Lock lock(mutex_);
    // Each recognised song queues one scan: a batch empties the scan queue
    // after every song, so the writes it calls for are spaced too.
    const auto now = std::chrono::steady_clock::now();
    if (!gathered_ || (now < gathered_write_due_ && (!fingerprint_queue_.empty() || now < gathered_due_when_idle()))) {
      return;
    }
    changed_ = true;
  }
  try {
    write_changes();
  } catch (const std::exception&) {
    // Kept as changed: the next write takes them. Tried again no sooner
    // than the interval (a second at least), never in a loop.
    Lock lock(mutex_);
    const auto retry = std::chrono::steady_clock::now() +
                       std::max<std::chrono::steady_clock::duration>(collaborators_.gathered_write_interval,
                                                                     std::chrono::seconds(1));
    gathered_write_due_ = retry;
    last_gathered_write_ = retry - collaborators_.gathered_write_interval;
  }
}

std::chrono::steady_clock::time_point SongLibrary::gathered_due_when_idle() const {
  if (last_gathered_write_ == std::chrono::steady_clock::time_point{}) return last_gathered_write_;
  return std::min(gathered_write_due_, last_gathered_write_ + collaborators_.gathered_write_interval);
}

void SongLibrary::write_gathered(bool done) {
  {
    Lock lock(mutex_);
    if (!gathered_ || (!done && std::chrono::steady_clock::now() < gathered_write_due_)) return;
    changed_ = true;
  }
  try {
    write_changes();
  } catch (const std::exception&) {
    // Kept as changed: the next write takes them.
  }
}

// Requires: mutex_ held
void SongLibrary::mark_gathered() {
  if (!gathered_) gathered_write_due_ = std::chrono::steady_clock::now() + collaborators_.gathered_write_interval;
  gathered_ = true;
}

SongLibrary::DeferredWrites::DeferredWrites(SongLibrary& library) : outer_(deferring_library) {
  // One library's writes at a time per thread.
  if (outer_ != nullptr && outer_ != &library) throw std::logic_error("nested deferral of another library");
  deferring_library = &library;
  ++deferral_depth;
}

SongLibrary::DeferredWrites::~DeferredWrites() {
  if (--deferral_depth == 0) deferring_library = outer_;
}

}  // namespace kelvo::library
