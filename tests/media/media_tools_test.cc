/*
 * Checks how the external ffmpeg and ffprobe are found, run, limited and stopped. The fixture
 * clears both tool settings and sends scratch files to a folder it can inspect. Some tests run the
 * real tools on generated media; others install small shell scripts that record their arguments or
 * misbehave on purpose. Failures are compared by message, since callers tell a missing tool, a
 * missing audio track, an unreadable duration and a failed chunk apart by that text. The last test
 * cancels a running decode from another thread and times how quickly it ends.
 */
#include "media/media_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/cancelled.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kelvo::media {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;
using testkit::write_script;

// The message of the failure `body` throws, or "" when it does not throw.
template <typename Body>
std::string failure_of(Body body) {
  // Only exceptions derived from std::exception become text; any other type passes through to the
  // test.
  try {
    body();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

class MediaToolsTest : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order, and both the TMPDIR setting and the
  // scratch path below read it.
  TempDir temp_;
  // Both tool settings start out absent, so values in the environment of whoever runs the tests do
  // not decide which tool is used.
  ScopedEnv ffmpeg_{"KELVO_FFMPEG", std::nullopt};
  ScopedEnv ffprobe_{"KELVO_FFPROBE", std::nullopt};
  // Scratch files of the tools go here, so that leftovers are visible.
  ScopedEnv tmpdir_{"TMPDIR", (temp_.path()).string()};
  fs::path scratch_ = temp_.path();

  // Recorded arguments (one a line) with the tool's input argument, a link
  // "input.mp3" in a scratch folder of its own, written as "<input>".
  std::string with_input_marked(const std::string& args) {
    // The scratch folder's name differs from run to run, so the link's path must be replaced
    // before arguments can be compared with fixed text. The recorded text has to end in a newline,
    // as echo leaves it, because each round continues one past the newline it found.
    std::string out;
    std::size_t start = 0;
    while (start < args.size()) {
      const std::size_t end = args.find('\n', start);
      const std::string line = args.substr(start, end - start);
      // Both ends are tested, so an ordinary argument that merely lies in the temporary folder,
      // such as the output path, stays as written.
      const bool input = line.starts_with((scratch_ / "kelvo-tool-").string()) && line.ends_with("/input.mp3");
      out += (input ? "<input>" : line) + "\n";
      start = end + 1;
    }
    return out;
  }

  void expect_no_scratch_left() {
    // The tests keep their own files in this folder too, so only names with the tools' prefix
    // count as leftovers.
    for (const auto& entry : fs::directory_iterator(scratch_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("kelvo-tool-")) << entry.path();
    }
  }
};

TEST_F(MediaToolsTest, ToolLocationRules) {
  // "kit" holds both tools and "lonely" holds only ffmpeg, which separates finding a neighbour
  // from finding none.
  fs::create_directories(temp_.path() / "kit");
  write_script(temp_.path() / "kit" / "ffmpeg", "exit 0");
  write_script(temp_.path() / "kit" / "ffprobe", "exit 0");
  write_script(temp_.path() / "own-probe", "exit 0");
  fs::create_directories(temp_.path() / "lonely");
  write_script(temp_.path() / "lonely" / "ffmpeg", "exit 0");

  // With nothing configured the tools come from PATH; these two lines expect the host to have them
  // in /usr/bin.
  EXPECT_EQ(_media_tool("ffprobe"), "/usr/bin/ffprobe");
  EXPECT_EQ(_media_tool("ffmpeg"), "/usr/bin/ffmpeg");
  {
    ScopedEnv ffmpeg("KELVO_FFMPEG", (temp_.path() / "kit" / "ffmpeg").string());
    EXPECT_EQ(_media_tool("ffmpeg"), (temp_.path() / "kit" / "ffmpeg").string());
    // Only ffmpeg is configured here, so ffprobe is taken from the same folder.
    EXPECT_EQ(_media_tool("ffprobe"), (temp_.path() / "kit" / "ffprobe").string());
    EXPECT_EQ(chunk_ffmpeg(), (temp_.path() / "kit" / "ffmpeg").string());
    // An ffprobe setting of its own wins over the one beside the configured ffmpeg.
    ScopedEnv ffprobe("KELVO_FFPROBE", (temp_.path() / "own-probe").string());
    EXPECT_EQ(_media_tool("ffprobe"), (temp_.path() / "own-probe").string());
  }
  {
    // ffmpeg's folder holds no ffprobe: no PATH search instead.
    ScopedEnv ffmpeg("KELVO_FFMPEG", (temp_.path() / "lonely" / "ffmpeg").string());
    EXPECT_EQ(failure_of([] { _media_tool("ffprobe"); }), kToolMissing);
  }
  {
    ScopedEnv ffmpeg("KELVO_FFMPEG", (temp_.path() / "nothing").string());
    EXPECT_EQ(failure_of([] { _media_tool("ffmpeg"); }), kToolMissing);
    // The same missing file gives another message through chunk_ffmpeg, so the two entry points
    // are checked separately.
    EXPECT_EQ(failure_of([] { chunk_ffmpeg(); }), kFfmpegMissing);
  }
  {
    ScopedEnv ffmpeg("KELVO_FFMPEG", "");  // empty counts as unset
    EXPECT_EQ(chunk_ffmpeg(), "/usr/bin/ffmpeg");
    ScopedEnv ffprobe("KELVO_FFPROBE", temp_.path().string());  // a folder is not a tool
    EXPECT_EQ(failure_of([] { _media_tool("ffprobe"); }), kToolMissing);
  }
  {
    // The folder on PATH has no ffmpeg directly inside it, only in subfolders, which a PATH search
    // does not enter.
    ScopedEnv path("PATH", temp_.path().string());
    EXPECT_EQ(failure_of([] { _media_tool("ffmpeg"); }), kToolMissing);
    EXPECT_EQ(failure_of([] { chunk_ffmpeg(); }), kFfmpegMissing);
  }
}

TEST_F(MediaToolsTest, DurationOfRealMedia) {
  testkit::make_sine(temp_.path() / "tone.wav", 2.0, 44100);
  testkit::make_sine(temp_.path() / "tone.mp3", 3.0, 44100);
  // Uncompressed audio gives exactly 2 seconds, while MP3 is coded in whole frames and may come
  // out slightly longer, hence the tolerance below.
  EXPECT_EQ(duration_of((temp_.path() / "tone.wav").string()), 2.0);
  EXPECT_NEAR(duration_of((temp_.path() / "tone.mp3").string()), 3.0, 0.1);

  testkit::make_png(temp_.path() / "cover.png");
  testkit::make_video_without_audio(temp_.path() / "silent-film.mp4");
  // Both files are readable media without an audio stream, so the message names the missing track
  // and not an unreadable duration.
  EXPECT_EQ(failure_of([&] { duration_of((temp_.path() / "cover.png").string()); }), kNoAudioTrack);
  EXPECT_EQ(failure_of([&] { duration_of((temp_.path() / "silent-film.mp4").string()); }), kNoAudioTrack);
  EXPECT_EQ(failure_of([&] { duration_of((temp_.path() / "missing.mp3").string()); }), kDurationUnreadable);
  {
    // A configured ffprobe that does not exist fails even though PATH has one.
    ScopedEnv ffprobe("KELVO_FFPROBE", (temp_.path() / "no-probe").string());
    EXPECT_EQ(failure_of([&] { duration_of((temp_.path() / "tone.wav").string()); }), kToolMissing);
  }
  {
    // ffprobe is looked for beside the configured ffmpeg, so a wrong ffmpeg setting stops duration
    // reading as well.
    ScopedEnv ffmpeg("KELVO_FFMPEG", (temp_.path() / "nowhere" / "ffmpeg").string());
    EXPECT_EQ(failure_of([&] { duration_of((temp_.path() / "tone.wav").string()); }), kToolMissing);
  }
  expect_no_scratch_left();
}

TEST_F(MediaToolsTest, DurationCandidatesInOrder) {
  struct Case {
    const char* what;
    const char* probe;
    double duration;  // 0: the failure below
    const char* failure;
  };
  // The first usable candidate wins: 441000 ticks of 1/44100 s give 10.0 and beat both 3.0 and
  // 4.0. Ticks given as text are not used, so "50" at 1/10 yields 2.25 from the stream's duration
  // and not 5.0. Values that are zero, negative, infinite or not numbers are passed over. Without
  // any stream the container's 7.5 is not considered.
  const Case cases[] = {
      {"ticks x time base beats the stream's duration",
       R"({"streams":[{"time_base":"1/44100","duration_ts":441000,"duration":"3.0"}],"format":{"duration":"4.0"}})", 10.0, ""},
      {"no time base: the stream's duration", R"({"streams":[{"duration_ts":441000,"duration":"3.5"}]})", 3.5, ""},
      {"zero denominator", R"({"streams":[{"time_base":"1/0","duration_ts":5,"duration":2}]})", 2.0, ""},
      {"time base not two integers", R"({"streams":[{"time_base":"1.5/3","duration_ts":5,"duration":"2"}]})", 2.0, ""},
      {"ticks as text", R"({"streams":[{"time_base":"1/10","duration_ts":"50","duration":" 2.25 "}]})", 2.25, ""},
      {"then the container's", R"({"streams":[{"duration":"N/A"}],"format":{"duration":"7.5"}})", 7.5, ""},
      {"zero and negative skipped", R"({"streams":[{"time_base":"1/10","duration_ts":-5,"duration":0}],"format":{"duration":1}})", 1.0, ""},
      {"infinite skipped", R"({"streams":[{"duration":"inf"}],"format":{"duration":"nan"}})", 0, kDurationUnreadable},
      {"nothing usable", R"({"streams":[{}]})", 0, kDurationUnreadable},
      {"no streams member", R"({"format":{"duration":"7.5"}})", 0, kNoAudioTrack},
      {"empty streams", R"({"streams":[],"format":{}})", 0, kNoAudioTrack},
  };
  for (const Case& c : cases) {
    const Json probe = parse_json(c.probe);
    // A positive duration marks a row that must succeed; the other rows compare the failure
    // message.
    if (c.duration > 0) {
      EXPECT_EQ(duration_from_probe(probe), c.duration) << c.what;
    } else {
      EXPECT_EQ(failure_of([&] { duration_from_probe(probe); }), c.failure) << c.what;
    }
  }
}

TEST_F(MediaToolsTest, DurationThroughAConfiguredStandInProbe) {
  const fs::path probe = temp_.path() / "probe";
  const fs::path args = temp_.path() / "args";
  const fs::path read = temp_.path() / "read";
  const std::string song = (temp_.path() / "a song.mp3").string();
  testkit::write_file(song, "the checked file");
  ScopedEnv ffprobe("KELVO_FFPROBE", probe.string());
  // The ffmpeg setting points nowhere, which must not matter once ffprobe has a setting of its
  // own.
  ScopedEnv ffmpeg("KELVO_FFMPEG", "/nonexistent/ffmpeg");

  // The stand-in records its arguments, puts another file at the path, and
  // records what its input argument reads: the file that was checked.
  write_script(probe, "for a in \"$@\"; do echo \"$a\"; last=\"$a\"; done > '" + args.string() + "'\nrm '" + song +
                          "'\necho swapped > '" + song + "'\ncat \"$last\" > '" + read.string() +
                          "'\necho '{\"streams\":[{\"time_base\":\"1/44100\",\"duration_ts\":441000,\"duration\":\"9\"}]}'");
  // The probe's answer is 441000 ticks of 1/44100 s, so the result is 10 and not the 9 it also
  // reports.
  EXPECT_EQ(duration_of(song), 10.0);
  // Compares the entire command line, order included; a:0 limits the probe to the first audio
  // stream.
  EXPECT_EQ(with_input_marked(testkit::read_file(args)),
            "-v\nerror\n-select_streams\na:0\n-show_entries\nstream=duration,duration_ts,time_base:format=duration\n"
            "-of\njson\n<input>\n");
  EXPECT_EQ(testkit::read_file(read), "the checked file");

  write_script(probe, "echo 'not json'");
  EXPECT_EQ(failure_of([&] { duration_of(song); }), kDurationUnreadable);
  // The JSON is usable, but a non-zero exit status makes the whole answer count as failed.
  write_script(probe, "echo '{\"streams\":[{\"duration\":\"2\"}]}'; exit 1");
  EXPECT_EQ(failure_of([&] { duration_of(song); }), kDurationUnreadable);
  // A probe that needs more memory than a tool may have fails.
  write_script(probe, "/usr/bin/python3 -c 'b = bytes(1 << 30)' && echo '{\"streams\":[{\"duration\":\"2\"}]}'");
  // The echo runs only if Python obtained its 1 GiB, so hitting the limit leaves neither output
  // nor a zero exit status.
  EXPECT_EQ(failure_of([&] { duration_of(song); }), kDurationUnreadable);
  ::chmod(probe.c_str(), 0644);  // exists but cannot be started
  // The script is still a regular file, so the failure comes from starting it and is reported as
  // an unreadable duration, not as a missing tool.
  EXPECT_EQ(failure_of([&] { duration_of(song); }), kDurationUnreadable);
}

TEST_F(MediaToolsTest, NoToolStartsForWhatIsNotARegularFile) {
  // Stand-ins that log every start; each input below would block or never
  // end if a tool were given it.
  const fs::path log = temp_.path() / "starts";
  // Only ffmpeg is configured; the logging ffprobe written next to it is picked up as its
  // neighbour.
  const fs::path tool = temp_.path() / "ffmpeg";
  write_script(tool, "echo ffmpeg >> '" + log.string() + "'\nexec /usr/bin/ffmpeg \"$@\"");
  write_script(temp_.path() / "ffprobe", "echo ffprobe >> '" + log.string() + "'\nexec /usr/bin/ffprobe \"$@\"");
  ScopedEnv ffmpeg("KELVO_FFMPEG", tool.string());
  // Opening a FIFO for reading waits until something opens it for writing, which never happens in
  // this test.
  ASSERT_EQ(::mkfifo((temp_.path() / "fifo.mp3").c_str(), 0600), 0);
  // The name is a link to a device, so the check must look at the link's target.
  fs::create_symlink("/dev/zero", temp_.path() / "zero.mp3");
  fs::create_directories(temp_.path() / "folder.mp3");
  const fs::path out = temp_.path() / "out.wav";
  for (const char* name : {"fifo.mp3", "zero.mp3", "folder.mp3", "missing.mp3"}) {
    const std::string input = (temp_.path() / name).string();
    EXPECT_EQ(failure_of([&] { duration_of(input); }), kDurationUnreadable) << name;
    EXPECT_EQ(failure_of([&] { decode_chunk(input, out.string(), 0, 1, [] { return false; }); }), kChunkFailed)
        << name;
  }
  EXPECT_FALSE(fs::exists(log));
  expect_no_scratch_left();
}
// Reads the fields of a canonical WAV file that matter here.
struct WavInfo {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::uint32_t data_bytes = 0;
};

// Walks the chunks of the file instead of trusting fixed offsets, because an encoder may put other
// chunks between the format and the samples.
WavInfo read_wav(const fs::path& path) {
  const std::string bytes = testkit::read_file(path);
  WavInfo info;
  auto u32 = [&](std::size_t at) {
    // Copying the bytes avoids a misaligned read. WAV numbers are little-endian, so this expects a
    // little-endian host.
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  // Starts behind the 12 bytes of "RIFF", the file size and "WAVE". The condition makes sure that
  // a full 8-byte chunk header is left to read.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      // The chunk's content begins 8 bytes in with a 2-byte format tag, which puts the channel
      // count at 10, the rate at 12 and the bits per sample at 22.
      info.channels = u16(at + 10);
      info.rate = static_cast<int>(u32(at + 12));
      info.bits = u16(at + 22);
    } else if (id == "data") {
      info.data_bytes = size;
    }
    // Chunks are padded to an even length and the stored size leaves the padding out: a 27-byte
    // chunk moves on by 8 + 27 + 1 = 36.
    at += 8 + size + (size & 1);
  }
  return info;
}

