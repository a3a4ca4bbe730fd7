// The codec setup bytes of the packet fingerprint (the Vorbis header split
// that leaves the tags out; FLAC and the others as delivered) and the stream
// description that opens the hash, on any bytes a file's codec parameters
// can carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/audio_fingerprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* const kCodecs[] = {"vorbis", "flac", "mp3float", "aac", "opus"};
  const std::string_view codec = kCodecs[data[0] % 5];
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> extra = kelvo::media::_audio_codec_extra(codec, raw);
  if (codec != "vorbis" && extra != std::string(raw)) __builtin_trap();
  // The Vorbis result drops the comment header and adds two 8-byte sizes.
  if (codec == "vorbis" && extra && extra->size() > raw.size() + 16) __builtin_trap();

  kelvo::media::DemuxedFile file;
  file.audio_streams = 1;
  file.audio.codec_name = std::string(codec);
  file.audio.sample_rate = size > 2 ? data[1] * 1000 : 0;
  file.audio.channels = size > 3 ? data[2] % 9 : 0;
  file.audio.layout = std::string(raw.substr(0, 64));
  file.audio.time_base = {size > 4 ? static_cast<std::int64_t>(data[3]) - 8 : 0, 44100};
  if (size > 5 && data[4] & 1) file.audio.start = static_cast<std::int64_t>(data[4]) << 56;
  (void)kelvo::media::fingerprint_header(file, /*song_video=*/false);
  (void)kelvo::media::fingerprint_header(file, /*song_video=*/true);
  return 0;
}
