/*
 * Checks the path of the performance settings: reading the stored file, changing it through
 * PerformanceManager, deriving a thread plan from settings and hardware, and showing a snapshot to
 * the client. The manager is built on a FakeWorld, which supplies the hardware figures and the
 * clock, and on a temporary folder, so time, memory and disk contents are under the test's
 * control. make_plan, parse_settings_file and performance_view are also tested directly, without a
 * manager. The generation number links them: a real change raises it, and the plan, the file and
 * the view carry it.
 */
#include "performance/performance_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json_text.h"
#include "performance/performance_view.h"
#include "support/temp_dir.h"

namespace kelvo::performance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

constexpr std::int64_t kGiB = 1073741824;

// The total stays at 16 GiB whatever is passed as available; the figures are not settled here, so
// a test may ask for 64 GiB available.
HardwareRecord machine(std::int64_t physical, std::int64_t logical, std::optional<std::int64_t> available) {
  HardwareRecord record;
  record.cpu_name = "Test CPU";
  record.physical_cores = physical;
  record.logical_cores = logical;
  record.total_memory_bytes = 16 * kGiB;
  record.available_memory_bytes = available;
  record.platform = "Linux";
  record.architecture = "x86_64";
  record.gpu_label = "none";
  return record;
}

// Fixed inventory; memory figures and the clock moved by the test.
struct FakeWorld {
  HardwareRecord inventory = machine(8, 16, 3 * kGiB);
  MemoryFigures memory{16 * kGiB, 3 * kGiB};
  // Counts the calls of memory(), which shows whether a figure was probed or reused.
  int memory_probes = 0;
  std::chrono::steady_clock::time_point now{};
};

class FakeHardware : public HardwareSource {
 public:
  explicit FakeHardware(FakeWorld& world) : world_(world) {}
  HardwareRecord inventory() override { return world_.inventory; }
  MemoryFigures memory() override {
    ++world_.memory_probes;
    return world_.memory;
  }

 private:
  // Not owned: the world must outlive the manager, so the tests declare it first.
  FakeWorld& world_;
};

// The clock reads world.now through a reference on each call, so moving that field moves the
// manager's time without any sleeping.
std::unique_ptr<PerformanceManager> make_manager(const fs::path& data_dir, FakeWorld& world) {
  return std::make_unique<PerformanceManager>(data_dir, std::make_unique<FakeHardware>(world),
                                              [&world] { return world.now; });
}