TEST_F(MediaToolsTest, DecodeChunkWritesSixteenKilohertzMonoWav) {
  testkit::make_sine(temp_.path() / "tone.mp3", 5.0, 44100);
  const fs::path out = temp_.path() / "chunk.wav";
  // The numbers are the start and the length in seconds, so this takes the stretch from 1.0 to
  // 3.5.
  decode_chunk((temp_.path() / "tone.mp3").string(), out.string(), 1.0, 2.5, [] { return false; });
  const WavInfo wav = read_wav(out);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 16000);
  EXPECT_EQ(wav.bits, 16);
  // 2.5 s at 16000 samples of 2 bytes each is 80000 bytes. The exact match shows that the cut is
  // accurate to the sample.
  EXPECT_EQ(wav.data_bytes, 2.5 * 16000 * 2);

  EXPECT_EQ(failure_of([&] {
              decode_chunk((temp_.path() / "missing.mp3").string(), out.string(), 0, 1, [] { return false; });
            }),
            kChunkFailed);
  expect_no_scratch_left();
}

TEST_F(MediaToolsTest, DecodeChunkCommandLineAndOutputSizeRule) {
  const fs::path tool = temp_.path() / "ffmpeg";
  const fs::path args = temp_.path() / "args";
  const std::string song = (temp_.path() / "a.mp3").string();
  testkit::write_file(song, "audio");
  ScopedEnv ffmpeg("KELVO_FFMPEG", tool.string());
  // The stand-in writes as many bytes as the output name says.
  write_script(tool, "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() +
                         "'\nfor out in \"$@\"; do :; done\nn=$(basename \"$out\" .wav)\n"
                         "[ \"$n\" = none ] || head -c \"$n\" /dev/zero > \"$out\"");
  auto decode = [&](const std::string& name, double offset, double length) {
    return failure_of([&] {
      decode_chunk(song, (temp_.path() / name).string(), offset, length, [] { return false; });
    });
  };
  // 45 bytes is the smallest output accepted; 44 is refused further down.
  EXPECT_EQ(decode("45.wav", 20, 600), "");
  // Whole numbers are written with a decimal part, as 20.0 and 600.0. The -ss stands before -i,
  // which makes ffmpeg seek in the input instead of decoding and discarding up to the offset.
  EXPECT_EQ(with_input_marked(testkit::read_file(args)),
            "-hide_banner\n-loglevel\nerror\n-y\n-ss\n20.0\n-i\n<input>\n-t\n600.0\n-vn\n-ac\n1\n-ar\n16000\n"
            "-c:a\npcm_s16le\n" + (temp_.path() / "45.wav").string() + "\n");
  EXPECT_EQ(decode("46.wav", 0.00005, 12.5), "");
  // Small offsets are written in the shortest exponent form, which ffmpeg receives as 5e-05.
  EXPECT_NE(testkit::read_file(args).find("-ss\n5e-05\n-i"), std::string::npos);

  // Outputs that are too small, empty or absent share the message of those that are too large.
  EXPECT_EQ(decode("44.wav", 0, 1), kChunkTooLarge);
  EXPECT_EQ(decode("0.wav", 0, 1), kChunkTooLarge);
  EXPECT_EQ(decode("none.wav", 0, 1), kChunkTooLarge);
  // The limit is 49 MiB, or 51380224 bytes, and is exclusive: one byte less passes and the limit
  // itself is refused.
  EXPECT_EQ(decode("51380223.wav", 0, 1), "");
  EXPECT_EQ(decode("51380224.wav", 0, 1), kChunkTooLarge);
  EXPECT_TRUE(fs::exists(temp_.path() / "51380224.wav"));  // left for the caller's folder

  write_script(tool, "exit 1");
  // An earlier call wrote a 45.wav of acceptable size, so the exit status must be judged and not
  // just the file that is there.
  EXPECT_EQ(decode("45.wav", 0, 1), kChunkFailed);
  expect_no_scratch_left();
}

