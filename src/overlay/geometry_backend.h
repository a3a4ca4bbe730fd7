// What the helper's loops need of a platform window backend.
#pragma once

#include <memory>
#include <string>

#include "common/json.h"

namespace kelvo::overlay {

class GeometryBackend {
 public:
  virtual ~GeometryBackend() = default;
  virtual std::string platform() const = 0;  // "win32" or "darwin"
  virtual std::string units() const = 0;     // "physical-pixels" or "screen-points"
  virtual Json sources() = 0;
  virtual Json inspect(const std::string& identifier, const Json& expected_pid) = 0;
};

// The backend of the running system; throws with the user-facing message
// on systems that have none.
std::unique_ptr<GeometryBackend> create_geometry_backend();

}  // namespace kelvo::overlay
