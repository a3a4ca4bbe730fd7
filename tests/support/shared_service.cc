/*
 * Keeps the service in statics because gtest builds a new fixture object for each test.
 */
#include "support/shared_service.h"

namespace kelvo::testkit {

TempDir* SharedServiceSuite::home_ = nullptr;
ServiceProcess* SharedServiceSuite::service_ = nullptr;
int SharedServiceSuite::port_ = 0;

void SharedServiceSuite::SetUpTestSuite() {
  home_ = new TempDir();
  service_ = new ServiceProcess({.home = home_->path()});
  port_ = service_->wait_ready();
}

void SharedServiceSuite::TearDownTestSuite() {
  // The service ends before the home folder it runs over.
  delete service_;
  service_ = nullptr;
  delete home_;
  home_ = nullptr;
}

}  // namespace kelvo::testkit
