// The POSKeyboard tester on the PS/2 POS keyboard: TqKbdSO's POSKeyboard and TqKlkSO's Keylock
// against the keyboard simulator as a process of its own, driven through the tester's buttons.
// A POS key gives the status and key-data texts, "Auto Scan" takes the next key without a
// button, and "Keylock Open" and a turn of the key give the keylock's status text.
#include <gtest/gtest.h>

#include <string>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/KeyboardTester/keyboard_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::KeyboardTester;
using opos::ui::testing::TestHost;

void WriteKey(const std::string& device_class, const std::string& name, const std::string& prog_id) {
  reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name,
                                              reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", prog_id), 0u);
  ASSERT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
}

TEST(KeyboardTesterOnThePosKeyboard, KeysWithAutoScanAndATurnOfTheKey) {
  reg::TempRegistry registry;
  ASSERT_EQ(platform::com::register_server(TQKBDSO_PATH, false), platform::com::kOk);
  ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
  WriteKey("POSKeyboard", KeyboardTester::kDefaultDevice, "OPOS.POSKeyboard.tqkbdso.tqkbd.1");
  WriteKey("Keylock", KeyboardTester::kDefaultKeylock, "OPOS.Keylock.tqklkso.tqkbd.1");
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  ASSERT_TRUE(keyboard.wait_ready("keyboard"));

  TestHost host;
  KeyboardTester t(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  t.Click("Open");
  ASSERT_EQ(t.StatusText(), "Open POSKeyboard OK");
  host.ExpectInput("Input Timeout Value", "1000");
  t.Click("ClaimDevice");
  ASSERT_EQ(t.StatusText(), "ClaimDevice POSKeyboard OK");
  ASSERT_TRUE(keyboard.say("reading?"));
  ASSERT_EQ(keyboard.next_line(), "reading yes");
  t.Click("DeviceEnabled");
  ASSERT_EQ(t.StatusText(), "True");
  t.Click("AutoScan");
  t.Click("DataEventEnabled");
  ASSERT_EQ(t.StatusText(), "True");

  const auto key = [&](int number) {
    t.Status("");
    t["txtKeyData"].SetText("");
    host.ExpectMessage("Received OPOS POSKeyboard Data Event", KeyboardTester::kProgram);
    EXPECT_TRUE(keyboard.say("pos " + std::to_string(number)));
    return opos::co::pump_until([&] { return !t["txtKeyData"].text().empty(); }, 10000);
  };
  ASSERT_TRUE(key(1));
  EXPECT_EQ(t.StatusText().rfind("POSKeyboard Data Event Status = ", 0), 0u) << t.StatusText();
  EXPECT_EQ(t["txtKeyData"].text(), KeyboardTester::KeyDataText(t.keyboard().POSKeyData()));
  EXPECT_EQ(t["txtKeyData"].text().rfind("POSKey Data = 0x", 0), 0u);
  const std::string first = t["txtKeyData"].text();
  ASSERT_TRUE(key(2)) << "Auto Scan enabled the data events again";
  EXPECT_NE(t["txtKeyData"].text(), first) << "another key, another code";

  t.Click("cmdKLOpen");
  ASSERT_EQ(t.StatusText(), "Open Keylock OK");
  host.ExpectMessage("Received OPOS Keylock Status Update Event", KeyboardTester::kProgram);
  ASSERT_TRUE(keyboard.say("turn 3"));
  ASSERT_TRUE(opos::co::pump_until([&] { return t.StatusText().rfind("KeyLock Status Event = ", 0) == 0; }, 10000));
  EXPECT_EQ(t.StatusText(), "KeyLock Status Event = 3");
  host.VerifyDone();
  t.keylock().Close();
  t.Click("Close");
  EXPECT_EQ(t.StatusText(), "Close POSKeyboard OK");
  EXPECT_EQ(keyboard.stop(), 0);
}

}  // namespace
