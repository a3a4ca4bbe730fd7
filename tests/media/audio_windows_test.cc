/*
 * Checks how audio is cut into windows of 16 kHz mono float samples read from an external ffmpeg.
 * Most tests put a small shell script in the tool's place through KELVO_FFMPEG, so the number of
 * samples, the exit status and the running time are under control. Calling next() starts the tool,
 * hands out windows and ends with an empty value or an exception. The other tests follow the
 * tool's life: it must be gone after cancelling or abandoning, wait for a decode slot, and not
 * start for an unsuitable input.
 */
#include "media/audio_windows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <thread>

#include "common/cancelled.h"
#include "media/decode_slots.h"
#include "media/media_tools.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kelvo::media {
namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::TempDir;

// A window reduced to its start in seconds and its sample count, so that whole sequences can be
// compared in one step.
struct Shape {
  double start;
  std::size_t samples;
  bool operator==(const Shape&) const = default;
};

// Lets a failed comparison print readable windows instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  return out << "{" << shape.start << " s, " << shape.samples << "}";
}

class AudioWindowsTest : public ::testing::Test {
 protected:
  // A stand-in ffmpeg that writes `samples` float samples of bytes
  // 01 02 80 3e (little-endian 0x3e800201, just above 0.25) and exits with
  // `status`.
  void stand_in(std::size_t samples, int status = 0) {
    // "yes" repeats the four bytes with newlines, "tr" takes the newlines out, and "head" cuts the
    // stream at four bytes per sample. The four bytes all differ, so a read that is shifted or in
    // the wrong byte order gives another value.
    testkit::write_script(tool_, "yes \"$(printf '\\001\\002\\200\\076')\" | tr -d '\\n' | head -c " +
                                     std::to_string(samples * 4) + "\nexit " + std::to_string(status));
  }

  // Reads a sequence to its end and returns the windows' shapes, checking each sample's value on
  // the way.
  std::vector<Shape> shapes(double seconds, double overlap) {
    std::vector<Shape> out;
    AudioWindows windows(input_, seconds, overlap);
    while (std::optional<SampleWindow> window = windows.next()) {
      out.push_back({window->start, window->samples.size()});
      // Built from the bit pattern, so the exact comparison is sound: the samples are passed
      // through without arithmetic.
      const float expected = std::bit_cast<float>(std::uint32_t{0x3e800201});
      EXPECT_TRUE(std::all_of(window->samples.begin(), window->samples.end(),
                              [&](float sample) { return sample == expected; }));
    }
    return out;
  }

  // The stand-ins ignore their input, but it must be a regular file.
  void SetUp() override { testkit::write_file(input_, "audio"); }

  // Must stay the first member: the ones below build their paths from it, and members are set up
  // in the order of declaration.
  TempDir temp_;
  std::string input_ = (temp_.path() / "a.mp3").string();
  fs::path tool_ = temp_.path() / "ffmpeg";
  ScopedEnv ffmpeg_{"KELVO_FFMPEG", tool_.string()};
  ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(AudioWindowsTest, WindowSizesAndTheShortLastWindow) {
  struct Case {
    std::size_t samples;
    double seconds;
    double overlap;
    std::vector<Shape> windows;
  };
  // At 16000 samples a second, 24 s are 384000 samples. A rest of 385601 - 384000 = 1601 gives a
  // window; a rest of 1600, exactly 0.1 s, does not. With 26 s and an overlap of 2 s, windows
  // start 24 s apart, so 500000 samples leave 500000 - 384000 = 116000 for the second one.
  const Case cases[] = {
      {160800, 24, 0, {{0.0, 160800}}},
      {384800, 24, 0, {{0.0, 384000}}},  // 800 samples left: not more than 0.1 s
      {385601, 24, 0, {{0.0, 384000}, {24.0, 1601}}},
      {385600, 24, 0, {{0.0, 384000}}},
      {768000, 24, 0, {{0.0, 384000}, {24.0, 384000}}},
      {1000, 24, 0, {}},
      {0, 24, 0, {}},
      // With the default overlap the last window starts with the overlap.
      {416000, 26, 2, {{0.0, 416000}, {24.0, 32000}}},
      {800000, 26, 2, {{0.0, 416000}, {24.0, 416000}, {48.0, 32000}}},
      {500000, 26, 2, {{0.0, 416000}, {24.0, 116000}}},
  };
  for (const Case& c : cases) {
    stand_in(c.samples);
    EXPECT_EQ(shapes(c.seconds, c.overlap), c.windows) << c.samples << " samples";
  }
}

TEST_F(AudioWindowsTest, ToolFailureKeepsDeliveredWindows) {
  // One full window and 5000 samples more, then exit status 3. Without the failure the rest would
  // be long enough for a window of its own.
  stand_in(384000 + 5000, 3);
  AudioWindows windows(input_, 24, 0);
  std::optional<SampleWindow> first = windows.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->samples.size(), 384000u);
  try {
    windows.next();
    FAIL() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), kWindowReadFailed);
  }
  // The failure is reported once; after that the sequence is simply over.
  EXPECT_FALSE(windows.next());
}

