/*
 * Reduces a media file's audio to a fixed row of peaks for drawing. The decoded windows are read
 * one after another, each sample's time selects a bin, and the bin keeps the largest absolute
 * amplitude it meets. The row is then scaled and rounded as a whole, since the largest peak is
 * known only after the last window.
 */
#include "studio/media_waveform.h"

#include <algorithm>
#include <cmath>

#include "cloud/audio_windows.h"
#include "cloud/media_tools.h"

namespace kelvo::studio {
namespace {

constexpr double kWindowSeconds = 24;

float round_to_thousandths(float value) {
  // All in single precision, as the peaks are stored; nearbyint rounds
  // halves to even in the default rounding mode.
  const float scaled = value * 1000.0f;
  // 0.5625 scales to exactly 562.5, goes to the even 562 and gives 0.562.
  return std::nearbyint(scaled) / 1000.0f;
}

}  // namespace

std::vector<double> normalized_peaks(const std::vector<float>& peaks) {
  float largest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  if (largest == 0.0f) largest = 1.0f;
  std::vector<double> out;
  out.reserve(peaks.size());
  for (float peak : peaks) out.push_back(static_cast<double>(round_to_thousandths(peak / largest)));
  return out;
}

Json waveform(const std::string& path) {
  const double duration = cloud::duration_of(path);
  std::vector<float> peaks(kWaveformBins, 0.0f);
  cloud::AudioWindows windows(path, kWindowSeconds, 0);
  while (std::optional<cloud::SampleWindow> window = windows.next()) {
    for (std::size_t k = 0; k < window->samples.size(); ++k) {
      const double time = window->start + static_cast<double>(k) / cloud::kSampleRate;
      const double position = std::floor(time / duration * kWaveformBins);
      // With a duration of 180 s, a sample at 90.05 s gives 900.5 and so bin 900; one at 180 s
      // would give 1800 and is held to 1799.
      const std::size_t bin = position <= 0 ? 0 : static_cast<std::size_t>(std::min(position, kWaveformBins - 1.0));
      peaks[bin] = std::max(peaks[bin], std::fabs(window->samples[k]));
    }
  }
  Json answer = {{"duration", duration}, {"peaks", normalized_peaks(peaks)}};
  return answer;
}

}  // namespace kelvo::studio
