/*
 * Collects the suffixes an identity's checkpoints may carry, two fixed ones plus those the folder
 * listing holds for its legacy ids, and handles each suffix separately. The legacy files of one
 * suffix are located, size-checked, read whole and compared before the first is written under the
 * current id through a temporary file. The legacy files stay in place. A suffix whose destination
 * exists is skipped, so after an exception a repeated run keeps the copies already made and goes
 * on with the rest.
 */
#include "recognition/checkpoint_migration.h"

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_replace.h"
#include "common/whole_file.h"

namespace kelvo::recognition {
namespace {

constexpr std::uintmax_t kMaxLegacyCheckpointBytes = 67108864;

std::string read_bytes(const std::filesystem::path& file) {
  std::optional<std::string> bytes = read_whole_file(file);
  // An unreadable checkpoint stops the migration instead of passing for an absent one.
  if (!bytes) throw std::runtime_error("cannot read " + file.filename().string());
  return std::move(*bytes);
}

// Writes `content` as `target` in one step, with `source`'s modification time.
void copy_keeping_time(const std::filesystem::path& source, const std::string& content,
                       const std::filesystem::path& target) {
  TemporaryFile temporary = create_private_temporary(target.parent_path(), target.filename().string());
  // A checkpoint accounts for paid tasks: durable before the rename, and the
  // rename durable before the job that relies on it is queued.
  write_and_close(temporary, content, /*flush_to_disk=*/true);
  // Times are copied after the last write, which would change them again, and before the rename,
  // so the target appears with its final time.
  copy_file_times(source, temporary.path());
  replace_file(temporary, target);
  sync_folder(target.parent_path());
}

}  // namespace

CloudCheckpointNames::CloudCheckpointNames(const std::filesystem::path& folder) {
  constexpr std::size_t kIdLength = 32;
  constexpr std::string_view kPrefix = ".cloud";
  constexpr std::string_view kEnding = ".json";
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = file.path().filename().string();
    // At least 32 + 6 + 5 = 43 characters: the substr below stays in range, and prefix and ending
    // cannot overlap.
    if (name.size() < kIdLength + kPrefix.size() + kEnding.size()) continue;
    const std::string_view rest = std::string_view(name).substr(kIdLength);
    if (rest.starts_with(kPrefix) && rest.ends_with(kEnding)) suffixes_[name.substr(0, kIdLength)].emplace_back(rest);
  }
}

const std::vector<std::string>& CloudCheckpointNames::suffixes_of(const std::string& id) const {
  // Static, so the returned reference outlives the call.
  static const std::vector<std::string> kNone;
  auto found = suffixes_.find(id);
  return found == suffixes_.end() ? kNone : found->second;
}

void migrate_cloud_checkpoint(const std::filesystem::path& folder, const media::MediaIdentity& identity) {
  migrate_cloud_checkpoint(folder, identity, CloudCheckpointNames(folder));
}

void migrate_cloud_checkpoint(const std::filesystem::path& folder, const media::MediaIdentity& identity,
                              const CloudCheckpointNames& names) {
  std::vector<std::string> legacy_ids;
  for (const std::string& legacy : identity.legacy_ids) {
    // Only valid media ids become part of a path, and the current id is not its own source.
    if (media::is_media_id(legacy) && legacy != identity.id) legacy_ids.push_back(legacy);
  }
  std::set<std::string> suffixes = {".cloud.partial.json", ".cloud.partial.lyrics-service.json"};
  for (const std::string& legacy : identity.legacy_ids) {
    if (!media::is_media_id(legacy)) continue;
    for (const std::string& suffix : names.suffixes_of(legacy)) suffixes.insert(suffix);
  }
  std::error_code error;
  for (const std::string& suffix : suffixes) {
    const std::filesystem::path destination = folder / (identity.id + suffix);
    if (std::filesystem::exists(destination, error)) continue;
    std::vector<std::filesystem::path> sources;
    for (const std::string& legacy : legacy_ids) {
      std::filesystem::path source = folder / (legacy + suffix);
      if (std::filesystem::is_regular_file(source, error)) sources.push_back(source);
    }
    if (sources.empty()) continue;
    // Every size is checked before any file is read into memory. A failed size query returns the
    // largest uintmax_t and so stops here too.
    for (const auto& source : sources) {
      if (std::filesystem::file_size(source, error) > kMaxLegacyCheckpointBytes) {
        throw std::runtime_error("旧云端恢复记录过大，已停止新提交。请先核对平台任务。");
      }
    }
    std::vector<std::string> contents;
    for (const auto& source : sources) contents.push_back(read_bytes(source));
    // Byte-identical copies are interchangeable, so the first serves for all; one differing byte
    // stops the run.
    for (const std::string& content : contents) {
      if (content != contents.front()) {
        throw std::runtime_error("此音频存在多份不同的旧云端任务记录，已停止新提交。请先核对平台任务。");
      }
    }
    // Checked again because a destination that appeared during the reads would otherwise be
    // replaced.
    if (!std::filesystem::exists(destination, error)) copy_keeping_time(sources.front(), contents.front(), destination);
  }
}

}  // namespace kelvo::recognition
