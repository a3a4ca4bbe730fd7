// Waveform computations shared by every request that waits for the same
// MediaId. Each computation runs on a thread of its own and stores its
// result in WAVES when it succeeds; it is stopped (its tools killed) as
// soon as no request waits for it any more.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/json.h"
#include "common/registry.h"

namespace kelvo::media {

class SharedWaveforms {
 public:
  explicit SharedWaveforms(Registry<std::string, Json>& waves) : waves_(waves) {}
  SharedWaveforms(const SharedWaveforms&) = delete;
  SharedWaveforms& operator=(const SharedWaveforms&) = delete;

  // The waveform of `id`, whose file is `path`: from WAVES, else from the
  // computation under way for `id`, else from a new one. Waits until it
  // ends, asking `gone` every 0.15 s. Throws the computation's failure
  // (every request that waited for it gets the same one, and nothing is
  // remembered), or Cancelled when `gone` answered true first.
  Json wait(const std::string& id, const std::string& path, const std::function<bool()>& gone);

 private:
  struct Computation;
  std::shared_ptr<Computation> join(const std::string& id, const std::string& path);
  void run(const std::string& id, const std::string& path, const std::shared_ptr<Computation>& computation);

  Registry<std::string, Json>& waves_;
  std::mutex mutex_;
  // The computations under way, by MediaId, and every member of a
  // Computation that is not atomic: guarded by mutex_. A computation leaves
  // the map when it ends or when its last waiter leaves.
  std::unordered_map<std::string, std::shared_ptr<Computation>> running_;
};

}  // namespace kelvo::media
