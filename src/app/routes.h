// The operations that the route index reaches. Each subsystem defines its
// own routes in its own file; routes not built yet live in
// pending_routes.cc and fail like any other route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "common/json.h"

namespace kelvo::app {

class Handler;

// A JSON answer: status and payload.
struct Answer {
  int status = 200;
  Json payload;
};

// GET routes.
// /api/library, or /api/library?since=<revision> with `since`.
void library_listing_route(App& app, Handler& handler, const std::optional<std::string>& since);
Answer performance_snapshot_route(App& app);                        // /api/performance
void waveform_route(App& app, Handler& handler, const std::string& id);  // /api/waveform/<id>
Answer cache_route(App& app, const std::string& id);                // /api/cache/<id>
Answer job_route(App& app, const std::string& id);                  // /api/jobs/<id>
void media_route(App& app, Handler& handler, const std::string& id);     // /api/media/<id>
void lrc_route(App& app, Handler& handler, const std::string& id);       // /api/lrc/<id>
Answer library_lrc_route(App& app, const std::string& id);          // /api/library/lrc/<songId>

// POST routes. A failure is thrown and answered 400 {"error": message}.
Answer register_media_route(App& app, const Json& path);            // /api/media/register, member `path`
Answer configure_performance_route(App& app, const Json& body);     // /api/performance
Answer cloud_check_route(App& app, const Json& body);               // /api/cloud/check
Answer library_add_route(App& app, const Json& paths);              // /api/library/add, member `paths`
Answer library_pause_route(App& app);                               // /api/library/pause
Answer library_remove_route(App& app, const Json& ids);             // /api/library/remove, member `ids`
Answer library_start_route(App& app, const Json& body);             // /api/library/start
Answer repair_route(App& app, const Json& body);                    // /api/lyrics/repair
Answer submit_job_route(App& app, const Json& body);                // /api/jobs
Answer cache_save_route(App& app, const Json& body);                // /api/cache/save
Answer library_add_folder_route(App& app, const Json& body);        // /api/library/add-folder
Answer lrc_read_route(const std::string& bytes);                    // /api/lrc/read, the raw body

}  // namespace kelvo::app