TEST_F(MediaToolsTest, CancelKillsTheRealToolPromptly) {
  // The real ffmpeg, started through a wrapper that records its pid, reads
  // its input at real-time speed, so a 10-second chunk keeps it busy.
  testkit::make_sine(temp_.path() / "long.mp3", 12.0, 44100);
  const fs::path wrapper = temp_.path() / "ffmpeg";
  const fs::path pid_file = temp_.path() / "pid";
  // exec replaces the shell but keeps its process id, so the recorded number is that of ffmpeg
  // itself. The -re goes ahead of the arguments passed on, so it applies to the input.
  write_script(wrapper, "echo $$ > '" + pid_file.string() + "'\nexec /usr/bin/ffmpeg -re \"$@\"");
  ScopedEnv ffmpeg("KELVO_FFMPEG", wrapper.string());

  // Both values are shared between the test's thread and the canceller, hence atomic.
  std::atomic<bool> cancel{false};
  std::atomic<long long> cancelled_at{0};
  // Waits for content and not just for the file, because the shell creates the file before echo
  // writes to it. The further 300 ms let ffmpeg get into its work.
  std::thread canceller([&] {
    while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The time is stored before the flag is raised, so it is in place by the time decode_chunk can
    // see the request.
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel = true;
  });
  bool got_cancelled = false;
  try {
    decode_chunk((temp_.path() / "long.mp3").string(), (temp_.path() / "out.wav").string(), 0, 10,
                 [&] { return cancel.load(); });
  } catch (const Cancelled&) {
    got_cancelled = true;
  }
  // Taken before the join, so that waiting for the other thread does not count as time spent
  // cancelling.
  const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
  canceller.join();
  EXPECT_TRUE(got_cancelled);
  // The clock's ticks are counted as nanoseconds, its unit in libstdc++ and libc++.
  const double seconds = static_cast<double>(ended - cancelled_at.load()) * 1e-9;
  // Left alone, the 10-second chunk would run for many seconds at real-time speed, so ending
  // within 0.4 s can only come from the cancel.
  EXPECT_LT(seconds, 0.4) << "cancel took " << seconds << " s";
  const int pid = std::stoi(testkit::read_file(pid_file));
  // Throwing Cancelled is not enough: the tool's process must be gone too, or it would go on
  // writing the output.
  EXPECT_FALSE(testkit::process_exists(pid));
  expect_no_scratch_left();
}

}  // namespace
}  // namespace kelvo::media
