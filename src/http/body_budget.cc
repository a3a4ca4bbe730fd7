/*
 * Makes callers wait until their bytes fit the free count, which reservations refill when
 * destroyed.
 */
#include "http/body_budget.h"

namespace kelvo::http {

BodyBudget::Reservation::~Reservation() {
  if (bytes_ > 0) budget_.release(bytes_);
}

std::optional<BodyBudget::Reservation> BodyBudget::reserve(std::size_t bytes, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_until(lock, deadline, [&] { return bytes <= free_; })) return std::nullopt;
  free_ -= bytes;
  return Reservation(*this, bytes);
}

void BodyBudget::release(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  free_ += bytes;
  // Waiters need different amounts, so waking one could miss another that now fits.
  freed_.notify_all();
}

}  // namespace kelvo::http
