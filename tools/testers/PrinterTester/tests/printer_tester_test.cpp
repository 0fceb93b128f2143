// The POSPrinter tester's model through co/ against the scripted Service Object: each button as a
// row of what it asks, the calls it makes and what it shows; the station box, the file-name
// prompt, the two toggles, the loop test and the Control Object's four events.
#include "tools/testers/PrinterTester/printer_tester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::PrinterTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"POSPrinter\", \"DefaultPOSPrinter\", <object>)";
const std::string kNormal = "\"TQ PrintNormal Test\"";
const std::string kNormalEnd = "\"TQ PrintNormal Test\r\n\"";
const std::string kBitmapPrompt = "Input Bitmap Filename";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}
std::vector<std::string> Times(int n, const std::string& call) { return std::vector<std::string>(n, call); }
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Dialog {
  bool input = true;
  std::string text;
  std::string answer;
};
Dialog In(std::string prompt, std::string answer) { return {true, std::move(prompt), std::move(answer)}; }
Dialog Box(std::string text) { return {false, std::move(text), {}}; }

struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    so = &opos::co::testing::install_scripted("POSPrinter", PrinterTester::kDefaultDevice);
    tester = std::make_unique<PrinterTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void Open() {
    ASSERT_EQ(tester->printer().Open(PrinterTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  void Expect(const std::vector<Dialog>& dialogs) {
    for (const Dialog& d : dialogs) {
      if (d.input)
        host.ExpectInput(d.text, d.answer);
      else
        host.ExpectMessage(d.text, PrinterTester::kProgram);
    }
  }
  void Station(const char* entry) { tester->Choose("cboInput", (*tester)["cboInput"].FindExact(entry)); }
  std::string Status() const { return tester->StatusText(); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<PrinterTester> tester;
};

struct Case {
  const char* name;
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Open();
    w.tester->Status("before");
    if (c.before) c.before(w);
    w.Expect(c.dialogs);
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
  }
}

TEST(PrinterTester, CommonButtons) {
  RunCases({
      {"ClaimDevice: an empty answer clears the status",
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "")},
       {},
       ""},
      {"ClaimDevice with a time-out",
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "1000")},
       {"ClaimDevice(1000)"},
       "ClaimDevice Printer OK"},
      {"ClaimDevice refuses a text that is no number",
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "12x"), Box("12x is not a valid number")},
       {},
       "before"},
      {"ClaimDevice failing",
       [](World& w) { w.so->set_result("ClaimDevice", opos::kTimeout); },
       "ClaimDevice",
       {In("Input Timeout Value", "0")},
       {"ClaimDevice(0)"},
       "ClaimDevice Printer Failed: 112"},
      {"ReleaseDevice", nullptr, "ReleaseDevice", {}, {"ReleaseDevice()"}, "ReleaseDevice Printer OK"},
      {"CheckHealth: level 1",
       [](World& w) { w.so->set_result("CheckHealth", opos::kIllegal); },
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthCheck Printer Failed: 106"},
      {"ClearOutput", nullptr, "ClearOutput", {}, {"ClearOutput()"}, "ClearOutput Printer OK"},
      {"DirectIO: command 1, data 0, no text",
       nullptr,
       "DirectIO",
       {},
       {"DirectIO(1, 0, \"\")"},
       "DirectIO Printer OK"},
      {"Close", nullptr, "Close", {}, {"CloseService()"}, "Close Printer OK"},
      {"Enable Device reads back",
       nullptr,
       "EnableDevice",
       {},
       {Set(pidx::DeviceEnabled, 1)},
       "Printer Device Enabled = True"},
      {"Disable Device", nullptr, "DisableDevice", {}, {Set(pidx::DeviceEnabled, 0)}, "Printer Device Enabled = False"},
      {"FreezeEvents", nullptr, "FreezeEvents", {}, {Set(pidx::FreezeEvents, 1)}, "Printer FreezeEvents = True"},
      {"UnFreeze Events", nullptr, "UnFreezeEvents", {}, {Set(pidx::FreezeEvents, 0)}, "Printer FreezeEvents = False"},
      {"GetEnableDevice", nullptr, "GetEnableDevice", {}, {}, "Printer Device Enabled = False"},
      {"Printer Specific Properties", nullptr, "PrtSpecificProperties", {}, {}, "Printer Specific Properties TBD"},
      {"Binary Conv with nothing chosen writes 0", nullptr, "cmdBinConv", {}, {Set(pidx::BinaryConversion, 0)}, "0"},
      {"Binary Conv with Decimal",
       [](World& w) { w.tester->Choose("cboBCInput", 2); },
       "cmdBinConv",
       {},
       {Set(pidx::BinaryConversion, 2)},
       "2"},
      {"Claimed when not claimed", nullptr, "Claimed", {}, {}, "0"},
      {"Claimed when claimed: -1",
       [](World& w) {
         w.tester->printer().ClaimDevice(0);
         w.so->clear_calls();
       },
       "Claimed",
       {},
       {},
       "-1"},
      {"CapRetrieveStats",
       [](World& w) { w.so->set_number(pidx::CapStatisticsReporting, 1); },
       "CapRetrieveStats",
       {},
       {},
       "True"},
      {"ResultCodeEx shows the whole 32-bit code",
       [](World& w) { w.so->set_number(pidx::ResultCodeExtended, 70000); },
       "ResultCodeEx",
       {},
       {},
       "70000"},
      {"State", nullptr, "State", {}, {}, "2"},
      {"DeviceName", nullptr, "DeviceName", {}, {}, "DefaultPOSPrinter"},
      {"Additional Properties",
       nullptr,
       "cmdAddProp",
       {Box("Printer Additional Properties TBD ")},
       {},
       "Additional Properties TBD"},
  });
}

