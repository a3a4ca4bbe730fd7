#include "media/media_waveform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/cancelled.h"
#include "common/thread_start.h"
#include "media/audio_windows.h"
#include "media/media_tools.h"

namespace kelvo::media {
namespace {

constexpr double kWindowSeconds = 24;
constexpr std::size_t kLastBin = kWaveformBins - 1;

float round_to_thousandths(float value) {
  // All in single precision, as the peaks are stored; nearbyint rounds
  // halves to even in the default rounding mode.
  const float scaled = value * 1000.0f;
  return std::nearbyint(scaled) / 1000.0f;
}

// Folds one window into the peaks. The bin of sample k is the whole part
// of (start + k / 16,000) / duration x 1,800, clamped to the last bin. That
// is non-decreasing in k, so the samples go in runs of one bin: each run's
// end is estimated, then settled with the exact formula, and the run itself
// is a plain maximum.
class PeakFolder {
 public:
  PeakFolder(std::vector<float>& peaks, double duration) : peaks_(peaks), duration_(duration) {}

  void fold(const media::SampleWindow& window) {
    const std::vector<float>& samples = window.samples;
    std::size_t k = 0;
    while (k < samples.size()) {
      const std::size_t bin = bin_of(window.start, k);
      const std::size_t end = bin == kLastBin ? samples.size() : run_end(window.start, k, bin, samples.size());
      float peak = peaks_[bin];
      for (std::size_t i = k; i < end; ++i) peak = std::max(peak, std::fabs(samples[i]));
      peaks_[bin] = peak;
      k = end;
    }
  }

 private:
  std::size_t bin_of(double start, std::size_t k) const {
    const double time = start + static_cast<double>(k) / media::kSampleRate;
    const double position = std::floor(time / duration_ * kWaveformBins);
    if (!(position > 0)) return 0;
    return position >= static_cast<double>(kLastBin) ? kLastBin : static_cast<std::size_t>(position);
  }

  // The first index after `k` whose bin is past `bin` (or `size`).
  std::size_t run_end(double start, std::size_t k, std::size_t bin, std::size_t size) const {
    const double boundary = (static_cast<double>(bin + 1) * duration_ / kWaveformBins - start) * media::kSampleRate;
    std::size_t end = boundary <= static_cast<double>(k + 1)
                          ? k + 1
                          : static_cast<std::size_t>(std::min(std::ceil(boundary), static_cast<double>(size)));
    while (end > k + 1 && bin_of(start, end - 1) > bin) --end;
    while (end < size && bin_of(start, end) == bin) ++end;
    return end;
  }

  std::vector<float>& peaks_;
  const double duration_;
};

}  // namespace

void fold_window(std::vector<float>& peaks, double duration, const media::SampleWindow& window) {
  PeakFolder(peaks, duration).fold(window);
}

std::vector<double> normalized_peaks(const std::vector<float>& peaks) {
  float largest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  if (largest == 0.0f) largest = 1.0f;
  std::vector<double> out;
  out.reserve(peaks.size());
  for (float peak : peaks) out.push_back(static_cast<double>(round_to_thousandths(peak / largest)));
  return out;
}

Json waveform(const std::string& path, const std::function<bool()>& cancelled) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  // The duration query runs while the decoder starts; no sample is binned
  // before the duration is known, and the duration's failure is reported
  // first, as if it had run alone.
  std::packaged_task<double()> probe([&path, &cancelled] { return media::probe_duration(path, cancelled); });
  std::shared_future<double> duration = probe.get_future().share();
  // Joined when this call ends, however it ends.
  const std::jthread prober = start_thread<std::jthread>(std::move(probe));
  // The decoder stops when the caller cancels, when the duration failed
  // (that failure is the answer), or past the time bound of the duration.
  bool out_of_time = false;
  auto stop_decoding = [&] {
    if (cancelled && cancelled()) return true;
    if (duration.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
      out_of_time = Clock::now() - started > media::tool_time_bound(duration.get());
      return out_of_time;
    } catch (...) {
      return true;
    }
  };
  media::AudioWindows windows(path, kWindowSeconds, 0, stop_decoding);
  std::vector<float> peaks(kWaveformBins, 0.0f);
  try {
    for (std::optional<media::SampleWindow> window = windows.next(); window; window = windows.next()) {
      fold_window(peaks, duration.get(), *window);
    }
  } catch (const Cancelled&) {
    if (cancelled && cancelled()) throw;
    duration.get();
    if (out_of_time) throw std::runtime_error(media::kWindowReadStalled);
    throw;
  } catch (...) {
    duration.get();
    throw;
  }
  return Json{{"duration", duration.get()}, {"peaks", normalized_peaks(peaks)}};
}

}  // namespace kelvo::media
