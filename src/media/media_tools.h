// The external FFmpeg tools: where they are, how long a file's audio lasts,
// and cutting a span of audio into a 16 kHz mono 16-bit WAV file. The
// service never decodes media itself. Sample windows are in
// audio_windows.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace kelvo::media {

inline constexpr const char* kToolMissing = "未找到内置媒体读取组件，请完整解压软件后运行。";
inline constexpr const char* kFfmpegMissing = "未找到内置 FFmpeg，请完整覆盖更新文件。";
inline constexpr const char* kDurationUnreadable = "无法读取音频时长，请检查文件是否完整。";
inline constexpr const char* kNoAudioTrack = "文件没有音频轨道。";
inline constexpr const char* kChunkFailed = "音频分段读取失败，请检查音频文件。";
inline constexpr const char* kChunkTooLarge = "音频分段超过上传限制。";

// Chunk outputs must be larger than a bare WAV header and smaller than the
// upload limit of 49 MiB.
inline constexpr long long kMinChunkBytesExclusive = 44;
inline constexpr long long kMaxChunkBytesExclusive = 51380224;

// How long a tool may take over `audio_seconds` of media: a minute to start,
// then an eighth of real time. Decoding runs hundreds of times faster than
// real time, so only a tool that is stuck comes near it. At most six hours.
std::chrono::milliseconds tool_time_bound(double audio_seconds);

// The path of "ffmpeg" or "ffprobe": KELVO_FFMPEG / KELVO_FFPROBE when set
// and non-empty; for "ffprobe" else the "ffprobe" beside KELVO_FFMPEG; else
// the first one on PATH. A configured path that does not exist is never
// replaced by a PATH search. The environment is read at every call. Throws
// std::runtime_error(kToolMissing) unless the result is a regular file.
std::string _media_tool(const std::string& name);

// The chunk decoder's rule: KELVO_FFMPEG when set and non-empty, else the
// first "ffmpeg" on PATH. Throws std::runtime_error(kFfmpegMissing).
std::string chunk_ffmpeg();

// The duration of the first audio stream from ffprobe's JSON: duration_ts x
// time base, else the stream's duration, else the container's; the first
// that reads as a finite number above 0. Throws kNoAudioTrack when there
// is no stream and kDurationUnreadable when nothing usable is there.
double duration_from_probe(const Json& probe);

// Runs ffprobe (30 s limit) and reads the duration of the first audio
// stream in seconds. Throws std::runtime_error with the messages above; a
// path that does not lead to a regular file is unreadable, and no tool is
// started for it.
double duration_of(const std::string& path);

// The same, asking `cancelled` every 0.15 s while ffprobe runs: when it
// answers true the tool is killed and reaped and Cancelled is thrown.
double probe_duration(const std::string& path, const std::function<bool()>& cancelled);

// Writes `length` seconds of the audio of `path` from `offset` seconds to
// `output` as 16 kHz mono 16-bit WAV. `cancelled` is polled every 0.15 s;
// when it answers true the tool is killed and reaped and Cancelled is
// thrown. The tool waits for a decode slot first (cancel is polled there
// too) and is ended with kChunkFailed after tool_time_bound(offset +
// length). No child process outlives the call; its standard error goes to a
// temporary file that is always deleted. An output written before a failure
// stays where it is. A path that does not lead to a regular file fails with
// kChunkFailed before any tool starts.
void decode_chunk(const std::string& path, const std::string& output, double offset, double length,
                  const std::function<bool()>& cancelled);

}  // namespace kelvo::media
