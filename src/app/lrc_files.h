// Lyric files the user brings: the LRC file beside a song, read without
// leaving the song's folder or following a link, and what the service says
// of one it cannot use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kelvo::app {

// The most bytes of lyric text read from a file or a request.
inline constexpr std::size_t kMaxLrcBytes = 1048576;

inline constexpr const char* kLrcTooLarge = "LRC 文件过大（上限 1 MB）";
inline constexpr const char* kLrcEncodingUnknown = "无法识别歌词的文字编码，请存为 UTF-8、UTF-16 或 GB18030 后再试。";

enum class LrcFileState { kRead, kMissing, kNotRegular, kTooLarge, kUnreadable };

struct LrcFile {
  std::filesystem::path path;  // "<stem>.lrc" in the song's folder
  LrcFileState state = LrcFileState::kMissing;
  std::string bytes;           // all of it, when read
};

// "<stem>.lrc" beside the song at `song_path` (UTF-8).
std::filesystem::path lrc_path_beside(const std::string& song_path);

// That file, read when it is a regular file that is not a link and holds
// at most kMaxLrcBytes.
LrcFile read_lrc_beside(const std::string& song_path);

// Why a file of this state cannot be used, for the user; empty for kRead.
std::string lrc_file_problem(LrcFileState state);

}  // namespace kelvo::app
