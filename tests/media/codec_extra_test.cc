/*
 * Checks which codec setup bytes take part in an audio fingerprint, and which JSON values pass as
 * one. The helpers build a Vorbis setup blob by hand: packets made by header() are laced and
 * joined by vorbis_extradata(), and u64be() writes the length prefixes of the expected result.
 * Other codecs must get their bytes back unchanged, while a malformed Vorbis blob must give no
 * value at all.
 */
#include <gtest/gtest.h>

#include "media/audio_fingerprint.h"

namespace kelvo::media {
namespace {

// Fills from the last byte backwards, taking the low eight bits each round, so 600 (0x258) ends in
// the bytes 02 58 after six zeros.
std::string u64be(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<char>(value & 0xFF);
  return bytes;
}

// The size covers the type byte and the magic too, so it must be at least 7; a smaller one would
// cut the magic off.
std::string header(char type, std::size_t size, char fill) {
  std::string text(1, type);
  text += "vorbis";
  text.resize(size, fill);
  return text;
}

// Xiph lacing of one size: 255 runs and a final byte below 255.
std::string lacing(std::size_t size) {
  // A size of 600 gives 255, 255, 90. An exact multiple still needs its closing byte: 255 gives
  // 255, 0.
  std::string bytes(size / 255, static_cast<char>(255));
  bytes += static_cast<char>(size % 255);
  return bytes;
}

std::string vorbis_extradata(const std::string& id, const std::string& comment, const std::string& setup) {
  // The leading 2 is the packet count less one. Setup has no laced size because it takes whatever
  // follows the comment.
  return std::string(1, 2) + lacing(id.size()) + lacing(comment.size()) + id + comment + setup;
}

TEST(AudioCodecExtra, OtherCodecsKeepTheirExtradata) {
  // The explicit length keeps the leading zero byte, at which a plain literal would end.
  EXPECT_EQ(_audio_codec_extra("flac", std::string("\0\x01\x02", 3)), std::string("\0\x01\x02", 3));
  EXPECT_EQ(_audio_codec_extra("mp3float", ""), "");
  EXPECT_EQ(_audio_codec_extra("aac", "\x12\x10"), "\x12\x10");
}

TEST(AudioCodecExtra, VorbisKeepsIdentificationAndSetupOnly) {
  const std::string id = header(1, 30, 'i');
  const std::string setup = header(5, 600, 's');
  // Sizes of 255 and more need runs of 255 bytes in the lacing.
  for (std::size_t comment_size : {7u, 254u, 255u, 256u, 510u, 1000u}) {
    const std::string comment = header(3, comment_size, 'c');
    auto extra = _audio_codec_extra("vorbis", vorbis_extradata(id, comment, setup));
    ASSERT_TRUE(extra) << comment_size;
    // The comment appears nowhere in the expected bytes, so retagging a file leaves them alone.
    EXPECT_EQ(*extra, u64be(id.size()) + id + u64be(setup.size()) + setup) << comment_size;
  }
  // Two setups that differ only in their comments give equal bytes.
  EXPECT_EQ(_audio_codec_extra("vorbis", vorbis_extradata(id, header(3, 40, 'a'), setup)),
            _audio_codec_extra("vorbis", vorbis_extradata(id, header(3, 300, 'b'), setup)));
  // A changed setup header gives other bytes.
  EXPECT_NE(_audio_codec_extra("vorbis", vorbis_extradata(id, header(3, 40, 'a'), setup)),
            _audio_codec_extra("vorbis", vorbis_extradata(id, header(3, 40, 'a'), header(5, 600, 't'))));
}

TEST(AudioCodecExtra, MalformedVorbisSetupIsRefused) {
  const std::string id = header(1, 30, 'i');
  const std::string comment = header(3, 20, 'c');
  const std::string setup = header(5, 40, 's');
  const std::string good = vorbis_extradata(id, comment, setup);
  std::string wrong_count = good;
  wrong_count[0] = 1;
  std::string bad_id = vorbis_extradata(header(2, 30, 'i'), comment, setup);
  // The replacement is 20 bytes long like the good comment, so the sizes still fit and only the
  // magic is wrong.
  std::string bad_comment = vorbis_extradata(id, "\x03vorbiX" + std::string(13, 'c'), setup);
  std::string bad_setup = vorbis_extradata(id, comment, "\x05" "vorbi");
  // The cut-off row keeps the 3 bytes of count and sizes, the 30 of identification and 10 of the
  // 20 comment bytes.
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"first byte not 2", wrong_count},
      {"lacing runs off the end", std::string(1, 2) + std::string(3, static_cast<char>(255))},
      {"second size missing", std::string(1, 2) + "\x1e"},
      {"sizes past the end", good.substr(0, 3 + 30 + 10)},
      {"identification magic", bad_id},
      {"comment magic", bad_comment},
      {"setup magic", bad_setup},
      {"setup empty", vorbis_extradata(id, comment, "")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(_audio_codec_extra("vorbis", c.data)) << c.name;
  }
}

TEST(ValidAudioFingerprint, Table) {
  const std::string sha(64, 'a');
  // Each refused object breaks one thing in an otherwise valid fingerprint. Counts must be real
  // integers, so true and 1.0 fail although both could convert to 1.
  const struct {
    Json value;
    bool valid;
  } cases[] = {
      {{{"scheme", "demux-audio-v1"}, {"sha256", sha}, {"packets", 1}, {"bytes", 10}}, true},
      {{{"scheme", "demux-audio-timing-v2"}, {"sha256", sha}, {"packets", 3}, {"bytes", 1}}, true},
      {{{"scheme", "demux-audio-v2"}, {"sha256", sha}, {"packets", 1}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", std::string(64, 'A')}, {"packets", 1}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", std::string(63, 'a')}, {"packets", 1}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", sha}, {"packets", 0}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", sha}, {"packets", true}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", sha}, {"packets", 1.0}, {"bytes", 10}}, false},
      {{{"scheme", "demux-audio-v1"}, {"sha256", sha}, {"packets", 1}}, false},
      {Json::array(), false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_audio_fingerprint(c.value), c.valid) << c.value.dump();
  }
}

}  // namespace
}  // namespace kelvo::media
