// Routes whose subsystems are not part of the service yet. Each fails like
// a route whose operation failed: 400 for POST, a closed connection for GET.
#include <stdexcept>

#include "app/handler.h"
#include "app/routes.h"

namespace kelvo::app {}  // namespace kelvo::app
