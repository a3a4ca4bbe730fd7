/*
 * Checks that normalized_peaks divides by the largest value, rounds to three decimals as float and
 * returns doubles, with silence staying at zero.
 */
#include <gtest/gtest.h>

#include "common/json_text.h"
#include "studio/media_waveform.h"

namespace kelvo::studio {
namespace {

TEST(WaveformPeaks, RoundedInSinglePrecisionHalvesToEvenAndWidened) {
  // 0.0625 is 62.5 thousandths and goes to the even 62; 0.1875 is 187.5 and goes to 188.
  const std::vector<double> peaks = normalized_peaks({1.0f, 0.56300004f, 0.0625f, 0.1875f, 0.0f});
  EXPECT_EQ(peaks, (std::vector<double>{1.0, 0.563f, 0.062f, 0.188f, 0.0}));
  // Widening the float 0.563 to double exposes its rounding error in the JSON text.
  EXPECT_EQ(json_text(Json(peaks[1]), JsonStyle::kHttp), "0.5630000233650208");
}

TEST(WaveformPeaks, DividedByTheLargestFirst) {
  // 0.125 / 2 gives 0.0625, hence 0.062 again.
  EXPECT_EQ(normalized_peaks({2.0f, 1.0f, 0.125f}), (std::vector<double>{1.0, 0.5, 0.062f}));
  EXPECT_EQ(normalized_peaks(std::vector<float>(1800, 0.0f)), std::vector<double>(1800, 0.0));
}

}  // namespace
}  // namespace kelvo::studio
