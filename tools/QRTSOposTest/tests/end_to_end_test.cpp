// QRTSOposTest's forms on devices of the package, each Service Object against its simulator on a
// virtual port the test maps: a scanned label, ten receipt lines and the thermal printer's missing
// slip, the display cleared at once and given up a second later, the control board's drawer
// opening a second after the click without a claim, the Super-I/O drawer refusing to open
// unclaimed, and the power board's AC failure on the POSPower form and on the power-supply form
// (through a stand-in for the power control it hosts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "co/line_display.h"
#include "co/power_supply_unit.h"
#include "dkl/DKLOPOSCDSetup/cash_drawer_setup.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/kcb_device.h"
#include "sim/printer_device.h"
#include "sim/scanner_device.h"
#include "sim/testing/sim_process.h"
#include "sim/vfd_device.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/QRTSOposTest/tests/world.h"
#include "tools/testers/common/registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using namespace std::chrono_literals;
using opos::qrts::TestForm;
using opos::ui::testing::TestHost;
using qrts_test::Items;

void Value(const std::string& key, const std::string& name, const std::string& value) {
  opos::testers::mreg::SetValue(reg::local_machine(), key, name, opos::testers::mreg::kRegSz, value);
}
std::string DeviceKey(const std::string& device_class, const std::string& name) {
  return std::string(opos::kServiceOposKey) + "\\" + device_class + "\\" + name;
}
// The device key with its ProgID on `port`, mapped to the virtual port `vport`.
void Install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port, const std::string& vport) {
  Value(DeviceKey(device_class, name), "", prog_id);
  Value(DeviceKey(device_class, name), "Port", port);
  Value(std::string(platform::serial::RegistryPortMap::kKey), port, "vport:" + vport);
}
std::string Vport(const char* what) { return std::string("qrts-") + what + "-" + std::to_string(::getpid()); }

// A form of the package's devices: picks `device` and clicks Test; the host's DoEvents runs the
// thread's messages, so the Control Object's events arrive while a form waits.
struct Bench {
  Bench(const qrts_test::World::Make& make, const std::string& device) {
    host.set_on_do_events([] { opos::co::pump_pending(); });
    form = make(host);
    form->Load();
    const int i = (*form)["lstDevs"].FindExact(device);
    EXPECT_GE(i, 0) << device;
    form->Choose("lstDevs", i);
  }
  std::string Test() {
    form->Click("btnTest");
    return Status();
  }
  std::string Status() const { return form->control("txtStatus").text(); }
  bool WaitStatus(const std::string& text) {
    return opos::co::pump_until([&] { return Status() == text; }, 10000);
  }
  TestHost host;
  std::unique_ptr<TestForm> form;
};

class OnDevices : public ::testing::Test {
 protected:
  reg::TempRegistry registry_;
};

TEST_F(OnDevices, AScannedLabel) {
  ASSERT_EQ(platform::com::register_server(TQSCANSO_PATH, false), platform::com::kOk);
  const std::string vport = Vport("scanner");
  Install("Scanner", "FrontScanner", "OPOS.SCANNER.TQSCANSO.HALVERN.1", "COM4", vport);
  sim::ScannerSimulator scanner(sim::ScannerKind::Default, vport);
  ASSERT_EQ(scanner.sim().error(), 0u);
  Bench b(opos::qrts::MakeScannerForm, "FrontScanner");
  ASSERT_EQ(b.Test(), "Scan Label");
  ASSERT_TRUE(scanner.scanner().wait_enabled(true));
  ASSERT_TRUE(scanner.scanner().send_label(sim::Symbology::Ean13, "4901234567894"));
  EXPECT_TRUE(opos::co::pump_until([&] { return b.Status().rfind("ScanData: ", 0) == 0; }, 10000)) << b.Status();
  EXPECT_NE(b.Status().find("4901234567894"), std::string::npos) << b.Status();
  b.form->Click("btnExit");
}

