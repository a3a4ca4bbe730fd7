// A SongLibrary over a temporary data folder, with real media files made by
// ffmpeg and a registration that works like the service's.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "library/song_library.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kelvo::library {

using testkit::make_song;
using testkit::retag;
using testkit::run_ffmpeg;

// Re-encodes the file in place at another bit rate (different packets).
void reencode(const std::filesystem::path& path);

// A populated lyric result with one line.
Json lyrics(const std::string& text, const std::string& engine = "cloud");

// A complete cache record around `result`.
Json record_of(const Json& result);

class LibraryFixture {
 public:
  LibraryFixture();
  ~LibraryFixture();

  // (Re)builds the library over the same folder, as a restart does.
  SongLibrary& open();
  void close() { library_.reset(); }
  SongLibrary& library() { return *library_; }

  std::filesystem::path media_dir() const { return dir_.path() / "media"; }
  std::filesystem::path cache_dir() const { return dir_.path() / "cache"; }
  std::filesystem::path library_file() const { return dir_.path() / "song-library-v1.json"; }

  // Scans per MediaId; versions listed in `blind` scan to nothing.
  int scans_of(const std::string& id);
  void make_blind(const std::string& id);

  // Waits until the version `id` has a fingerprint in the library file.
  bool wait_for_fingerprint(const std::string& id);

  // The next scan of `id`, or the next library file write, sets `held`
  // and waits for `release` before it goes on.
  void hold_scan_of(const std::string& id, std::promise<void>& held, std::shared_future<void> release);
  void hold_next_write(std::promise<void>& held, std::shared_future<void> release);
  // For the libraries opened from now on: how often gathered changes are
  // written while the work goes on (none by default: at once).
  void set_gathered_write_interval(std::chrono::milliseconds interval) { gathered_write_interval_ = interval; }
  // Writes of the library file made so far.
  int writes();

 private:
  testkit::TempDir dir_;
  std::mutex scans_mutex_;
  std::map<std::string, int> scans_;  // guarded by scans_mutex_
  std::map<std::string, bool> blind_;  // guarded by scans_mutex_
  std::map<std::string, std::function<void()>> scan_holds_;  // guarded by scans_mutex_
  std::function<void()> write_hold_;  // guarded by scans_mutex_
  int writes_ = 0;  // guarded by scans_mutex_
  std::chrono::milliseconds gathered_write_interval_{0};
  std::unique_ptr<SongLibrary> library_;
};

}  // namespace kelvo::library