// With the analysis profile the audio budget equals the physical cores, cut to the logical ones
// and to 32; playback gives 2 on 8 cores and 4 on 64. Prefetch needs both memory and cores: at 2
// GiB, 4 cores get 2 but 3 cores get 1, and 4 cores with 767 MiB get none. It is 0 for playback
// and for realtime.
TEST(Plan, BudgetsForTheCoreCountExamples) {
  struct Case {
    const char* label;
    std::int64_t physical, logical;
    std::optional<std::int64_t> available;
    const char* profile;
    bool realtime;
    const char* effective;
    std::int64_t audio, timing, prefetch;
  };
  // Realtime turns auto into playback but leaves an explicit analysis in place, with only its
  // prefetch set to 0.
  const Case cases[] = {
      {"auto", 8, 16, 3 * kGiB, "auto", false, "analysis", 6, 4, 2},
      {"auto realtime", 8, 16, 3 * kGiB, "auto", true, "playback", 2, 2, 0},
      {"analysis", 8, 16, 3 * kGiB, "analysis", false, "analysis", 8, 5, 2},
      {"analysis realtime", 8, 16, 3 * kGiB, "analysis", true, "analysis", 8, 5, 0},
      {"playback", 8, 16, 3 * kGiB, "playback", false, "playback", 2, 2, 0},
      {"2 cores auto, plenty of memory", 2, 2, 64 * kGiB, "auto", false, "analysis", 1, 1, 0},
      {"2 cores auto, no memory figure", 2, 2, std::nullopt, "auto", false, "analysis", 1, 1, 0},
      {"64 cores analysis", 64, 64, 64 * kGiB, "analysis", false, "analysis", 32, 6, 2},
      {"4 cores 1 GiB analysis", 4, 4, 1 * kGiB, "analysis", false, "analysis", 4, 3, 1},
      {"4 cores 767 MiB analysis", 4, 4, 767 * 1048576, "analysis", false, "analysis", 4, 3, 0},
      {"4 cores exactly 2 GiB analysis", 4, 4, 2 * kGiB, "analysis", false, "analysis", 4, 3, 2},
      {"3 cores exactly 2 GiB analysis", 3, 3, 2 * kGiB, "analysis", false, "analysis", 3, 2, 1},
      {"logical cores cap the budget", 16, 4, 3 * kGiB, "analysis", false, "analysis", 4, 3, 2},
      {"playback of many cores stops at 4", 64, 64, 3 * kGiB, "playback", false, "playback", 4, 3, 0},
  };
  for (const Case& c : cases) {
    Plan plan = make_plan(Settings{c.profile, "cpu"}, 7, machine(c.physical, c.logical, c.available), c.realtime);
    EXPECT_EQ(plan.requested_profile, c.profile) << c.label;
    EXPECT_EQ(plan.effective_profile, c.effective) << c.label;
    EXPECT_EQ(plan.audio_threads, c.audio) << c.label;
    EXPECT_EQ(plan.timing_threads, c.timing) << c.label;
    EXPECT_EQ(plan.review_threads, c.timing) << c.label;
    EXPECT_EQ(plan.prefetch_cpu, c.prefetch) << c.label;
    EXPECT_EQ(plan.realtime, c.realtime) << c.label;
    EXPECT_EQ(plan.device, "cpu");
    EXPECT_EQ(plan.generation, 7);
  }
}

// The result stops at 6: a budget of 4 gives 2.4, so 3; 5 gives exactly 3; 11 would give 7 and is
// cut.
TEST(Plan, SecondaryBudgetIsSixtyPercentRoundedUp) {
  const std::int64_t expected[] = {1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 6, 6};
  for (std::int64_t budget = 1; budget <= 12; ++budget) {
    Plan plan = make_plan(Settings{"analysis", "auto"}, 0, machine(budget, 64, 0), false);
    ASSERT_EQ(plan.audio_threads, budget);
    EXPECT_EQ(plan.timing_threads, expected[budget - 1]) << budget;
  }
}

// The text is compared, not the parsed object, so a changed member order fails too.
TEST(Plan, MembersInOrder) {
  Json plan = to_json(make_plan(Settings{}, 3, machine(8, 16, 3 * kGiB), false));
  EXPECT_EQ(json_text(plan, JsonStyle::kPersisted),
            R"({"requestedProfile":"auto","effectiveProfile":"analysis","requestedDevice":"auto","device":"auto",)"
            R"("audioThreads":6,"timingThreads":4,"reviewThreads":4,"prefetchCPU":2,"realtime":false,"generation":3})");
}

