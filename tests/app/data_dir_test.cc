/*
 * Checks how the home and data directories follow from environment variables. A lookup function
 * over a fixed map stands in for the real environment, so no test alters the process's own
 * variables.
 */
#include "app/data_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace kelvo::app {
namespace {

EnvLookup fake_env(std::map<std::string, std::string> values) {
  // The map is captured by value and so outlives the call. A missing name gives nullopt, distinct
  // from one set to "".
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DataDirectory, XdgConfigHomeWhenSetElseDotConfig) {
  EXPECT_EQ(xdg_data_directory(fake_env({{"XDG_CONFIG_HOME", "/cfg"}}), "/home/dj"), "/cfg/KelvoLyrics");
  // Set but empty counts as not set.
  EXPECT_EQ(xdg_data_directory(fake_env({{"XDG_CONFIG_HOME", ""}}), "/home/dj"), "/home/dj/.config/KelvoLyrics");
  EXPECT_EQ(xdg_data_directory(fake_env({}), "/home/dj"), "/home/dj/.config/KelvoLyrics");
}

// The rule of Linux; tests/windows/data_dir_win32_test.cc has Windows'.
#if !defined(_WIN32)
TEST(DataDirectory, HomeComesFromHome) {
  EXPECT_EQ(home_directory(fake_env({{"HOME", "/home/dj"}})), "/home/dj");
  // Without HOME the result depends on the machine, so only its presence is checked.
  EXPECT_FALSE(home_directory(fake_env({})).empty());
  EXPECT_EQ(data_directory(fake_env({{"HOME", "/home/dj"}})), "/home/dj/.config/KelvoLyrics");
}
#endif

}  // namespace
}  // namespace kelvo::app
