// The bound on request body bytes held at once across every connection.
//
// A body is read, parsed and worked on only while its bytes are reserved
// here, so large bodies arriving together cannot take several copies'
// memory each at the same time. A request that does not fit waits for
// room: a desktop client's save takes a moment longer instead of failing.
// Small bodies that fit go ahead of a large one that waits, so the
// interface's small requests never queue behind a large save.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace kelvo::http {

class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BodyBudget(std::size_t bytes) : free_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Bytes held until it goes.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation();
    std::size_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Reservation(BodyBudget& budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget& budget_;
    std::size_t bytes_;
  };

  // Reserves `bytes`, which must not exceed the whole budget, once they
  // fit; nullopt when `deadline` passes first.
  std::optional<Reservation> reserve(std::size_t bytes, Clock::time_point deadline);

 private:
  void release(std::size_t bytes);

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;  // guarded by mutex_
};

}  // namespace kelvo::http
