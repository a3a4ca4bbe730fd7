// Routes whose subsystems are not part of the service yet. Each fails like
// a route whose operation failed: 400 for POST, a closed connection for GET.
#include <stdexcept>

#include "studio/handler.h"
#include "studio/routes.h"

namespace kelvo::studio {
namespace {

[[noreturn]] void not_available() { throw std::runtime_error("此功能尚未提供"); }

}  // namespace

Answer library_pause_route(App&) { not_available(); }
Answer library_start_route(App&, const Json&) { not_available(); }
Answer repair_route(App&, const Json&) { not_available(); }
Answer submit_job_route(App&, const Json&) { not_available(); }

}  // namespace kelvo::studio
