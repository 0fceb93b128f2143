// The Scanner tester's model through co/ against the scripted Service Object: the buttons as rows
// of what they ask, the calls they make and what they show; the data event under the three
// options, in its order, and the error event.
#include "tools/testers/ScannerTester/scanner_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/scanner.h"
#include "tools/testers/common/testing/tester_world.h"

namespace {

using opos::testers::ScannerTester;
using namespace opos::testers::testing;
namespace pidx = opos::pidx;

struct ScanWorld : World<ScannerTester> {
  ScanWorld() : World({{"Scanner", ScannerTester::kDefaultDevice}}) {}
  void Open() {
    ASSERT_EQ(tester->scanner().Open(ScannerTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  std::string Status() const { return tester->StatusText(); }
  std::string Box(const char* name) { return (*tester)[name].text(); }
};

struct Case {
  const char* name;
  std::function<void(ScanWorld&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;
  const char* result_code = "";  // the result boxes: untouched unless the row says
};

void Choose(ScanWorld& w, const char* box, const char* entry) {
  w.tester->Choose(box, (*w.tester)[box].FindExact(entry));
}

TEST(ScannerTester, MemberButtons) {
  const Case cases[] = {
      {"ClaimDevice: an empty answer clears the status",
       nullptr,
       "ClaimDevice",
       {In("Enter Timeout in Msec", "")},
       {},
       ""},
      {"ClaimDevice",
       nullptr,
       "ClaimDevice",
       {In("Enter Timeout in Msec", "1000")},
       {"ClaimDevice(1000)"},
       "ClaimDevice Scanner OK"},
      {"CheckHealth with nothing selected: level 1",
       nullptr,
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthCheck Scanner OK"},
      {"CheckHealth Interactive: level 3",
       [](ScanWorld& w) { Choose(w, "cboInput", "Interactive"); },
       "CheckHealth",
       {},
       {"CheckHealth(3)"},
       "HealthCheck Scanner OK"},
      {"DirectIO only shows TBD", nullptr, "DirectIO", {}, {}, "TBD"},
      {"AutoDisable does nothing at all", nullptr, "cmdAutoDisable", {}, {}, "before"},
      {"ResetStats with an empty list",
       nullptr,
       "ResetStats",
       {},
       {"ResetStatistics(\"\")"},
       "ResetStatistics Status OK"},
      {"UpdateStats failing",
       [](ScanWorld& w) { w.so->set_result("UpdateStatistics", opos::kIllegal); },
       "UpdateStats",
       {},
       {"UpdateStatistics(\"\")"},
       "UpdateStatistics Failed: 106"},
      {"CmpFWVersion shows the comparison",
       [](ScanWorld& w) { w.so->set_out("CompareFirmwareVersion", 2, std::nullopt); },
       "CmpFWVersion",
       {},
       {"CompareFirmwareVersion(\"FirmwareFileName\", 0)"},
       "CompareFirmwareVersion Status OK: 2"},
      {"CmpFWVersion failing",
       [](ScanWorld& w) { w.so->set_result("CompareFirmwareVersion", opos::kIllegal); },
       "CmpFWVersion",
       {},
       {"CompareFirmwareVersion(\"FirmwareFileName\", 0)"},
       "CompareFirmwareVersion Failed: 106"},
      {"UpdateFW", nullptr, "UpdateFW", {}, {"UpdateFirmware(\"FirmwareFileName\")"}, "UpdateFirmware Status OK"},
      {"BinaryConversion with nothing chosen writes 0",
       nullptr,
       "cmdBinConversion",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "Set BinaryConversion OK - Level = 0"},
      {"BinaryConversion NIBBLE",
       [](ScanWorld& w) { Choose(w, "cboBinConversion", "NIBBLE"); },
       "cmdBinConversion",
       {},
       {Set(pidx::BinaryConversion, 1)},
       "Set BinaryConversion OK - Level = 1"},
      {"BinaryConversion refused",
       [](ScanWorld& w) { w.so->refuse_number(pidx::BinaryConversion, opos::kIllegal); },
       "cmdBinConversion",
       {},
       {Set(pidx::BinaryConversion, 0)},
       "Set BinaryConversion Failed: 106"},
      {"Claimed not claimed: 0", nullptr, "Claimed", {}, {}, "0"},
      {"Claimed claimed: -1",
       [](ScanWorld& w) { w.tester->scanner().ClaimDevice(0); },
       "Claimed",
       {},
       {"ClaimDevice(0)"},
       "-1"},
      {"CapUpdateStats shows True",
       [](ScanWorld& w) { w.so->set_number(pidx::CapUpdateStatistics, 1); },
       "CapUpdateStats",
       {},
       {},
       "True"},
      {"CapCmpFWVer", nullptr, "CapCmpFWVersion", {}, {}, "False"},
      {"Enable Data Event", nullptr, "DataEventEnabled", {}, {Set(pidx::DataEventEnabled, 1)}, "True"},
      {"ScanData",
       [](ScanWorld& w) { w.so->set_string(pidx::scan::ScanData, u"A0123"); },
       "cmdScanData",
       {},
       {},
       "ScanData: A0123"},
      {"ScanDataLabel leaves the status", nullptr, "cmdScanDataLabel", {}, {}, "before"},
      {"Send Beep shows the bare code", nullptr, "cmdSendBeep", {}, {"DirectIO(501, 0, \"\")"}, "0"},
      {"Send Beep failing",
       [](ScanWorld& w) { w.so->set_result("DirectIO", opos::kIllegal); },
       "cmdSendBeep",
       {},
       {"DirectIO(501, 0, \"\")"},
       "106"},
      {"Clear Input Properties fills the result boxes",
       [](ScanWorld& w) { w.so->set_result("ClearInputProperties", opos::kIllegal); },
       "cmdClearInputProperties",
       {},
       {"ClearInputProperties()"},
       "ClearInputProperties Failed: 106",
       "106"},
      {"AutoScan cleared writes nothing", nullptr, "chkautoscan", {}, {}, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanWorld w;
    w.Open();
    w.tester->Status("before");
    if (c.before) c.before(w);
    w.Expect(c.dialogs);
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Box("txtResultCode"), c.result_code);
  }
}

TEST(ScannerTester, OpenShowsTheVersionsWhateverItsResult) {
  ScanWorld w;
  w.host.ExpectModal("Open Device", [](opos::ui::Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("Open");
  EXPECT_EQ(w.Box("txtCOVersion"), "") << "cancel leaves every box";
  EXPECT_TRUE(w.so->calls().empty());

  w.so->set_result("OpenService", opos::kNoService);
  w.host.ExpectModal("Open Device", [](opos::ui::Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"OpenService(\"Scanner\", \"DefaultScanner\", <object>)"});
  EXPECT_EQ(w.Status(), "Open Scanner Failed: 104");
  EXPECT_EQ(w.Box("txtCOVersion"), std::to_string(w.tester->scanner().ControlObjectVersion()));
  EXPECT_NE(w.Box("txtCOVersion"), "");
  EXPECT_EQ(w.Box("txtSOVersion"), "0");
}

TEST(ScannerTester, TickingAutoScanWritesBothWhateverTheyWere) {
  ScanWorld w;
  w.Open();
  EXPECT_TRUE((*w.tester)["chkautoscan"].checked()) << "ticked at start";
  w.tester->Click("chkautoscan");
  EXPECT_TRUE(w.so->calls().empty());
  w.so->set_number(pidx::DeviceEnabled, 1);
  w.tester->Click("chkautoscan");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::DeviceEnabled, 1), Set(pidx::DataEventEnabled, 1)}));
}

TEST(ScannerTester, DecodeDataAlternates) {
  ScanWorld w;
  w.Open();
  w.tester->Click("DecodeData");
  EXPECT_EQ(w.Status(), "True");
  w.tester->Click("DecodeData");
  EXPECT_EQ(w.Status(), "False");
  EXPECT_EQ(w.so->described(),
            (std::vector<std::string>{Set(pidx::scan::DecodeData, 1), Set(pidx::scan::DecodeData, 0)}));
}

TEST(ScannerTester, TheDataEventInItsOrder) {
  const struct {
    const char* name;
    bool freeze, box, auto_scan;
    std::vector<std::string> calls;
  } cases[] = {
      {"the start-up options", false, false, true, {Set(pidx::DeviceEnabled, 1), Set(pidx::DataEventEnabled, 1)}},
      {"nothing ticked", false, false, false, {}},
      {"all three",
       true,
       true,
       true,
       {Set(pidx::FreezeEvents, 1), Set(pidx::DeviceEnabled, 1), Set(pidx::DataEventEnabled, 1),
        Set(pidx::FreezeEvents, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanWorld w;
    w.Open();
    (*w.tester)["chkFreezeEvent"].SetChecked(c.freeze);
    (*w.tester)["chkMsgBox"].SetChecked(c.box);
    (*w.tester)["chkautoscan"].SetChecked(c.auto_scan);
    w.so->set_string(pidx::scan::ScanData, u"A012345678905");
    w.so->set_string(pidx::scan::ScanDataLabel, u"012345678905");
    w.so->set_number(pidx::scan::ScanDataType, 101);
    std::vector<std::string> calls_at_box;
    std::string status_at_box;
    w.host.on_message = [&](std::string_view) {
      calls_at_box = w.so->described();
      status_at_box = w.Status();
    };
    w.tester->Status("before");
    if (c.box) w.Expect({Box("Got OPOS Scanner Data Event")});
    w.so->fire_data(0);
    ASSERT_TRUE(w.Deliver(*w.so));
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), "ScanData: A012345678905");
    EXPECT_EQ(w.Box("Text1"), "012345678905");
    EXPECT_EQ(w.Box("txtScanDataType"), "101");
    if (c.box) {
      EXPECT_EQ(calls_at_box, std::vector<std::string>{Set(pidx::FreezeEvents, 1)}) << "frozen, not yet enabled";
      EXPECT_EQ(status_at_box, "before") << "the box comes before the data";
    }
  }
}

TEST(ScannerTester, TheErrorEventShowsLocusAndResponse) {
  ScanWorld w;
  w.Open();
  w.Expect({Box("Received OPOS Scanner Error Event")});
  w.so->fire_error(opos::kExtended, 301, 2, 12);
  ASSERT_TRUE(w.Deliver(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "ErrorLocus=2 pResponse=12");
  EXPECT_EQ(w.Box("txtResultCode"), "114");
  EXPECT_EQ(w.Box("txtResultEx"), "301");
  ASSERT_EQ(w.so->replies().size(), 1u);
  EXPECT_EQ(w.so->replies()[0].response, 12);
}

TEST(ScannerTester, TheFormAsDeclared) {
  ScanWorld w;
  ScannerTester& t = *w.tester;
  EXPECT_EQ(t.caption(), "TQ OPOS CCO Scanner Tester");
  EXPECT_EQ(t["lblCommonRProperties"].text(), "Common  R Properties");
  EXPECT_EQ(t["Exit"].text(), "EXIT");
  EXPECT_FALSE(t["chkFreezeEvent"].checked());
  EXPECT_FALSE(t["chkMsgBox"].checked());
  EXPECT_EQ(t["cboInput"].text(), "Internal");
  EXPECT_EQ(t["cboInput"].selection(), -1);
  EXPECT_EQ(t["cboInput"].items()[2].data, 3);
}

}  // namespace
