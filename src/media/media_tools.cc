/*
 * Locates ffmpeg and ffprobe, runs them as child processes, and turns their results into a
 * duration in seconds or a checked WAV chunk. Both runs follow one path: find the program, open
 * the input through ToolInput, start the tool, then judge how it ended. Tool failures become
 * runtime_error with a fixed message, while a cancel surfaces as Cancelled, so callers can tell
 * the two apart. No state is kept between calls; the environment is read anew for every lookup.
 */
#include "media/media_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/ascii_text.h"
#include "common/cancelled.h"
#include "common/number_text.h"
#include "common/process.h"
#include "media/decode_slots.h"
#include "media/tool_input.h"

namespace kelvo::media {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr milliseconds kProbeTimeout{30000};
// 16 MiB; output cut at this limit is treated as an unreadable duration, not parsed in part.
constexpr std::size_t kProbeOutputLimit = 16 << 20;
constexpr milliseconds kCancelPoll{150};
constexpr double kStartSeconds = 60;
// One hour of audio gets 60 + 3600 / 8 = 510 seconds.
constexpr double kRealTimeShare = 1.0 / 8;
constexpr double kLongestToolSeconds = 6 * 3600;

// An empty variable counts as unset. The value is copied because the buffer getenv returns may
// change when the environment does.
std::optional<std::string> configured(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_regular_file(const std::string& path) {
  // The error_code overload answers false for a missing or inaccessible path instead of throwing,
  // so callers raise their own message.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A configured bare name means the file in the current folder, never a
// PATH search: the program started must be the file that was checked.
std::string as_program_path(const std::string& path) {
  if (fs::path(path).has_parent_path()) return path;
  return (fs::path(".") / path).string();
}

std::optional<std::string> on_search_path(const std::string& name) {
  std::optional<fs::path> found = find_executable(name);
  if (!found) return std::nullopt;
  return found->string();
}

// Text of a JSON number or a numeric string as a double.
std::optional<double> number_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const std::string trimmed(trim_ascii(text));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod also accepts "inf" and "nan"; duration_from_probe filters those out afterwards.
  const double number = std::strtod(trimmed.c_str(), &end);
  // The whole text must be consumed, so "12.5" reads as a number while "12.5s" and "N/A" do not.
  if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
  return number;
}

// An optionally signed decimal integer, the whole text.
std::optional<long long> integer_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // A lone sign has no digits and is no integer.
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  // The digits are already checked, so what stoll can still refuse is a value outside the range of
  // long long.
  try {
    return std::stoll(text);
  } catch (...) {
    return std::nullopt;
  }
}

// duration_ts x numerator / denominator of the stream's time_base.
std::optional<double> duration_from_ticks(const Json& stream) {
  auto ticks = stream.find("duration_ts");
  auto base = stream.find("time_base");
  if (ticks == stream.end() || base == stream.end() || !ticks->is_number() || !base->is_string()) return std::nullopt;
  const std::string& text = base->get_ref<const std::string&>();
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::optional<long long> numerator = integer_of(text.substr(0, slash));
  std::optional<long long> denominator = integer_of(text.substr(slash + 1));
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  // For example, duration_ts 1411200 with time_base "1/44100" gives 32 seconds.
  return ticks->get<double>() * static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

std::optional<double> member_number(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return number_of(*found);
}

}  // namespace

std::chrono::milliseconds tool_time_bound(double audio_seconds) {
  double seconds = kStartSeconds;
  if (audio_seconds > 0) seconds += audio_seconds * kRealTimeShare;  // NaN stays out
  // Capping before the cast also keeps an infinite length from overflowing the integer conversion.
  seconds = std::min(seconds, kLongestToolSeconds);
  return milliseconds(static_cast<long long>(seconds * 1000));
}

std::string _media_tool(const std::string& name) {
  std::optional<std::string> path;
  if (name == "ffprobe") {
    // The assignment in the condition is the whole work of this branch. In the next one, a bare
    // KELVO_FFMPEG has no parent folder, so the sibling stays a bare "ffprobe", which
    // as_program_path then ties to the current folder.
    if ((path = configured("KELVO_FFPROBE"))) {
    } else if (std::optional<std::string> ffmpeg = configured("KELVO_FFMPEG")) {
#ifdef _WIN32
      path = (fs::path(*ffmpeg).parent_path() / "ffprobe.exe").string();
#else
      path = (fs::path(*ffmpeg).parent_path() / "ffprobe").string();
#endif
    } else {
      path = on_search_path(name);
    }
  } else {
    path = configured("KELVO_FFMPEG");
    if (!path) path = on_search_path(name);
  }
  // One check serves all branches, so a configured path that names no regular file ends here.
  if (!path || !is_regular_file(*path)) throw std::runtime_error(kToolMissing);
  return as_program_path(*path);
}

std::string chunk_ffmpeg() {
  std::optional<std::string> path = configured("KELVO_FFMPEG");
  if (!path) path = on_search_path("ffmpeg");
  if (!path || !is_regular_file(*path)) throw std::runtime_error(kFfmpegMissing);
  return as_program_path(*path);
}

double duration_from_probe(const Json& probe) {
  if (!probe.is_object()) throw std::runtime_error(kDurationUnreadable);
  auto streams = probe.find("streams");
  if (streams == probe.end() || !streams->is_array() || streams->empty()) throw std::runtime_error(kNoAudioTrack);
  const Json& stream = (*streams)[0];
  // In order of preference; a slot left empty or holding an unusable number passes the choice to
  // the next.
  std::optional<double> candidates[3];
  // A first stream that is no object still leaves the container's duration to try.
  if (stream.is_object()) {
    candidates[0] = duration_from_ticks(stream);
    candidates[1] = member_number(stream, "duration");
  }
  if (auto format = probe.find("format"); format != probe.end()) candidates[2] = member_number(*format, "duration");
  for (const std::optional<double>& candidate : candidates) {
    if (candidate && std::isfinite(*candidate) && *candidate > 0) return *candidate;
  }
  throw std::runtime_error(kDurationUnreadable);
}

double duration_of(const std::string& path) { return probe_duration(path, {}); }

double probe_duration(const std::string& path, const std::function<bool()>& cancelled) {
  // The tool is looked up before the input is opened, so a missing tool is reported even when the
  // file is unreadable too.
  const std::string ffprobe = _media_tool("ffprobe");
  const std::unique_ptr<ToolInput> input = ToolInput::open(path);
  if (!input) throw std::runtime_error(kDurationUnreadable);
  CommandResult run;
  try {
    // "a:0" limits the list to the first audio stream, which is why duration_from_probe may take
    // element 0 and read an empty list as no audio track.
    run = run_command(input->options({ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                                      "stream=duration,duration_ts,time_base:format=duration", "-of", "json",
                                      input->argument()}),
                      kProbeTimeout, kProbeOutputLimit, cancelled);
  } catch (const SpawnError&) {
    throw std::runtime_error(kDurationUnreadable);
  }
  // Tested before the exit code, so that a cancelled run is not reported as an unreadable file.
  if (run.stopped) throw Cancelled();
  if (run.timed_out || run.exit_code != 0 || run.truncated) throw std::runtime_error(kDurationUnreadable);
  const Json probe = parse_json_or_discarded(run.output);
  if (probe.is_discarded()) throw std::runtime_error(kDurationUnreadable);
  return duration_from_probe(probe);
}

void decode_chunk(const std::string& path, const std::string& output, double offset, double length,
                  const std::function<bool()>& cancelled) {
  const std::string ffmpeg = chunk_ffmpeg();
  const std::unique_ptr<ToolInput> input = ToolInput::open(path);
  if (!input) throw std::runtime_error(kChunkFailed);
  // Held until the function returns. The deadline is computed only afterwards, so time spent
  // waiting for a slot does not use up the tool's time.
  const DecodeSlot slot(cancelled);
  // "-ss" before "-i" seeks in the input, while "-t" after it limits the length written. "-y" lets
  // an existing output be overwritten.
  ProcessOptions options = input->options({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-ss",
                                           number_text(offset), "-i", input->argument(), "-t", number_text(length),
                                           "-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", output});
  options.in = {StreamMode::kInherit, {}};
  options.out = {StreamMode::kNull, {}};
  options.err = {StreamMode::kCapture, {}};
  std::optional<ChildProcess> child;
  try {
    child.emplace(options);
  } catch (const SpawnError&) {
    throw std::runtime_error(kChunkFailed);
  }
  // The child is killed and reaped by its destructor whenever this wait
  // ends early (cancel, time bound or any failure).
  const auto deadline = std::chrono::steady_clock::now() + tool_time_bound(offset + length);
  std::optional<int> status = child->wait_for(milliseconds(0));
  while (!status) {
    // Called without a test for emptiness, so `cancelled` must hold a callable. The deadline is
    // checked once per poll and may be overrun by about one kCancelPoll.
    if (cancelled()) throw Cancelled();
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error(kChunkFailed);
    status = child->wait_for(kCancelPoll);
  }
  if (*status != 0) throw std::runtime_error(kChunkFailed);
  std::error_code error;
  if (!fs::is_regular_file(output, error)) throw std::runtime_error(kChunkTooLarge);
  const auto size = static_cast<long long>(fs::file_size(output, error));
  // Both bounds are exclusive: a bare 44-byte header fails. At 32,000 bytes per second the upper
  // bound is reached after roughly 1,605 seconds of audio.
  if (error || size <= kMinChunkBytesExclusive || size >= kMaxChunkBytesExclusive) {
    throw std::runtime_error(kChunkTooLarge);
  }
}

}  // namespace kelvo::media
