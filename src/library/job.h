// A recognition or repair job as the job routes and the queue share it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"

namespace kelvo::library {

class Job {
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

  // One member of the record; null when absent.
  Json get(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = record_.find(name);
    return found == record_.end() ? Json(nullptr) : *found;
  }

  void set(const char* name, Json value) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_[name] = std::move(value);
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
  }

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  Json record_;  // guarded by mutex_
};

using JobPtr = std::shared_ptr<Job>;

}  // namespace kelvo::library
