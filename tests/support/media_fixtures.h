// Small media files made at test time by the system's ffmpeg (never
// committed), stand-in tool scripts, and scoped environment changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::testkit {

// Runs the real ffmpeg with `args` after "-y -loglevel error"; fails the
// test when it does not succeed.
void run_ffmpeg(const std::vector<std::string>& args);

// A sine tone of `seconds` at `frequency` Hz, full scale, written as the
// format of `path`'s extension (wav, mp3, ...), at `rate` Hz.
void make_sine(const std::filesystem::path& path, double seconds, int rate = 44100, int frequency = 440);
void make_silence(const std::filesystem::path& path, double seconds, int rate = 44100);
void make_noise(const std::filesystem::path& path, double seconds);
void make_png(const std::filesystem::path& path);
void make_video_without_audio(const std::filesystem::path& path);  // mp4, mpeg4 video

// An executable shell script with `body` after "#!/bin/sh".
void write_script(const std::filesystem::path& path, const std::string& body);

// Sets (or with nullopt removes) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// True while a process with this pid exists (a zombie counts).
bool process_exists(int pid);

}  // namespace kelvo::testkit
