// PerformanceManager: the user's profile and device choice, persisted in the
// data directory, with the hardware inventory and the plan derived from both.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "common/json.h"
#include "performance/hardware_record.h"
#include "performance/memory_probe.h"
#include "performance/plan.h"
#include "performance/settings.h"

namespace kelvo::performance {

// Where the manager gets its hardware facts; the real probes in service,
// fixed figures in tests.
class HardwareSource {
 public:
  virtual ~HardwareSource() = default;
  virtual HardwareRecord inventory() = 0;  // the full inventory, once
  virtual MemoryFigures memory() = 0;      // the two memory figures, again
};

std::unique_ptr<HardwareSource> system_hardware();

// A copy of the manager's state; changing it never changes the manager.
struct Snapshot {
  Settings settings;
  HardwareRecord hardware;
  Plan plan;
  std::int64_t generation = 0;
};

Json to_json(const Snapshot& snapshot);

inline constexpr const char* kNotAnObject = "性能设置必须是对象。";
inline constexpr const char* kInvalidChoice = "请选择有效的性能模式或计算设备。";

class PerformanceManager {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // Loads the settings file of `data_dir` and takes the full inventory; the
  // probes' external commands run here, synchronously.
  explicit PerformanceManager(std::filesystem::path data_dir);
  PerformanceManager(std::filesystem::path data_dir, std::unique_ptr<HardwareSource> hardware, SteadyClock clock);

  PerformanceManager(const PerformanceManager&) = delete;
  PerformanceManager& operator=(const PerformanceManager&) = delete;

  Plan plan(bool realtime = false);
  Snapshot snapshot(bool realtime = false);

  // Applies {"profile", "device"} from `body` (other members are ignored)
  // and returns the snapshot taken afterwards. A change is written to the
  // settings file first and becomes current only once the file is in place;
  // the same settings again write nothing. Throws std::runtime_error with
  // the user's message for a bad body, the system's text for a failed write.
  Snapshot configure(const Json& body);

  const std::filesystem::path& settings_file() const { return settings_file_; }

 private:
  // Requires: mutex_ held.
  void refresh_memory();

  // Memory figures are probed again at most this often.
  static constexpr std::chrono::seconds kMemoryRefreshPeriod{3};

  const std::filesystem::path data_dir_;
  const std::filesystem::path settings_file_;
  const std::unique_ptr<HardwareSource> source_;
  const SteadyClock clock_;

  // Re-entrant: configure takes its closing snapshot while holding it. Held
  // for every whole operation, memory probes and the file write included.
  std::recursive_mutex mutex_;
  StoredSettings stored_;                                   // guarded by mutex_
  HardwareRecord hardware_;                                 // guarded by mutex_
  std::chrono::steady_clock::time_point last_memory_check_; // guarded by mutex_
};

}  // namespace kelvo::performance
