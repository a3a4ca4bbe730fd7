// An executable that runs only the overlay helper, for builds where the
// service itself does not link yet (the Windows build); it accepts the same
// switch as the service's executable and ignores everything else.
#include "overlay/helper.h"

int main() {
  kelvo::overlay::run_helper();
  return 0;
}
