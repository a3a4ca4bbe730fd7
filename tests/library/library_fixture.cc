/*
 * Runs a real SongLibrary on files in a test directory, with its collaborators wrapped so tests
 * can watch and steer them. Scans and text writes pass through callbacks that count them and can
 * pause them; a scan can also be made to find nothing. The counters and holds are shared with
 * whatever threads the library uses, so one mutex guards them. A hold or blind id must be set
 * before the scan or write it is meant for.
 */
#include "library_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/atomic_write.h"
#include "common/process.h"
#include "media/audio_fingerprint.h"
#include "media/media_identity.h"

namespace kelvo::library {

using namespace std::chrono_literals;

void reencode(const std::filesystem::path& path) {
  // The encoder cannot write to the file it is reading, so it writes beside it and the rename then
  // replaces the song in one step. The name ends in .mp3 because ffmpeg picks the output format
  // from it.
  const std::string temporary = path.string() + ".reencode.mp3";
  run_ffmpeg({"-i", path.string(), "-c:a", "libmp3lame", "-b:a", "64k", temporary});
  std::filesystem::rename(temporary, path);
}

Json lyrics(const std::string& text, const std::string& engine) {
  return Json{{"segments", Json::array({Json{{"text", text}, {"start", 0.5}, {"end", 2.0}, {"extra", "kept"}}})},
              {"lrc", "[00:00.50]" + text + "\n"},
              {"engine", engine},
              {"language", "zh"}};
}

Json record_of(const Json& result) { return Json{{"complete", true}, {"language", "zh"}, {"result", result}}; }

LibraryFixture::LibraryFixture() { std::filesystem::create_directories(media_dir()); }

// The library's callbacks use the fixture's mutex and maps, so it must be gone before those
// members are destroyed.
LibraryFixture::~LibraryFixture() { library_.reset(); }

SongLibrary& LibraryFixture::open() {
  // Ends the earlier library first, so that two never work on the same files when a test opens
  // again.
  library_.reset();
  LibraryCollaborators collaborators;
  collaborators.file = library_file();
  collaborators.cache = cache_dir();
  collaborators.record_summaries = library_file().parent_path() / "summaries.txt";
  collaborators.register_media = testkit::registration_of;
  collaborators.save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
  collaborators.save_text = [this](const std::filesystem::path& file, const TextPieces& text) {
    std::function<void()> hold;
    {
      std::lock_guard<std::mutex> lock(scans_mutex_);
      // Swapping takes the hold out, so it stops one write only. It runs after the lock is
      // released, or a paused write would also block the counters and scans.
      hold.swap(write_hold_);
    }
    if (hold) hold();
    write_cache_text(file, text);
    std::lock_guard<std::mutex> lock(scans_mutex_);
    // Counted after the write has returned, so writes() leaves out one that is paused or failed.
    // Other files are not counted.
    if (file == library_file()) ++writes_;
  };
  collaborators.scan = [this](const std::string& path, const Json& version) -> Json {
    const std::string id = version["id"].get<std::string>();
    std::function<void()> hold;
    {
      std::lock_guard<std::mutex> lock(scans_mutex_);
      // Comes before the blind check, so scans that give no fingerprint count as well.
      ++scans_[id];
      if (blind_[id]) return nullptr;
      if (auto found = scan_holds_.find(id); found != scan_holds_.end()) {
        hold = std::move(found->second);
        // Erased once taken, because the hold fulfils a promise, and fulfilling it a second time
        // would throw.
        scan_holds_.erase(found);
      }
    }
    if (hold) hold();
    // Long enough that concurrent requesters really overlap with the scan.
    std::this_thread::sleep_for(50ms);
    return media::audio_fingerprint(path, version);
  };
  // Read only here, so a changed interval takes effect at the next open().
  collaborators.gathered_write_interval = gathered_write_interval_;
  library_ = std::make_unique<SongLibrary>(std::move(collaborators));
  return *library_;
}

int LibraryFixture::scans_of(const std::string& id) {
  std::lock_guard<std::mutex> lock(scans_mutex_);
  return scans_[id];
}

void LibraryFixture::make_blind(const std::string& id) {
  std::lock_guard<std::mutex> lock(scans_mutex_);
  blind_[id] = true;
}

// The promise is captured by reference and must outlive the scan; the shared future is copied.
void LibraryFixture::hold_scan_of(const std::string& id, std::promise<void>& held, std::shared_future<void> release) {
  std::lock_guard<std::mutex> lock(scans_mutex_);
  scan_holds_[id] = [&held, release] {
    held.set_value();
    release.wait();
  };
}

// There is a single slot: a second call before the next text write replaces the first, and the
// write may be to any file.
void LibraryFixture::hold_next_write(std::promise<void>& held, std::shared_future<void> release) {
  std::lock_guard<std::mutex> lock(scans_mutex_);
  write_hold_ = [&held, release] {
    held.set_value();
    release.wait();
  };
}

int LibraryFixture::writes() {
  std::lock_guard<std::mutex> lock(scans_mutex_);
  return writes_;
}

bool LibraryFixture::wait_for_fingerprint(const std::string& id) {
  // Tries 400 times, 25 ms apart, so it gives up after about 10 seconds. It reads the saved file,
  // and text that does not parse just means another try.
  for (int i = 0; i < 400; ++i) {
    Json file = parse_json_or_discarded(testkit::read_file(library_file()));
    if (!file.is_discarded()) {
      for (const Json& version : file["audioVersions"]) {
        if (version["id"] == id && version.contains("audioFingerprint")) return true;
      }
    }
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

}  // namespace kelvo::library
