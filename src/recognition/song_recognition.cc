/*
 * Settles whether a song may start a cloud run before the chunk loop gets control. The settings
 * are checked first, then the folder of the base checkpoint is scanned for the song's other cloud
 * checkpoints, and one unsettled state among them ends the call with an exception. Only after both
 * checks is the job updated, so a refused run leaves its cloud fields as they were.
 */
#include "recognition/song_recognition.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "recognition/checkpoint_state.h"
#include "recognition/cloud_settings.h"

namespace kelvo::recognition {
namespace {

constexpr const char* kBadModel = "识别服务配置无效。";
constexpr const char* kOlderTaskOpen = "此歌曲还有旧任务待核对，请先处理，避免重复识别。";
constexpr std::string_view kBaseEnding = ".cloud.partial.json";

// Every "<prefix>.cloud*.json" beside the base except the model checkpoint,
// in name order.
std::vector<std::filesystem::path> older_checkpoints(const std::filesystem::path& base,
                                                     const std::filesystem::path& model_checkpoint) {
  std::string name = base.filename().string();
  // With base "a1.cloud.partial.json" the prefix is "a1" and the head "a1.cloud". A base without
  // that ending is used whole as the prefix.
  std::string prefix = name.ends_with(kBaseEnding) ? name.substr(0, name.size() - kBaseEnding.size()) : name;
  std::string head = prefix + ".cloud";
  std::vector<std::filesystem::path> found;
  std::error_code error;
  std::filesystem::path folder = base.parent_path().empty() ? std::filesystem::path(".") : base.parent_path();
  // The error code keeps a missing folder from throwing: the loop is skipped and the list stays
  // empty.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string file = it->path().filename().string();
    // The base file itself matches and is checked too. The model checkpoint would also match, so
    // it is excluded by name; otherwise this run's own unfinished work could block its resumption.
    if (file.size() >= head.size() + 5 && file.starts_with(head) && file.ends_with(".json") &&
        file != model_checkpoint.filename().string()) {
      found.push_back(it->path());
    }
  }
  // Directory iteration has no specified order.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::filesystem::path checkpoint_for_model(const std::filesystem::path& base, const std::string& model) {
  if (model != CLOUD_MODEL) throw std::runtime_error(kBadModel);
  std::filesystem::path stem = base;
  stem.replace_extension();
  return stem.string() + ".lyrics-service.json";
}

Json recognize(const std::filesystem::path& path, const Json& config, library::Job& job,
               const std::filesystem::path& checkpoint, const recognition::ReadCheckpoint& read_checkpoint,
               const recognition::SaveCheckpoint& save_checkpoint, const std::string& fingerprint, bool force,
               const recognition::OnPartial& on_partial) {
  // The result is unused; the call matters here for what it throws.
  credentials(config);
  std::filesystem::path model_checkpoint = checkpoint_for_model(checkpoint, CLOUD_MODEL);
  for (const std::filesystem::path& older : older_checkpoints(checkpoint, model_checkpoint)) {
    if (_unsettled(_checkpoint_state(older, read_checkpoint))) throw std::runtime_error(kOlderTaskOpen);
  }
  job.update(Json{{"cloudModel", CLOUD_MODEL},
                  {"cloudModelLabel", CLOUD_MODEL_LABEL},
                  {"cloudCheckpointName", model_checkpoint.filename().string()}});
  return recognize_in_chunks(path, config, job, model_checkpoint, read_checkpoint, save_checkpoint,
                             fingerprint, force, on_partial);
}

}  // namespace kelvo::recognition
