/*
 * Computes a SHA-256 over a file's audio setup and encoded packets, and checks the shape of stored
 * fingerprints. audio_fingerprint validates the expected version and the suffix; scan then
 * compares the file's identity, hashes the header, the codec setup and the packets in that order,
 * and compares the identity again. Song videos follow a stricter path: their hash also covers
 * packet timing and carries another scheme name. A doubtful finding ends the work with null, and
 * exceptions become null at the top.
 */
#include "media/audio_fingerprint.h"

#include <algorithm>
#include <filesystem>

#include "common/ascii_text.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "media/media_identity.h"
#include "common/path_text.h"

namespace kelvo::media {
namespace {

std::string big_endian_u64(std::uint64_t value) {
  std::string bytes(8, '\0');
  // Filled from the last byte back: 258 puts 2 in byte 7 and 1 in byte 6.
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

// Every item is hashed as its length (8 bytes, big-endian) and its bytes.
void hash_item(Sha256& hash, std::string_view item) {
  // The length keeps the borders between items: without it "ab", "c" and "a", "bc" would feed the
  // same bytes to the hash.
  hash.update(big_endian_u64(item.size()));
  hash.update(item);
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_positive_integer(const Json& value) {
  // Unsigned values go first because is_number_integer is true for them too, and one above the
  // int64 range could turn negative in the second read.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
  return value.is_number_integer() && value.get<std::int64_t>() > 0;
}

// The file name's last suffix, lower-cased, dot included ("" for none).
std::string lower_suffix(const std::string& path) {
  return lower_ascii(utf8_of(path_from_utf8(path).extension()));
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view item) {
  return std::find(set.begin(), set.end(), item) != set.end();
}

Json optional_integer(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Reads a Xiph lacing size: bytes summed up to and including the first one
// that is not 255.
std::optional<std::size_t> lacing_size(std::string_view raw, std::size_t& pos) {
  // Bytes 255, 255, 10 give 520, and 255, 0 give 255. `pos` ends up after the last byte read,
  // ready for the next size; running out of bytes before a closing one gives nullopt.
  std::size_t size = 0;
  while (pos < raw.size()) {
    unsigned char byte = static_cast<unsigned char>(raw[pos++]);
    size += byte;
    if (byte != 255) return size;
  }
  return std::nullopt;
}

bool starts_with_header(std::string_view header, char type) {
  return header.size() >= 7 && header[0] == type && header.substr(1, 6) == "vorbis";
}

// Description -> header text; nullopt when the stream is unusable.
}  // namespace

std::optional<std::string> fingerprint_header(const DemuxedFile& file, bool song_video) {
  const char* scheme = song_video ? AUDIO_TIMED_FINGERPRINT_SCHEME : AUDIO_FINGERPRINT_SCHEME;
  const AudioStreamInfo& audio = file.audio;
  if (audio.codec_name.empty() || audio.sample_rate == 0 || audio.channels == 0) return std::nullopt;
  Json description = {{"scheme", scheme},
                      {"codec", audio.codec_name},
                      {"sampleRate", audio.sample_rate},
                      {"channels", audio.channels},
                      {"layout", audio.layout}};
  if (song_video) {
    if (audio.time_base.num <= 0 || audio.time_base.den <= 0) return std::nullopt;
    // An absent start or duration is written as null, so it hashes differently from a real 0.
    description["timing"] = {{"timeBase", Json::array({audio.time_base.num, audio.time_base.den})},
                             {"start", optional_integer(audio.start)},
                             {"duration", optional_integer(audio.duration)},
                             {"containerStart", optional_integer(file.container_start)}};
  }
  // This exact text is hashed, so adding, renaming or reformatting a member changes the
  // fingerprints.
  return json_text(description, JsonStyle::kHashed);
}

namespace {

struct ScanTotals {
  std::int64_t packets = 0;
  std::int64_t bytes = 0;
};

// Hashes every audio packet; false when one makes the result doubtful.
bool hash_packets(AudioDemuxer& demuxer, bool song_video, Sha256& hash, ScanTotals& totals) {
  const AudioStreamInfo& audio = demuxer.file().audio;
  PacketView packet;
  while (demuxer.next_packet(packet)) {
    // Empty packets are passed over before the checks and add nothing to the hash or the totals.
    if (packet.payload.empty()) continue;
    if (packet.corrupt || packet.payload.size() > kMaxPacketBytes) return false;
    if (song_video) {
      // The timing is hashed as bare integers, which are comparable only in the time base that the
      // header already holds. A missing pts fails the scan, while a missing dts or duration is
      // hashed as null.
      if (packet.stream_index != audio.index || !packet.stream_is_audio || !packet.pts ||
          !(packet.time_base == audio.time_base)) {
        return false;
      }
      Json timing = Json::array({*packet.pts, optional_integer(packet.dts), optional_integer(packet.duration)});
      hash_item(hash, json_text(timing, JsonStyle::kHashed));
    }
    hash_item(hash, packet.payload);
    ++totals.packets;
    totals.bytes += static_cast<std::int64_t>(packet.payload.size());
    if (!packet.side_data_available) return false;
    // A kind the packet lacks is still hashed, as an item of length 0, so the position of an item
    // tells which kind it is.
    for (int kind = 0; kind < kSideDataKinds; ++kind) hash_item(hash, packet.side_data[kind]);
  }
  return true;
}

Json scan(const std::string& path, const Json& version, bool song_video, const FingerprintSeams& seams) {
  const char* scheme = song_video ? AUDIO_TIMED_FINGERPRINT_SCHEME : AUDIO_FINGERPRINT_SCHEME;
  // A reference into `version`, which must stay alive and unchanged during the scan.
  const std::string& expected_id = version["id"].get_ref<const std::string&>();
  if (media_identity(path).id != expected_id) return nullptr;

  Sha256 hash;
  ScanTotals totals;
  {
    std::unique_ptr<AudioDemuxer> demuxer = seams.open_demuxer ? seams.open_demuxer(path) : open_ffmpeg_demuxer(path);
    if (!demuxer) return nullptr;
    const DemuxedFile& file = demuxer->file();
    if (file.audio_streams != 1) return nullptr;
    // Cover art does not count as plain video, so a tagged song with a picture passes, while real
    // video is accepted only under a song video suffix.
    if (!song_video && file.has_plain_video) return nullptr;
    std::optional<std::string> header = fingerprint_header(file, song_video);
    if (!header) return nullptr;
    std::optional<std::string> setup = _audio_codec_extra(file.audio.codec_name, file.audio.extradata);
    if (!setup) return nullptr;
    hash_item(hash, *header);
    hash_item(hash, *setup);
    if (!hash_packets(*demuxer, song_video, hash, totals)) return nullptr;
  }  // the file is closed here
  // Without packets the hash would cover the header and setup alone, and unrelated files with
  // equal parameters would match.
  if (totals.packets == 0 || totals.bytes == 0) return nullptr;

  if (seams.after_scan) seams.after_scan();
  // Checked again after the last packet is read: if the file was replaced during the scan, the
  // hash would otherwise be credited to the old version.
  if (media_identity(path).id != expected_id) return nullptr;
  return Json{{"scheme", scheme}, {"sha256", hash.hex_digest()}, {"packets", totals.packets}, {"bytes", totals.bytes}};
}

}  // namespace

bool valid_audio_fingerprint(const Json& value) {
  if (!value.is_object()) return false;
  auto scheme = value.find("scheme");
  auto sha = value.find("sha256");
  auto packets = value.find("packets");
  auto bytes = value.find("bytes");
  if (scheme == value.end() || sha == value.end() || packets == value.end() || bytes == value.end()) return false;
  if (!scheme->is_string()) return false;
  const std::string& name = scheme->get_ref<const std::string&>();
  if (name != AUDIO_FINGERPRINT_SCHEME && name != AUDIO_TIMED_FINGERPRINT_SCHEME) return false;
  if (!sha->is_string()) return false;
  const std::string& digest = sha->get_ref<const std::string&>();
  // The length test is needed beside is_lower_hex, which accepts an empty string.
  return digest.size() == 64 && is_lower_hex(digest) && is_positive_integer(*packets) && is_positive_integer(*bytes);
}

std::optional<std::string> _audio_codec_extra(std::string_view codec, std::string_view raw) {
  if (codec != "vorbis") return std::string(raw);
  // In Xiph lacing the first byte is the packet count less one, so three headers give 2. Only the
  // first two sizes are stored; the third header is whatever remains.
  if (raw.empty() || static_cast<unsigned char>(raw[0]) != 2) return std::nullopt;
  std::size_t pos = 1;
  std::optional<std::size_t> identification_size = lacing_size(raw, pos);
  if (!identification_size) return std::nullopt;
  std::optional<std::size_t> comment_size = lacing_size(raw, pos);
  if (!comment_size) return std::nullopt;
  // Keeps the substr calls below in range. A sum equal to the size passes and leaves `setup`
  // empty, which starts_with_header then refuses.
  if (pos + *identification_size + *comment_size > raw.size()) return std::nullopt;
  // With leading bytes 2, 30, 60 the identification header starts at 3, the comment at 33 and the
  // setup at 93.
  std::string_view identification = raw.substr(pos, *identification_size);
  std::string_view comment = raw.substr(pos + *identification_size, *comment_size);
  std::string_view setup = raw.substr(pos + *identification_size + *comment_size);
  if (!starts_with_header(identification, 0x01) || !starts_with_header(comment, 0x03) ||
      !starts_with_header(setup, 0x05)) {
    return std::nullopt;
  }
  // Each kept header follows its own length, so the border between them stays clear once the
  // comment is cut out.
  return big_endian_u64(identification.size()) + std::string(identification) + big_endian_u64(setup.size()) +
         std::string(setup);
}

Json audio_fingerprint(const std::string& path, const Json& expected) {
  return audio_fingerprint(path, expected, FingerprintSeams{});
}

Json audio_fingerprint(const std::string& path, const Json& expected, const FingerprintSeams& seams) {
  try {
    std::optional<Json> version = media_version(expected);
    if (!version) return nullptr;
    const std::string suffix = lower_suffix(path);
    // ".mp4" stands in both lists: this one lets it in, and SONG_VIDEO_EXTENSIONS below selects
    // the timed scheme for it. The suffix is already lower-cased, so "Song.MP3" passes.
    if (!contains(AUDIO_FINGERPRINT_EXTENSIONS, suffix)) return nullptr;
    return scan(path, *version, contains(SONG_VIDEO_EXTENSIONS, suffix), seams);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kelvo::media
