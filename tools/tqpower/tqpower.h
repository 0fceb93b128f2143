// tqpower, the power control's tester: frmMain drives the power control "POWERLib.Power" (Power1)
// one member at a time. The device name is typed (no picker); its event box lists every status
// word received in hexadecimal and its loop test opens and closes "DefaultPower" over and over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "co/power_control.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class TqPowerTester : public Tester {
 public:
  static constexpr const char* kProgram = "tqpower";
  static constexpr const char* kCaption = "TQ Power Management Tester";
  static constexpr const char* kDefaultDevice = "DefaultPower";

  explicit TqPowerTester(ui::Host& host);

  co::PowerControl& power() { return power_; }

 private:
  void Bind();
  // The result pair of the control, read now: ResultCode, then ResultCodeExtended.
  void Pair();
  // A method's outcome: the OK text, or the failure text and the code; then the result pair.
  void M(int32_t rc, std::string_view ok, std::string_view failed);
  void Open();
  void LoopTest();
  void OnDirectIOEvent(int32_t number);
  void OnErrorEvent(int32_t result_code, int32_t extended, int32_t locus);
  void OnStatusUpdateEvent(int32_t status);

  co::PowerControl power_;
};

}  // namespace opos::testers