TEST(PrinterTester, PrintTests) {
  const auto fail_at = [](const char* method, std::vector<int32_t> codes) {
    return [method, codes](World& w) { w.so->queue_results(method, codes); };
  };
  RunCases({
      {"PrintNormal with no station selected: the receipt, five calls",
       nullptr,
       "cmdPrintNormal",
       {},
       Join(Times(4, "PrintNormal(2, " + kNormal + ")"), {"PrintNormal(2, " + kNormalEnd + ")"}),
       "PrintNormal Printer OK"},
      {"PrintNormal on the journal",
       [](World& w) { w.Station("Journal"); },
       "cmdPrintNormal",
       {},
       Join(Times(4, "PrintNormal(1, " + kNormal + ")"), {"PrintNormal(1, " + kNormalEnd + ")"}),
       "PrintNormal Printer OK"},
      {"PrintNormal stops at the first failure",
       fail_at("PrintNormal", {0, opos::kExtended}),
       "cmdPrintNormal",
       {},
       Times(2, "PrintNormal(2, " + kNormal + ")"),
       "PrintNormal Printer Failed: 114"},
      {"PrintNormal with a typed station: the receipt",
       [](World& w) {
         w.Station("Slip");
         w.tester->Type("cboInput", "Slip");
       },
       "cmdPrintNormal",
       {},
       Join(Times(4, "PrintNormal(2, " + kNormal + ")"), {"PrintNormal(2, " + kNormalEnd + ")"}),
       "PrintNormal Printer OK"},
      {"PrintTwoNormal with no station selected: journal and receipt",
       nullptr,
       "PrintTwoNormal",
       {},
       Join(Times(4,
                  "PrintTwoNormal(3, \"TQ Station ONE PrintTwoNormal Test\", \"TQ Station TWO PrintTwoNormal "
                  "Test\")"),
            {"PrintTwoNormal(3, \"TQ Station ONE PrintTwoNormal Test\r\n\", \"TQ Station TWO PrintTwoNormal "
             "Test\r\n\")"}),
       "PrintTwoNormal Printer OK"},
      {"PrintTwoNormal on receipt and slip failing first",
       [](World& w) {
         w.Station("Receipt & Slip");
         w.so->set_result("PrintTwoNormal", opos::kIllegal);
       },
       "PrintTwoNormal",
       {},
       {"PrintTwoNormal(6, \"TQ Station ONE PrintTwoNormal Test\", \"TQ Station TWO PrintTwoNormal Test\")"},
       "PrintTwoNormal Printer Failed: 106"},
      {"PrintImmediate stops after the fourth",
       fail_at("PrintImmediate", {0, 0, 0, opos::kFailure}),
       "PrintImmediate",
       {},
       Times(4, "PrintImmediate(2, \"TQ Station PrintImmediate Test\")"),
       "PrintImmediate Printer Failed: 111"},
      {"PrintImmediate on the slip",
       [](World& w) { w.Station("Slip"); },
       "PrintImmediate",
       {},
       Join(Times(4, "PrintImmediate(4, \"TQ Station PrintImmediate Test\")"),
            {"PrintImmediate(4, \"TQ Station PrintImmediate Test\r\n\")"}),
       "PrintImmediate Printer OK"},
      {"PrintBarCode",
       nullptr,
       "PrintBarCode",
       {},
       {"PrintBarCode(2, \"123456789128\", 101, 108, 200, -2, -13)"},
       "PrintBarCode Printer OK"},
      {"PrintBitmap offers tq.bmp and passes the name as typed",
       nullptr,
       "PrintBitmap",
       {In(kBitmapPrompt, "logo/../tq2.bmp")},
       {"PrintBitmap(2, \"logo/../tq2.bmp\", -11, -2)"},
       "PrintBitmap Printer OK"},
      {"PrintBitmap cancelled calls nothing and keeps the status",
       nullptr,
       "PrintBitmap",
       {In(kBitmapPrompt, "")},
       {},
       "before"},
      {"SetBitmap cancelled has cleared the status", nullptr, "SetBitmap", {In(kBitmapPrompt, "")}, {}, ""},
      {"SetBitmap as number 1 on the journal, failing",
       [](World& w) {
         w.Station("Journal");
         w.so->set_result("SetBitmap", opos::kNoExist);
       },
       "SetBitmap",
       {In(kBitmapPrompt, "tq.bmp")},
       {"SetBitmap(1, 1, \"tq.bmp\", -11, -2)"},
       "SetBitmap Printer Failed: 109"},
      {"PrintSetBitmap: the bitmap by number, then the line",
       nullptr,
       "PrintSetBitmap",
       {},
       {"PrintNormal(2, \"\x1b|1B\")", "PrintNormal(2, \"TQ PrintSetBitmap Test\r\n\")"},
       "PrintSetBitmap Printer OK"},
      {"PrintSetBitmap whose first call fails sends no line",
       fail_at("PrintNormal", {opos::kIllegal}),
       "PrintSetBitmap",
       {},
       {"PrintNormal(2, \"\x1b|1B\")"},
       "PrintNormal Printer Failed: 106"},
      {"PrintSetBitmap whose second call fails",
       fail_at("PrintNormal", {0, opos::kExtended}),
       "PrintSetBitmap",
       {},
       {"PrintNormal(2, \"\x1b|1B\")", "PrintNormal(2, \"TQ PrintSetBitmap Test\r\n\")"},
       "PrintSetBitmap Printer Failed: 114"},
      {"SetLogo at location 1 whatever the station",
       [](World& w) { w.Station("Slip"); },
       "SetLogo",
       {},
       {"SetLogo(1, \"TQ OPOS Printer\")"},
       "SetLogo Printer OK"},
      {"CutPaper: a full cut", nullptr, "CutPaper", {}, {"CutPaper(100)"}, "CutPaper Printer OK"},
      {"BeginInsertion", nullptr, "BeginInsertion", {}, {"BeginInsertion(5000)"}, "BeginInsertion Printer OK"},
      {"EndInsertion failing",
       [](World& w) { w.so->set_result("EndInsertion", opos::kExtended); },
       "EndInsertion",
       {},
       {"EndInsertion()"},
       "EndInsertion Printer Failed: 114"},
      {"BeginRemoval", nullptr, "BeginRemoval", {}, {"BeginRemoval(30000)"}, "BeginRemoval Printer OK"},
      {"EndRemoval", nullptr, "EndRemoval", {}, {"EndRemoval()"}, "EndRemoval Printer OK"},
  });
}

