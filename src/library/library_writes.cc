// The library file and its writer: when its text is taken and written.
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
void SongLibrary::write_library_file(const std::function<void(std::string_view piece)>& sink) {
  // Written piece by piece: a copy of every entry and version first would
  // cost more than the writing. Entries opened since the last write are
  // packed on the way.
  std::vector<std::string> opened;
  for (const auto& [id, entry] : entries_) {
    if (entry.is_open()) opened.push_back(id);
  }
  pack_batch(opened);
  constexpr std::size_t kPiece = 1 << 16;
  JsonTextWriter writer(JsonStyle::kPersisted);
  writer.reserve(2 * kPiece);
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
  for (const auto& [from, to] : aliases_) {
    writer.key(from);
    writer.value(to);
    flush(kPiece);
  }
  writer.end_object();
  writer.key("audioVersions");
  writer.begin_array();
  for (const auto& [id, version] : audio_versions_) {
    version.write(writer);
    flush(kPiece);
  }
  writer.end_array();
  writer.key("entries");
  writer.begin_array();
  for (const auto& [id, entry] : entries_) {
    if (!entry.is_open()) {
      writer.persisted_value(entry.text());
    } else {
      // Only entries with a job stay open; the job is not stored.
      Json stored = *entry.opened();
      stored.erase("jobId");
      writer.value(stored);
    }
    flush(kPiece);
  }
  writer.end_array();
  writer.end_object();
  flush(1);
}

// Requires: mutex_ held
void SongLibrary::write_unless_unchanged() {
  if (!file_writable_) throw std::runtime_error(kLibraryFileHeld);
  // Compared as it is written: an unchanged library is never held as one
  // text.
  FileComparison comparison(collaborators_.file);
  std::size_t size = 0;
  write_library_file([&](std::string_view piece) {
    comparison.add(piece);
    size += piece.size();
  });
  file_text_size_ = size;
  if (comparison.holds()) return;
  collaborators_.save_text(collaborators_.file, library_file_text());
}

// Requires: mutex_ held
std::string SongLibrary::library_file_text() {
  std::string text;
  text.reserve(file_text_size_ + file_text_size_ / 8);
  write_library_file([&text](std::string_view piece) { text += piece; });
  file_text_size_ = text.size();
  return text;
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
  std::string text;
  std::optional<std::string> summaries;
  {
    Lock lock(mutex_);
    if (!changed_) return;
    if (!file_writable_) throw std::runtime_error(kLibraryFileHeld);
    text = library_file_text();
    changed_ = false;
    if (gathered_) last_gathered_write_ = std::chrono::steady_clock::now();
    gathered_ = false;
    if (record_summaries_.changed() && !collaborators_.record_summaries.empty()) summaries = record_summaries_.text();
  }
  try {
    collaborators_.save_text(collaborators_.file, text);
  } catch (...) {
    Lock lock(mutex_);
    changed_ = true;
    throw;
  }
  if (!summaries) return;
  try {
    collaborators_.save_text(collaborators_.record_summaries, *summaries);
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
