// The bound on request body bytes held at once: what fits is reserved at
// once, what does not waits for room and is refused when its time is up.
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace kelvo::http {
namespace {

using Clock = BodyBudget::Clock;

TEST(BodyBudget, ReservesWhatFitsAndRefusesWhatDoesNotWhenItsTimeIsUp) {
  BodyBudget budget(100);
  std::optional<BodyBudget::Reservation> large = budget.reserve(60, Clock::now());
  ASSERT_TRUE(large);
  // Deadlines already past: an answer without any wait.
  EXPECT_FALSE(budget.reserve(41, Clock::now()));
  std::optional<BodyBudget::Reservation> small = budget.reserve(40, Clock::now());
  ASSERT_TRUE(small);
  EXPECT_FALSE(budget.reserve(1, Clock::now()));
  small.reset();
  large.reset();
  EXPECT_TRUE(budget.reserve(100, Clock::now()));
}

TEST(BodyBudget, AWaitingBodyGetsTheRoomFreedForIt) {
  BodyBudget budget(100);
  std::optional<BodyBudget::Reservation> first = budget.reserve(70, Clock::now());
  ASSERT_TRUE(first);
  std::optional<BodyBudget::Reservation> moved(std::move(*first));
  first.reset();  // a moved-from reservation holds nothing
  EXPECT_FALSE(budget.reserve(31, Clock::now()));
  std::thread freeing([&moved] { moved.reset(); });
  // Far beyond the moment the room is freed: reaching it means a hang.
  EXPECT_TRUE(budget.reserve(100, Clock::now() + std::chrono::seconds(60)));
  freeing.join();
}

}  // namespace
}  // namespace kelvo::http
