// PowerTester, the POSPower tester: frmPowerTester drives the terminal's power device through the
// POSPower Control Object one member at a time; its event box lists every status update received
// and its loop test opens and closes the default device over and over.
#pragma once

#include <string>

#include "co/pos_power.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class PowerTester : public Tester {
 public:
  static constexpr const char* kProgram = "PowerTester";
  static constexpr const char* kCaption = "  PowerTester Management Tester";
  static constexpr const char* kDefaultDevice = "DefaultPower";

  explicit PowerTester(ui::Host& host);

  co::POSPower& power() { return power_; }

 private:
  void Bind();
  void M(int32_t rc, std::string_view ok, std::string_view failed) { Report(power_, rc, ok, failed); }
  void RetrieveStats();
  void LoopTest();
  void OnDirectIOEvent(int32_t number);
  void OnStatusUpdateEvent(int32_t status);

  co::POSPower power_;
};

}  // namespace opos::testers
