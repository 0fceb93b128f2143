// The PnP LineDisplay's properties through the Control Object: the window values after open,
// the setters' ranges and rules, the fixed later-release values, the string properties, and the
// screen saver.
#include "so/TqEVFDSO/tests/evfd_fixture.h"

namespace opos::tqevfdso::testing {

namespace {

struct PropertyCase {
  const char* name;
  Values values;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }
};

class Properties : public Evfd, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(Properties, FollowTheirRules) {
  Configure(GetParam().values);
  StartSim();
  GetParam().run(*this);
}

void WindowValuesAfterOpen(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(f.ld().CurrentWindow(), 0);
  EXPECT_EQ(f.ld().Rows(), 2);
  EXPECT_EQ(f.ld().Columns(), 20);
  EXPECT_EQ(f.ld().CursorRow(), 0);
  EXPECT_EQ(f.ld().CursorColumn(), 0);
  EXPECT_TRUE(f.ld().CursorUpdate());
  EXPECT_EQ(f.ld().MarqueeType(), 0);
  EXPECT_EQ(f.ld().MarqueeUnitWait(), 0);
  EXPECT_EQ(f.ld().MarqueeRepeatWait(), 0);
  EXPECT_EQ(f.ld().DeviceWindows(), 3);
  EXPECT_EQ(f.ld().CapPowerReporting(), 1);
  EXPECT_EQ(f.ld().ServiceObjectVersion(), 1009006);
  EXPECT_EQ(Text(f.ld().DeviceDescription()), "Orvanta Talmaro LineDisplay");
  EXPECT_EQ(Text(f.ld().DeviceName()), "Talmaro LineDisplay");
  EXPECT_EQ(Text(f.ld().ServiceObjectDescription()).rfind("OPOS LineDisplay Service Object", 0), 0u);
}

void CursorLimits(Evfd& f) {
  f.Start();
  f.ld().SetCursorColumn(20);  // one past the last column
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  f.ld().SetCursorColumn(21);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetCursorRow(2);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetCursorRow(1);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(f.ld().CursorRow(), 1);
  EXPECT_EQ(f.ld().CursorColumn(), 20);
}

void ReadinessOfTheWindowSetters(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  f.ld().SetCursorRow(0);
  EXPECT_EQ(f.ld().ResultCode(), opos::kNotClaimed);
  f.ld().SetDeviceEnabled(true);
  EXPECT_EQ(f.ld().ResultCode(), opos::kNotClaimed);
  ASSERT_EQ(f.ld().ClaimDevice(3000), opos::kSuccess);
  f.ld().SetCursorRow(0);
  EXPECT_EQ(f.ld().ResultCode(), opos::kDisabled);
  f.ld().SetCursorType(0);  // no readiness check
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
}

void MarqueeTypeOnWindowZero(Evfd& f) {
  f.Start();
  for (int32_t v : {1, 3, 6}) {
    f.ld().SetMarqueeType(v);
    EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal) << v;
  }
  f.ld().SetMarqueeType(0);  // its own value
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetMarqueeFormat(1);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
}

void FixedLaterReleaseValues(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(f.ld().BlinkRate(), 300);
  EXPECT_EQ(f.ld().CapBlink(), 2);
  f.ld().SetBlinkRate(300);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  f.ld().SetBlinkRate(250);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetCursorType(0);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  f.ld().SetScreenMode(1);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  EXPECT_EQ(f.ld().CapReverse(), 0);
  EXPECT_EQ(f.ld().GlyphHeight(), 0);
}

void CharacterSetRule(Evfd& f) {
  f.Start();
  EXPECT_EQ(f.ld().CharacterSet(), 437);  // the device's set from the first enable on
  f.ld().SetCharacterSet(999);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(f.ld().CharacterSet(), 437);
  f.ld().SetCharacterSet(50);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  ASSERT_EQ(f.Sim("clear"), "clear");
  f.ld().SetCharacterSet(998);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(f.ld().CharacterSet(), 998);
  EXPECT_EQ(f.Sim("wait-bytes 3"), "bytes " + Hex("\x1Bt\x00"s));  // code table 0 for 998
}

