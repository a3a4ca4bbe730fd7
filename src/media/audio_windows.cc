/*
 * Turns the raw sample stream of an ffmpeg child process into overlapping windows, pulled one at a
 * time by next(). The first call checks the sizes, takes a decode slot and launches the tool;
 * later calls top up one byte buffer until it holds a full window, copy that out and slide the
 * buffer forward by a step. At the end of the output finish() judges the exit status and may hand
 * over the remainder. End, failure and destruction all pass through stop(), which can run
 * repeatedly.
 */
#include "media/audio_windows.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/cancelled.h"
#include "common/process.h"
#include "media/decode_slots.h"
#include "media/media_tools.h"
#include "media/tool_input.h"

namespace kelvo::media {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kSampleBytes = 4;
// A remainder of at most 0.1 s (1,600 samples) is not worth a window.
constexpr std::size_t kShortestLastWindowBytes = 6400;
constexpr milliseconds kExitWait{15000};
// Bounds each wait for output, and so how long a cancellation can go unnoticed while the tool is
// silent.
constexpr milliseconds kReadPoll{150};
constexpr std::size_t kGatherBelow = 32768;
constexpr std::chrono::microseconds kGatherPause{1000};
// Windows above this are refused rather than allocated (about 9 hours).
constexpr double kLargestWindowBytes = 2147483648.0;

// Flooring happens on samples, not bytes, so the result is a multiple of 4: 26 s gives 416,000
// samples, or 1,664,000 bytes.
std::size_t whole_samples_as_bytes(double seconds) {
  return static_cast<std::size_t>(std::floor(seconds * kSampleRate)) * kSampleBytes;
}

// The copy avoids reading a float through a char pointer, and the swap keeps the tool's
// little-endian output right on big-endian hosts.
float little_endian_float(const char* bytes) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

}  // namespace

AudioWindows::AudioWindows(std::string path, double seconds, double overlap, std::function<bool()> cancelled)
    : path_(std::move(path)), seconds_(seconds), overlap_(overlap), cancelled_(std::move(cancelled)) {}

AudioWindows::~AudioWindows() { stop(); }

void AudioWindows::start() {
  // Set before anything can throw; next() then marks a failed start as done, so it is not tried
  // again.
  started_ = true;
  // A step of zero samples would deliver the same window for ever.
  if (!(overlap_ >= 0 && overlap_ < seconds_) || seconds_ * kSampleRate * kSampleBytes >= kLargestWindowBytes) {
    throw std::runtime_error(kWindowInvalid);
  }
  window_bytes_ = whole_samples_as_bytes(seconds_);
  step_bytes_ = whole_samples_as_bytes(seconds_ - overlap_);
  // Flooring can still yield zero: an overlap 0.00005 s short of the window leaves 0.8 samples.
  if (window_bytes_ == 0 || step_bytes_ == 0) throw std::runtime_error(kWindowInvalid);

  const std::string ffmpeg = _media_tool("ffmpeg");
  // Opened before the slot is requested, so an unusable path fails without queueing.
  std::unique_ptr<ToolInput> input = ToolInput::open(path_);
  if (!input) throw std::runtime_error(kWindowReadFailed);
  slot_ = std::make_unique<DecodeSlot>(cancelled_);
  input_ = std::move(input);
  ProcessOptions options = input_->options({ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                            input_->argument(), "-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "1",
                                            "-ar", "16000", "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"});
  options.in = {StreamMode::kNull, {}};
  options.out = {StreamMode::kPipe, {}};
  options.err = {StreamMode::kCapture, {}};
  try {
    child_ = std::make_unique<ChildProcess>(options);
  } catch (const SpawnError&) {
    throw std::runtime_error(kWindowReadFailed);
  }
  capacity_ = window_bytes_ + std::max(window_bytes_, kSampleBytes);
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

bool AudioWindows::read_more(std::size_t want) {
  const std::size_t target = std::min(capacity_, buffered_ + want);
  while (buffered_ < target) {
    if (cancelled_ && cancelled_()) throw Cancelled();
    std::optional<std::size_t> got = child_->read_output(buffer_.get() + buffered_, target - buffered_, kReadPoll);
    if (!got) continue;  // nothing yet: the tool is still decoding
    // Zero bytes means end of stream, unlike the empty optional above; what arrived earlier stays
    // counted for finish().
    if (*got == 0) return false;
    buffered_ += *got;
    // The tool writes one small block per audio frame; letting a few of
    // them gather saves thousands of wake-ups of both processes.
    if (*got < kGatherBelow && buffered_ < target) std::this_thread::sleep_for(kGatherPause);
  }
  return true;
}

SampleWindow AudioWindows::take_window(std::size_t bytes) {
  SampleWindow window;
  // Derived from an integer sample index, so rounding does not add up: with the defaults the
  // second window starts at 384,000 / 16,000 = 24 s.
  window.start = static_cast<double>(offset_) / kSampleRate;
  window.samples.resize(bytes / kSampleBytes);
  for (std::size_t i = 0; i < window.samples.size(); ++i) {
    window.samples[i] = little_endian_float(buffer_.get() + i * kSampleBytes);
  }
  return window;
}

std::optional<SampleWindow> AudioWindows::finish() {
  done_ = true;
  std::optional<int> status = child_->wait_for(kExitWait);
  if (!status) {
    stop();
    throw std::runtime_error(kWindowReadStalled);
  }
  // Checked before the remainder is taken, so a failed decode does not pass off its cut-off tail
  // as the last window.
  if (*status != 0) {
    stop();
    throw std::runtime_error(kWindowReadFailed);
  }
  std::optional<SampleWindow> last;
  // Must precede stop(), which frees the buffer; the modulo drops an incomplete trailing sample.
  if (buffered_ > kShortestLastWindowBytes) last = take_window(buffered_ - buffered_ % kSampleBytes);
  stop();
  return last;
}

std::optional<SampleWindow> AudioWindows::next() {
  if (done_) return std::nullopt;
  try {
    if (!started_) start();
    for (;;) {
      if (buffered_ >= window_bytes_) {
        // The samples are copied out before the buffer is shortened.
        SampleWindow window = take_window(window_bytes_);
        // What stays is the overlap, 128,000 bytes by default. The step never exceeds the window,
        // as negative overlaps are refused, so the subtraction cannot wrap.
        std::memmove(buffer_.get(), buffer_.get() + step_bytes_, buffered_ - step_bytes_);
        buffered_ -= step_bytes_;
        offset_ += step_bytes_ / kSampleBytes;
        return window;
      }
      // Fewer than 4 bytes may be lacking after a read that split a sample; the surplus then stays
      // buffered for the next window.
      const std::size_t want = std::max<std::size_t>(kSampleBytes, window_bytes_ - buffered_);
      if (!read_more(want)) return finish();
    }
  } catch (...) {
    done_ = true;
    stop();
    throw;
  }
}

void AudioWindows::stop() {
  // Killing and reaping happen in the child's destructor; then its pipes
  // close.
  child_.reset();
  slot_.reset();
  input_.reset();
  buffer_.reset();
  buffered_ = 0;
}

}  // namespace kelvo::media
