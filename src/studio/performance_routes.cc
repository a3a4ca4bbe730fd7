// GET and POST /api/performance: the performance settings view, and changes
// to the profile and compute device.
#include "performance/performance_view.h"
#include "studio/routes.h"

namespace kelvo::studio {

Answer performance_snapshot_route(App& app) { return {200, performance::performance_info(*app.performance)}; }

Answer configure_performance_route(App& app, const Json& body) {
  return {200, performance::performance_view(app.performance->configure(body))};
}

}  // namespace kelvo::studio
