// The POSPower tester's model through co/ against the scripted Service Object: the seven kinds of
// button as rows of what they ask, call and show; Open writing PowerNotify; the statistics' bare
// code; the two events with the event box that only grows; the loop test.
#include "tools/testers/PowerTester/power_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "opos/pos_power.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::PowerTester;
using opos::ui::Form;
using opos::ui::testing::TestHost;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"POSPower\", \"DefaultPower\", <object>)";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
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
    so = &opos::co::testing::install_scripted("POSPower", PowerTester::kDefaultDevice);
    tester = std::make_unique<PowerTester>(host);
  }
  ~World() { opos::co::testing::scripted_devices().reset(); }
  void Open() {
    ASSERT_EQ(tester->power().Open(PowerTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  std::string Box(const char* name) const { return (*tester)[name].text(); }
  std::string Status() const { return tester->StatusText(); }
  void Deliver() { ASSERT_TRUE(opos::co::testing::pump_until_delivered(*so)); }
  platform::registry::TempRegistry registry;
  TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<PowerTester> tester;
};

struct Case {
  const char* name;
  std::function<void(World&)> before;
  const char* button;
  std::vector<Dialog> dialogs;
  std::vector<std::string> calls;
  const char* status;
  const char* result;  // txtResult afterwards ("before": left as it was)
};

void RunCases(const std::vector<Case>& cases, bool open = true) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    if (open) w.Open();
    w.tester->Status("before");
    (*w.tester)["txtResult"].SetText("before");
    if (c.before) c.before(w);
    for (const Dialog& d : c.dialogs) {
      if (d.input)
        w.host.ExpectInput(d.text, d.answer);
      else
        w.host.ExpectMessage(d.text, PowerTester::kProgram);
    }
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Box("txtResult"), c.result);
  }
}

const char* const kReason = "Input 1-Request, 2-Allow, 3-Deny";

TEST(PowerTester, TheSevenKinds) {
  RunCases({
      // 1. Read and show, with the result pair.
      {"Power Source",
       [](World& w) { w.so->set_number(pidx::pwr::PowerSource, opos::kPowerSourceBattery); },
       "btnPowerSource",
       {},
       {},
       "4",
       "0"},
      {"Quick Charge Mode", nullptr, "btnQuickChargeMode", {}, {}, "False", "0"},
      {"Cap Power Reporting as a number",
       [](World& w) { w.so->set_number(pidx::CapPowerReporting, 1); },
       "btnCapPowerReporting",
       {},
       {},
       "1",
       "0"},
      {"Cap Var Batt Low Threshold",
       [](World& w) { w.so->set_number(pidx::pwr::CapVariableBatteryLowThreshold, 1); },
       "btnCapVarBattLowThres",
       {},
       {},
       "True",
       "0"},
      // 2. Read and show only.
      {"Get Power State",
       [](World& w) { w.so->set_number(pidx::PowerState, opos::kPowerOnline); },
       "btnGetPowerState",
       {},
       {},
       "2001",
       "before"},
      {"Get Claimed", nullptr, "cmdGetClaimed", {}, {}, "False", "before"},
      // 5. Switch a yes/no property.
      {"Enable Device reads back what the control reports",
       [](World& w) { w.so->refuse_number(pidx::DeviceEnabled, opos::kNotClaimed); },
       "cmdEnableDev",
       {},
       {Set(pidx::DeviceEnabled, 1)},
       "False",
       "103"},
      {"Enable FreezeEvent", nullptr, "cmdEnableFEvent", {}, {Set(pidx::FreezeEvents, 1)}, "True", "0"},
      // 6. Methods.
      {"Release", nullptr, "cmdRelease", {}, {"ReleaseDevice()"}, "Release PSU OK", "0"},
      {"Close", nullptr, "cmdClose", {}, {"CloseService()"}, "Close PSU OK", "0"},
      {"DirectIO always command 0",
       [](World& w) { w.so->set_out("DirectIO", 5, u"x"); },
       "cmdDirectIO",
       {},
       {"DirectIO(0, 0, \"\")"},
       "DirectIO PSU OK",
       "0"},
      {"Restart POS refused",
       [](World& w) { w.so->set_result("RestartPOS", opos::kIllegal); },
       "btnRestartPOS",
       {},
       {"RestartPOS()"},
       "RestartPOS Failed: 106",
       "106"},
      {"Shutdown POS", nullptr, "btnShutdownPOS", {}, {"ShutdownPOS()"}, "ShutdownPOS OK", "0"},
      // 7. Methods after a prompt.
      {"Claim with its default",
       nullptr,
       "cmdClaim",
       {In("Input Timeout Value", "0")},
       {"ClaimDevice(0)"},
       "Claim Power OK",
       "0"},
      {"Claim cancelled", nullptr, "cmdClaim", {In("Input Timeout Value", "")}, {}, "", "before"},
      {"Claim refuses a text",
       nullptr,
       "cmdClaim",
       {In("Input Timeout Value", "x"), Box("x is not a valid number")},
       {},
       "before",
       "before"},
      {"CheckHealth 2",
       nullptr,
       "cmdCHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "2")},
       {"CheckHealth(2)"},
       "CheckH Level-2:OK",
       "0"},
      {"CheckHealth 2 failing",
       [](World& w) { w.so->set_result("CheckHealth", opos::kIllegal); },
       "cmdCHealth",
       {In("Input Level (Internal:1, External:2, Interactive:3)", "2")},
       {"CheckHealth(2)"},
       "CheckH Level-2:Failed: 106",
       "106"},
      {"Standby with x: 0", nullptr, "btnStandbyPOS", {In(kReason, "x")}, {"StandbyPOS(0)"}, "StandbyPOS OK", "0"},
      {"Standby with \" 2 \"", nullptr, "btnStandbyPOS", {In(kReason, " 2 ")}, {"StandbyPOS(2)"}, "StandbyPOS OK", "0"},
      {"Standby with 2.5: 2", nullptr, "btnStandbyPOS", {In(kReason, "2.5")}, {"StandbyPOS(2)"}, "StandbyPOS OK", "0"},
      {"Standby with 3.5: 4", nullptr, "btnStandbyPOS", {In(kReason, "3.5")}, {"StandbyPOS(4)"}, "StandbyPOS OK", "0"},
      {"Suspend failing",
       [](World& w) { w.so->set_result("SuspendPOS", opos::kIllegal); },
       "btnSuspendPOS",
       {In(kReason, "3")},
       {"SuspendPOS(3)"},
       "SuspendPOS Failed: 106",
       "106"},
      {"Suspend cancelled", nullptr, "btnSuspendPOS", {In(kReason, "")}, {}, "", "before"},
  });
}

