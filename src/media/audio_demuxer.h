// What the audio packet fingerprint needs of a demuxer: the streams of a
// file, the single audio stream's codec parameters, and its encoded packets
// in file order. Nothing is decoded. FFmpeg's libraries, loaded at run time,
// are the only implementation (ffmpeg_demuxer.cc); tests substitute their
// own to reach packet sizes that real files cannot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::media {

struct Rational {
  std::int64_t num = 0;
  std::int64_t den = 0;
  bool operator==(const Rational&) const = default;
};

struct AudioStreamInfo {
  int index = -1;
  std::string codec_name;   // the FFmpeg decoder's name; empty when none
  int sample_rate = 0;
  int channels = 0;
  std::string layout;       // av_channel_layout_describe text
  std::string extradata;    // codec setup bytes, possibly empty
  Rational time_base;       // lowest terms
  std::optional<std::int64_t> start;     // time-base units
  std::optional<std::int64_t> duration;  // time-base units
};

struct DemuxedFile {
  int audio_streams = 0;               // number of audio streams
  bool has_plain_video = false;        // a video stream that is not cover art
  std::optional<std::int64_t> container_start;  // microseconds
  AudioStreamInfo audio;               // meaningful when audio_streams == 1
};

enum SideDataKind { kSkipSamples = 0, kNewExtradata = 1, kParamChange = 2, kSideDataKinds = 3 };

// One packet of the audio stream; views stay valid until the next call.
struct PacketView {
  int stream_index = -1;
  bool stream_is_audio = false;
  Rational time_base;
  std::string_view payload;
  bool corrupt = false;
  std::optional<std::int64_t> pts;
  std::optional<std::int64_t> dts;
  std::optional<std::int64_t> duration;
  bool side_data_available = true;
  std::string_view side_data[kSideDataKinds];  // empty when the packet has none
};

class AudioDemuxer {
 public:
  virtual ~AudioDemuxer() = default;
  virtual const DemuxedFile& file() const = 0;

  // The next packet of the audio stream (other streams are skipped), false
  // at the end. Throws on a demux error.
  virtual bool next_packet(PacketView& packet) = 0;
};

// Opens `path` with FFmpeg with only the audio stream kept. nullptr when
// FFmpeg's libraries are not available; throws when the file cannot be
// opened or probed.
std::unique_ptr<AudioDemuxer> open_ffmpeg_demuxer(const std::string& path);

// True when FFmpeg's libraries could be loaded (loaded once, lazily).
bool ffmpeg_available();

}  // namespace kelvo::media
