// The waveform overview of a media file: 1,800 peaks of its audio.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace kelvo::studio {

inline constexpr int kWaveformBins = 1800;

// Normalised peaks: each divided by the largest (or by 1 when all are 0)
// and rounded to 3 decimals in 32-bit floating point, halves to even, then
// widened to double (0.563f is written 0.5630000233650208).
std::vector<double> normalized_peaks(const std::vector<float>& peaks);

// {"duration": D, "peaks": [...1,800 numbers]}: D from the tool's duration
// reader, peaks from one pass over the decoded audio in 24-second windows,
// so the whole audio is never held. Audio past D piles into the last bin.
// Throws the media tools' failures.
Json waveform(const std::string& path);

}  // namespace kelvo::studio
