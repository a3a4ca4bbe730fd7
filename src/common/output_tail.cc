/*
 * Appending trims the held bytes only now and then, under the lock; text() cuts its copy to the
 * exact tail.
 */
#include "common/output_tail.h"

namespace kelvo {

void OutputTail::append(std::string_view bytes) {
  if (bytes.size() > kKeptBytes) bytes.remove_prefix(bytes.size() - kKeptBytes);
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.append(bytes);
  // 131072 bytes stay whole; one more leaves the last 65536.
  if (kept_.size() > 2 * kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
}

std::string OutputTail::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size() > kKeptBytes ? kept_.substr(kept_.size() - kKeptBytes) : kept_;
}

}  // namespace kelvo
