#include "common/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace kelvo {
namespace {

// Threads putting many keys at once (as start-up registers every song)
// leave every key readable, replaced values replaced, and one copy of each
// in the listing of all.
TEST(Registry, KeysPutOnSeveralThreadsAreAllFoundOnceWithTheirLastValue) {
  Registry<std::string, std::string> registry;
  constexpr int kThreads = 4;
  constexpr int kKeys = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = t; i < kKeys; i += kThreads) registry.put("song-" + std::to_string(i), "first");
      for (int i = t; i < kKeys; i += kThreads) registry.put("song-" + std::to_string(i), "path-" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "song-" + std::to_string(i);
    ASSERT_TRUE(registry.contains(key)) << key;
    EXPECT_EQ(registry.get(key), "path-" + std::to_string(i));
  }
  EXPECT_FALSE(registry.contains("song-absent"));
  EXPECT_EQ(registry.get("song-absent"), std::nullopt);

  std::vector<std::pair<std::string, std::string>> items = registry.items();
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kKeys));
  std::sort(items.begin(), items.end());
  EXPECT_EQ(std::adjacent_find(items.begin(), items.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
            items.end());
  for (const auto& [key, value] : items) EXPECT_EQ(value, "path-" + key.substr(5));
}

}  // namespace
}  // namespace kelvo
