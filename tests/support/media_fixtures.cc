/*
 * Makes test media by running ffmpeg on its built-in lavfi sources, so no input files are needed,
 * and offers helpers for retagging, registration records, scripts and process checks. The make_
 * functions and retag differ only in the arguments they hand to run_ffmpeg, which reports a
 * failure to the running test.
 */
#include "support/media_fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "common/number_text.h"
#include "common/process.h"
#include "media/media_identity.h"
#include "support/temp_dir.h"

namespace kelvo::testkit {

void run_ffmpeg(const std::vector<std::string>& args) {
  // -nostdin keeps ffmpeg from reading the test's own input, and -y lets it replace an existing
  // file without asking.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult run = run_command(argv, std::chrono::seconds(120), 1 << 16);
  // ASSERT_EQ returns from this function alone: the caller goes on, with the test already marked
  // as failed. The last argument is named because callers put the output path there.
  ASSERT_EQ(run.exit_code, 0) << "ffmpeg failed: " << argv.back();
}

// 7.9 / 8 is 0.9875, just below full scale, so the tone does not clip.
void make_sine(const std::filesystem::path& path, double seconds, int rate, int frequency) {
  // The sine source has amplitude 1/8; the volume filter brings it to full scale.
  run_ffmpeg({"-f", "lavfi", "-i",
              "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                  ":duration=" + number_text(seconds),
              "-af", "volume=7.9", "-ac", "1", path.string()});
}

// anullsrc has no end of its own; -t sets the length.
void make_silence(const std::filesystem::path& path, double seconds, int rate) {
  run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=channel_layout=mono:sample_rate=" + std::to_string(rate), "-t",
              number_text(seconds), path.string()});
}

void make_noise(const std::filesystem::path& path, double seconds) {
  run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=44100:duration=" + number_text(seconds),
              path.string()});
}

// The colour source is endless too, so one frame is asked for.
void make_png(const std::filesystem::path& path) {
  run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", path.string()});
}

// testsrc yields video alone, here 10 frames in one second, so the file has no audio stream.
void make_video_without_audio(const std::filesystem::path& path) {
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", path.string()});
}

void make_song(const std::filesystem::path& path, const std::string& title, int seconds, int frequency) {
  std::filesystem::create_directories(path.parent_path());
  run_ffmpeg({"-f", "lavfi", "-i",
              "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds), "-ac", "1",
              "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k", "-metadata", "title=" + title, path.string()});
}

void retag(const std::filesystem::path& path, const std::string& title) {
  // ffmpeg cannot write to the file it is reading, so the result goes beside it and then replaces
  // it. The name ends in .mp3 because ffmpeg picks the format by extension.
  const std::string temporary = path.string() + ".retag.mp3";
  run_ffmpeg({"-i", path.string(), "-c", "copy", "-metadata", "title=" + title, "-metadata", "comment=" + title,
              temporary});
  std::filesystem::rename(temporary, path);
}

Json registration_of(const std::string& path) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a path that cannot be examined
  // also ends in this message.
  if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error("素材文件不存在，请重新导入");
  media::MediaIdentity identity = media::media_identity(path);
  Json record = identity.to_json();
  record["url"] = "/api/media/" + identity.id;
  // The name comes from the path held in the identity, not from the argument.
  record["name"] = std::filesystem::path(identity.path).filename().string();
  return record;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Signal 0 delivers nothing and only checks the pid. A failure other than ESRCH, such as EPERM,
// still means that the process exists.
bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace kelvo::testkit
