// The scripted Service Object through the Control Object: the calls it records, the answers the
// script gives, and its events reaching the application on the opening thread, one at a time per
// control while a handler waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co/line_display.h"
#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/registry/temp_registry.h"

namespace {

using opos::co::BStr;
using opos::co::testing::install_scripted;
using opos::co::testing::ScriptedDevice;

class ScriptedSoTest : public ::testing::Test {
 protected:
  void SetUp() override { opos::co::testing::scripted_devices().reset(); }
  void TearDown() override { opos::co::testing::scripted_devices().reset(); }
  platform::registry::TempRegistry registry_;
};

TEST_F(ScriptedSoTest, RecordsTheCallsAndAnswersFromTheScript) {
  ScriptedDevice& so = install_scripted("LineDisplay", "Display1");
  so.set_result("ClaimDevice", opos::kTimeout);
  so.queue_results("DisplayText", {opos::kFailure});
  so.set_out("DirectIO", 42, u"back");
  so.set_string(opos::pidx::DeviceDescription, u"Scripted display");
  so.refuse_number(opos::pidx::disp::CharacterSet, opos::kIllegal);

  opos::co::LineDisplay ld;
  ASSERT_EQ(ld.Open("Display1"), opos::kSuccess);
  EXPECT_TRUE(so.is_open());
  EXPECT_EQ(ld.DeviceName(), u"Display1");
  EXPECT_EQ(ld.DeviceDescription(), u"Scripted display");
  EXPECT_EQ(ld.State(), opos::kStateIdle);
  EXPECT_EQ(ld.ClaimDevice(500), opos::kTimeout);
  EXPECT_FALSE(ld.Claimed());
  so.set_result("ClaimDevice", 0);
  EXPECT_EQ(ld.ClaimDevice(0), opos::kSuccess);
  EXPECT_TRUE(ld.Claimed());
  EXPECT_EQ(ld.DisplayText(u"Hello", 0), opos::kFailure);
  EXPECT_EQ(ld.ResultCode(), opos::kFailure);
  EXPECT_EQ(ld.DisplayText(u"Hello", 1), opos::kSuccess);
  int32_t data = 7;
  BStr text = u"in";
  EXPECT_EQ(ld.DirectIO(1, &data, &text), opos::kSuccess);
  EXPECT_EQ(data, 42);
  EXPECT_EQ(text, u"back");
  ld.SetCharacterSet(998);
  EXPECT_EQ(ld.ResultCode(), opos::kIllegal);
  EXPECT_EQ(ld.CharacterSet(), 0);
  ld.SetMarqueeType(3);
  EXPECT_EQ(ld.MarqueeType(), 3);
  EXPECT_EQ(ld.Close(), opos::kSuccess);
  EXPECT_FALSE(so.is_open());
  EXPECT_EQ(so.described(),
            (std::vector<std::string>{
                "OpenService(\"LineDisplay\", \"Display1\", <object>)", "ClaimDevice(500)", "ClaimDevice(0)",
                "DisplayText(\"Hello\", 0)", "DisplayText(\"Hello\", 1)", "DirectIO(1, 7, \"in\")",
                "SetPropertyNumber(" + std::to_string(opos::pidx::disp::CharacterSet) + ", 998)",
                "SetPropertyNumber(" + std::to_string(opos::pidx::disp::MarqueeType) + ", 3)", "CloseService()"}));
}

TEST_F(ScriptedSoTest, AFailedOpenServiceAndALackingMember) {
  ScriptedDevice& so = install_scripted("LineDisplay", "Refusing");
  so.set_result("OpenService", opos::kNoHardware);
  opos::co::LineDisplay ld;
  EXPECT_EQ(ld.Open("Refusing"), opos::kNoHardware);
  EXPECT_FALSE(so.is_open());
  so.set_result("OpenService", 0);
  so.lack("DefineGlyph");
  ASSERT_EQ(ld.Open("Refusing"), opos::kSuccess);
  EXPECT_EQ(ld.DefineGlyph(128, u"x"), opos::kNoService);
}

TEST_F(ScriptedSoTest, EventsComeBackWithWhatTheHandlersWrote) {
  ScriptedDevice& so = install_scripted("LineDisplay", "Eventful");
  opos::co::LineDisplay ld;
  std::vector<std::string> seen;
  ld.events().direct_io = [&](int32_t number, int32_t* data, BStr* text) {
    seen.push_back("DirectIO " + std::to_string(number) + " " + std::to_string(*data));
    *data += 1;
    *text += u"!";
  };
  ld.events().status_update = [&](int32_t status) { seen.push_back("Status " + std::to_string(status)); };
  ld.events().error = [&](int32_t rc, int32_t, int32_t, int32_t* response) {
    seen.push_back("Error " + std::to_string(rc));
    *response = opos::kResponseClear;
  };
  so.fire_status_update(1);  // closed: dropped
  ASSERT_TRUE(so.delivered());
  ASSERT_EQ(ld.Open("Eventful"), opos::kSuccess);
  so.fire_direct_io(5, 7, u"abc");
  so.fire_status_update(2001);
  so.fire_error(opos::kFailure, 0, opos::kLocusInput, opos::kResponseRetry);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(so));
  EXPECT_EQ(seen, (std::vector<std::string>{"DirectIO 5 7", "Status 2001", "Error 111"}));
  const auto replies = so.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].data, 8);
  EXPECT_EQ(replies[0].text, u"abc!");
  EXPECT_EQ(replies[2].response, opos::kResponseClear);
}

// A handler that runs the thread's messages (as a message box does) lets another control's
// events through while its own control's next event waits, also from a Service Object that
// fires from several threads.
TEST_F(ScriptedSoTest, WhileAHandlerWaitsItsControlsNextEventWaitsAndOthersGoOn) {
  ScriptedDevice& a = install_scripted("LineDisplay", "First");
  ScriptedDevice& b = install_scripted("LineDisplay", "Second");
  opos::co::LineDisplay first, second;
  ASSERT_EQ(first.Open("First"), opos::kSuccess);
  ASSERT_EQ(second.Open("Second"), opos::kSuccess);
  a.set_concurrent_events(true);
  std::vector<std::string> seen;
  bool second_ran = false;
  first.events().status_update = [&](int32_t status) {
    seen.push_back("enter " + std::to_string(status));
    if (status == 1) {
      a.fire_status_update(2);
      b.fire_status_update(9);
      EXPECT_TRUE(opos::co::pump_until([&] { return second_ran; }));
      opos::co::pump_until([] { return false; }, 100);  // room for a wrongly nested event
    }
    seen.push_back("leave " + std::to_string(status));
  };
  second.events().status_update = [&](int32_t) {
    seen.push_back("other control");
    second_ran = true;
  };
  a.fire_status_update(1);
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(a));
  ASSERT_TRUE(opos::co::testing::pump_until_delivered(b));
  EXPECT_EQ(seen, (std::vector<std::string>{"enter 1", "other control", "leave 1", "enter 2", "leave 2"}));
}

}  // namespace
