// The ToneIndicator tester on the remote keyboard's ToneIndicator: TqRKbdSO against the remote
// keyboard's Port Object simulator (served by its module), driven through the tester's buttons
// and check boxes; an asynchronous Sound ends with the output-complete lines in the event log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "tools/testers/ToneTester/tone_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::ToneTester;
using opos::ui::testing::TestHost;

constexpr const char* kDevice = "TesterTone";
const std::string kCts = "RurIvuPO_CTS_COM7";

class ToneTesterOnTheRemoteKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQRKBDSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(sim::RKbdPOControl::RegisterModule(RKBD_PO_SIM_PATH), platform::com::kOk);
    ASSERT_EQ(po_.Connect(), platform::com::kOk);
    po_.Reset();
    po_.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
    po_.SetNamedEvent(kCts, true);
    reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\ToneIndicator\\" + kDevice,
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "OPOS.ToneIndicator.TqRKbdSO.Tone.1"), 0u);
    ASSERT_EQ(k.key.set_string("Port", "COM7"), 0u);
  }
  void TearDown() override {
    po_.SetNamedEvent(kCts, false);
    po_.Reset();
    unsetenv("OPOS_EVENTLOG");
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  sim::RKbdPOControl po_;
};

TEST_F(ToneTesterOnTheRemoteKeyboard, AnAsynchronousSoundEndsWithTheOutputCompleteLines) {
  TestHost host;
  ToneTester t(host);
  host.ExpectModal("Open Device", [](opos::ui::Form& f) {
    f.Type("lstDevs", kDevice);
    f.Click("cmdOK");
  });
  t.Click("CmdOpen");
  ASSERT_EQ(t["TxtReturnValue"].text(), "0");
  host.ExpectInput("Enter Timeout in mSec", "1000");
  t.Click("CmdClaimDevice");
  ASSERT_EQ(t["TxtReturnValue"].text(), "0");
  EXPECT_TRUE(t["ChkClaimed"].checked());
  t.Click("ChkDeviceEnabled");
  ASSERT_TRUE(t["ChkDeviceEnabled"].checked());
  EXPECT_EQ(t["TxtResultCode"].text(), "0");
  t.Click("ChkAsyncMode");
  ASSERT_TRUE(t["ChkAsyncMode"].checked());

  t.Click("CmdSound");
  EXPECT_EQ(t["TxtReturnValue"].text(), "0");
  EXPECT_EQ(t["TxtResultCode"].text(), "0");
  const bool completed = opos::co::pump_until(
      [&] { return t["TxtEvent"].text().find("OutputCompleteEvent\r\n:OutputID=") != std::string::npos; }, 10000);
  ASSERT_TRUE(completed) << t["TxtEvent"].text();
  EXPECT_EQ(t["TxtEvent"].text(), "OutputCompleteEvent\r\n:OutputID=" + std::to_string(t.tone().OutputID()) + "\r\n");
  host.VerifyDone();
  t.Click("CmdClose");
  EXPECT_EQ(t["TxtReturnValue"].text(), "0");
}

}  // namespace
