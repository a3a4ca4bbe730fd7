// The user's performance choice and the file that keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelvo::performance {

inline constexpr std::array<std::string_view, 3> kProfiles = {"auto", "analysis", "playback"};
inline constexpr std::array<std::string_view, 2> kDevices = {"auto", "cpu"};
inline constexpr const char* kSettingsFileName = "performance-v1.json";

bool is_profile(const Json& value);
bool is_device(const Json& value);

struct Settings {
  std::string profile = "auto";
  std::string device = "auto";

  bool operator==(const Settings&) const = default;
};

// Settings with the count of accepted changes that produced them.
struct StoredSettings {
  Settings settings;
  std::int64_t generation = 0;  // 0 .. 2^63 - 1
};

Json to_json(const Settings& settings);

// The file's content, taken field by field: a field that is missing or not
// allowed keeps its default, and anything that is not a JSON object leaves
// every default. Never fails.
StoredSettings parse_settings_file(std::string_view bytes);
StoredSettings load_settings_file(const std::filesystem::path& file);

// {"version":1,"profile":...,"device":...,"generation":...}, compact.
std::string settings_file_text(const StoredSettings& stored);

// Writes the settings file in `data_dir` (created when missing) through a
// private temporary file that is forced to storage before it is renamed over
// the old file, and that is removed whatever fails. Throws std::runtime_error
// with the system's text; the old file then stays as it was.
void write_settings_file(const std::filesystem::path& data_dir, const StoredSettings& stored);

}  // namespace kelvo::performance
