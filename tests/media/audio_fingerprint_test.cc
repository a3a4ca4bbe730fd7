// Fingerprints of real files made with ffmpeg at test time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/json_text.h"
#include "common/process.h"
#include "media/audio_fingerprint.h"
#include "media/ffmpeg_library.h"
#include "media/media_identity.h"
#include "support/temp_dir.h"

namespace kelvo::media {
namespace {

using namespace std::chrono_literals;

// Holds a folder of media files that ffmpeg makes once for the whole suite. The tests share these
// files, so a test that needs to change one copies it to a new name first.
class AudioFingerprintFiles : public ::testing::Test {
 protected:
  // Order matters here: the cover picture and the first version of each song must exist before the
  // commands that take them as input.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir();
    ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", path("cover.png")});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-metadata", "title=One",
            path("song.mp3")});
    // "-c copy" moves the encoded audio over without encoding it again, so only the tags, the
    // cover and the layout of the file differ from song.mp3.
    ffmpeg({"-i", path("song.mp3"), "-i", path("cover.png"), "-map", "0:a", "-map", "1", "-c", "copy",
            "-id3v2_version", "3", "-metadata", "title=Another title", "-metadata", "artist=DJ",
            "-disposition:v", "attached_pic", path("song-retagged.mp3")});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "libvorbis", "-metadata", "artist=A",
            path("song.ogg")});
    ffmpeg({"-i", path("song.ogg"), "-c", "copy", "-metadata", "artist=Somebody else entirely", path("song-retagged.ogg")});
    // Two channels at 44100 Hz are asked for outright because the header test expects exactly
    // these values.
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-ar", "44100", path("song.flac")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", path("song.m4a")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", path("song.wav")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libopus", path("song.opus")});
    // The attached_pic mark makes the picture a cover; without it the file would carry an ordinary
    // video stream.
    ffmpeg({"-i", path("song.m4a"), "-i", path("cover.png"), "-map", "0", "-map", "1", "-c", "copy",
            "-disposition:v:0", "attached_pic", path("cover-art.m4a")});
    // A moving picture under an audio suffix. "-f mp4" sets the container outright instead of
    // letting ffmpeg choose it from the name.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=10", "-f", "lavfi", "-i", "sine=duration=2",
            "-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4", path("video.m4a")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=10", "-f", "lavfi", "-i", "sine=duration=2",
            "-c:v", "mpeg4", "-c:a", "aac", path("music-video.mp4")});
    // Two separate audio streams, so there is no single one to take a fingerprint of.
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-f", "lavfi", "-i", "sine=frequency=880:duration=2", "-map", "0",
            "-map", "1", "-c:a", "aac", "-f", "mp4", path("two-audio.m4a")});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=10", "-c:v", "mpeg4", "-f", "mp4",
            path("no-audio.m4a")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libvorbis", path("song.mkv")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac", path("song.mov")});
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "libopus", path("song.webm")});
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }

  // The output path must be the last argument, as it names the command in a failure message. The
  // assertion leaves only this helper, so after a failed command the setup still goes on to the
  // next one.
  static void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    CommandResult result = run_command(args, 60s, 4096);
    ASSERT_EQ(result.exit_code, 0) << args.back();
  }

  // Reads the version right before the scan, so the file matches it and the answer depends on the
  // content alone.
  static Json fingerprint_of(const std::string& name) {
    return audio_fingerprint(path(name), media_identity(path(name)).version());
  }

  // Static because the suite setup runs before a fixture object exists.
  static testkit::TempDir* dir_;
};

testkit::TempDir* AudioFingerprintFiles::dir_ = nullptr;

TEST_F(AudioFingerprintFiles, RetaggedFilesKeepTheirFingerprint) {
  const Json mp3 = fingerprint_of("song.mp3");
  ASSERT_TRUE(valid_audio_fingerprint(mp3)) << mp3.dump();
  EXPECT_EQ(mp3["scheme"], "demux-audio-v1");
  // The two files differ as files, so the equal fingerprints below cannot come from equal
  // identities.
  EXPECT_NE(media_identity(path("song.mp3")).id, media_identity(path("song-retagged.mp3")).id);
  EXPECT_EQ(fingerprint_of("song-retagged.mp3"), mp3);

  const Json ogg = fingerprint_of("song.ogg");
  ASSERT_TRUE(valid_audio_fingerprint(ogg)) << ogg.dump();
  EXPECT_EQ(fingerprint_of("song-retagged.ogg"), ogg);
  // Guards against a fingerprint that is equal for everything: the tones are 440 Hz and 330 Hz, in
  // different codecs.
  EXPECT_NE(ogg, mp3);
}

