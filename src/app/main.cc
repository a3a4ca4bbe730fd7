#include <cstring>

#include "app/service.h"
#include "overlay/helper.h"

int main(int argc, char** argv) {
  // The helper switch is tested before anything else: in helper mode no data
  // directory is computed, no file is touched and no port is bound.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kelvo::overlay::kHelperSwitch) == 0) {
      kelvo::overlay::run_helper();
      return 0;
    }
  }
  return kelvo::app::run_service();
}
