// What the chunk loop reports while it runs and asks of whoever started it.
// A recognition job adapts it (recognition/job.h); the loop never sees the
// job's record.
#pragma once

#include <cstdint>

namespace kelvo::recognition {

class ChunkProgress {
 public:
  virtual ~ChunkProgress() = default;

  // The length of the song in seconds, known once the loop has probed it.
  virtual void set_duration(double seconds) = 0;
  // The step under way, as the user reads it.
  virtual void set_message(const char* message) = 0;
  // The percentage done and the seconds of the song recognised so far, in
  // one step.
  virtual void set_covered(std::int64_t percent, double seconds) = 0;
  // Polled between steps and while waiting; the loop ends with Cancelled.
  virtual bool cancelled() const = 0;
  // True for a job the service started by itself: a failed chunk is never
  // bought again for it.
  virtual bool automatic() const = 0;
};

}  // namespace kelvo::recognition
