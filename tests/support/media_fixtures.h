// Small media files made at test time by the system's ffmpeg (never
// committed) and stand-in tool scripts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/scoped_env.h"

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

// A sine MP3 of `seconds` at `frequency` Hz (mono, 22050 Hz, 32 kb/s),
// tagged with `title`.
void make_song(const std::filesystem::path& path, const std::string& title, int seconds = 3, int frequency = 440);

// Rewrites the tags in place: the same audio packets, a new size and time.
void retag(const std::filesystem::path& path, const std::string& title);

// The registration record the service makes for the media file at `path`
// (its identity, "url" and "name"); throws "素材文件不存在，请重新导入" when
// there is no such file.
Json registration_of(const std::string& path);

// An executable shell script with `body` after "#!/bin/sh".
void write_script(const std::filesystem::path& path, const std::string& body);

// True while a process with this pid exists (a zombie counts).
bool process_exists(int pid);

}  // namespace kelvo::testkit
