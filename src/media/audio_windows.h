// A file's audio as 16 kHz mono 32-bit float samples in fixed windows,
// produced while ffmpeg decodes. Memory stays at about one window plus one
// read, whatever the length of the file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {
class ChildProcess;
}

namespace kelvo::media {

class DecodeSlot;
class ToolInput;

inline constexpr const char* kWindowInvalid = "音频读取窗口无效。";
inline constexpr const char* kWindowReadFailed = "音频读取失败，请检查原文件是否完整。";
inline constexpr const char* kWindowReadStalled = "音频读取超时，请检查原文件是否完整。";

inline constexpr int kSampleRate = 16000;

struct SampleWindow {
  double start = 0;            // seconds: sample index / 16,000
  std::vector<float> samples;  // mono, 16,000 per second
};

// A lazy sequence of windows of `seconds` seconds starting every
// `seconds` - `overlap` seconds. The tool starts at the first next() and
// runs only while the sequence is read; a sequence that is dropped early
// kills and reaps it. A last, shorter window holds what remains when that is
// more than 0.1 s. The tool runs in a decode slot (decode_slots.h), within
// kToolMemoryBytes, over the file as it was checked when reading started (a
// path that does not lead to a regular file fails with kWindowReadFailed
// and starts no tool). `cancelled`, when given, is asked every 0.15 s while
// next() waits (for a slot or for the tool); when it answers true the tool
// is killed and reaped and next() throws Cancelled.
class AudioWindows {
 public:
  AudioWindows(std::string path, double seconds = 26, double overlap = 2, std::function<bool()> cancelled = {});
  ~AudioWindows();
  AudioWindows(const AudioWindows&) = delete;
  AudioWindows& operator=(const AudioWindows&) = delete;

  // The next window, or nullopt when the audio has ended. Throws
  // std::runtime_error with kWindowInvalid (bad overlap, checked when reading
  // starts), kWindowReadFailed (the tool failed; windows already delivered
  // stay delivered), kWindowReadStalled, or the tool location's failure.
  // After a failure the sequence is over.
  std::optional<SampleWindow> next();

 private:
  void start();
  // Reads until `want` more bytes arrived or the stream ended; false at end.
  bool read_more(std::size_t want);
  SampleWindow take_window(std::size_t bytes);
  std::optional<SampleWindow> finish();
  void stop();

  const std::string path_;
  const double seconds_;
  const double overlap_;
  const std::function<bool()> cancelled_;
  bool started_ = false;
  bool done_ = false;
  std::size_t window_bytes_ = 0;
  std::size_t step_bytes_ = 0;
  // Decoded bytes not yet dropped: the first buffered_ bytes of buffer_,
  // whose capacity is one window plus one read.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t buffered_ = 0;
  std::size_t offset_ = 0;    // sample index of buffer_[0]
  // The checked input while the tool runs (its link must outlive the
  // tool's opening it).
  std::unique_ptr<ToolInput> input_;
  // Held while the tool runs; given back only after the tool is gone.
  std::unique_ptr<DecodeSlot> slot_;
  std::unique_ptr<ChildProcess> child_;
};

inline AudioWindows audio_windows(const std::string& path, double seconds = 26, double overlap = 2) {
  return AudioWindows(path, seconds, overlap);
}

}  // namespace kelvo::media