void BrightnessRule(Evfd& f) {
  f.Start();
  ASSERT_EQ(f.Sim("clear"), "clear");
  uint32_t before = platform::clock::tick_count();
  f.ld().SetDeviceBrightness(100);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  EXPECT_LT(platform::clock::ticks_between(before, platform::clock::tick_count()), 700u);
  before = platform::clock::tick_count();
  f.ld().SetDeviceBrightness(40);
  EXPECT_GE(platform::clock::ticks_between(before, platform::clock::tick_count()), 700u);
  EXPECT_EQ(f.Sim("wait-brightness 2"), "brightness ok");
  f.ld().SetDeviceBrightness(101);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  EXPECT_EQ(f.ld().DeviceBrightness(), 40);
}

void CurrentWindowThatWasNeverMade(Evfd& f) {
  f.Start();
  f.ld().SetCurrentWindow(4);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetCurrentWindow(0);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
}

void StringProperties(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(Text(f.ld().CustomGlyphList()), "");
  EXPECT_EQ(Text(f.ld().CharacterSetList()), "101,437,998");
  f.ld().SetCursorType(7);  // 106
  f.ld().SetPropertyString(1000004, BStr(u"ignored"));
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);  // left as it was
  EXPECT_EQ(Text(f.ld().GetPropertyString(1000005)), "[Error]");
}

void PowerNotifyWithoutPowerReporting(Evfd& f) {
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(f.ld().CapPowerReporting(), 0);
  f.ld().SetPowerNotify(0);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
  f.ld().SetPowerNotify(1);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetBinaryConversion(3);
  EXPECT_EQ(f.ld().ResultCode(), opos::kIllegal);
  f.ld().SetBinaryConversion(2);
  EXPECT_EQ(f.ld().ResultCode(), opos::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Properties,
    ::testing::Values(PropertyCase{"window_values_after_open", {{"MaxWindows", "3"}}, WindowValuesAfterOpen},
                      PropertyCase{"cursor_limits", {}, CursorLimits},
                      PropertyCase{"readiness_of_the_window_setters", {}, ReadinessOfTheWindowSetters},
                      PropertyCase{"marquee_type_on_window_0", {{"MaxWindows", "2"}}, MarqueeTypeOnWindowZero},
                      PropertyCase{"fixed_later_release_values", {{"Blink", "True"}}, FixedLaterReleaseValues},
                      PropertyCase{"character_set_rule", {{"SetSBCS", "True"}}, CharacterSetRule},
                      PropertyCase{"brightness_rule", {}, BrightnessRule},
                      PropertyCase{"current_window_never_made", {}, CurrentWindowThatWasNeverMade},
                      PropertyCase{"string_properties", {}, StringProperties},
                      PropertyCase{"power_notify_without_power_reporting", {}, PowerNotifyWithoutPowerReporting}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Evfd, TheScreenSaverDarkensAnIdleDisplayAndActivityLightsItAgain) {
  platform::clock::ScaledClock fast(600.0, 1000);  // a minute in a tenth of a second
  platform::clock::set_clock(&fast);
  Configure({{"ScreenSaverInterval", "1"}, {"Response_Timeout", "1200000"}});
  StartSim();
  Start();
  EXPECT_EQ(Sim("wait-brightness 0"), "brightness ok");
  (void)ld().CursorRow();  // activity
  EXPECT_EQ(Sim("wait-brightness 5"), "brightness ok");
  ld().Close();
  platform::clock::set_clock(&clock_);
}

}  // namespace

}  // namespace opos::tqevfdso::testing

namespace opos::tqevfdso::testing {

namespace {

struct CodePageCase {
  const char* name;
  const char* code_page;  // OPOS_CODEPAGE; the OEM page follows it
  int32_t character_set;
  int32_t cap_character_set;
  const char* list;
};

class CharacterSetOfTheSystem : public Evfd, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(CharacterSetOfTheSystem, IsTheDisplaysFromTheFirstEnable) {
  setenv("OPOS_CODEPAGE", GetParam().code_page, 1);
  Configure({});
  StartSim();
  Start();
  EXPECT_EQ(ld().CharacterSet(), GetParam().character_set);
  EXPECT_EQ(ld().CapCharacterSet(), GetParam().cap_character_set);
  EXPECT_EQ(Text(ld().CharacterSetList()), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(Table, CharacterSetOfTheSystem,
                         ::testing::Values(CodePageCase{"oem_437", "1252", 437, 998, "101,437,998"},
                                           CodePageCase{"oem_932_is_kana", "932", 932, 10, "101,932,998"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace opos::tqevfdso::testing