// Each member is judged alone, so a bad profile does not cost a valid device. A generation counts
// only as a JSON integer from 0 to INT64_MAX; 2.0, 2e0, true and "5" all give 0. Text that does
// not parse, or is not an object, gives every default.
TEST(SettingsFile, ReadFieldByField) {
  struct Case {
    const char* text;
    const char* profile;
    const char* device;
    std::int64_t generation;
  };
  const Case cases[] = {
      {R"({"version":1,"profile":"playback","device":"cpu","generation":4})", "playback", "cpu", 4},
      {R"({"profile":"turbo","device":"cpu"})", "auto", "cpu", 0},
      {R"({"profile":"analysis","device":"gpu","extra":[1]})", "analysis", "auto", 0},
      {R"({"profile":["playback"],"device":1})", "auto", "auto", 0},
      {R"({"generation":true})", "auto", "auto", 0},
      {R"({"generation":2.0})", "auto", "auto", 0},
      {R"({"generation":2e0})", "auto", "auto", 0},
      {R"({"generation":-1})", "auto", "auto", 0},
      {R"({"generation":"5"})", "auto", "auto", 0},
      {R"({"generation":9223372036854775808})", "auto", "auto", 0},
      {R"({"generation":99999999999999999999999})", "auto", "auto", 0},
      {R"({"generation":9223372036854775807})", "auto", "auto", INT64_MAX},
      {R"(["playback","cpu"])", "auto", "auto", 0},
      {R"({"profile":"playback")", "auto", "auto", 0},
      // Not UTF-8 as a whole: every default, even for the valid members.
      {"{\"profile\":\"playback\",\"note\":\"\xff\"}", "auto", "auto", 0},
      {"", "auto", "auto", 0},
  };
  for (const Case& c : cases) {
    StoredSettings stored = parse_settings_file(c.text);
    EXPECT_EQ(stored.settings.profile, c.profile) << c.text;
    EXPECT_EQ(stored.settings.device, c.device) << c.text;
    EXPECT_EQ(stored.generation, c.generation) << c.text;
  }
}

// A data folder that does not exist is no error and gives the defaults. With a stored file, the
// unknown profile falls back to auto while the generation of 12 is kept and passed on to the plan.
TEST(PerformanceManager, StartsFromTheFileOrDefaults) {
  TempDir temp;
  FakeWorld world;
  EXPECT_EQ(make_manager(temp.path() / "missing", world)->snapshot().settings, Settings{});
  write_file(temp.path() / "performance-v1.json", R"({"profile":"bogus","device":"cpu","generation":12})");
  Snapshot snapshot = make_manager(temp.path(), world)->snapshot();
  EXPECT_EQ(snapshot.settings, (Settings{"auto", "cpu"}));
  EXPECT_EQ(snapshot.generation, 12);
  EXPECT_EQ(snapshot.plan.generation, 12);
}

TEST(PerformanceManager, ConfigureWritesOnlyRealChanges) {
  TempDir temp;
  const fs::path data_dir = temp.path() / "a" / "KelvoLyrics";  // created by the first write
  const fs::path file = data_dir / "performance-v1.json";
  FakeWorld world;
  auto manager = make_manager(data_dir, world);

  // A body may name only some settings: device keeps its value, and an unknown member is passed
  // over without an error.
  Snapshot after = manager->configure(Json{{"profile", "playback"}, {"ignored", 1}});
  EXPECT_EQ(after.settings, (Settings{"playback", "auto"}));
  EXPECT_EQ(after.generation, 1);
  EXPECT_EQ(after.plan.effective_profile, "playback");
  EXPECT_FALSE(after.plan.realtime);
  EXPECT_EQ(read_file(file), R"({"version":1,"profile":"playback","device":"auto","generation":1})");
#if !defined(_WIN32)  // Windows files take their folder's access list
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

  // The same settings again, or nothing at all: no write, same generation.
  fs::remove(file);
  EXPECT_EQ(manager->configure(Json{{"profile", "playback"}}).generation, 1);
  EXPECT_EQ(manager->configure(Json::object()).generation, 1);
  // The file was removed before these two calls, so a write by either would have brought it back.
  EXPECT_FALSE(fs::exists(file));

  // Two settings changed in one call make one step of the generation, and the missing file is
  // created again.
  after = manager->configure(Json{{"profile", "analysis"}, {"device", "cpu"}});
  EXPECT_EQ(after.generation, 2);
  EXPECT_EQ(read_file(file), R"({"version":1,"profile":"analysis","device":"cpu","generation":2})");
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir), fs::directory_iterator()), 1);
}

