// The CashDrawer tester's model through co/ against the scripted Service Object: the drawer
// selection and its notice, each button's calls and closing reads, both drawers' events and the
// loop test.
#include "tools/testers/DrawerTester/drawer_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::DrawerTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"CashDrawer\", \"DefaultCashDrawer\", <object>)";
const char* const kSecond = "SecondDrawer";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}

// Two scripted drawers: the default name, which the first control opens, and a second one.
struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    one = &opos::co::testing::install_scripted("CashDrawer", DrawerTester::kDefaultDevice);
    two = &opos::co::testing::install_scripted("CashDrawer", kSecond);
    tester = std::make_unique<DrawerTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void OpenBoth() {
    ASSERT_EQ(tester->drawer1().Open(DrawerTester::kDefaultDevice), opos::kSuccess);
    ASSERT_EQ(tester->drawer2().Open(kSecond), opos::kSuccess);
    one->clear_calls();
    two->clear_calls();
  }
  // Selects the second drawer, its notice answered.
  void SelectSecond() {
    host.ExpectMessage(DrawerTester::kSecondDrawerNotice, DrawerTester::kProgram);
    tester->Click("chkDrawer2");
  }
  std::string Box(const char* name) const { return (*tester)[name].text(); }
  std::string Status() const { return tester->StatusText(); }
  void Deliver(ScriptedDevice& d) { ASSERT_TRUE(opos::co::testing::pump_until_delivered(d)); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* one = nullptr;
  ScriptedDevice* two = nullptr;
  std::unique_ptr<DrawerTester> tester;
};

TEST(DrawerTester, EachButtonDrivesTheSelectedDrawerAndTheNoticeComesOnce) {
  World w;
  w.host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", "");
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  EXPECT_EQ(w.Status(), "Open OPOSCashDrawer1 OK");
  EXPECT_EQ(w.one->described(), std::vector<std::string>{kOpenService});
  EXPECT_EQ(w.Box("txtCOVersion"), "1011000");
  EXPECT_EQ(w.Box("txtDevName"), "DefaultCashDrawer");
  EXPECT_EQ(w.Box("txtState"), "2");
  EXPECT_EQ(w.Box("OpenText"), "False");
  w.host.ExpectInput("Input Timeout Value", "0");
  w.tester->Click("ClaimDevice");
  EXPECT_EQ(w.Status(), "ClaimDevice CashDrawer OK");

  w.SelectSecond();
  w.host.VerifyDone();
  w.host.ExpectModal("Open Device", [](Form& f) {
    f.Type("lstDevs", kSecond);
    f.Click("cmdOK");
  });
  w.tester->Click("Open");
  EXPECT_EQ(w.Status(), "Open OPOSCashDrawer2 OK");
  EXPECT_EQ(w.Box("txtDevName"), kSecond);
  w.one->clear_calls();
  w.two->clear_calls();
  w.tester->Click("OpenDrawer");
  EXPECT_EQ(w.Status(), "OPOSCashDrawer2 is Open");
  EXPECT_EQ(w.two->described(), std::vector<std::string>{"OpenDrawer()"});
  EXPECT_EQ(w.one->described(), std::vector<std::string>{}) << "the first drawer is left alone";
  EXPECT_TRUE(w.tester->drawer1().Claimed()) << "and keeps its state";

  // Later clicks show no notice; unchecked again, the first drawer is driven.
  w.tester->Click("chkDrawer2");
  w.tester->Click("OpenDrawer");
  EXPECT_EQ(w.Status(), "OPOSCashDrawer1 is Open");
  w.tester->Click("chkDrawer2");
  w.tester->Click("chkDrawer2");
  w.host.VerifyDone();
  EXPECT_EQ(w.one->described(), std::vector<std::string>{"OpenDrawer()"});
}

TEST(DrawerTester, OpenCancelledChangesNothing) {
  World w;
  w.tester->Status("before");
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("Open");
  EXPECT_EQ(w.Status(), "before");
  EXPECT_EQ(w.Box("txtState"), "");
  EXPECT_EQ(w.one->described(), std::vector<std::string>{});
}

struct Dialog {
  bool input = true;
  std::string text;
  std::string answer;
};
Dialog In(std::string prompt, std::string answer) { return {true, std::move(prompt), std::move(answer)}; }
Dialog Box(std::string text) { return {false, std::move(text), {}}; }

