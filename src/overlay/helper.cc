#include "overlay/helper.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/json_text.h"
#include "fonts/font_inventory.h"
#include "overlay/geometry_backend.h"
#include "overlay/protocol.h"

namespace kelvo::overlay {

void run_helper() {
#ifdef SIGPIPE
  // The process reading the lines may be gone: a write then fails instead
  // of killing the helper, which ends as it always does, with status 0.
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
  // Lines end with a bare line feed, and request bytes arrive unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::unique_ptr<GeometryBackend> backend;
  try {
    backend = create_geometry_backend();
  } catch (const std::exception& failure) {
    const std::string line = json_text(Json{{"event", "error"}, {"error", failure.what()}}, JsonStyle::kHelper) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  ProtocolOptions options;
  options.list_fonts = [] { return fonts::enum_system_fonts(); };
  run_protocol(*backend, std::cin, std::cout, options);
}

}  // namespace kelvo::overlay
