// The Scanner tester on a scanner of the package: TqScanSO against the serial scanner's simulator
// on a virtual port the test maps, driven through the tester's buttons. With "AutoScan" (ticked at
// start) two labels arrive one after the other without a button; cleared, only the first does
// until "Enable Data Event".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/scanner_device.h"
#include "tools/testers/ScannerTester/scanner_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::ScannerTester;
using opos::ui::testing::TestHost;

constexpr const char* kDevice = "TesterScanner";

class ScannerTesterOnTqScanSO : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sim_.sim().error(), 0u);
    ASSERT_EQ(platform::com::register_server(TQSCANSO_PATH, false), platform::com::kOk);
    reg::Opened map =
        reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(map);
    ASSERT_EQ(map.key.set_string("COM7", "vport:" + vport_), 0u);
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\Scanner\\" + kDevice, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "OPOS.SCANNER.TQSCANSO.HALVERN.1"), 0u);
    ASSERT_EQ(k.key.set_string("Port", "COM7"), 0u);
  }

  // Open (typed into the picker), ClaimDevice, Enable Device and Enable Data Event, by button.
  void Start() {
    host_.ExpectModal("Open Device", [](opos::ui::Form& f) {
      f.Type("lstDevs", kDevice);
      f.Click("cmdOK");
    });
    tester_.Click("Open");
    ASSERT_EQ(tester_.StatusText(), "Open Scanner OK");
    host_.ExpectInput("Enter Timeout in Msec", "3000");
    tester_.Click("ClaimDevice");
    ASSERT_EQ(tester_.StatusText(), "ClaimDevice Scanner OK");
    tester_.Click("DeviceEnabled");
    ASSERT_EQ(tester_.StatusText(), "True");
    tester_.Click("DataEventEnabled");
    ASSERT_EQ(tester_.StatusText(), "True");
    ASSERT_TRUE(sim_.scanner().wait_enabled(true));
  }
  bool WaitLabelWithin(const std::string& label, uint32_t timeout_ms) {
    return opos::co::pump_until([&] { return tester_["Text1"].text() == label; }, timeout_ms);
  }
  bool WaitLabel(const std::string& label) { return WaitLabelWithin(label, 10000); }

  reg::TempRegistry registry_;
  const std::string vport_ = "scantester" + std::to_string(::getpid());
  sim::ScannerSimulator sim_{sim::ScannerKind::Default, vport_};
  TestHost host_;
  ScannerTester tester_{host_};
};

TEST_F(ScannerTesterOnTqScanSO, TwoLabelsArriveWithoutAButton) {
  Start();
  tester_.Click("DecodeData");
  ASSERT_EQ(tester_.StatusText(), "True");
  ASSERT_TRUE(sim_.scanner().send_label(sim::Symbology::UpcA, "012345678905"));
  ASSERT_TRUE(WaitLabel("012345678905"));
  EXPECT_EQ(tester_.StatusText(), "ScanData: A012345678905");
  EXPECT_EQ(tester_["txtScanDataType"].text(), "101");
  ASSERT_TRUE(sim_.scanner().send_label(sim::Symbology::Ean13, "4901234567894"));
  ASSERT_TRUE(WaitLabel("4901234567894"));
  EXPECT_EQ(tester_["txtScanDataType"].text(), "104");
  host_.VerifyDone();
}

TEST_F(ScannerTesterOnTqScanSO, WithAutoScanClearedOnlyTheFirstLabelComes) {
  Start();
  tester_.Click("chkautoscan");
  ASSERT_FALSE(tester_["chkautoscan"].checked());
  tester_.Click("DecodeData");
  ASSERT_TRUE(sim_.scanner().send_label(sim::Symbology::UpcA, "012345678905"));
  ASSERT_TRUE(WaitLabel("012345678905"));
  ASSERT_TRUE(sim_.scanner().send_label(sim::Symbology::Ean13, "4901234567894"));
  // The second label waits in the Service Object while data events are off.
  EXPECT_FALSE(WaitLabelWithin("4901234567894", 500));
  tester_.Click("GetDataEventEnabled");
  EXPECT_EQ(tester_.StatusText(), "False");
  tester_.Click("DataEventEnabled");
  ASSERT_TRUE(WaitLabel("4901234567894"));
  host_.VerifyDone();
}

}  // namespace
