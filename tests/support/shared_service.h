// A test suite whose tests share one service: started, over a home folder
// of its own, before the suite's first test and stopped after its last.
// For suites of many small requests that leave nothing another test reads.
#pragma once

#include <gtest/gtest.h>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace kelvo::testkit {

class SharedServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static TempDir* home_;
  static ServiceProcess* service_;
  static int port_;
};

}  // namespace kelvo::testkit
