// The POSPrinter tester's model on TqPrtSO and the printer simulator, on a virtual port the test
// maps: the receipt's PrintNormal and CutPaper, a transaction that prints nothing before its end,
// and the slip's insertion and removal on a dot-impact printer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "sim/printer_device.h"
#include "tools/testers/PrinterTester/printer_tester.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::PrinterTester;
using opos::ui::testing::TestHost;
using Values = std::vector<std::pair<std::string, std::string>>;

void WriteKey(const std::string& path, const Values& values) {
  reg::Opened k = reg::local_machine().create(path, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  for (const auto& [n, v] : values) ASSERT_EQ(k.key.set_string(n, v), 0u);
}

class PrinterTesterOnTqPrtSO : public ::testing::Test {
 protected:
  // The printer of `model` as the tester's default device, on a port without the start-up wait.
  void Install(sim::PrinterModel model) {
    ASSERT_EQ(platform::com::register_server(TQPRTSO_PATH, false), platform::com::kOk);
    vport_ = "printertester-" + std::to_string(::getpid());
    simulator_ = std::make_unique<sim::PrinterSimulator>(vport_, sim::PrinterSetup::for_model(model));
    ASSERT_EQ(simulator_->sim().error(), 0u);
    const std::string key = std::string(opos::kServiceOposKey) + "\\POSPrinter\\" + PrinterTester::kDefaultDevice;
    const bool dot = sim::is_dot_impact(model);
    WriteKey(key, {{"", "OPOS.POSPrinter.TqPrtSO.Thermal.1"},
                   {"Port", "\\\\.\\ZMRPTR"},
                   {"Model", std::string(sim::printer_model_text(model))},
                   {"Present_Journal", "True"},
                   {"Present_Receipt", "True"},
                   {"Present_Slip", dot ? "True" : "False"}});
    WriteKey(key + "\\Receipt",
             {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Print_PaperCut", "True"}, {"Line_PaperCut", "5"}});
    WriteKey(key + "\\Journal", {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}});
    if (dot)
      WriteKey(key + "\\Slip", {{"Line_Chars_List", "40"}, {"Line_Chars", "40"}, {"Sensor_Paper_Empty", "True"}});
    WriteKey(std::string(platform::serial::RegistryPortMap::kKey), {{"ZMRPTR", "vport:" + vport_}});
  }
  // Open (the picker's empty pick: the default device), ClaimDevice and Enable Device.
  void Start() {
    host_.ExpectModal("Open Device", [](opos::ui::Form& f) { f.Click("cmdOK"); });
    tester_.Click("Open");
    ASSERT_EQ(tester_.StatusText(), "Open Printer OK");
    host_.ExpectInput("Input Timeout Value", "3000");
    tester_.Click("ClaimDevice");
    ASSERT_EQ(tester_.StatusText(), "ClaimDevice Printer OK");
    tester_.Click("EnableDevice");
    ASSERT_EQ(tester_.StatusText(), "Printer Device Enabled = True");
    printer().clear();
  }
  void TearDown() override { tester_.printer().Close(); }
  sim::PrinterDevice& printer() { return simulator_->printer(); }
  void Click(const char* button, const std::string& status) {
    tester_.Click(button);
    EXPECT_EQ(tester_.StatusText(), status) << button;
  }

  reg::TempRegistry registry_;
  std::string vport_;
  std::unique_ptr<sim::PrinterSimulator> simulator_;
  TestHost host_;
  PrinterTester tester_{host_};
};

TEST_F(PrinterTesterOnTqPrtSO, PrintNormalPrintsTheLineFiveTimesThenCutPaperCuts) {
  Install(sim::PrinterModel::Thermal);
  Start();
  Click("cmdPrintNormal", "PrintNormal Printer OK");
  std::string five;
  for (int i = 0; i < 5; ++i) five += "TQ PrintNormal Test";
  ASSERT_TRUE(printer().wait_printed(sim::kPrtReceipt, 1));
  const std::vector<std::string> lines = printer().paper().receipt.lines;
  std::string printed;
  for (const std::string& l : lines) printed += l;
  EXPECT_EQ(printed, five) << "the five texts, and nothing else";
  const std::vector<sim::PaperItem> items = printer().paper().receipt.items;
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().data.substr(items.back().data.size() - 1), "\n") << "one line end, after the last";
  // TqPrtSO sends each call's text as a frame of its own, which the thermal printer prints as a
  // line: the five texts come out one under the other.
  EXPECT_EQ(lines, std::vector<std::string>(5, "TQ PrintNormal Test"));
  EXPECT_TRUE(printer().paper().journal.lines.empty()) << "the receipt only";
  const std::size_t before = printer().paper().receipt.lines.size();
  Click("CutPaper", "CutPaper Printer OK");
  ASSERT_TRUE(printer().wait_printed(sim::kPrtReceipt, before + 1));
  const std::vector<std::string> after = printer().paper().receipt.lines;
  EXPECT_NE(std::find(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), "[cut]"), after.end());
}

TEST_F(PrinterTesterOnTqPrtSO, ATransactionSendsNothingUntilItsEndThenOneJob) {
  Install(sim::PrinterModel::Thermal);
  Start();
  Click("bntTransOnOff", "TransactionPrint ON ");
  Click("cmdPrintNormal", "PrintNormal Printer OK");
  EXPECT_TRUE(printer().frames().empty()) << "buffered until the end of the transaction";
  EXPECT_TRUE(printer().paper().receipt.lines.empty());
  Click("bntTransOnOff", "TransactionPrint OFF ");
  ASSERT_TRUE(printer().wait_printed(sim::kPrtReceipt, 1));
  std::string printed;
  for (const std::string& l : printer().paper().receipt.lines) printed += l;
  std::string five;
  for (int i = 0; i < 5; ++i) five += "TQ PrintNormal Test";
  EXPECT_EQ(printed, five) << "the buffered job, once";
}

TEST_F(PrinterTesterOnTqPrtSO, TheSlipFromBeginInsertionToEndRemoval) {
  Install(sim::PrinterModel::VrxDot);
  Start();
  printer().set_slip_status(3);  // a form in the slip station
  Click("BeginInsertion", "BeginInsertion Printer OK");
  Click("EndInsertion", "EndInsertion Printer OK");
  tester_.Choose("cboInput", tester_["cboInput"].FindExact("Slip"));
  Click("cmdPrintNormal", "PrintNormal Printer OK");
  ASSERT_TRUE(printer().wait_printed(sim::kPrtSlip, 1));
  // The dot-impact head strikes the letter-quality text twice: bold on the paper.
  std::string slip = printer().paper().slip.lines.front();
  for (const std::string tag : {"<b>", "</b>"})
    for (std::size_t at; (at = slip.find(tag)) != std::string::npos;) slip.erase(at, tag.size());
  EXPECT_EQ(slip.find("TQ PrintNormal Test"), 0u) << printer().paper().slip.lines.front();
  Click("BeginRemoval", "BeginRemoval Printer OK");  // the printer ejects the form and it leaves
  Click("EndRemoval", "EndRemoval Printer OK");
  EXPECT_EQ(printer().status_bits() & 0x03, 0) << "no form left";
}

}  // namespace
