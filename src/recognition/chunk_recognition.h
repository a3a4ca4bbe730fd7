// The resumable chunk loop of cloud recognition: the trimmed audio is cut
// into chunks of at most CHUNK_SECONDS, each bought as one paid gateway task
// and polled to completion. Every step the gateway could act on is saved to
// the checkpoint first, so a crash, cancel or lost answer never buys a
// chunk twice: the request key is durable before any upload and the task
// id the moment it is known.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"
#include "library/job.h"

namespace kelvo::recognition {

inline constexpr int CHUNK_SECONDS = 600;

// Reads a checkpoint: the parsed JSON value, or null when the file is
// missing, unreadable or not valid JSON.
using ReadCheckpoint = std::function<Json(const std::filesystem::path&)>;
// Writes a checkpoint in one step (the atomic JSON write).
using SaveCheckpoint = std::function<void(const std::filesystem::path&, const Json&)>;
// Called after every chunk with the finished cues so far and the seconds of
// the song they cover.
using OnPartial = std::function<void(const Json& cues, double covered_seconds)>;

// Recognises `path` chunk by chunk, resuming `checkpoint` (the file itself).
// Writes the job's `duration`, `message`, `progress`, `processedSeconds` and
// `recognizedUntil`; reads its cancel flag and `automatic`. A failed chunk
// is bought again only when `force` is set on a job the user started.
// Returns the finished cue list. Throws Cancelled on cancel and
// std::runtime_error with the user's message on every other failure; the
// checkpoint keeps every key, task id and finished chunk.
Json recognize_in_chunks(const std::filesystem::path& path, const Json& config, library::Job& job,
                         const std::filesystem::path& checkpoint, const ReadCheckpoint& read_checkpoint,
               const SaveCheckpoint& save_checkpoint, const std::string& fingerprint, bool force = false,
               const OnPartial& on_partial = {});

}  // namespace kelvo::recognition