TEST(PrinterTester, TheFileNamePromptKeepsWhatWasTyped) {
  World w;
  w.Open();
  w.Expect({In(kBitmapPrompt, "a.bmp")});
  w.tester->Click("PrintBitmap");
  ASSERT_EQ(w.host.asked().size(), 1u);
  EXPECT_EQ(w.host.asked()[0].default_text, "tq.bmp");
  EXPECT_EQ(w.host.asked()[0].caption, "Bit Map Filename");
  // The name typed is offered by the other button's prompt; a cancel empties it, and "tq.bmp"
  // comes back.
  w.Expect({In(kBitmapPrompt, ""), In(kBitmapPrompt, "b.bmp")});
  w.tester->Click("SetBitmap");
  EXPECT_EQ(w.tester->bitmap_file(), "");
  w.tester->Click("PrintBitmap");
  w.host.VerifyDone();
  ASSERT_EQ(w.host.asked().size(), 3u);
  EXPECT_EQ(w.host.asked()[1].default_text, "a.bmp");
  EXPECT_EQ(w.host.asked()[2].default_text, "tq.bmp");
  EXPECT_EQ(w.so->described(),
            (std::vector<std::string>{"PrintBitmap(2, \"a.bmp\", -11, -2)", "PrintBitmap(2, \"b.bmp\", -11, -2)"}));
}

