// The Scale tester's model through co/ against the scripted Service Object: Open and what it
// fills in, ReadWeight's outcomes, the tester's own asynchronous flag under `Mode`, the data
// event switch, and the three events.
#include "tools/testers/ScaleTester/scale_tester.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/scale.h"
#include "tools/testers/common/testing/tester_world.h"

namespace {

using opos::testers::ScaleTester;
using namespace opos::testers::testing;
namespace pidx = opos::pidx;

const std::string kOpenService = "OpenService(\"Scale\", \"DefaultScale\", <object>)";

struct ScaleWorld : World<ScaleTester> {
  ScaleWorld() : World({{"Scale", ScaleTester::kDefaultDevice}}) {}
  // "1. Open" with the picker's empty pick, then the dialogs expected.
  void Open(const std::vector<Dialog>& dialogs = {}) {
    host.ExpectModal("Open Device", [](opos::ui::Form& f) {
      f.Type("lstDevs", "");
      f.Click("cmdOK");
    });
    Expect(dialogs);
    tester->Click("cmdOPEN");
  }
  std::string Text(const char* name) { return (*tester)[name].text(); }
  std::string Weight() { return Text("txtWeight"); }
};

TEST(ScaleTester, WeightsAndUnits) {
  for (const auto& [weight, text] :
       {std::pair{1500, "1.5"}, std::pair{500, "0.5"}, std::pair{1234, "1.234"}, std::pair{2000, "2"},
        std::pair{0, "0"}, std::pair{-1050, "-1.05"}, std::pair{7, "0.007"}}) {
    EXPECT_EQ(ScaleTester::WeightText(weight), text) << weight;
  }
  const char* names[] = {"???", "GRAM", "KG", "OZ", "LBS", "???"};
  for (int32_t unit = 0; unit <= 5; ++unit) EXPECT_EQ(ScaleTester::UnitName(unit), names[unit]) << unit;
}

TEST(ScaleTester, OpenFillsTheLabelsAndTakesAsyncMode) {
  ScaleWorld w;
  w.so->set_number(pidx::scal::CapDisplay, 1);
  w.so->set_number(pidx::scal::MaximumWeight, 15000);
  w.so->set_number(pidx::scal::WeightUnit, 4);
  w.so->set_number(pidx::scal::AsyncMode, 1);
  w.Open();
  w.host.VerifyDone();
  EXPECT_EQ(w.so->described(), std::vector<std::string>{kOpenService});
  EXPECT_EQ(w.Text("lblCapDisplay"), "CapDisplay = TRUE");
  EXPECT_EQ(w.Text("lblMaxWeight"), "MaxWeight = 15000");
  EXPECT_EQ(w.Text("lblWeightUnit"), "Weight Unit = 4");
  EXPECT_EQ(w.Text("lblWeightType"), "LBS");
  EXPECT_EQ(w.Text("lblOpened"), "OPENED");
  EXPECT_EQ(w.Weight(), "AsyncMode = True");
  EXPECT_TRUE(w.tester->async_flag());
  EXPECT_EQ(w.Text("txtSOVer"), "1011000");
  EXPECT_NE(w.Text("txtCOVer"), "");
}

TEST(ScaleTester, AUnitOfFiveShowsQuestionMarks) {
  ScaleWorld w;
  w.so->set_number(pidx::scal::WeightUnit, 5);
  w.Open();
  EXPECT_EQ(w.Text("lblWeightType"), "???");
}

TEST(ScaleTester, AFailedOpenSaysSoAndFillsTheLabelsFromTheClosedControl) {
  ScaleWorld w;
  w.so->set_result("OpenService", opos::kNoService);
  w.so->set_number(pidx::scal::WeightUnit, 2);
  w.Open({Box("Cannot OPEN scale - error 104")});
  w.host.VerifyDone();
  EXPECT_EQ(w.Text("lblWeightType"), "???");
  EXPECT_EQ(w.Text("lblCapDisplay"), "CapDisplay = FALSE");
  EXPECT_EQ(w.Text("lblOpened"), "");
  EXPECT_EQ(w.Weight(), "");
}

TEST(ScaleTester, CancellingThePickerOnlyClearsTheFlag) {
  ScaleWorld w;
  w.so->set_number(pidx::scal::AsyncMode, 1);
  w.Open();
  ASSERT_TRUE(w.tester->async_flag());
  w.so->clear_calls();
  w.host.ExpectModal("Open Device", [](opos::ui::Form& f) { f.Click("cmdCancel"); });
  w.tester->Click("cmdOPEN");
  w.host.VerifyDone();
  EXPECT_FALSE(w.tester->async_flag());
  EXPECT_TRUE(w.so->calls().empty());
  EXPECT_EQ(w.Weight(), "AsyncMode = True") << "nothing else changes";
}

TEST(ScaleTester, ReadWeightsFourOutcomes) {
  const struct {
    const char* name;
    int32_t result, weight, extended;
    const char* shown;
  } cases[] = {
      {"a weight", 0, 1500, 0, "1.5"},
      {"not zeroed", opos::kFailure, 0, 0, "Error: Not Zeroed 111"},
      {"timed out", opos::kTimeout, 0, 0, "Error: Time Expired 112 0"},
      {"anything else", opos::kExtended, 0, 201, "Error: 114"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScaleWorld w;
    w.Open();
    w.so->clear_calls();
    w.so->set_result("ReadWeight", c.result);
    w.so->set_out("ReadWeight", c.weight, std::nullopt);
    std::string reading_during;
    w.host.set_on_do_events([&] { reading_during = w.Text("lblReading") + "|" + w.Weight(); });
    w.tester->Click("cmdREADWEIGHT");
    EXPECT_EQ(reading_during, "READING| ");
    EXPECT_EQ(w.so->described(), std::vector<std::string>{"ReadWeight(0, 1000)"});
    EXPECT_EQ(w.Weight(), c.shown);
    EXPECT_EQ(w.Text("lblReading"), "");
  }
}

TEST(ScaleTester, ClaimAndEnable) {
  ScaleWorld w;
  w.Open();
  w.so->clear_calls();
  (*w.tester)["txtTimeout"].SetText("500");
  w.so->set_result("ClaimDevice", opos::kTimeout);
  w.Expect({Box("Cannot ClaimDevice scale - error 112")});
  w.tester->Click("cmdClaimDevice");
  EXPECT_EQ(w.Text("lblClaimed"), "");
  w.so->set_result("ClaimDevice", 0);
  w.tester->Click("cmdClaimDevice");
  EXPECT_EQ(w.Text("lblClaimed"), "CLAIMED");
  (*w.tester)["txtTimeout"].SetText("soon");
  w.Expect({Box("soon is not a valid number")});
  w.tester->Click("cmdClaimDevice");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{"ClaimDevice(500)", "ClaimDevice(500)"}));

