/*
 * Loads and saves the performance choice together with its generation counter. Loading is lenient:
 * a missing file or a bad field ends in defaults, and a file that is not a JSON object is handed
 * to keep_unreadable_aside before defaults are returned. Saving is strict: it serialises the whole
 * record, writes it to a temporary file in the same folder, renames that over the old file and
 * throws if the folder cannot be created.
 */
#include "performance/settings.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "common/file_replace.h"
#include "common/json_text.h"
#include "common/unreadable_file.h"
#include "common/whole_file.h"

namespace kelvo::performance {
namespace {

template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& allowed) {
  // get_ref throws on a value of another type, so the type has to be checked first.
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// A JSON integer (not a boolean, not written with a fraction or exponent)
// within 0 .. 2^63 - 1.
std::optional<std::int64_t> stored_generation(const Json& value) {
  // Unsigned values also answer true to is_number_integer, so they are taken first and
  // range-checked before the cast to a signed type.
  if (value.is_number_unsigned()) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return number;
  }
  // Booleans, strings and numbers such as 3.0 match neither branch and end here.
  return std::nullopt;
}

}  // namespace

bool is_profile(const Json& value) { return is_one_of(value, kProfiles); }
bool is_device(const Json& value) { return is_one_of(value, kDevices); }

Json to_json(const Settings& settings) {
  Json record = Json::object();
  record["profile"] = settings.profile;
  record["device"] = settings.device;
  return record;
}

StoredSettings parse_settings_file(std::string_view bytes) {
  StoredSettings stored;
  const Json file = parse_json_or_discarded(bytes);
  // A failed parse is no object either, so damaged text and a JSON array both return the defaults.
  if (!file.is_object()) return stored;
  // Each field is judged on its own: {"profile":"fast","generation":7} keeps profile "auto" and
  // still takes generation 7.
  if (auto profile = file.find("profile"); profile != file.end() && is_profile(*profile)) {
    stored.settings.profile = profile->get<std::string>();
  }
  if (auto device = file.find("device"); device != file.end() && is_device(*device)) {
    stored.settings.device = device->get<std::string>();
  }
  if (auto generation = file.find("generation"); generation != file.end()) {
    stored.generation = stored_generation(*generation).value_or(0);
  }
  return stored;
}

StoredSettings load_settings_file(const std::filesystem::path& file) {
  // Absence is handled before reading, so a first start is not mistaken for a damaged file.
  if (!file_present(file)) return {};
  std::optional<std::string> bytes = read_whole_file(file);
  // The object test is made here as well because parse_settings_file returns plain defaults for
  // damaged text, which its caller cannot tell from a file that holds defaults. An object with
  // some bad fields is not set aside.
  if (!bytes || !parse_json_or_discarded(*bytes).is_object()) {
    // The next save replaces the file whole: keep what cannot be read first.
    keep_unreadable_aside(file);
    return {};
  }
  return parse_settings_file(*bytes);
}

std::string settings_file_text(const StoredSettings& stored) {
  Json file = Json::object();
  file["version"] = 1;
  file["profile"] = stored.settings.profile;
  file["device"] = stored.settings.device;
  file["generation"] = stored.generation;
  return json_text(file, JsonStyle::kPersisted);
}

void write_settings_file(const std::filesystem::path& data_dir, const StoredSettings& stored) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  // A folder that already exists sets no error, so this throws only when the folder could not be
  // provided.
  if (error) throw std::runtime_error(error.message());
  // The temporary file unlinks itself on every path that does not rename it.
  TemporaryFile partial = create_private_temporary(data_dir, std::string(kSettingsFileName) + ".partial");
  // The flush must precede the rename; otherwise a power loss could leave the final name on
  // incomplete content. Keeping the temporary file in data_dir lets the rename stay within one
  // folder.
  write_and_close(partial, settings_file_text(stored), /*flush_to_disk=*/true);
  replace_file(partial, data_dir / kSettingsFileName);
  // The rename changes the folder's entry, not the file's content, so the folder is synced
  // separately and last.
  sync_folder(data_dir);
}

}  // namespace kelvo::performance