struct Case {
  const char* name;
  bool second;  // the second drawer selected
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;  // the selected drawer's
  const char* status;
  // The closing reads: result, state, open flag ("-": left as it was, "before").
  const char* result;
  const char* state;
  const char* open;
};

TEST(DrawerTester, MemberButtons) {
  const Case cases[] = {
      {"CheckHealth with nothing chosen: 1",
       false,
       nullptr,
       "CheckHealth",
       {},
       {"CheckHealth(1)"},
       "HealthCheck CashDrawer OK",
       "0",
       "2",
       "False"},
      {"CheckHealth Interactive: 3",
       false,
       [](World& w) { w.tester->Choose("cboInput", (*w.tester)["cboInput"].FindExact("Interactive")); },
       "CheckHealth",
       {},
       {"CheckHealth(3)"},
       "HealthCheck CashDrawer OK",
       "0",
       "2",
       "False"},
      {"DirectIO sends 1, 1 and an empty text",
       false,
       [](World& w) { w.one->set_out("DirectIO", 9, u"back"); },
       "DirectIO",
       {},
       {"DirectIO(1, 1, \"\")"},
       "DirectIO CashDrawer OK",
       "0",
       "2",
       "False"},
      {"OpenDrawer failing with 105",
       false,
       [](World& w) { w.one->set_result("OpenDrawer", opos::kDisabled); },
       "OpenDrawer",
       {},
       {"OpenDrawer()"},
       "OPOSCashDrawer1 Open Failed 105",
       "105",
       "2",
       "False"},
      {"OpenDrawer on the second drawer",
       true,
       [](World& w) { w.two->set_number(pidx::cash::DrawerOpened, 1); },
       "OpenDrawer",
       {},
       {"OpenDrawer()"},
       "OPOSCashDrawer2 is Open",
       "0",
       "2",
       "True"},
      {"WaitForDrawerClose with its default",
       false,
       nullptr,
       "WaitForDrawerClose",
       {In("Enter BeepTimeout (In ms) ", " 5000")},
       {"WaitForDrawerClose(5000, 60, 500, 1000)"},
       "CashDrawer Closed",
       "0",
       "2",
       "False"},
      {"WaitForDrawerClose failing",
       false,
       [](World& w) { w.one->set_result("WaitForDrawerClose", opos::kIllegal); },
       "WaitForDrawerClose",
       {In("Enter BeepTimeout (In ms) ", "100")},
       {"WaitForDrawerClose(100, 60, 500, 1000)"},
       "CashDrawer Close Failed, ReturnCode = 106",
       "106",
       "2",
       "False"},
      {"WaitForDrawerClose cancelled",
       false,
       nullptr,
       "WaitForDrawerClose",
       {In("Enter BeepTimeout (In ms) ", "")},
       {},
       "",
       "before",
       "before",
       "before"},
      {"WaitForDrawerClose refuses beyond 16 bits",
       false,
       nullptr,
       "WaitForDrawerClose",
       {In("Enter BeepTimeout (In ms) ", "40000"), Box("40000 is not a valid number")},
       {},
       "before",
       "before",
       "before",
       "before"},
      {"ClaimDevice cancelled",
       false,
       nullptr,
       "ClaimDevice",
       {In("Input Timeout Value", "")},
       {},
       "",
       "before",
       "before",
       "before"},
      {"ClaimDevice failing",
       false,
       [](World& w) { w.one->set_result("ClaimDevice", opos::kTimeout); },
       "ClaimDevice",
       {In("Input Timeout Value", "1000")},
       {"ClaimDevice(1000)"},
       "ClaimDevice CashDrawer Failed: 112",
       "112",
       "2",
       "False"},
      {"ReleaseDevice",
       false,
       nullptr,
       "ReleaseDevice",
       {},
       {"ReleaseDevice()"},
       "ReleaseDevice CashDrawer OK",
       "0",
       "2",
       "False"},
      {"Close leaves the open flag",
       true,
       nullptr,
       "Close",
       {},
       {"CloseService()"},
       "Close OPOSCashDrawer2 OK",
       "0",
       "1",
       "before"},
      {"Enable Device reads back what the control reports",
       false,
       [](World& w) { w.one->refuse_number(pidx::DeviceEnabled, opos::kNotClaimed); },
       "SetDeviceEnabled",
       {},
       {Set(pidx::DeviceEnabled, 1)},
       "False",
       "103",
       "before",
       "False"},
      {"FreezeEvents",
       false,
       nullptr,
       "FreezeEvents",
       {},
       {Set(pidx::FreezeEvents, 1)},
       "True",
       "0",
       "before",
       "False"},
      {"Claimed as yes/no",
       false,
       [](World& w) { w.one->set_number(pidx::Claimed, 1); },
       "Claimed",
       {},
       {},
       "True",
       "before",
       "before",
       "False"},
      {"GetEnableDevice reads nothing else",
       false,
       nullptr,
       "GetEnableDevice",
       {},
       {},
       "False",
       "before",
       "before",
       "before"},
      {"CapRetrieveStats with the result pair",
       false,
       nullptr,
       "CapRetrieveStats",
       {},
       {},
       "False",
       "0",
       "before",
       "False"},
      {"CapMultiDrwDetect",
       true,
       [](World& w) { w.two->set_number(pidx::cash::CapStatusMultiDrawerDetect, 1); },
       "CapMultiDrwDetect",
       {},
       {},
       "True",
       "before",
       "before",
       "False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.OpenBoth();
    if (c.second) w.SelectSecond();
    w.tester->Status("before");
    for (const char* box : {"txtResult", "txtState", "OpenText"}) (*w.tester)[box].SetText("before");
    if (c.before) c.before(w);
    for (const Dialog& d : c.dialogs) {
      if (d.input)
        w.host.ExpectInput(d.text, d.answer);
      else
        w.host.ExpectMessage(d.text, DrawerTester::kProgram);
    }
    w.tester->Click(c.button);
    w.host.VerifyDone();
    ScriptedDevice& selected = c.second ? *w.two : *w.one;
    ScriptedDevice& other = c.second ? *w.one : *w.two;
    EXPECT_EQ(selected.described(), c.calls);
    EXPECT_EQ(other.described(), std::vector<std::string>{});
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Box("txtResult"), c.result);
    EXPECT_EQ(w.Box("txtState"), c.state);
    EXPECT_EQ(w.Box("OpenText"), c.open);
  }
}

