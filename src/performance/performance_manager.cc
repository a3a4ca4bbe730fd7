/*
 * Keeps the user's performance settings together with the hardware facts and derives plans from
 * both. Construction takes the full inventory and loads the stored settings; afterwards only the
 * two memory figures are probed again, when a plan or snapshot is requested and the refresh period
 * has passed. configure validates a request, writes it to disk, makes it current and returns a
 * snapshot. A recursive mutex covers these operations, since they call one another.
 */
#include "performance/performance_manager.h"

#include <cstdint>
#include <stdexcept>

#include "performance/hardware.h"

namespace kelvo::performance {
namespace {

class SystemHardware : public HardwareSource {
 public:
  HardwareRecord inventory() override { return hardware(); }
  // The qualifier is needed: plain memory() would find this member first and call itself without
  // end.
  MemoryFigures memory() override { return performance::memory(); }
};

}  // namespace

std::unique_ptr<HardwareSource> system_hardware() { return std::make_unique<SystemHardware>(); }

Json to_json(const Snapshot& snapshot) {
  Json record = Json::object();
  record["settings"] = to_json(snapshot.settings);
  record["hardware"] = to_json(snapshot.hardware);
  record["plan"] = to_json(snapshot.plan);
  record["generation"] = snapshot.generation;
  return record;
}

PerformanceManager::PerformanceManager(std::filesystem::path data_dir)
    : PerformanceManager(std::move(data_dir), system_hardware(), [] { return std::chrono::steady_clock::now(); }) {}

PerformanceManager::PerformanceManager(std::filesystem::path data_dir, std::unique_ptr<HardwareSource> hardware,
                                       SteadyClock clock)
    : data_dir_(std::move(data_dir)),
      settings_file_(data_dir_ / kSettingsFileName),
      source_(std::move(hardware)),
      clock_(std::move(clock)) {
  // settings_file_ is built from data_dir_, not from the moved-from parameter, so data_dir_ must
  // stay declared before it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  hardware_ = source_->inventory();
  last_memory_check_ = clock_();
  stored_ = load_settings_file(settings_file_);
}

void PerformanceManager::refresh_memory() {
  const auto now = clock_();
  // With a period of 3 s, a call after 2.9 s keeps the old figures and one after exactly 3 s
  // probes again.
  if (now - last_memory_check_ < kMemoryRefreshPeriod) return;
  const MemoryFigures figures = source_->memory();
  // Overwrites even with unknown values, so a failed probe clears the earlier figures instead of
  // leaving stale ones.
  hardware_.total_memory_bytes = figures.total_bytes;
  hardware_.available_memory_bytes = figures.available_bytes;
  // Uses the time read before the probe, so the probe's own duration counts towards the next
  // period.
  last_memory_check_ = now;
}

Plan PerformanceManager::plan(bool realtime) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  refresh_memory();
  return make_plan(stored_.settings, stored_.generation, hardware_, realtime);
}

Snapshot PerformanceManager::snapshot(bool realtime) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Snapshot copy;
  // Taken before hardware_ is copied, because plan() may refresh the memory figures; the copy then
  // holds the same figures the plan was made from.
  copy.plan = plan(realtime);
  copy.settings = stored_.settings;
  copy.hardware = hardware_;
  copy.generation = stored_.generation;
  return copy;
}

Snapshot PerformanceManager::configure(const Json& body) {
  if (!body.is_object()) throw std::runtime_error(kNotAnObject);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Changes go to a copy, so a valid profile followed by an invalid device throws without altering
  // the current settings.
  Settings wanted = stored_.settings;
  if (auto profile = body.find("profile"); profile != body.end()) {
    // Checked before get<std::string>(), so an unsuitable value is reported with the user's
    // message.
    if (!is_profile(*profile)) throw std::runtime_error(kInvalidChoice);
    wanted.profile = profile->get<std::string>();
  }
  if (auto device = body.find("device"); device != body.end()) {
    if (!is_device(*device)) throw std::runtime_error(kInvalidChoice);
    wanted.device = device->get<std::string>();
  }
  if (wanted != stored_.settings) {
    // A hand-edited file may hold the largest generation; it stays there
    // rather than overflow into a value the next start would refuse.
    const std::int64_t generation =
        stored_.generation == INT64_MAX ? stored_.generation : stored_.generation + 1;
    const StoredSettings next{wanted, generation};
    // A failed write throws here, before stored_ changes, so memory keeps the previous settings
    // and generation.
    write_settings_file(data_dir_, next);
    stored_ = next;
  }
  // Runs under the lock still held, so no other thread's change can fall between this update and
  // the snapshot returned for it.
  return snapshot(false);
}

}  // namespace kelvo::performance