TEST(PowerTester, SettingsInTheirOwnBoxes) {
  World w;
  w.Open();
  w.so->set_number(pidx::pwr::BatteryCriticallyLowThreshold, 7);
  w.tester->Click("cmdGetBattCritLowThres");
  EXPECT_EQ(w.Box("txtBattCritLowThres"), "7");
  EXPECT_EQ(w.Box("txtResult"), "0");

  // An empty box writes 0 and shows what the control reports back.
  w.so->refuse_number(pidx::pwr::BatteryLowThreshold, opos::kIllegal);
  w.so->set_number(pidx::pwr::BatteryLowThreshold, 20);
  w.tester->Click("cmdSetBattLowThres");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{Set(pidx::pwr::BatteryLowThreshold, 0)});
  EXPECT_EQ(w.Box("txtBattLowThres"), "20");
  EXPECT_EQ(w.Box("txtResult"), "106");

  w.so->clear_calls();
  (*w.tester)["txtEnfrcShutDwnDelay"].SetText("1500 ms");
  w.tester->Click("cmdSetEnfrcShutDwnDelay");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{Set(pidx::pwr::EnforcedShutdownDelayTime, 1500)});
  EXPECT_EQ(w.Box("txtEnfrcShutDwnDelay"), "1500");
}

TEST(PowerTester, OpenWritesPowerNotifyWhateverItReturned) {
  for (const int32_t open : {opos::kSuccess, opos::kNoHardware}) {
    SCOPED_TRACE(open);
    World w;
    w.so->set_result("OpenService", open);
    w.host.ExpectModal("Open Device", [](Form& f) {
      f.Type("lstDevs", "");
      f.Click("cmdOK");
    });
    w.tester->Click("cmdOpen");
    w.host.VerifyDone();
    if (open == 0) {
      EXPECT_EQ(w.Status(), "Open PSU OK");
      EXPECT_EQ(w.so->described(), (std::vector<std::string>{kOpenService, Set(pidx::PowerNotify, 1)}));
      EXPECT_EQ(w.Box("txtDevName"), "DefaultPower");
    } else {
      EXPECT_EQ(w.Status(), "Open PSU Failed: 107");
      EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService}) << "the closed control takes the write";
      EXPECT_EQ(w.Box("txtDevName"), "") << "the boxes are filled from the closed control";
      EXPECT_EQ(w.Box("txtResult"), "107");
    }
    EXPECT_EQ(w.Box("txtCOVersion"), "1011000");
  }
  World w;
  w.tester->Status("before");
  w.host.ExpectModal("Open Device", [](Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("cmdOpen");
  EXPECT_EQ(w.Status(), "before");
  EXPECT_EQ(w.Box("txtCOVersion"), "CO Version");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{});
}

