// The host of a form's test: a ScriptedHost that fails the running test on a dialog its script
// did not expect, and on expected dialogs that never came by the time it goes.
#pragma once

#include "tools/ui/host.h"

namespace opos::ui::testing {

class TestHost : public ScriptedHost {
 public:
  TestHost();
  ~TestHost() override;
  // Fails the test now if expected dialogs are still to come.
  void VerifyDone();

 private:
  bool verified_ = false;
};

}  // namespace opos::ui::testing
