// The power control's tester through "POWERLib.Power" against co's scripted Service Object under
// the power-supply class: the buttons as rows of what they ask, call and show; the loop test
// running twice and then not at all; the leading-number rule of the specific properties; the
// status words in the event box in hexadecimal; a cancelled Open.
#include "tools/tqpower/tqpower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "opos/power_supply_unit.h"
#include "platform/com/client.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

using opos::co::testing::ScriptedDevice;
using opos::testers::TqPowerTester;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"TqPowerSupplyUnit\", \"DefaultPower\", <object>)";

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}

struct World {
  World() {
    opos::co::testing::scripted_devices().reset();
    EXPECT_EQ(platform::com::register_server(POWER_PATH, false), platform::com::kOk);
    so = &opos::co::testing::install_scripted("TqPowerSupplyUnit", TqPowerTester::kDefaultDevice);
    tester = std::make_unique<TqPowerTester>(host);
  }
  ~World() {
    tester.reset();
    opos::co::testing::scripted_devices().reset();
  }
  void Open() {
    ASSERT_EQ(tester->power().Open(TqPowerTester::kDefaultDevice), opos::kSuccess);
    so->clear_calls();
  }
  std::string Box(const char* name) const { return (*tester)[name].text(); }
  std::string Status() const { return tester->StatusText(); }
  platform::registry::TempRegistry registry;
  opos::ui::testing::TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<TqPowerTester> tester;
};

struct Case {
  const char* name;
  std::function<void(World&)> before;
  const char* button;
  std::vector<std::pair<std::string, std::string>> inputs;  // prompt, answer
  std::vector<std::string> calls;
  const char* status;
  const char* result;  // txtResult afterwards ("before": left as it was)
};

TEST(TqPower, TheButtons) {
  const Case cases[] = {
      {"Get PowerStatus, no result pair",
       [](World& w) { w.so->set_number(pidx::psu::PowerStatus, 0x0808); },
       "cmdGetPStatus",
       {},
       {},
       "2056",
       "before"},
      {"Get Claimed", nullptr, "cmdGetClaimed", {}, {}, "False", "before"},
      {"Enable Device", nullptr, "cmdEnableDev", {}, {Set(pidx::DeviceEnabled, 1)}, "True", "0"},
      {"Release", nullptr, "cmdRelease", {}, {"ReleaseDevice()"}, "Release PSU OK", "0"},
      {"Close", nullptr, "cmdClose", {}, {"CloseService()"}, "Close PSU OK", "0"},
      {"DirectIO", nullptr, "cmdDirectIO", {}, {"DirectIO(0, 0, \"\")"}, "DirectIO PSU OK", "0"},
      {"SoftDump failing",
       [](World& w) { w.so->set_result("SoftDump", opos::kFailure); },
       "cmdSoftDump",
       {},
       {"SoftDump()"},
       "SoftDump Failed: 111",
       "111"},
      {"SoftPowerOff by the leading-number rule",
       nullptr,
       "cmdSPowerOff",
       {{"Input Delay in second", "30 s"}},
       {"SoftPowerOff(30)"},
       "SoftPowrOff OK",
       "0"},
      {"Claim asks with 1000",
       nullptr,
       "cmdClaim",
       {{"Input Timeout Value", "1000"}},
       {"ClaimDevice(1000)"},
       "Claim Power OK",
       "0"},
      {"Claim cancelled empties the status box", nullptr, "cmdClaim", {{"Input Timeout Value", ""}}, {}, "", "before"},
      {"CheckHealth level 2",
       nullptr,
       "cmdCHealth",
       {{"Input Level (Internal:1, External:2, Interactive:3)", "2"}},
       {"CheckHealth(2)"},
       "CheckH Level-2:OK",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.Open();
    w.tester->Status("before");
    (*w.tester)["txtResult"].SetText("before");
    if (c.before) c.before(w);
    for (const auto& [prompt, answer] : c.inputs) w.host.ExpectInput(prompt, answer);
    w.tester->Click(c.button);
    w.host.VerifyDone();
    EXPECT_EQ(w.so->described(), c.calls);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Box("txtResult"), c.result);
  }
}

