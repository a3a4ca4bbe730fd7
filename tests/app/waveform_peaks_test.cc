#include <gtest/gtest.h>

#include <cmath>

#include "common/json_text.h"
#include "media/media_waveform.h"

namespace kelvo::media {
namespace {

TEST(WaveformPeaks, RoundedInSinglePrecisionHalvesToEvenAndWidened) {
  const std::vector<double> peaks = normalized_peaks({1.0f, 0.56300004f, 0.0625f, 0.1875f, 0.0f});
  EXPECT_EQ(peaks, (std::vector<double>{1.0, 0.563f, 0.062f, 0.188f, 0.0}));
  EXPECT_EQ(json_text(Json(peaks[1]), JsonStyle::kHttp), "0.5630000233650208");
}

TEST(WaveformPeaks, DividedByTheLargestFirst) {
  EXPECT_EQ(normalized_peaks({2.0f, 1.0f, 0.125f}), (std::vector<double>{1.0, 0.5, 0.062f}));
  EXPECT_EQ(normalized_peaks(std::vector<float>(1800, 0.0f)), std::vector<double>(1800, 0.0));
}

}  // namespace
}  // namespace kelvo::media

namespace kelvo::media {
namespace {

// The binning rule sample by sample, as the reference for the run-wise fold.
void fold_naively(std::vector<float>& peaks, double duration, const media::SampleWindow& window) {
  for (std::size_t k = 0; k < window.samples.size(); ++k) {
    const double time = window.start + static_cast<double>(k) / 16000;
    const double position = std::floor(time / duration * 1800);
    const std::size_t bin = position <= 0 ? 0 : static_cast<std::size_t>(std::min(position, 1799.0));
    peaks[bin] = std::max(peaks[bin], std::fabs(window.samples[k]));
  }
}

TEST(WaveformPeaks, FoldMatchesTheSampleBySampleRule) {
  std::uint32_t seed = 12345;
  auto next_sample = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
  };
  // Durations that make bin edges fall between samples, audio shorter and
  // longer than the duration, and a window that starts past the end.
  for (double duration : {7.3, 0.0999, 1.0 / 3.0, 24.0, 61.77}) {
    std::vector<float> fast(1800, 0.0f);
    std::vector<float> slow(1800, 0.0f);
    for (double start : {0.0, 24.0, 48.0, 72.0}) {
      media::SampleWindow window{start, std::vector<float>(start == 72.0 ? 1601 : 384000)};
      for (float& sample : window.samples) sample = next_sample();
      fold_window(fast, duration, window);
      fold_naively(slow, duration, window);
    }
    EXPECT_EQ(fast, slow) << duration;
  }
}

}  // namespace
}  // namespace kelvo::media