TEST_F(OnDevices, TenReceiptLinesAndNoSlipOnAThermalPrinter) {
  ASSERT_EQ(platform::com::register_server(TQPRTSO_PATH, false), platform::com::kOk);
  const std::string vport = Vport("printer");
  const std::string key = DeviceKey("POSPrinter", "Receipts");
  Install("POSPrinter", "Receipts", "OPOS.POSPrinter.TqPrtSO.Thermal.1", "\\\\.\\ZMRPTR", vport);
  Value(std::string(platform::serial::RegistryPortMap::kKey), "ZMRPTR", "vport:" + vport);
  Value(key, "Model", "Thermal");
  Value(key, "Present_Receipt", "True");
  Value(key, "Present_Journal", "True");
  Value(key + "\\Receipt", "Line_Chars_List", "30,42");
  Value(key + "\\Receipt", "Line_Chars", "42");
  sim::PrinterSimulator printer(vport);
  ASSERT_EQ(printer.sim().error(), 0u);
  Bench b(opos::qrts::MakePrinterForm, "Receipts");
  EXPECT_EQ(b.Test(), "Print Status OK");
  // The printed lines, as the paper shows them once the last one is out (each entry waited for).
  std::vector<std::string> printed;
  for (std::size_t n = 1; n < 200 && printer.printer().wait_printed(sim::kPrtReceipt, n); ++n) {
    const std::string line = printer.printer().paper().receipt.lines[n - 1];
    if (!line.empty()) printed.push_back(line);
    if (line == "This is a test Print line10") break;
  }
  std::vector<std::string> expected;
  for (int n = 1; n <= 10; ++n) expected.push_back("This is a test Print line" + std::to_string(n));
  EXPECT_EQ(printed, expected);
  const std::vector<std::string> lines = printer.printer().paper().receipt.lines;

  b.form->Click("rbSlip");
  b.host.ExpectMessage("Station Not Available", "QRTSOposTest");
  b.form->Click("btnTest");
  b.host.VerifyDone();
  EXPECT_EQ(printer.printer().paper().receipt.lines.size(), lines.size()) << "nothing more printed";
  b.form->Click("btnExit");
}

TEST_F(OnDevices, TheDisplayIsClearedAtOnceAndGivenUpASecondLater) {
  ASSERT_EQ(platform::com::register_server(TQVFDSO_PATH, false), platform::com::kOk);
  const std::string vport = Vport("vfd");
  Install("LineDisplay", "CustomerDisplay", "OPOS.LINEDISPLAY.tqvfdso.vq40.1", "COM6", vport);
  sim::VfdSimulator vfd(vport);
  ASSERT_EQ(vfd.sim().error(), 0u);
  Bench b(opos::qrts::MakeLineDisplayForm, "CustomerDisplay");
  ASSERT_EQ(b.Test(), "Line Display Status: OK");
  EXPECT_TRUE(vfd.display().wait_screen(
      [](const sim::VfdScreen& s) { return !s.text.empty() && s.text[0].rfind("Test Display Message", 0) == 0; }, 10s))
      << vfd.display().row_text(0);
  b.form->Click("btnExit");
  EXPECT_TRUE(vfd.display().wait_screen(
      [](const sim::VfdScreen& s) { return !s.text.empty() && s.text[0].find_first_not_of(' ') == std::string::npos; },
      10s))
      << "cleared at once: " << vfd.display().row_text(0);
  auto* display = dynamic_cast<opos::co::LineDisplay*>(b.form->control_object());
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->Claimed()) << "still held";
  EXPECT_FALSE(b.form->closed());
  b.host.Advance(1000ms);
  EXPECT_TRUE(b.form->closed());
  EXPECT_EQ(display->State(), opos::kStateClosed) << "released and closed";
}

TEST_F(OnDevices, TheControlBoardsDrawerOpensASecondAfterTheClickWithoutAClaim) {
  ASSERT_EQ(platform::com::register_server(TQKCBSO_PATH, false), platform::com::kOk);
  const std::string vport = Vport("kcb");
  Install("CashDrawer", "Till", "OPOS.CashDrawer.TqKCBSO.CashDrawer.1", "COM10", vport);
  sim::KcbSimulator board(vport);
  ASSERT_EQ(board.sim().error(), 0u);
  Bench b(opos::qrts::MakeCashDrawerForm, "Till");
  bool open_at_first_wait = true;
  bool first = true;
  b.host.set_on_do_events([&] {
    if (first) open_at_first_wait = board.board().drawer_open(0);
    first = false;
    opos::co::pump_pending();
  });
  EXPECT_EQ(b.Test(), "Drawer Status: Open");
  EXPECT_FALSE(open_at_first_wait) << "not at once";
  EXPECT_EQ(b.host.now(), 1000ms);
  EXPECT_TRUE(board.board().drawer_open(0));
  EXPECT_FALSE(b.form->control_object()->Claimed());
  board.board().close_drawer(0);
  EXPECT_TRUE(b.WaitStatus("Status Update - Drawer: Closed")) << b.Status();
  b.form->Click("btnExit");
}

