#include <cstring>

#include "overlay/helper.h"
#include "studio/service.h"

int main(int argc, char** argv) {
  // The helper switch is tested before anything else: in helper mode no data
  // directory is computed, no file is touched and no port is bound.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kelvo::overlay::kHelperSwitch) == 0) {
      kelvo::overlay::run_helper();
      return 0;
    }
  }
  return kelvo::studio::run_service();
}
