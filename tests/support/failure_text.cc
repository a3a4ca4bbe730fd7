/*
 * Turns the outcome of an action into text; an exception not derived from std::exception passes
 * through to the caller.
 */
#include "support/failure_text.h"

#include <exception>

namespace kelvo::testkit {

std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "(no failure)";
}

}  // namespace kelvo::testkit
