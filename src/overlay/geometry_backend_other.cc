// Systems without a Serato video window backend (Linux and others).
#include <stdexcept>

#include "overlay/geometry_backend.h"
#include "overlay/helper.h"

namespace kelvo::overlay {

std::unique_ptr<GeometryBackend> create_geometry_backend() { throw std::runtime_error(kUnsupportedSystem); }

}  // namespace kelvo::overlay