TEST(DrawerTester, StatisticsReadTheSelectionAgainAfterTheViewer) {
  World w;
  w.OpenBoth();
  w.SelectSecond();
  w.tester->Click("chkDrawer2");  // the first drawer
  w.one->set_out("RetrieveStatistics", std::nullopt, u"<UPOSStat/>");
  w.two->set_number(pidx::cash::DrawerOpened, 1);
  w.host.ExpectModal("Statistics", [&](Form& f) {
    w.tester->Click("chkDrawer2");  // the second drawer, while the viewer is open
    f.Click("cmdOK");
  });
  w.tester->Click("RetrieveStats");
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "RetrieveStatistics Status OK");
  EXPECT_EQ(w.one->described(), std::vector<std::string>{"RetrieveStatistics(\"\")"});
  EXPECT_EQ(w.Box("OpenText"), "True") << "the open flag of the drawer selected after the viewer";
}

TEST(DrawerTester, StatusEventsNameTheirDrawer) {
  World w;
  w.OpenBoth();
  w.one->set_number(pidx::cash::DrawerOpened, 1);
  w.one->fire_status_update(1);
  w.Deliver(*w.one);
  EXPECT_EQ(w.Status(), "Status Update Event Data: CD1 is Open, Return = 1");
  EXPECT_EQ(w.Box("OpenText"), "True");
  w.one->set_number(pidx::cash::DrawerOpened, 0);
  w.one->fire_status_update(0);
  w.Deliver(*w.one);
  EXPECT_EQ(w.Status(), "Status Update Event Data: CD1 is Closed, Return = 0");
  EXPECT_EQ(w.Box("OpenText"), "False");
  w.one->fire_status_update(2001);
  w.Deliver(*w.one);
  EXPECT_EQ(w.Status(), "Status Update Event Data: CD1 is Closed, Return = 2001");

  // The second drawer's event, the first drawer selected.
  w.two->set_number(pidx::cash::DrawerOpened, 1);
  w.two->fire_status_update(1);
  w.Deliver(*w.two);
  EXPECT_EQ(w.Status(), "Status Update Event Data: CD2 is Open, Return = 1");
  EXPECT_EQ(w.Box("OpenText"), "True");
  EXPECT_EQ(w.one->described(), std::vector<std::string>{});
  EXPECT_EQ(w.two->described(), std::vector<std::string>{});
}

