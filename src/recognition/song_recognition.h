// Song recognition through the customer gateway: the front that guards a
// song's older checkpoints, names the model checkpoint and runs the chunk
// loop (recognition/chunk_recognition.h) on it.
#pragma once

#include <filesystem>
#include <string>

#include "common/cloud_model.h"
#include "common/json.h"
#include "library/job.h"
#include "recognition/chunk_recognition.h"

namespace kelvo::recognition {

inline constexpr int CLOUD_VERSION = 1;

// The model checkpoint beside `base` ("<MediaId>.cloud.partial.json" gives
// "<MediaId>.cloud.partial.lyrics-service.json"). Fails with
// "识别服务配置无效。" unless `model` is "lyrics-service".
std::filesystem::path checkpoint_for_model(const std::filesystem::path& base, const std::string& model);

// Recognises the song at `path`. `checkpoint` is the base name
// "<MediaId>.cloud.partial.json"; only the model checkpoint beside it is
// read as this run's own and written. Refuses while any older checkpoint of
// the song ("<MediaId>.cloud*.json") holds an unsettled paid task. Sets the
// job's `cloudModel`, `cloudModelLabel` and `cloudCheckpointName`, then runs
// the chunk loop with every other parameter unchanged.
Json recognize(const std::filesystem::path& path, const Json& config, library::Job& job,
               const std::filesystem::path& checkpoint, const ReadCheckpoint& read_checkpoint,
               const SaveCheckpoint& save_checkpoint, const std::string& fingerprint,
               bool force = false, const OnPartial& on_partial = {});

}  // namespace kelvo::recognition
