/*
 * Writes the chunk loop's reports into the job's record through update, one call per report, and
 * adds a guarded write that tests the status and changes the record under one lock.
 */
#include "recognition/job.h"

#include "common/json_members.h"

namespace kelvo::recognition {

bool Job::change_unless_ended(const std::function<void(Json& record)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string status = text_or(record_, "status", "");
  if (cancel || status == "complete" || status == "failed" || status == "cancelled") return false;
  // `change` runs with mutex_ held, so it must not call the job's own locking methods.
  change(record_);
  changed();
  return true;
}

void Job::set_duration(double seconds) { update(Json{{"duration", seconds}}); }

void Job::set_message(const char* message) { update(Json{{"message", message}}); }

void Job::set_covered(std::int64_t percent, double seconds) {
  update(Json{{"progress", percent}, {"processedSeconds", seconds}, {"recognizedUntil", seconds}});
}

bool Job::automatic() const { return truthy(field("automatic")); }

}  // namespace kelvo::recognition
