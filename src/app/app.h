// The long-lived objects and registries of one service process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/registry.h"
#include "http/body_budget.h"
#include "recognition/job.h"
#include "media/shared_waveforms.h"
#include "performance/performance_manager.h"

namespace kelvo::library {
class SongLibrary;
}
namespace kelvo::recognition {
class JobRunner;
class Queue;
}

namespace kelvo::app {

struct App {
  std::filesystem::path data_dir;
  std::filesystem::path asset_root;
  std::filesystem::path cache_dir;           // data_dir / "song-cache-v3"
  std::filesystem::path project_state_file;  // data_dir / "studio-project-v3.json"
  std::filesystem::path library_file;        // data_dir / "song-library-v1.json"

  // MEDIA: MediaId -> resolved absolute path of a registered media file.
  Registry<std::string, std::string> media;
  // JOBS: job id -> the job record.
  Registry<std::string, recognition::JobPtr> jobs;
  // WAVES: MediaId -> waveform object.
  Registry<std::string, Json> waves;
  // The waveform computations under way, shared by the requests waiting
  // for the same MediaId; results go into WAVES.
  media::SharedWaveforms waveforms{waves};
  // Request body bytes read and worked on at once, across every connection:
  // one body of the largest size and room for the small ones beside it.
  http::BodyBudget body_budget{std::size_t{96} << 20};

  // PERFORMANCE: built before the HTTP server binds; never null while serving.
  std::unique_ptr<performance::PerformanceManager> performance;
  // LIBRARY: built at start-up after PERFORMANCE, lives as long as the process.
  library::SongLibrary* library = nullptr;
  // QUEUE: built right after LIBRARY, which reads the jobs through it.
  recognition::Queue* queue = nullptr;
  // RUNNER: built right after QUEUE; the queue worker reaches it only
  // once a job is queued, which needs the HTTP server.
  recognition::JobRunner* runner = nullptr;
};

}  // namespace kelvo::app