TEST(PrinterTester, TheTogglesAlternateAlsoAfterAFailure) {
  World w;
  w.Open();
  w.so->queue_results("RotatePrint", {opos::kIllegal, 0, 0});
  w.so->queue_results("TransactionPrint", {opos::kIllegal, 0, 0});
  const std::string rs = std::to_string(pidx::ptr::RotateSpecial);
  struct Step {
    const char* button;
    std::vector<std::string> calls;
    const char* status;
  };
  const Step steps[] = {
      {"RotatePrint", {Set(pidx::ptr::RotateSpecial, 258), "RotatePrint(2, 258)"}, "RotatePrint Printer Failed: 106"},
      {"RotatePrint", {Set(pidx::ptr::RotateSpecial, 1), "RotatePrint(2, 1)"}, "RotatePrint OFF "},
      {"RotatePrint", {Set(pidx::ptr::RotateSpecial, 258), "RotatePrint(2, 258)"}, "RotatePrint ON "},
      {"bntTransOnOff", {"TransactionPrint(2, 11)"}, "TransactionPrint Failed: 106"},
      {"bntTransOnOff", {"TransactionPrint(2, 12)"}, "TransactionPrint OFF "},
      {"bntTransOnOff", {"TransactionPrint(2, 11)"}, "TransactionPrint ON "},
  };
  for (const Step& s : steps) {
    w.so->clear_calls();
    w.tester->Click(s.button);
    EXPECT_EQ(w.so->described(), s.calls);
    EXPECT_EQ(w.Status(), s.status);
  }
  EXPECT_TRUE(w.tester->rotated());
  EXPECT_TRUE(w.tester->in_transaction());
}

TEST(PrinterTester, OpenSelectsTheReceiptWhateverItReturned) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    World w;
    if (fails) w.so->set_result("OpenService", opos::kNoHardware);
    w.so->set_string(pidx::DeviceDescription, u"Scripted printer");
    w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdOK"); });  // an empty pick: the default
    w.tester->Click("Open");
    w.host.VerifyDone();
    EXPECT_EQ(w.Status(), fails ? "Open Printer Failed: 107" : "Open Printer OK");
    EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
    EXPECT_EQ((*w.tester)["cboInput"].selection(), 3);
    EXPECT_EQ((*w.tester)["cboInput"].text(), "Receipt");
    EXPECT_EQ((*w.tester)["Text2"].text(), std::to_string(opos::co::kControlObjectVersion));
    if (!fails) {
      EXPECT_EQ((*w.tester)["Text5"].text(), "Scripted printer");
    }
  }
  World w;
  w.tester->Status("kept");
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("Open");
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_EQ(w.Status(), "kept");
  EXPECT_EQ((*w.tester)["cboInput"].selection(), -1);
}

