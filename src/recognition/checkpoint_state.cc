#include "recognition/checkpoint_state.h"

#include <stdexcept>
#include <system_error>

#include "lyrics/lyric_records.h"

namespace kelvo::recognition {
namespace {

constexpr const char* kTooLarge = "云端恢复记录过大，已停止新提交。请先核对平台任务。";
constexpr const char* kUnreadable = "云端恢复记录无法读取，已停止提交以避免重复计费。";
constexpr const char* kNotObject = "云端恢复记录格式无效，已停止提交以避免重复计费。";
constexpr const char* kBadChunks = "云端分段恢复记录格式无效，已停止提交以避免重复计费。";

bool flag(const Json& record, const char* name) {
  const Json* value = lyrics::member(record, name);
  return value != nullptr && lyrics::truthy(*value);
}

}  // namespace

Json _checkpoint_state(const std::filesystem::path& path, const recognition::ReadCheckpoint& read_checkpoint) {
  std::error_code error;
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
    if (!chunks.is_object()) throw std::runtime_error(kBadChunks);
    for (const auto& [index, record] : chunks.items()) {
      if (!record.is_object()) throw std::runtime_error(kBadChunks);
    }
  }
  return state;
}

bool _unsettled(const Json& state) {
  const Json* chunks = lyrics::member(state, "chunks");
  if (chunks == nullptr || !chunks->is_object()) return false;
  for (const auto& [index, record] : chunks->items()) {
    if (flag(record, "submissionUnconfirmed")) return true;
    if (flag(record, "taskId") && !record.contains("cues") && !flag(record, "terminalFailed")) return true;
  }
  return false;
}

}  // namespace kelvo::recognition