TEST_F(AudioWindowsTest, OverlapIsCheckedWhenReadingStarts) {
  stand_in(100);
  // The overlap must be at least 0 and less than the window. In the last pair the step would be
  // 0.00001 s, or 0.16 of a sample, so the windows could not move forward by a whole sample.
  for (auto [seconds, overlap] : {std::pair{24.0, 24.0}, {24.0, -1.0}, {24.0, 30.0}, {1.0, 0.99999}}) {
    AudioWindows windows(input_, seconds, overlap);  // nothing runs yet
    try {
      windows.next();
      ADD_FAILURE() << seconds << "/" << overlap;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), kWindowInvalid);
    }
  }
  ScopedEnv missing("KELVO_FFMPEG", (temp_.path() / "none").string());
  AudioWindows windows(input_, 24, 0);
  EXPECT_THROW(windows.next(), std::runtime_error);
}

TEST_F(AudioWindowsTest, AbandonedSequenceKillsTheTool) {
  const fs::path pid_file = temp_.path() / "pid";
  // "exec" replaces the shell, so the number written is that of the endless "cat" itself, the
  // process that must be gone later.
  testkit::write_script(tool_, "echo $$ > '" + pid_file.string() + "'\nexec cat /dev/zero");
  {
    // The inner block destroys the sequence while the tool is still writing, so the checks after
    // it see what the destructor leaves behind.
    AudioWindows windows(input_, 24, 0);
    ASSERT_TRUE(windows.next());
    ASSERT_TRUE(windows.next());
  }
  EXPECT_FALSE(testkit::process_exists(std::stoi(testkit::read_file(pid_file))));
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("kelvo-tool-")) << entry.path();
  }
}

TEST_F(AudioWindowsTest, CancelKillsTheTool) {
  const fs::path pid_file = temp_.path() / "pid";
  // This tool writes nothing for 30 s, so next() has to ask about cancelling while it waits for
  // data, not just between windows.
  testkit::write_script(tool_, "echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  int asked = 0;
  // Says yes at the third question, so the tool is already running when the cancel arrives and the
  // pid file can be expected.
  AudioWindows windows(input_, 24, 0, [&] { return ++asked == 3; });
  EXPECT_THROW(windows.next(), Cancelled);
  EXPECT_FALSE(testkit::process_exists(std::stoi(testkit::read_file(pid_file))));
  EXPECT_FALSE(windows.next());
}

TEST_F(AudioWindowsTest, DecodesAtOnceAreBoundedByTheSlots) {
  // Tools that never end hold every slot; one more sequence waits for a
  // slot without starting its tool, until a slot is given back.
  const fs::path log = temp_.path() / "starts";
  testkit::write_script(tool_, "echo start >> '" + log.string() + "'\nexec cat /dev/zero");
  // Each start adds one line to the log, so counting newlines counts starts. No log yet means
  // none.
  auto starts = [&] {
    const std::string text = fs::exists(log) ? testkit::read_file(log) : "";
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  std::vector<std::unique_ptr<AudioWindows>> running;
  for (std::size_t i = 0; i < decode_slot_count(); ++i) {
    running.push_back(std::make_unique<AudioWindows>(input_, 1, 0));
    // Making the object is not enough: the first next() starts the tool and takes the slot.
    ASSERT_TRUE(running.back()->next());
  }
  int asked = 0;
  // The running tools never end, so cancelling at the third question is the only way out of this
  // wait.
  AudioWindows waiting(input_, 1, 0, [&] { return ++asked == 3; });
  EXPECT_THROW(waiting.next(), Cancelled);
  // The count has not moved, so the waiting sequence gave up before its tool was started.
  EXPECT_EQ(starts(), decode_slot_count());

  // Destroys one sequence, which frees its slot for the next one.
  running.pop_back();
  AudioWindows next(input_, 1, 0);
  EXPECT_TRUE(next.next());
  EXPECT_EQ(starts(), decode_slot_count() + 1);
}

TEST_F(AudioWindowsTest, NoToolStartsForWhatIsNotARegularFile) {
  const fs::path log = temp_.path() / "starts";
  testkit::write_script(tool_, "echo start >> '" + log.string() + "'\nexec cat /dev/zero");
  // Opening a pipe for reading can block until someone writes to it, and the device behind the
  // link below never ends; either could hold up a decode for good.
  ASSERT_EQ(::mkfifo((temp_.path() / "fifo.mp3").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", temp_.path() / "zero.mp3");
  for (const char* name : {"fifo.mp3", "zero.mp3", "missing.mp3"}) {
    AudioWindows windows((temp_.path() / name).string(), 24, 0);
    try {
      windows.next();
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), kWindowReadFailed) << name;
    }
  }
  // The script creates the log as its first act, so a missing log shows that it did not run for
  // any of the names.
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(AudioWindowsTest, RealToolDecodesSixteenKilohertzMonoFloats) {
  ScopedEnv real("KELVO_FFMPEG", std::nullopt);
  // The source is at 44100 Hz, so 16000 samples in each one-second window below show that the tool
  // resampled it.
  testkit::make_sine(temp_.path() / "tone.wav", 3.0, 44100);
  std::vector<Shape> got;
  float peak = 0;
  AudioWindows windows((temp_.path() / "tone.wav").string(), 1, 0);
  while (std::optional<SampleWindow> window = windows.next()) {
    got.push_back({window->start, window->samples.size()});
    for (float sample : window->samples) peak = std::max(peak, std::fabs(sample));
  }
  EXPECT_EQ(got, (std::vector<Shape>{{0.0, 16000}, {1.0, 16000}, {2.0, 16000}}));
  // The peak lies near 1, so the samples are floats scaled to full level. The small room above 1
  // allows for overshoot from resampling.
  EXPECT_GT(peak, 0.9f);
  EXPECT_LE(peak, 1.01f);
}

}  // namespace
}  // namespace kelvo::media