  w.so->refuse_number(pidx::DeviceEnabled, opos::kIllegal);
  w.Expect({Box("Cannot ENABLE scale ")});
  w.tester->Click("cmdENABLE");
  EXPECT_EQ(w.Text("lblEnabled"), "");
  w.so->refuse_number(pidx::DeviceEnabled, 0);
  w.tester->Click("cmdENABLE");
  EXPECT_EQ(w.Text("lblEnabled"), "ENABLED");
  w.host.VerifyDone();

  w.so->clear_calls();
  w.tester->Click("cmdCLOSE");
  EXPECT_EQ(w.Text("lblEnabled"), "CLOSED");
  EXPECT_EQ(w.Text("lblOpened"), "");
  EXPECT_EQ(w.Text("lblClaimed"), "");
  EXPECT_EQ(w.so->described(), std::vector<std::string>{"CloseService()"});
}

TEST(ScaleTester, ModeFlipsTheFlagWhateverTheBoxShows) {
  ScaleWorld w;
  w.Open();
  w.so->clear_calls();
  w.Expect({Box("Only Valid in Async Mode")});
  w.tester->Click("cmdDataEventOnOff");
  w.host.VerifyDone();
  EXPECT_TRUE(w.so->calls().empty()) << "Data Event ON/OFF before Mode only says so";

  w.tester->Click("Mode");
  EXPECT_TRUE(w.tester->async_flag());
  EXPECT_EQ(w.Weight(), "AsyncMode = True");
  EXPECT_EQ(w.Text("lblDataEvent"), "Data Event TRUE");
  // The box is cleared by hand: the next click still flips the flag.
  (*w.tester)["Mode"].SetChecked(true);
  w.tester->Click("Mode");
  EXPECT_FALSE(w.tester->async_flag());
  EXPECT_EQ(w.Weight(), "AsyncMode = False");
  EXPECT_EQ(w.so->described(), (std::vector<std::string>{Set(pidx::DataEventEnabled, 1), Set(pidx::scal::AsyncMode, 1),
                                                         Set(pidx::scal::AsyncMode, 0)}));

  w.tester->Click("Mode");
  w.so->clear_calls();
  w.tester->Click("cmdDataEventOnOff");  // enabled by Mode: now off
  EXPECT_EQ(w.Text("lblDataEvent"), "Data Event FALSE");
  EXPECT_EQ(w.Weight(), "");
  w.tester->Click("cmdDataEventOnOff");
  EXPECT_EQ(w.Text("lblDataEvent"), "Data Event TRUE");
  EXPECT_EQ(w.so->described(),
            (std::vector<std::string>{Set(pidx::DataEventEnabled, 0), Set(pidx::DataEventEnabled, 1)}));
}

