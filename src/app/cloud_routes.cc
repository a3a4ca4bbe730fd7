// POST /api/cloud/check: the account check for the settings the interface
// sends. It runs on the connection's own thread; the login key lives only in
// this request's body and is never stored or echoed.
#include "app/routes.h"
#include "recognition/cloud_settings.h"

namespace kelvo::app {

Answer cloud_check_route(App&, const Json& body) { return {200, recognition::check_connection(body)}; }

}  // namespace kelvo::app
