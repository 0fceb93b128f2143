#include "tools/ui/testing/test_host.h"

#include <gtest/gtest.h>

namespace opos::ui::testing {

TestHost::TestHost() {
  set_on_unexpected([](const std::string& what) { ADD_FAILURE() << what; });
}

TestHost::~TestHost() {
  if (!verified_) VerifyDone();
}

void TestHost::VerifyDone() {
  verified_ = true;
  for (const std::string& p : pending()) ADD_FAILURE() << "expected " << p << ", which never came";
}

}  // namespace opos::ui::testing
