// KeyboardTester, the POSKeyboard tester: frmMain drives a POS keyboard through the POSKeyboard
// Control Object one member at a time, shows each key's status and code as its data events
// come (re-enabling them itself with "Auto Scan"), sends fixed direct-I/O test sets, and opens
// the keylock beside the keyboard to wait for and show its key changes.
#pragma once

#include <cstdint>
#include <string>

#include "co/keylock.h"
#include "co/pos_keyboard.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class KeyboardTester : public Tester {
 public:
  static constexpr const char* kProgram = "KeyboardTester";
  static constexpr const char* kCaption = " TQ OPOS CCO POSKeyboard Tester        ";
  static constexpr const char* kDefaultDevice = "DefaultPOSKeyboard";
  static constexpr const char* kDefaultKeylock = "DefaultKeylock";

  explicit KeyboardTester(ui::Host& host);

  co::POSKeyboard& keyboard() { return kbd_; }
  co::Keylock& keylock() { return keylock_; }

  // "POSKey Data = 0x" + the upper four of eight hexadecimal digits (blank-padded) + ":" + the
  // upper 16 bits as a signed number + ", 0x" + the lower four digits.
  static std::string KeyDataText(int32_t value);

  // A direct-I/O test set: the command, its data and its text.
  struct DirectIOSet {
    int32_t command = 0;
    int32_t data = 0;
    std::string text;
  };
  static DirectIOSet TestSet(int32_t n);

 private:
  void Bind();
  void M(int32_t rc, std::string_view what);
  // "Result = " and ResultCode into the key-data box.
  void ResultNote();
  void SetAndShowBool(const std::function<void()>& set, const std::function<bool()>& read);
  void LoopTest();
  void KeylockWait();
  void DirectIO();
  void RetrieveStats();
  void OnDataEvent(int32_t status);

  co::POSKeyboard kbd_;
  co::Keylock keylock_;
};

}  // namespace opos::testers
