// The Keylock tester's model on TqKlkSO, the PS/2 POS keyboard's Keylock, with the keyboard's
// simulator as a process of its own (opos-sim keyboard): a key turn's status event, the wait for
// a key change, the firmware version and the automatic buzzer test as the keyboard receives it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/KeylockTester/keylock_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::KeylockTester;
using opos::ui::testing::TestHost;
using namespace std::chrono_literals;

class KeylockTesterOnTqKlkSO : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
    reg::Opened k = reg::local_machine().create(
        std::string(opos::kServiceOposKey) + "\\Keylock\\" + KeylockTester::kDefaultDevice, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "OPOS.Keylock.tqklkso.tqkbd.1"), 0u);
    ASSERT_TRUE(keyboard_.wait_ready("keyboard"));
  }
  void TearDown() override { tester_.keylock().Close(); }
  // Open through the picker's empty pick, then Enable Device.
  void OpenEnabled() {
    host_.ExpectModal("Open Device", [](opos::ui::Form& f) { f.Click("cmdOK"); });
    tester_.Click("Open");
    ASSERT_EQ(tester_.StatusText(), "Open Keylock OK");
    ASSERT_TRUE(keyboard_.say("reading?"));
    ASSERT_EQ(keyboard_.next_line(), "reading yes");
    tester_.Click("DeviceEnabled");
    ASSERT_EQ(tester_.StatusText(), "True");
  }
  // The codes of the commands the keyboard received, after those it had already.
  std::string Codes() {
    keyboard_.say("codes?");
    return keyboard_.next_line();
  }

  reg::TempRegistry registry_;
  sim::testing::SimProcess keyboard_ = sim::testing::SimProcess::opos_sim({"keyboard"});
  TestHost host_;
  KeylockTester tester_{host_};
};

TEST_F(KeylockTesterOnTqKlkSO, AKeyTurnShowsItsPosition) {
  OpenEnabled();
  host_.ExpectMessage("Received OPOS Keylock Status Update Event", KeylockTester::kProgram);
  ASSERT_TRUE(keyboard_.say("turn 3"));
  EXPECT_TRUE(opos::co::pump_until([&] { return tester_.StatusText() == "KeyLock Status Event = 3"; }, 10000))
      << tester_.StatusText();
  host_.VerifyDone();
  tester_.Click("KeyPosition");
  EXPECT_EQ(tester_.StatusText(), "KeyPosition: 3");
}

TEST_F(KeylockTesterOnTqKlkSO, WaitForAnyChangeReturnsOnATurn) {
  OpenEnabled();
  host_.ExpectInput("0=Any, 1=Locked, 2=Normal, 3=SV, 4=Aux", "0");
  host_.ExpectInput("Timeout in msec", "-1");
  // The click holds the form until the control returns: the key is turned meanwhile, back and
  // forth until it has returned, since the wait's start is not to be seen from here.
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  std::thread turner([&] {
    std::unique_lock lk(mu);
    for (int turn = 0; !returned && turn < 100; ++turn) {
      lk.unlock();
      keyboard_.say(turn % 2 ? "turn 2" : "turn 3");
      lk.lock();
      cv.wait_for(lk, 300ms, [&] { return returned; });
    }
  });
  tester_.Click("WaitForKeylockChange");
  {
    std::lock_guard lk(mu);
    returned = true;
  }
  cv.notify_all();
  turner.join();
  EXPECT_EQ(tester_.StatusText(), "WaitForKeylockChange Done");
  EXPECT_EQ(tester_["txtResult"].text(), "0");
}

TEST_F(KeylockTesterOnTqKlkSO, TheFirmwareVersionAndTheAutomaticBuzzerTest) {
  OpenEnabled();
  tester_.Choose("lstCommands", 0);
  tester_.Click("DirectIO");
  EXPECT_EQ(tester_.StatusText(), "Firmware Version: 50012") << "the simulator's type 50, version 12";

  // What commands 7 and 2 send the keyboard, each alone.
  const auto code_of = [&](int entry) {
    const std::string before = Codes();
    tester_.Choose("lstCommands", entry);
    tester_.Click("DirectIO");
    EXPECT_EQ(tester_.StatusText(), "DirectIO Keylock OK");
    const std::string after = Codes();
    return after.substr(before.size());
  };
  const std::string beep = code_of(6);  // 7: "Single 100Ms Beep (600Hz)"
  const std::string off = code_of(1);   // 2: "Buzzer Off"
  ASSERT_FALSE(beep.empty());
  ASSERT_FALSE(off.empty());

  const std::string before = Codes();
  tester_.Choose("lstCommands", 6);
  tester_["txtResult"].SetText("0");
  host_.ExpectInput("Input Loop Count Value", "2");
  tester_.Click("AutoBuzzer");
  host_.VerifyDone();
  EXPECT_EQ(tester_.StatusText(), "DirectIO Keylock OK");
  EXPECT_EQ(Codes(), before + beep + off + beep + off) << "commands 7, 2, 7, 2";
}

}  // namespace