TEST(PrinterTester, LoopTestCounts) {
  struct Row {
    const char* name;
    const char* status;
    std::vector<int32_t> open_results;
    std::vector<std::string> calls;
    const char* shown;
  };
  const Row rows[] = {
      {"empty: two rounds",
       "",
       {},
       {kOpenService, "CloseService()", kOpenService, "CloseService()"},
       "OPEN OK, Count=2"},
      {"3",
       "3",
       {},
       Join(Join(Times(1, kOpenService), {"CloseService()"}),
            Join({kOpenService, "CloseService()"}, {kOpenService, "CloseService()"})),
       "OPEN OK, Count=3"},
      {"text without a number: none", "Open Printer OK", {}, {}, "Open Printer OK"},
      {"-1: none", "-1", {}, {}, "-1"},
      {"the second Open fails",
       "",
       {0, opos::kNoHardware},
       {kOpenService, "CloseService()", kOpenService},
       "OPEN Printer Failed: 107, Count=2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    if (!r.open_results.empty()) w.so->queue_results("OpenService", r.open_results);
    w.tester->Status(r.status);
    w.tester->Click("LoopTest");
    EXPECT_EQ(w.so->described(), r.calls);
    EXPECT_EQ(w.Status(), r.shown);
    EXPECT_EQ((*w.tester)["Text1"].text(), "") << "the description boxes are not touched";
  }
  World w;
  w.so->set_result("CloseService", opos::kFailure);
  w.tester->Status("");
  w.tester->Click("LoopTest");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{kOpenService, "CloseService()"}))
      << "a failing Close stops without a message";
  EXPECT_EQ(w.Status(), "OPEN OK, Count=1");
}

TEST(PrinterTester, TheEventsShowABoxThenTheirNumbersRunTogether) {
  World w;
  w.Open();
  w.Expect({Box("Got OPOS Printer DirectIO Event")});
  w.so->fire_direct_io(5, 7, u"");
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "Printer DirectIO Event = 57");
  w.Expect({Box("Got OPOS Printer Error Event")});
  w.so->fire_error(111, 0, 0, opos::kResponseRetry);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "Printer Result Code = 1110");
  w.Expect({Box("Got OPOS Printer OutputComplete Event")});
  w.so->fire_output_complete(42);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "Printer Output ID = 42");
  w.Expect({Box("Got OPOS Printer Status Update Event")});
  w.so->fire_status_update(2001);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Status(), "Status Update Event Data = 2001");
  w.host.VerifyDone();
  const auto replies = w.so->replies();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[1].response, opos::kResponseRetry) << "the error response is left as it came";
  EXPECT_TRUE(w.so->calls().empty());
}

TEST(PrinterTester, TheFormAsDeclared) {
  World w;
  PrinterTester& t = *w.tester;
  EXPECT_EQ(t.caption(), " TQ OPOS CCO POSPrinter Tester");
  EXPECT_EQ(t["Open"].text(), "Open ");
  EXPECT_EQ(t["Exit"].text(), "EXIT");
  EXPECT_EQ(t["lblStation"].text(), "    Printer    Station");
  const auto& stations = t["cboInput"].items();
  ASSERT_EQ(stations.size(), 6u);
  const std::vector<std::pair<std::string, int64_t>> expected{{"Journal", 1},        {"Journal & Receipt", 3},
                                                              {"Journal & Slip", 5}, {"Receipt", 2},
                                                              {"Receipt & Slip", 6}, {"Slip", 4}};
  for (std::size_t i = 0; i < stations.size(); ++i) {
    EXPECT_EQ(stations[i].text, expected[i].first);
    EXPECT_EQ(stations[i].data, expected[i].second);
  }
  EXPECT_TRUE(t["cboInput"].sorted());
  EXPECT_EQ(t["cboInput"].text(), "Receipt");
  EXPECT_EQ(t["cboInput"].selection(), -1);
  EXPECT_EQ(t["cboBCInput"].text(), "None");
  EXPECT_EQ(t["cboBCInput"].selection(), -1);
  EXPECT_EQ(t["cboInput"].rect().y, t["lblStation"].rect().y) << "beside its label";
  EXPECT_EQ(t.bitmap_file(), "");
  EXPECT_FALSE(t.rotated());
  EXPECT_FALSE(t.in_transaction());
}

TEST(PrinterTester, ExitLeavesTheDeviceOpen) {
  World w;
  w.Open();
  w.tester->Click("Exit");
  EXPECT_TRUE(w.tester->closed());
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_TRUE(w.so->is_open());
}

}  // namespace