// A file gets a fingerprint by its suffix together with its streams. music-video.mp4 may hold real
// video and gets the timing scheme, while the same kind of content named video.m4a gets none.
TEST_F(AudioFingerprintFiles, WhichFilesGetOne) {
  const struct {
    const char* name;
    const char* scheme;  // nullptr: no fingerprint
  } cases[] = {
      {"song.flac", "demux-audio-v1"},        {"song.m4a", "demux-audio-v1"},
      {"song.wav", "demux-audio-v1"},         {"song.opus", "demux-audio-v1"},
      {"song-retagged.mp3", "demux-audio-v1"},  // cover art stream
      {"cover-art.m4a", "demux-audio-v1"},    {"music-video.mp4", "demux-audio-timing-v2"},
      {"video.m4a", nullptr},                 {"two-audio.m4a", nullptr},
      {"no-audio.m4a", nullptr},              {"song.mkv", nullptr},
      {"song.mov", nullptr},                  {"song.webm", nullptr},
      {"cover.png", nullptr},
  };
  for (const auto& c : cases) {
    const Json fingerprint = fingerprint_of(c.name);
    if (c.scheme == nullptr) {
      // Refusal is a null value, not an exception, so callers can go on without a fingerprint.
      EXPECT_TRUE(fingerprint.is_null()) << c.name << ": " << fingerprint.dump();
    } else {
      ASSERT_TRUE(valid_audio_fingerprint(fingerprint)) << c.name << ": " << fingerprint.dump();
      EXPECT_EQ(fingerprint["scheme"], c.scheme) << c.name;
    }
  }
}

TEST_F(AudioFingerprintFiles, HeaderOfStereoFlacIsExact) {
  auto demuxer = open_ffmpeg_demuxer(path("song.flac"));
  ASSERT_TRUE(demuxer);
  // The text is compared byte for byte: keys in alphabetical order and no spaces. The second
  // argument is false here, which leaves out the timing part that song videos get.
  EXPECT_EQ(fingerprint_header(demuxer->file(), false),
            R"({"channels":2,"codec":"flac","layout":"stereo","sampleRate":44100,"scheme":"demux-audio-v1"})");
  auto video = open_ffmpeg_demuxer(path("music-video.mp4"));
  ASSERT_TRUE(video);
  // A missing header becomes an empty string, so the search below fails with a message instead of
  // an exception.
  const std::string header = fingerprint_header(video->file(), true).value_or("");
  // The match stops before the duration's value, which depends on how ffmpeg wrote the file.
  EXPECT_NE(header.find(R"("scheme":"demux-audio-timing-v2","timing":{"containerStart":0,"duration":)"),
            std::string::npos)
      << header;
}

TEST_F(AudioFingerprintFiles, OlderExpectedVersionIsRefusedWithoutOpeningTheFile) {
  const std::string file = path("touched.mp3");
  std::filesystem::copy_file(path("song.mp3"), file);
  // Taken before the time stamp changes, so it describes a state the file is no longer in.
  const Json old_version = media_identity(file).version();
  // The first entry leaves the access time alone; the second sets the modification time to
  // 1700000000 s and 5 ns. The content stays the same, so the time alone must make the version
  // stale.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  int opened = 0;
  FingerprintSeams seams;
  // Counts the calls and then opens the file for real, so the same seams serve both the refused
  // and the accepted case.
  seams.open_demuxer = [&](const std::string& p) {
    ++opened;
    return open_ffmpeg_demuxer(p);
  };
  EXPECT_TRUE(audio_fingerprint(file, old_version, seams).is_null());
  EXPECT_EQ(opened, 0);
  // With a fresh version the same file works and is opened once, which shows that the earlier zero
  // was due to the refusal and not to an unused seam.
  EXPECT_TRUE(valid_audio_fingerprint(audio_fingerprint(file, media_identity(file).version(), seams)));
  EXPECT_EQ(opened, 1);
  // Not a valid version at all, or a suffix outside the set: nothing is opened.
  EXPECT_TRUE(audio_fingerprint(file, Json{{"id", "x"}}, seams).is_null());
  EXPECT_EQ(opened, 1);
}

TEST_F(AudioFingerprintFiles, FileRewrittenDuringTheScanGetsNone) {
  const std::string file = path("rewritten.flac");
  std::filesystem::copy_file(path("song.flac"), file);
  const Json version = media_identity(file).version();
  FingerprintSeams seams;
  // Runs after the packets were read. The added byte changes the size, so the file no longer
  // matches the version given at the start, and the finished result must be dropped.
  seams.after_scan = [&] {
    std::ofstream(file, std::ios::app) << "x";
  };
  EXPECT_TRUE(audio_fingerprint(file, version, seams).is_null());
}

// A demuxer that serves made-up packets, for sizes no real file reaches.
class ScriptedDemuxer : public AudioDemuxer {
 public:
  // One packet is served per payload, in order. with_pts decides whether the packets carry a
  // presentation time.
  ScriptedDemuxer(DemuxedFile file, std::vector<std::string> payloads, bool with_pts)
      : file_(std::move(file)), payloads_(std::move(payloads)), with_pts_(with_pts) {}
  const DemuxedFile& file() const override { return file_; }
  bool next_packet(PacketView& packet) override {
    if (next_ >= payloads_.size()) return false;
    // Clears what the caller's packet held before; otherwise a time from an earlier packet could
    // remain when with_pts_ is false.
    packet = PacketView{};
    packet.stream_index = file_.audio.index;
    packet.stream_is_audio = true;
    packet.time_base = file_.audio.time_base;
    packet.payload = payloads_[next_];
    // Packet 0 gets time 0 and packet 1 gets 1024, so the index must be raised only after this
    // line.
    if (with_pts_) packet.pts = static_cast<std::int64_t>(next_) * 1024;
    ++next_;
    return true;
  }