// The result pair after a method: ResultCode is read first, then ResultCodeExtended.
TEST(TqPower, TheResultPairIsReadResultCodeFirst) {
  World w;
  w.Open();
  w.tester->Click("cmdRelease");
  const std::vector<int32_t> reads = w.so->number_reads();
  const std::vector<int32_t> pair = {pidx::ResultCode, pidx::ResultCodeExtended};
  ASSERT_GE(reads.size(), pair.size());
  EXPECT_EQ(std::vector<int32_t>(reads.end() - 2, reads.end()), pair);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), pidx::ResultCodeExtended), 1);
}

TEST(TqPower, TheLoopTestRunsTwiceThenNotAtAll) {
  World w;
  w.tester->Click("cmdLoopTest");
  EXPECT_EQ(w.Status(), "OPEN OK, Count=2");
  const std::vector<std::string> twice = {kOpenService, "CloseService()", kOpenService, "CloseService()"};
  EXPECT_EQ(w.so->described(), twice);
  w.so->clear_calls();
  w.tester->Click("cmdLoopTest");
  EXPECT_EQ(w.Status(), "OPEN OK, Count=2") << "no number at its start: no passes, nothing changed";
  EXPECT_TRUE(w.so->described().empty());
}

TEST(TqPower, TheEventMaskTakesTheNumberItsTextBeginsWith) {
  World w;
  w.Open();
  (*w.tester)["txtEventMask"].SetText("FF");
  w.tester->Click("cmdSetEventMask");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{Set(pidx::psu::StatusMask, 0)});
  EXPECT_EQ(w.Box("txtEventMask"), "0");
  w.so->clear_calls();
  (*w.tester)["txtEventMask"].SetText("255");
  w.tester->Click("cmdSetEventMask");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{Set(pidx::psu::StatusMask, 255)});
  EXPECT_EQ(w.Box("txtEventMask"), "255");
  EXPECT_EQ(w.Box("txtResult"), "0");
  (*w.tester)["txtEventMask"].SetText("");
  w.tester->Click("cmdGetEventMask");
  EXPECT_EQ(w.Box("txtEventMask"), "FF");

  (*w.tester)["txtWarning"].SetText("2.5 seconds");
  w.tester->Click("cmdWarningPF");
  EXPECT_EQ(w.Box("txtWarning"), "2");
  w.so->set_number(pidx::psu::FanAlarmWarningTime, 300);
  w.tester->Click("cmdGetWarningFA");
  EXPECT_EQ(w.Box("txtWarning"), "300");
}

TEST(TqPower, StatusWordsGoToTheEventBoxInHexadecimal) {
  World w;
  w.Open();
  w.so->fire_status_update(0x0808);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  EXPECT_EQ(w.Box("txtStatusEvent"), "&808\r\n");
  EXPECT_EQ(w.Box("txtEventData"), "Data = 808");

  (*w.tester)["chkMSGBox"].SetChecked(true);
  w.host.ExpectMessage("Received TQ Power StatusUpdate Event", TqPowerTester::kProgram);
  w.so->fire_status_update(0x0108);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Box("txtStatusEvent"), "&808\r\n&108\r\n");

  w.host.ExpectMessage("Received TQ Power Error Event", TqPowerTester::kProgram);
  w.so->fire_error(opos::kFailure, 7, 2, 0);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(*w.so));
  w.host.VerifyDone();
  EXPECT_EQ(w.Box("txtResult"), std::to_string(opos::kFailure));
  EXPECT_EQ(w.Box("txtResultEX"), "7");
  EXPECT_EQ(w.Box("txtEventData"), "Error Locus :2");
}

TEST(TqPower, OpenAsksForTheNameAndACancelChangesNothingElse) {
  World w;
  w.tester->Status("before");
  w.host.ExpectInput("Input DeviceName", "");
  w.tester->Click("cmdOpen");
  EXPECT_EQ(w.Status(), "");
  EXPECT_EQ(w.Box("txtCODescription"), "CO Description");
  EXPECT_EQ(w.Box("txtDevName"), "DeviceName");
  EXPECT_TRUE(w.so->described().empty());

  w.host.ExpectInput("Input DeviceName", "DefaultPower");
  w.tester->Click("cmdOpen");
  w.host.VerifyDone();
  EXPECT_EQ(w.Status(), "Open PSU OK");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
  EXPECT_NE(w.Box("txtCODescription"), "CO Description");
  EXPECT_EQ(w.Box("txtResult"), "0");

  w.host.ExpectInput("Input DeviceName", "NoSuchPower");
  w.tester->Click("cmdOpen");
  EXPECT_EQ(w.Status().rfind("Open PSU Failed: ", 0), 0u) << w.Status();
}

}  // namespace