TEST_F(OnDevices, TheSuperIoDrawerRefusesToOpenUnclaimed) {
  ASSERT_EQ(platform::com::register_server(BRNIT8XCD_PATH, false), platform::com::kOk);
  {
    TestHost host;
    dkl::CashDrawerSetup setup(host);
    setup.Load();
    setup.Choose(dkl::CashDrawerSetup::kModels, setup[dkl::CashDrawerSetup::kModels].FindExact("VRQ"));
    setup.Type(dkl::CashDrawerSetup::kNames, "SuperIoDrawer");
    setup.Click(dkl::CashDrawerSetup::kAdd);
  }
  Value("SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS", "Directory", DKLDRV01_DIR);
  sim::testing::SimProcess board = sim::testing::SimProcess::opos_sim({"superio-drawer:VRQ"});
  ASSERT_EQ(board.first_line(), "ready superio-drawer VRQ");
  Bench b(opos::qrts::MakeCashDrawerForm, "SuperIoDrawer");
  EXPECT_EQ(b.Test(), "OPOS OpenDrawer Error103");
  EXPECT_FALSE(b.form->control_object()->DeviceEnabled()) << "enabling unclaimed was refused";
  board.say("drawers?");
  EXPECT_EQ(board.next_line(), "drawers 0 0");
  b.form->Click("btnExit");
  board.stop();
}

// The power board's devices: the POSPower and the power-supply unit of TqPowSO on COM30.
class OnPowerBoard : public OnDevices {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TQPOWSO_PATH, false), platform::com::kOk);
    Install("POSPower", "Power", "OPOS.POSPower.TqPowSO", "COM30", vport_);
    Install("TqPowerSupplyUnit", "Psu", "OPOS.PSU.TqPowSO", "COM30", vport_);
    Value(DeviceKey("TqPowerSupplyUnit", "Psu"), "Power Fail Warning Timer (sec)", "300");
    ASSERT_TRUE(static_cast<bool>(
        reg::local_machine().create(DeviceKey("POSPower", "TqPOSPower") + "\\Stat", reg::kKeyAllAccess)));
    board_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"powerboard", vport_}));
    ASSERT_TRUE(board_->wait_ready(vport_));
  }
  void TearDown() override {
    if (board_) board_->stop();
  }
  const std::string vport_ = Vport("pow");
  std::unique_ptr<sim::testing::SimProcess> board_;
};

TEST_F(OnPowerBoard, PosPowerShowsTheAcFailureAs2002) {
  Bench b(opos::qrts::MakePosPowerForm, "Power");
  EXPECT_EQ(b.Test(), "");
  ASSERT_TRUE(b.WaitStatus("Status Update - : 2001")) << "enabled with PowerNotify: " << b.Status();
  ASSERT_TRUE(board_->say("acfail on"));
  EXPECT_TRUE(b.WaitStatus("Status Update - : 2002")) << b.Status();
  EXPECT_EQ(Items(*b.form, "lstPwrStatus"),
            (std::vector<std::string>{"Status Update - : 2001", "Status Update - : 2002"}));
  ASSERT_TRUE(board_->say("acfail off"));
  EXPECT_TRUE(b.WaitStatus("Status Update - : 2001"));
  b.form->Click("btnExit");
}

// Stands in for the power control the power-supply form hosts, over the power-supply unit's
// Control Object: EventMask is the unit's status mask.
class PsuStandIn final : public opos::qrts::PowerControl {
 public:
  int32_t Open(std::string_view name) override { return psu_.Open(name); }
  int32_t Close() override { return psu_.Close(); }
  int32_t ServiceObjectVersion() const override { return psu_.ServiceObjectVersion(); }
  int32_t ControlObjectVersion() const override { return psu_.ControlObjectVersion(); }
  void SetDeviceEnabled(bool on) override { psu_.SetDeviceEnabled(on); }
  int32_t EventMask() const override { return psu_.StatusMask(); }
  void OnStatusUpdate(std::function<void(int32_t)> handler) override { psu_.events().status_update = handler; }

 private:
  opos::co::PowerSupplyUnit psu_;
};

TEST_F(OnPowerBoard, ThePowerSupplyFormShowsTheMaskAndTheAcFailureInHex) {
  TestHost host;
  host.set_on_do_events([] { opos::co::pump_pending(); });
  auto form = opos::qrts::MakePowerSupplyForm(host, std::make_unique<PsuStandIn>());
  form->Load();
  form->Choose("lstDevs", (*form)["lstDevs"].FindExact("Psu"));
  form->Click("btnTest");
  EXPECT_EQ((*form)["txtStatus"].text(), "Event Mask: 0xB1C");
  ASSERT_TRUE(board_->say("acfail on"));
  EXPECT_TRUE(opos::co::pump_until([&] { return (*form)["txtStatus"].text() == "Status Update - : 0x8"; }, 10000))
      << (*form)["txtStatus"].text();
  EXPECT_EQ(Items(*form, "lstPwrStatus"), std::vector<std::string>{"Status Update - : 0x8"});
  form->Click("btnExit");
}

}  // namespace