TEST(PerformanceManager, TheLargestGenerationDoesNotOverflow) {
  TempDir temp;
  FakeWorld world;
  write_file(temp.path() / "performance-v1.json", R"({"generation":9223372036854775807})");
  auto manager = make_manager(temp.path(), world);
  // At its maximum the generation stays where it is, since adding 1 would be signed overflow; the
  // call itself still succeeds.
  EXPECT_EQ(manager->configure(Json{{"profile", "analysis"}}).generation, INT64_MAX);
  EXPECT_EQ(load_settings_file(temp.path() / "performance-v1.json").generation, INT64_MAX);
}

TEST(PerformanceManager, RefusedBodiesChangeNothing) {
  TempDir temp;
  FakeWorld world;
  auto manager = make_manager(temp.path(), world);
  // Start from settings other than the defaults, so that a fall back to the defaults would be
  // noticed as well.
  manager->configure(Json{{"profile", "playback"}});
  const std::string file_before = read_file(temp.path() / "performance-v1.json");

  struct Case {
    Json body;
    const char* message;
  };
  // Unlike the file, a body is taken whole or not at all: the valid profile beside device gpu is
  // not applied. A null member is a wrong choice rather than an absent one, and names are
  // case-sensitive.
  const Case cases[] = {
      {Json::array({"playback"}), kNotAnObject},
      {Json("playback"), kNotAnObject},
      {Json(nullptr), kNotAnObject},
      {Json{{"device", "gpu"}}, kInvalidChoice},
      {Json{{"profile", "analysis"}, {"device", "gpu"}}, kInvalidChoice},
      {Json{{"profile", nullptr}}, kInvalidChoice},
      {Json{{"profile", Json::array({"auto"})}}, kInvalidChoice},
      {Json{{"device", 1}}, kInvalidChoice},
      {Json{{"profile", "Playback"}}, kInvalidChoice},
  };
  for (const Case& c : cases) {
    try {
      manager->configure(c.body);
      ADD_FAILURE() << "accepted " << c.body.dump();
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), c.message) << c.body.dump();
    }
  }
  Snapshot snapshot = manager->snapshot();
  EXPECT_EQ(snapshot.settings, (Settings{"playback", "auto"}));
  EXPECT_EQ(snapshot.generation, 1);
  EXPECT_EQ(read_file(temp.path() / "performance-v1.json"), file_before);
}

TEST(PerformanceManager, FailedWriteKeepsSettingsAndLeavesNoTemporaryFile) {
  TempDir temp;
  FakeWorld world;
  auto manager = make_manager(temp.path(), world);
  manager->configure(Json{{"device", "cpu"}});
  // A folder where the settings file should be: the rename is refused after
  // the temporary file was written and synced.
  fs::remove(temp.path() / "performance-v1.json");
  fs::create_directory(temp.path() / "performance-v1.json");
  try {
    manager->configure(Json{{"profile", "analysis"}});
    ADD_FAILURE() << "write into a folder succeeded";
  } catch (const std::runtime_error& failure) {
#if !defined(_WIN32)  // the system's own text (tests/windows/atomic_write_win32_test.cc checks Windows')
    EXPECT_STREQ(failure.what(), "Is a directory");
#endif
  }
  // The new settings may take effect only after the write succeeded; otherwise memory and disk
  // would disagree.
  Snapshot snapshot = manager->snapshot();
  EXPECT_EQ(snapshot.settings, (Settings{"auto", "cpu"}));
  EXPECT_EQ(snapshot.generation, 1);
  // The one entry is the folder made above; a leftover temporary file would be a second.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);

  // A data directory that cannot be created.
  write_file(temp.path() / "plain-file", "x");
  // The path leads through a regular file, so creating the folder fails. Building the manager
  // still works, because the folder is first needed by a write.
  auto blocked = make_manager(temp.path() / "plain-file" / "KelvoLyrics", world);
  EXPECT_THROW(blocked->configure(Json{{"profile", "analysis"}}), std::runtime_error);
  EXPECT_EQ(blocked->snapshot().settings, Settings{});
}

