// KeylockTester, the Keylock tester: frmMain drives a keylock through the Keylock Control Object
// one member at a time and shows each outcome with the control's result pair: the common members,
// the key position and the wait for a key change, the loop test, the Control Object's two events,
// and the POS keyboard's buzzer and firmware version through the keylock's direct I/O, once or as
// an automatic test.
#pragma once

#include <cstdint>
#include <string>

#include "co/keylock.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class KeylockTester : public Tester {
 public:
  static constexpr const char* kProgram = "KeylockTester";
  static constexpr const char* kCaption = " TQ OPOS CCO Keylock  Tester";
  static constexpr const char* kDefaultDevice = "DefaultKeylock";
  // No buzzer command picked yet.
  static constexpr int16_t kNoCommand = -1;
  // The direct-I/O command that switches the buzzer off.
  static constexpr int32_t kBuzzerOff = 2;
  static constexpr int32_t kFirmwareVersion = 1;

  explicit KeylockTester(ui::Host& host);

  co::Keylock& keylock() { return klk_; }
  int16_t selected_command() const { return selected_; }

 private:
  void Bind();
  void FillCommands();
  void M(int32_t rc, std::string_view ok, std::string_view failed) { Report(klk_, rc, ok, failed); }
  void S(const std::function<void()>& set, const std::function<std::string()>& read) { SetAndShow(klk_, set, read); }
  // The status box and the result pair emptied.
  void ClearBoxes();

  void ClaimDevice();
  void CheckHealth();
  void WaitForKeylockChange();
  void LoopTest();
  void RetrieveStats();
  void DirectIO();
  void AutoBuzzer();
  void OnStatusUpdateEvent(int32_t status);

  co::Keylock klk_;
  int16_t selected_ = kNoCommand;
};

}  // namespace opos::testers
