// The waveform overview of a media file: 1,800 peaks of its audio.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "media/audio_windows.h"

namespace kelvo::media {

inline constexpr int kWaveformBins = 1800;

// Raises each of the 1,800 `peaks` to the largest absolute sample that falls
// in it: sample k of the window is at time start + k / 16,000, in bin
// floor(time / duration x 1,800), clamped to 0 ... 1,799 (audio past the
// duration piles into the last bin).
void fold_window(std::vector<float>& peaks, double duration, const media::SampleWindow& window);

// Normalised peaks: each divided by the largest (or by 1 when all are 0)
// and rounded to 3 decimals in 32-bit floating point, halves to even, then
// widened to double (0.563f is written 0.5630000233650208).
std::vector<double> normalized_peaks(const std::vector<float>& peaks);

// {"duration": D, "peaks": [...1,800 numbers]}: D from the tool's duration
// reader, peaks from one pass over the decoded audio in 24-second windows,
// so the whole audio is never held. Audio past D piles into the last bin.
// Throws the media tools' failures, and media::kWindowReadStalled when the
// decoding runs past media::tool_time_bound(D). `cancelled`, when given, is
// asked every 0.15 s; when it answers true both tools are killed and reaped
// and Cancelled is thrown.
Json waveform(const std::string& path, const std::function<bool()>& cancelled = {});

}  // namespace kelvo::media