TEST(ScaleTester, TheEventsBySynchronousOrAsynchronousMode) {
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async);
    ScaleWorld w;
    w.Open();
    if (async) w.tester->Click("Mode");
    w.so->clear_calls();
    (*w.tester)["lblReading"].SetText("READING");
    w.so->fire_data(1500);
    ASSERT_TRUE(w.Deliver(*w.so));
    EXPECT_EQ(w.Weight(), "DataEvent: 1.5");
    EXPECT_EQ(w.Text("lblReading"), "");

    if (async) w.Expect({Box("Error Event Received")});
    w.so->fire_error(opos::kFailure, 0, 2, 11);
    ASSERT_TRUE(w.Deliver(*w.so));
    w.host.VerifyDone();
    EXPECT_EQ(w.Weight(), "EE:RC=111RCX=0EL=2ER=11");

    w.so->fire_status_update(2);
    ASSERT_TRUE(w.Deliver(*w.so));
    EXPECT_EQ(w.Weight(), "EE:RC=111RCX=0EL=2ER=11") << "a status shows nothing";

    const std::vector<std::string> sync_calls(3, Set(pidx::DataEventEnabled, 1));
    EXPECT_EQ(w.so->described(), async ? std::vector<std::string>{} : sync_calls);
    ASSERT_EQ(w.so->replies().size(), 3u);
    EXPECT_EQ(w.so->replies()[1].response, 11);
  }
}

TEST(ScaleTester, StatisticsIntoTheWeightBox) {
  ScaleWorld w;
  w.Open();
  w.so->set_number(pidx::CapStatisticsReporting, 1);
  w.tester->Click("CapStatsRetrieve");
  EXPECT_EQ(w.Weight(), "True");
  w.so->set_result("RetrieveStatistics", opos::kIllegal);
  w.tester->Click("RetrieveStats");
  EXPECT_EQ(w.Weight(), "RetrieveStatistics Failed: 106");
}

TEST(ScaleTester, TheFormAsDeclared) {
  ScaleWorld w;
  ScaleTester& t = *w.tester;
  EXPECT_EQ(t.caption(), "Talmaro 7362 Cadnova CCO Scale Tester");
  EXPECT_EQ(t["txtDeviceName"].text(), "Talmaro6183E_S_Scale");
  EXPECT_EQ(t["Mode"].text(), "Check1");
  EXPECT_EQ(t["txtTimeout"].text(), "0");
  EXPECT_EQ(t["txtReadTimeout"].text(), "1000");
  EXPECT_EQ(t["lblMaxWeight"].text(), " MaxWeight = ");
  EXPECT_FALSE(t.async_flag());
}

}  // namespace
