// What an action fails with, for tests that compare the message a user sees.
#pragma once

#include <functional>
#include <string>

namespace kelvo::testkit {

// The what() of the exception `action` throws; "(no failure)" when it
// returns.
std::string failure_text(const std::function<void()>& action);

}  // namespace kelvo::testkit
