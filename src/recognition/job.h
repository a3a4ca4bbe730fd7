// A recognition or repair job as the job routes, the queue and the runner
// share it.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/json.h"
#include "recognition/chunk_progress.h"

namespace kelvo::recognition {

class Job : public ChunkProgress {
 public:
  explicit Job(std::string id) : id_(std::move(id)) { record_["id"] = id_; }

  const std::string& id() const { return id_; }

  // Set by the cancel route, pause, remove and hand saves; polled by the
  // threads that run the job. Never part of an answer.
  std::atomic<bool> cancel{false};

  // A consistent copy of the record for the job route (no torn values while
  // the runner writes).
  Json snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
  }

  // The named members of the record that it has, as one object: a reader
  // of a few members never copies the result.
  Json members(std::initializer_list<const char*> names) const {
    return members(std::span<const char* const>(names.begin(), names.size()));
  }
  Json members(std::span<const char* const> names) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return picked(record_, names);
  }
  // The named members that `record` has, as one object.
  static Json picked(const Json& record, std::span<const char* const> names) {
    Json members = Json::object();
    for (const char* name : names) {
      if (auto found = record.find(name); found != record.end()) members[name] = *found;
    }
    return members;
  }

  // One member of the record; null when absent.
  Json get(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = record_.find(name);
    return found == record_.end() ? Json(nullptr) : *found;
  }

  void set(const char* name, Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_[name] = std::move(value);
    changed();
  }

  // A copy of one member of the record, null when it has none.
  Json field(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = record_.find(name);
    return found == record_.end() ? Json() : *found;
  }

  // Replaces members of the record in one step.
  void update(const Json& members) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, value] : members.items()) record_[name] = value;
    changed();
  }

  // Applies `change` to the record in one step unless the job is cancelled
  // or has ended (complete, failed, cancelled); false when it did not.
  bool change_unless_ended(const std::function<void(Json& record)>& change);

  // Calls `watcher` with the record after each change, under the job's
  // lock: it sees every state the job shows, in order, and may take no
  // lock but a leaf one. One watcher at a time; an empty one ends watching.
  // The queue watches each job it submits for the library's listing.
  void watch(std::function<void(const Json& record)> watcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher_ = std::move(watcher);
  }

  // The chunk loop's view: writes `duration`, `message`, `progress`,
  // `processedSeconds` and `recognizedUntil`; reads the cancel flag and
  // `automatic`.
  void set_duration(double seconds) override;
  void set_message(const char* message) override;
  void set_covered(std::int64_t percent, double seconds) override;
  bool cancelled() const override { return cancel.load(); }
  bool automatic() const override;

 private:
  // Requires: mutex_ held.
  void changed() {
    if (watcher_) watcher_(record_);
  }

  const std::string id_;
  mutable std::mutex mutex_;
  Json record_;  // guarded by mutex_
  std::function<void(const Json& record)> watcher_;  // guarded by mutex_
};

using JobPtr = std::shared_ptr<Job>;

}  // namespace kelvo::recognition