TEST(PowerTester, RetrieveStatsShowsTheBareCode) {
  World w;
  w.Open();
  w.so->set_result("RetrieveStatistics", opos::kIllegal);
  w.tester->Click("RetrieveStats");
  EXPECT_EQ(w.Status(), "106");
  EXPECT_EQ(w.Box("txtResult"), "106");
  w.so->set_result("RetrieveStatistics", 0);
  w.host.ExpectModal("Statistics", [](Form& f) { f.Click("cmdOK"); });
  w.tester->Click("RetrieveStats");
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "0");
}

TEST(PowerTester, StatusUpdatesGrowTheEventBox) {
  World w;
  w.Open();
  w.so->fire_status_update(2001);
  w.so->fire_status_update(2002);
  w.Deliver();
  EXPECT_EQ(w.Box("txtStatusEvent"), "2001\r\n2002\r\n");
  EXPECT_EQ(w.Box("txtEventData"), "Data = 2002");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{}) << "the boxes unticked: nothing is written";

  w.tester->Click("chkFreezeEvent");
  w.tester->Click("chkMSGBox");
  w.host.ExpectMessage("Received Power Status Update Event 2004", PowerTester::kProgram);
  w.so->fire_status_update(2004);
  w.Deliver();
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::FreezeEvents, 1), Set(pidx::FreezeEvents, 0)}));
  EXPECT_EQ(w.Box("txtStatusEvent"), "2001\r\n2002\r\n2004\r\n");
}

TEST(PowerTester, DirectIOEventsShowTheirBoxAlways) {
  World w;
  w.Open();
  w.host.ExpectMessage("Received TQ Power DirectIO Event", PowerTester::kProgram);
  w.so->fire_direct_io(9, 3, u"t");
  w.Deliver();
  w.host.VerifyDone();
  EXPECT_EQ(w.Box("txtEventData"), "EventNumber :9");
  EXPECT_EQ(w.Box("txtStatusEvent"), "");
  EXPECT_EQ(w.so->replies().at(0).data, 3);
}

TEST(PowerTester, LoopTest) {
  const auto passes = [](int n) {
    std::vector<std::string> calls;
    for (int i = 0; i < n; ++i) {
      calls.push_back(kOpenService);
      calls.push_back("CloseService()");
    }
    return calls;
  };
  RunCases(
      {
          {"empty: two passes",
           [](World& w) { w.tester->Status(""); },
           "cmdLoopTest",
           {},
           passes(2),
           "OPEN OK, Count=2",
           "before"},
          {"3: three",
           [](World& w) { w.tester->Status("3"); },
           "cmdLoopTest",
           {},
           passes(3),
           "OPEN OK, Count=3",
           "before"},
          {"a message runs none",
           [](World& w) { w.tester->Status("Open PSU OK"); },
           "cmdLoopTest",
           {},
           {},
           "Open PSU OK",
           "before"},
          {"0 runs none", [](World& w) { w.tester->Status("0"); }, "cmdLoopTest", {}, {}, "0", "before"},
          {"-2 runs none", [](World& w) { w.tester->Status("-2"); }, "cmdLoopTest", {}, {}, "-2", "before"},
          {"the statistics' bare code",
           [](World& w) { w.tester->Status("6"); },
           "cmdLoopTest",
           {},
           passes(6),
           "OPEN OK, Count=6",
           "before"},
          {"beyond 16 bits is refused",
           [](World& w) { w.tester->Status("70000"); },
           "cmdLoopTest",
           {Box("70000 is not a valid number")},
           {},
           "70000",
           "before"},
          {"Open failing",
           [](World& w) {
             w.tester->Status("");
             w.so->queue_results("OpenService", {0, opos::kNoHardware});
           },
           "cmdLoopTest",
           {},
           {kOpenService, "CloseService()", kOpenService},
           "OPEN Failed: 107, Count=2",
           "before"},
          {"Close failing ends silently",
           [](World& w) {
             w.tester->Status("");
             w.so->set_result("CloseService", opos::kIllegal);
           },
           "cmdLoopTest",
           {},
           {kOpenService, "CloseService()"},
           "OPEN OK, Count=1",
           "before"},
      },
      false);
}

TEST(PowerTester, LoopTestOnAnOpenControlFailsInPassOne) {
  World w;
  w.Open();
  w.tester->Status("");
  w.tester->Click("cmdLoopTest");
  const std::string status = w.Status();
  EXPECT_EQ(status.rfind("OPEN Failed: ", 0), 0u) << status;
  EXPECT_EQ(status.substr(status.size() - 9), ", Count=1") << status;
}

}  // namespace
