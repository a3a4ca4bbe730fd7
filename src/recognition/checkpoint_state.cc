/*
 * Decides whether a recovery record can be resumed from. _checkpoint_state checks the size, loads
 * through the supplied reader and verifies the shape down to each chunk record; _unsettled then
 * looks through such a state for chunks with an open outcome. Any doubt while loading throws, and
 * only a file that is definitely absent yields an empty state.
 */
#include "recognition/checkpoint_state.h"

#include <stdexcept>
#include <system_error>

#include "common/json_members.h"

namespace kelvo::recognition {
namespace {

constexpr const char* kTooLarge = "云端恢复记录过大，已停止新提交。请先核对平台任务。";
constexpr const char* kUnreadable = "云端恢复记录无法读取，已停止提交以避免重复计费。";
constexpr const char* kNotObject = "云端恢复记录格式无效，已停止提交以避免重复计费。";

}  // namespace

Json _checkpoint_state(const std::filesystem::path& path, const recognition::ReadCheckpoint& read_checkpoint) {
  std::error_code error;
  // file_size returns the largest value on failure, so the error is tested last to keep that from
  // being reported as too large; such a file goes on to the reader.
  if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > kMaxCheckpointBytes &&
      !error) {
    throw std::runtime_error(kTooLarge);
  }
  Json state = read_checkpoint(path);
  if (state.is_null()) {
    // A file that exists but cannot be read may still name paid tasks.
    if (std::filesystem::exists(path, error) || error) throw std::runtime_error(kUnreadable);
    return Json::object();
  }
  if (!state.is_object()) throw std::runtime_error(kNotObject);
  if (state.contains("chunks")) {
    const Json& chunks = state["chunks"];
    if (!chunks.is_object()) throw std::runtime_error(kBadChunkRecord);
    for (const auto& [index, record] : chunks.items()) {
      if (!record.is_object()) throw std::runtime_error(kBadChunkRecord);
    }
  }
  return state;
}

bool _unsettled(const Json& state) {
  const Json* chunks = member(state, "chunks");
  if (chunks == nullptr || !chunks->is_object()) return false;
  for (const auto& [index, record] : chunks->items()) {
    // This flag decides by itself, even for a chunk that already has cues.
    if (flag_or(record, "submissionUnconfirmed", false)) return true;
    // A record with only a truthy taskId is open. Adding cues settles it whatever they hold, since
    // just the key's presence is tested, while terminalFailed must be truthy.
    if (flag_or(record, "taskId", false) && !record.contains("cues") && !flag_or(record, "terminalFailed", false)) {
      return true;
    }
  }
  return false;
}

}  // namespace kelvo::recognition
