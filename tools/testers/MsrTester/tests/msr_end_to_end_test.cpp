// The MSR tester's model on the PS/2 POS keyboard's MSR (TqMSRSO), with the keyboard simulator a
// process of its own: with AutoScan ticked two swipes fill the track boxes without a button, a
// track with a parity error shows "Track Error = " in its box, and Hex Convert shows the tracks
// in hexadecimal.
#include <gtest/gtest.h>

#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/testing/sim_process.h"
#include "tools/testers/MsrTester/msr_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::MsrTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;

const std::string kTrack1 = "B4111111111111111^DOE/JOHN^2512101";
const std::string kTrack2 = "4111111111111111=2512101";

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(MsrTesterOnPosKeyboard, AutoScanSwipesParityErrorAndHexConvert) {
  reg::TempRegistry registry;
  ASSERT_EQ(platform::com::register_server(TQMSRSO_PATH, false), platform::com::kOk);
  {
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\MSR\\TesterPosMSR", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    // A reader of ISO tracks 1 and 2; the keyboard's numbers from the key, so the claim asks none.
    ASSERT_EQ(k.key.set_string("", "OPOS.MSR.tqmsrso.tqkbd.1"), 0u);
    ASSERT_EQ(k.key.set_string("MSRType", "ISO12"), 0u);
    ASSERT_EQ(k.key.set_dword("PeekInterval", 20), 0u);
    ASSERT_EQ(k.key.set_dword("KeyboardType", 50), 0u);
    ASSERT_EQ(k.key.set_dword("FirmwareVersion", 150), 0u);
  }
  sim::testing::SimProcess keyboard = sim::testing::SimProcess::opos_sim({"keyboard"});
  ASSERT_TRUE(keyboard.wait_ready("keyboard"));

  TestHost host;
  MsrTester t(host);
  host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "TesterPosMSR");
    f.Click("cmdOK");
  });
  t.Click("Open");
  ASSERT_EQ(t.StatusText(), "Open MSR OK");
  host.ExpectInput("Input Timeout Value", "3000");
  t.Click("ClaimDevice");
  ASSERT_EQ(t.StatusText(), "ClaimDevice MSR OK");
  ASSERT_TRUE(keyboard.say("reading?"));
  ASSERT_EQ(keyboard.next_line(), "reading yes");
  t.Click("DeviceEnabled");
  ASSERT_EQ(t.StatusText(), "True");
  t.Click("cmdSetErrRepType");
  ASSERT_EQ(t.StatusText(), "MSR_ERT_TRACK");
  t.Click("AutoScan");
  t.Click("DataEventEnabled");
  ASSERT_EQ(t.StatusText(), "True");

  // Two cards, the second without a button: AutoScan asked for it.
  for (const std::string& track1 : {kTrack1, std::string("B5500000000000004^ROE/JANE^2612101")}) {
    t.Status("");
    t["txtTrack1"].SetText("");
    ASSERT_TRUE(keyboard.say("swipe 1=" + track1 + " 2=" + kTrack2));
    ASSERT_EQ(keyboard.next_line().rfind("swiped ", 0), 0u);
    ASSERT_TRUE(opos::co::pump_until([&] { return !t["txtTrack1"].text().empty(); }, 10000)) << track1;
    EXPECT_EQ(t.StatusText().rfind("MSR Data Event Status = ", 0), 0u) << t.StatusText();
    EXPECT_EQ(t["txtTrack1"].text(), track1);
    EXPECT_EQ(t["txtTrack2"].text(), kTrack2);
    EXPECT_EQ(t["txtTrack3"].text(), "");
  }

  t.Click("HexConvert");
  EXPECT_EQ(t["txtTrack2"].text(), Hex(kTrack2));
  EXPECT_EQ(t["txtTrack1"].text().substr(0, 4), "4235") << "B5";

  // Track 2 with a parity error: an error event whose extended code carries it in track 2's byte.
  t.Status("");
  ASSERT_TRUE(keyboard.say("swipe 2=" + kTrack2 + "!parity"));
  ASSERT_EQ(keyboard.next_line().rfind("swiped ", 0), 0u);
  ASSERT_TRUE(opos::co::pump_until([&] { return t.StatusText().rfind("ErrorLocus=", 0) == 0; }, 10000));
  EXPECT_EQ(t["txtResult"].text(), "114");
  EXPECT_EQ(t["txtTrack2"].text(), "Track Error = 203");

  t.Click("DeviceEnabled");
  host.VerifyDone();
  t.Click("ReleaseDevice");
  EXPECT_EQ(t.StatusText(), "ReleaseDevice MSR OK");
  t.Click("Close");
  EXPECT_EQ(t.StatusText(), "Close MSR OK");
  EXPECT_EQ(keyboard.stop(), 0);
}

}  // namespace
