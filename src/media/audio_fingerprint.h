// The audio packet fingerprint: a SHA-256 over the encoded audio packets of
// a file's single audio stream and its codec parameters, so that versions
// differing only in tags (ID3, Vorbis comments, cover art) match. It fails
// closed: anything doubtful gives no fingerprint, which only means that no
// lyrics are reused for that version.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "media/audio_demuxer.h"

namespace kelvo::media {

inline constexpr const char* AUDIO_FINGERPRINT_SCHEME = "demux-audio-v1";
inline constexpr const char* AUDIO_TIMED_FINGERPRINT_SCHEME = "demux-audio-timing-v2";

inline constexpr std::array<std::string_view, 1> SONG_VIDEO_EXTENSIONS = {".mp4"};
inline constexpr std::array<std::string_view, 11> AUDIO_FINGERPRINT_EXTENSIONS = {
    ".aac", ".aif", ".m4a", ".mp3", ".ogg", ".wav", ".wma", ".aiff", ".flac", ".opus", ".mp4"};

// The largest packet that is hashed.
inline constexpr std::size_t kMaxPacketBytes = 16777216;

// True for {scheme, sha256, packets, bytes} with a known scheme, 64 lowercase
// hex digits and positive integer counts.
bool valid_audio_fingerprint(const Json& value);

// The codec setup bytes that enter the hash: the extradata as delivered,
// except for Vorbis, where the comment header (the tags) is cut out of the
// three laced headers. nullopt when Vorbis setup data is malformed.
std::optional<std::string> _audio_codec_extra(std::string_view codec, std::string_view raw);

// The fingerprint of the file at `path`, taken to be the Media version
// `expected`; null for anything doubtful, including a file that is not, or
// stops being, that version. Never throws.
Json audio_fingerprint(const std::string& path, const Json& expected);

// The header that opens the hash: the stream description as hashed JSON
// (sorted keys, ASCII escapes); nullopt when the stream is unusable.
std::optional<std::string> fingerprint_header(const DemuxedFile& file, bool song_video);

// Seams for tests: the demuxer to use, and a call made after the scan and
// before the file's identity is checked again.
struct FingerprintSeams {
  std::function<std::unique_ptr<AudioDemuxer>(const std::string& path)> open_demuxer;
  std::function<void()> after_scan;
};
Json audio_fingerprint(const std::string& path, const Json& expected, const FingerprintSeams& seams);

}  // namespace kelvo::media