// Figures are reused for three seconds, counted from construction or the last probe. At 2999 ms
// the inventory's 3 GiB is still in use; at 3000 ms the new 1 GiB is read.
TEST(PerformanceManager, MemoryIsProbedAgainAfterThreeSeconds) {
  TempDir temp;
  FakeWorld world;
  auto manager = make_manager(temp.path(), world);
  world.memory = {16 * kGiB, 1 * kGiB};

  world.now += 2999ms;
  EXPECT_EQ(manager->snapshot().hardware.available_memory_bytes, 3 * kGiB);
  EXPECT_EQ(manager->plan().prefetch_cpu, 2);
  EXPECT_EQ(world.memory_probes, 0);

  world.now += 1ms;
  EXPECT_EQ(manager->snapshot().hardware.available_memory_bytes, 1 * kGiB);
  EXPECT_EQ(world.memory_probes, 1);

  // The next window starts at the refresh; unknown figures are stored too.
  world.memory = {std::nullopt, std::nullopt};
  // The clock now stands at 5 s, 2 s after the probe at 3 s, so the 1 GiB figure still holds; the
  // step to 6 s completes the window.
  world.now += 2s;
  EXPECT_EQ(manager->plan().prefetch_cpu, 1);
  world.now += 1s;
  Snapshot snapshot = manager->snapshot();
  EXPECT_EQ(snapshot.hardware.total_memory_bytes, std::nullopt);
  EXPECT_EQ(snapshot.plan.prefetch_cpu, 0);
  EXPECT_EQ(world.memory_probes, 2);
}

// GB figures are bytes divided by 1073741824 to one decimal, so 1288490189 shows as 1.2, and an
// unknown size shows as 0.0 while its byte field stays null.
TEST(PerformanceView, ShowsGigabytesAndNoPlan) {
  Snapshot snapshot;
  snapshot.hardware = machine(8, 16, 3 * kGiB);
  snapshot.hardware.total_memory_bytes = 17179869184;
  snapshot.hardware.nvidia_gpus = {{"RTX 3060", 12884901888, "546.33", 12478054400},
                                   {"Odd", std::nullopt, "1", std::nullopt},
                                   {"Half", 1288490189, "1", 0}};
  snapshot.plan = make_plan(snapshot.settings, 5, snapshot.hardware, false);
  snapshot.generation = 5;
  Json view = performance_view(snapshot);

  // Compared as text, which shows that a whole number keeps its decimal.
  EXPECT_EQ(json_text(view["hardware"]["memoryGB"], JsonStyle::kHttp), "16.0");
  EXPECT_EQ(json_text(view["hardware"]["gpus"], JsonStyle::kPersisted),
            R"([{"name":"RTX 3060","memoryBytes":12884901888,"driverVersion":"546.33","freeMemoryBytes":12478054400,"memoryGB":12.0},)"
            R"({"name":"Odd","memoryBytes":null,"driverVersion":"1","freeMemoryBytes":null,"memoryGB":0.0},)"
            R"({"name":"Half","memoryBytes":1288490189,"driverVersion":"1","freeMemoryBytes":0,"memoryGB":1.2}])");
  EXPECT_EQ(view["hardware"]["nvidiaGpus"].size(), 3u);
  std::vector<std::string> names;
  for (auto& [name, value] : view.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"settings", "hardware", "plan", "generation", "runtime", "restartPending"}));
  // The snapshot holds a full plan, but its thread budgets do not reach the client; this single
  // member takes their place.
  EXPECT_EQ(view["plan"], (Json{{"prefetch", false}}));
  EXPECT_EQ(view["runtime"]["message"], "识别由云端服务处理，本机负责音频准备与播放。");
  EXPECT_EQ(view["restartPending"], false);
  EXPECT_EQ(view["generation"], 5);

  snapshot.hardware.total_memory_bytes.reset();
  EXPECT_EQ(json_text(performance_view(snapshot)["hardware"]["memoryGB"], JsonStyle::kHttp), "0.0");
}

}  // namespace
}  // namespace kelvo::performance