TEST(DrawerTester, FreezeAndMessageBoxesInTheEvents) {
  World w;
  w.OpenBoth();
  w.tester->Click("chkFreezeEvent");
  w.tester->Click("chkMessageBox");
  w.host.ExpectMessage("Received OPOS CashDrawer Status Update Event", DrawerTester::kProgram);
  w.host.ExpectMessage("Received OPOS OPOSCashDrawer2 Status Update Event", DrawerTester::kProgram);
  w.one->fire_status_update(1);
  w.Deliver(*w.one);
  w.two->fire_status_update(0);
  w.Deliver(*w.two);
  w.host.VerifyDone();
  EXPECT_EQ(w.one->described(), (std::vector<std::string>{Set(pidx::FreezeEvents, 1), Set(pidx::FreezeEvents, 0)}));
  EXPECT_EQ(w.two->described(), std::vector<std::string>{}) << "the second drawer's handler leaves FreezeEvents";
  EXPECT_EQ(w.Status(), "Status Update Event Data: CD2 is Closed, Return = 0");
}

TEST(DrawerTester, DirectIOEventsShowTheirBoxAlways) {
  World w;
  w.OpenBoth();
  w.two->set_number(pidx::cash::DrawerOpened, 1);
  w.tester->Status("kept");
  w.host.ExpectMessage("Received OPOS CashDrawer DirectIO Event", DrawerTester::kProgram);
  w.two->fire_direct_io(4, 5, u"x");
  w.Deliver(*w.two);
  w.host.VerifyDone();
  EXPECT_EQ(w.Box("OpenText"), "True");
  EXPECT_EQ(w.Status(), "kept");
  EXPECT_EQ(w.two->replies().at(0).data, 5);
  EXPECT_EQ(w.two->replies().at(0).text, u"x");
}

TEST(DrawerTester, LoopTest) {
  const auto rounds = [](int n) {
    std::vector<std::string> calls;
    for (int i = 0; i < n; ++i) {
      calls.push_back(kOpenService);
      calls.push_back("CloseService()");
    }
    return calls;
  };
  const struct {
    const char* name;
    const char* count;
    bool second;
    std::vector<std::string> calls;
    const char* status;
  } rows[] = {
      {"empty: two rounds", "", false, rounds(2), "OPEN OK, Count=2"},
      {"0 gives 2", "0", false, rounds(2), "OPEN OK, Count=2"},
      {"abc gives 2", "abc", false, rounds(2), "OPEN OK, Count=2"},
      {"5", "5", false, rounds(5), "OPEN OK, Count=5"},
      {"-1 runs none", "-1", false, {}, "-1"},
      {"the second drawer opens the default name too", "1", true, rounds(1), "OPEN OK, Count=1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    if (r.second) w.SelectSecond();
    w.tester->Status(r.count);
    (*w.tester)["txtResult"].SetText("kept");
    w.tester->Click("cmdLoopTest");
    EXPECT_EQ(w.one->described(), r.calls) << "both controls open the same default name";
    EXPECT_EQ(w.Status(), r.status);
    EXPECT_EQ(w.Box("txtResult"), "kept") << "nothing is shown after the loop";
    if (r.second) {
      EXPECT_FALSE(w.tester->drawer1().Claimed());
      EXPECT_EQ(w.tester->drawer1().State(), opos::kStateClosed);
    }
  }
}

TEST(DrawerTester, LoopTestOnAnOpenDrawerFailsInRoundOne) {
  World w;
  ASSERT_EQ(w.tester->drawer1().Open(DrawerTester::kDefaultDevice), opos::kSuccess);
  w.tester->Status("");
  w.tester->Click("cmdLoopTest");
  // The open control refuses Open with its own code.
  const std::string status = w.Status();
  EXPECT_EQ(status.rfind("OPEN Failed: ", 0), 0u) << status;
  EXPECT_NE(status, "OPEN Failed: 0, Count=1");
  EXPECT_EQ(status.substr(status.size() - 9), ", Count=1") << status;
}

TEST(DrawerTester, LoopTestStopsSilentlyWhenCloseFails) {
  World w;
  w.one->set_result("CloseService", opos::kIllegal);
  w.tester->Status("3");
  w.tester->Click("cmdLoopTest");
  EXPECT_EQ(w.one->described(), (std::vector<std::string>{kOpenService, "CloseService()"}));
  EXPECT_EQ(w.Status(), "OPEN OK, Count=1");
}

}  // namespace
