// GET and POST /api/performance: the performance settings view, and changes
// to the profile and compute device.
#include "app/routes.h"
#include "performance/performance_view.h"

namespace kelvo::app {

Answer performance_snapshot_route(App& app) { return {200, performance::performance_info(*app.performance)}; }

Answer configure_performance_route(App& app, const Json& body) {
  return {200, performance::performance_view(app.performance->configure(body))};
}

}  // namespace kelvo::app
