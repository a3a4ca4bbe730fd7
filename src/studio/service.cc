#include "studio/service.h"
#include "common/path_text.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/atomic_write.h"
#include "common/file_replace.h"
#include "cloud/cloud_settings.h"
#include "library/song_library.h"
#include "server/data_dir.h"
#include "server/http_server.h"
#include "studio/app.h"
#include "studio/handler.h"
#include "studio/job_runner.h"
#include "studio/media_registration.h"
#include "studio/process_setup.h"
#include "studio/project_state.h"
#include "studio/resource_dir.h"

namespace kelvo::studio {
namespace {

// KELVO_PORT as a decimal integer in 0..65535; nullopt when it is not one.
std::optional<std::uint16_t> parse_port(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  std::size_t end = text.find_last_not_of(" \t\r\n");
  if (start == std::string::npos) return std::nullopt;
  std::string digits = text.substr(start, end - start + 1);
  if (digits.size() > 1 && digits[0] == '+') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long value = std::stoul(digits);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void build_app(App& app) {
  const server::EnvLookup env = server::process_environment();
  app.data_dir = server::data_directory(env);
  std::optional<std::string> asset_root = env("KELVO_ASSET_ROOT");
  app.asset_root = asset_root ? path_from_utf8(*asset_root) : resource_dir();
  app.cache_dir = app.data_dir / server::kCacheDirName;
  app.project_state_file = app.data_dir / server::kProjectStateFileName;
  app.library_file = app.data_dir / server::kLibraryFileName;
  // Writes cut short by the end of an earlier run left their temporary files.
  remove_private_temporaries(app.data_dir);
  remove_private_temporaries(app.cache_dir);
  keep_unreadable_project_state(app.project_state_file);
  // Reads the settings file and takes the hardware inventory, external
  // commands included, so the probes' time-outs delay the ready line.
  app.performance = std::make_unique<performance::PerformanceManager>(app.data_dir);
}

library::LibraryCollaborators library_collaborators(App& app) {
  library::LibraryCollaborators collaborators;
  collaborators.file = app.library_file;
  collaborators.cache = app.cache_dir;
  collaborators.register_media = [&app](const std::string& path) { return media(app, path); };
  collaborators.jobs = &app.jobs;
  collaborators.save = [](const std::filesystem::path& file, const Json& data) { write_cache(file, data); };
  collaborators.save_text = [](const std::filesystem::path& file, const std::string& text) {
    write_cache_text(file, text);
  };
  collaborators.check_cloud = [](const Json& cloud) { cloud::credentials(cloud); };
  collaborators.run = [&app](library::QueueItem& item) {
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
  // The job runner: cloud recognition, previews, the commit, clip repairs.
  app.runner = new JobRunner(*app.library, app.cache_dir, app.media, app.jobs, default_runner_deps());

  const std::string port_text = server::process_environment()("KELVO_PORT").value_or("0");
  std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port) {
    std::cerr << "kelvo: KELVO_PORT is not a port number: " << port_text << std::endl;
    return 2;
  }
  std::optional<server::HttpServer> http;
  try {
    http.emplace("127.0.0.1", *port, [](server::Connection& connection) {
      Handler handler(connection, app);
      handler.handle();
    });
  } catch (const std::exception& failure) {
    std::cerr << "kelvo: cannot listen on 127.0.0.1:" << *port << ": " << failure.what() << std::endl;
    return 1;
  }
  std::printf("KELVO_READY %u\n", static_cast<unsigned>(http->port()));
  std::fflush(stdout);
  http->serve_forever();
  return 0;
}

}  // namespace kelvo::studio
