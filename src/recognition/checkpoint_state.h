// Reading a cloud checkpoint for resuming, and telling whether it still
// holds a paid task whose outcome is unknown.
#pragma once

#include <filesystem>

#include "common/json.h"
#include "recognition/chunk_recognition.h"

namespace kelvo::recognition {

inline constexpr std::uintmax_t kMaxCheckpointBytes = 67108864;

// The failure of a checkpoint whose chunk records cannot be accounted for.
inline constexpr const char* kBadChunkRecord = "云端分段恢复记录格式无效，已停止提交以避免重复计费。";

// The checkpoint at `path` as an object, or an empty object when there is
// no file. A checkpoint that cannot be accounted for stops the run before
// anything is sent: too large, unreadable, not an object, or `chunks` not an
// object of objects each fail with their message.
Json _checkpoint_state(const std::filesystem::path& path, const recognition::ReadCheckpoint& read_checkpoint);

// True when a chunk may have been bought and not finished: a truthy
// `submissionUnconfirmed`, or a truthy `taskId` without `cues` and without
// a truthy `terminalFailed`.
bool _unsettled(const Json& state);

}  // namespace kelvo::recognition
