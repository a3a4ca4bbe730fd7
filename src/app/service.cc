#include "app/service.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/data_dir.h"
#include "app/handler.h"
#include "app/media_registration.h"
#include "app/process_setup.h"
#include "app/project_state.h"
#include "app/resource_dir.h"
#include "common/ascii_text.h"
#include "common/atomic_write.h"
#include "common/file_replace.h"
#include "common/path_text.h"
#include "common/scratch_folder.h"
#include "http/http_server.h"
#include "library/song_library.h"
#include "recognition/cloud_settings.h"
#include "recognition/job_runner.h"
#include "recognition/queue.h"

namespace kelvo::app {
namespace {

// KELVO_PORT as a decimal integer in 0..65535; nullopt when it is not one.
std::optional<std::uint16_t> parse_port(const std::string& text) {
  std::string digits(trim_ascii(text, " \t\r\n"));
  if (digits.empty()) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long value = std::stoul(digits);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void build_app(App& app) {
  const app::EnvLookup env = app::process_environment();
  app.data_dir = app::data_directory(env);
  std::optional<std::string> asset_root = env("KELVO_ASSET_ROOT");
  app.asset_root = asset_root ? path_from_utf8(*asset_root) : resource_dir();
  app.cache_dir = app.data_dir / app::kCacheDirName;
  app.project_state_file = app.data_dir / app::kProjectStateFileName;
  app.library_file = app.data_dir / app::kLibraryFileName;
  // Writes cut short by the end of an earlier run left their temporary files.
  remove_private_temporaries(app.data_dir);
  remove_private_temporaries(app.cache_dir);
  // A run ended by SIGKILL left its scratch folders in the temporary folder.
  remove_scratch_folders_of_ended_processes({kToolScratch, kRepairScratch, kChunkScratch});
  keep_unreadable_project_state(app.project_state_file);
  // Reads the settings file and takes the hardware inventory, external
  // commands included, so the probes' time-outs delay the ready line.
  app.performance = std::make_unique<performance::PerformanceManager>(app.data_dir);
}

library::LibraryCollaborators library_collaborators(App& app) {
  library::LibraryCollaborators collaborators;
  collaborators.file = app.library_file;
  collaborators.cache = app.cache_dir;
  collaborators.record_summaries = app.data_dir / app::kRecordSummariesFileName;
  collaborators.register_media = [&app](const std::string& path) { return media(app, path); };
  collaborators.jobs = recognition::jobs_view_of([&app] { return app.queue; });
  collaborators.save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
  collaborators.save_text = [](const std::filesystem::path& file, const TextPieces& text) {
    write_cache_text(file, text);
  };
  collaborators.scans_start_later = true;
  return collaborators;
}

recognition::QueueCollaborators queue_collaborators(App& app) {
  recognition::QueueCollaborators collaborators;
  collaborators.library = app.library;
  collaborators.jobs = &app.jobs;
  collaborators.library_file = app.library_file;
  collaborators.register_media = [&app](const std::string& path) { return media(app, path); };
  collaborators.check_cloud = [](const Json& cloud) { recognition::credentials(cloud); };
  collaborators.run = [&app](recognition::QueueItem& item) {
    if (app.runner == nullptr) throw std::runtime_error("此功能尚未提供");
    app.runner->run_job(*item.job, item.path, item.language, item.reference, item.force, item.quality, item.engine,
                        item.cloud);
  };
  return collaborators;
}

}  // namespace

int run_service() {
  prepare_service_process();

  // Lives as long as the process: connection threads are detached.
  static App app;
  build_app(app);
  // Loads the library file and registers every stored song again (fills MEDIA).
  app.library = new library::SongLibrary(library_collaborators(app));
  // The recognition queue and its worker.
  app.queue = new recognition::Queue(queue_collaborators(app));
  // The job runner: cloud recognition, previews, the commit, clip repairs.
  app.runner = new recognition::JobRunner(*app.library, *app.queue, app.cache_dir, app.media,
                                          recognition::default_runner_deps());

  const std::string port_text = app::process_environment()("KELVO_PORT").value_or("0");
  std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port) {
    std::cerr << "kelvo: KELVO_PORT is not a port number: " << port_text << std::endl;
    return 2;
  }
  std::optional<http::HttpServer> http;
  try {
    http.emplace("127.0.0.1", *port, [](http::Connection& connection) {
      Handler handler(connection, app);
      handler.handle();
    });
  } catch (const std::exception& failure) {
    std::cerr << "kelvo: cannot listen on 127.0.0.1:" << *port << ": " << failure.what() << std::endl;
    return 1;
  }
  std::printf("KELVO_READY %u\n", static_cast<unsigned>(http->port()));
  std::fflush(stdout);
  app.library->start_scans();
  // After the ready line, as the kept connection threads answer meanwhile.
  release_freed_memory();
  http->serve_forever();
  return 0;
}

}  // namespace kelvo::app