 private:
  DemuxedFile file_;
  std::vector<std::string> payloads_;
  bool with_pts_;
  std::size_t next_ = 0;
};

// One stereo audio stream as a demuxer would report it. The values in braces are set by position,
// so a reordered struct would change their meaning.
DemuxedFile plain_stereo() {
  DemuxedFile file;
  file.audio_streams = 1;
  file.audio = {0, "mp3float", 44100, 2, "stereo", "", {1, 14112000}, 0, 100};
  return file;
}

TEST_F(AudioFingerprintFiles, PacketSizeLimitIsSixteenMebibytes) {
  const std::string file = path("fake.mp3");
  // The content is never demuxed, because the seam replaces the demuxer. The file must exist all
  // the same, since its identity is read from disk.
  testkit::write_file(file, "stand-in");
  const Json version = media_identity(file).version();
  // Runs a scan over an empty packet followed by one of the given size, under an .mp3 name, which
  // needs no timing.
  auto with_packet = [&](std::size_t size) {
    FingerprintSeams seams;
    seams.open_demuxer = [size](const std::string&) {
      return std::make_unique<ScriptedDemuxer>(plain_stereo(), std::vector<std::string>{"", std::string(size, 'x')},
                                               true);
    };
    return audio_fingerprint(file, version, seams);
  };
  // 16 * 1024 * 1024 = 16777216 bytes is still accepted; one byte more gives no fingerprint for
  // the whole file.
  const Json at_limit = with_packet(16777216);
  ASSERT_TRUE(valid_audio_fingerprint(at_limit));
  EXPECT_EQ(at_limit["packets"], 1);  // the empty packet is not counted
  EXPECT_EQ(at_limit["bytes"], 16777216);
  EXPECT_TRUE(with_packet(16777217).is_null());
}

TEST_F(AudioFingerprintFiles, SongVideoPacketsWithoutPtsGetNone) {
  const std::string file = path("fake.mp4");
  testkit::write_file(file, "stand-in");
  const Json version = media_identity(file).version();
  // Both rounds use the same payloads under an .mp4 name. With times 0 and 1024 the fingerprint is
  // valid; without times there is none, because this scheme also covers timing.
  for (bool with_pts : {true, false}) {
    FingerprintSeams seams;
    seams.open_demuxer = [with_pts](const std::string&) {
      return std::make_unique<ScriptedDemuxer>(plain_stereo(), std::vector<std::string>{"abc", "def"}, with_pts);
    };
    EXPECT_EQ(valid_audio_fingerprint(audio_fingerprint(file, version, seams)), with_pts);
  }
}

TEST(FfmpegLibrary, MissingLibrariesMeanNoFingerprintsNotAFailure) {
  // Libraries that cannot be loaded, and an empty list of names, both give a null pointer and no
  // exception.
  EXPECT_EQ(load_ffmpeg({"libavutil-missing.so", "libavcodec-missing.so", "libavformat-missing.so"}), nullptr);
  EXPECT_EQ(load_ffmpeg({}), nullptr);
  // Neither the service nor the probe links FFmpeg: they start without it.
  for (const char* binary : {KELVO_BINARY, KELVO_PROBE_BINARY}) {
    // "readelf -d" prints the dynamic section, which names the shared libraries a program needs at
    // start. One listed there but not installed would keep the program from starting at all.
    CommandResult elf = run_command({"readelf", "-d", binary}, 10s, 1 << 20);
    ASSERT_EQ(elf.exit_code, 0);
    // "libav" is the common start of libavutil, libavcodec and libavformat, so one search covers
    // them.
    EXPECT_EQ(elf.output.find("libav"), std::string::npos) << binary;
  }
}

TEST(KelvoProbe, PrintsOneLinePerPath) {
  testkit::TempDir dir;
  const std::string file = (dir.path() / "a.wav").string();
  CommandResult made = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", file}, 30s, 100);
  ASSERT_EQ(made.exit_code, 0);
  // The second path does not exist. It must still get its own line, and the exit code stays 0, so
  // one bad path does not spoil a batch.
  CommandResult probe = run_command({KELVO_PROBE_BINARY, file, (dir.path() / "missing.wav").string()}, 30s, 1 << 20);
  ASSERT_EQ(probe.exit_code, 0);
  // Splits the output at the first newline: the lines come in the order of the paths, and each is
  // a JSON object of its own.
  auto newline = probe.output.find('\n');
  const Json first = parse_json(probe.output.substr(0, newline));
  const Json second = parse_json(probe.output.substr(newline + 1));
  EXPECT_EQ(first["identity"]["id"], media_identity(file).id);
  EXPECT_TRUE(valid_audio_fingerprint(first["fingerprint"]));
  EXPECT_TRUE(second["identity"].is_null());
  EXPECT_TRUE(second["fingerprint"].is_null());
}

}  // namespace
}  // namespace kelvo::media
