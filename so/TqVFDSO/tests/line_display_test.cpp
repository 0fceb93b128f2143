// The serial VFD's LineDisplay as an application meets it: registered from its module, opened
// through the LineDisplay Control Object, against the VFD simulator on a virtual port, with the
// registry and event log of the test. What the display shows is read from the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "so/TqVFDSO/tests/vfd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace opos::tqvfdso::testing;

// ---------------------------------------------------------------------------------------------
// Opening and properties

TEST_F(TqVFDSO, PropertiesAfterOpenService) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  struct Row {
    int32_t index;
    int32_t value;
  } rows[] = {
      {opos::pidx::State, 2},
      {opos::pidx::ServiceObjectVersion, 1010001},
      {opos::pidx::ResultCode, 0},
      {opos::pidx::CapPowerReporting, 0},
      {opos::pidx::CapStatisticsReporting, 1},
      {opos::pidx::CapUpdateStatistics, 0},
      {opos::pidx::PowerState, 2000},
      {opos::pidx::disp::CharacterSet, 101},
      {opos::pidx::disp::Columns, 20},
      {opos::pidx::disp::CurrentWindow, 0},
      {opos::pidx::disp::CursorColumn, 0},
      {opos::pidx::disp::CursorRow, 0},
      {opos::pidx::disp::CursorUpdate, 1},
      {opos::pidx::disp::DeviceBrightness, 100},
      {opos::pidx::disp::DeviceColumns, 20},
      {opos::pidx::disp::DeviceDescriptors, 20},
      {opos::pidx::disp::DeviceRows, 2},
      {opos::pidx::disp::DeviceWindows, 0},
      {opos::pidx::disp::MarqueeType, 0},
      {opos::pidx::disp::Rows, 2},
      {opos::pidx::disp::BlinkRate, 1000},
      {opos::pidx::disp::GlyphHeight, 9},
      {opos::pidx::disp::GlyphWidth, 5},
      {opos::pidx::disp::MaximumX, 0},
      {opos::pidx::disp::CapBlink, 2},
      {opos::pidx::disp::CapBrightness, 0},
      {opos::pidx::disp::CapCharacterSet, 998},
      {opos::pidx::disp::CapDescriptors, 1},
      {opos::pidx::disp::CapHMarquee, 1},
      {opos::pidx::disp::CapICharWait, 1},
      {opos::pidx::disp::CapVMarquee, 1},
      {opos::pidx::disp::CapBlinkRate, 0},
      {opos::pidx::disp::CapCustomGlyph, 1},
      {opos::pidx::disp::CapReadBack, 0},
      {opos::pidx::disp::CapReverse, 2},
      {opos::pidx::disp::CapBitmap, 0},
      {opos::pidx::disp::CapMapCharacterSet, 1},
      {opos::pidx::disp::CapScreenMode, 0},
      {opos::pidx::DataEventEnabled, 0},
      {5999, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(ld().GetPropertyNumber(r.index), r.value) << "index " << r.index;
  EXPECT_EQ(Text(ld().CharacterSetList()), "101, 998");
  EXPECT_EQ(Text(ld().CustomGlyphList()), "00-FF");
  EXPECT_EQ(Text(ld().ScreenModeList()), "2x20");
  EXPECT_EQ(Text(ld().DeviceDescription()), "Orvanta VQ40/VQ50 Talmaro Line Display");
  EXPECT_EQ(Text(ld().DeviceName()), "Talmaro Line Display");
  EXPECT_EQ(Text(ld().ServiceObjectDescription()).rfind("OPOS Line Display Service Object", 0), 0u);
  EXPECT_EQ(Text(ld().GetPropertyString(1005004)), "[Error]");
  EXPECT_EQ(Text(ld().CheckHealthText()), "");

  // A second OpenService on the open object.
  const int32_t again = ld().Call(
      "OpenService", {platform::com::Variant(BStr(u"LineDisplay")), platform::com::Variant(BStr(u"TestVfd")),
                      platform::com::Variant(platform::com::Ref<platform::com::Dispatch>::share(ld().dispatch()))});
  EXPECT_EQ(again, opos::kIllegal);
  EXPECT_EQ(ld().Close(), opos::kSuccess);
  EXPECT_EQ(ld().State(), opos::kStateClosed);
}

struct SettingsCase {
  const char* name;
  Values values;
  int32_t open;
  std::function<void(opos::co::LineDisplay&)> check;
};
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class VfdSettingsAtOpen : public TqVFDSO, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(VfdSettingsAtOpen, ShapeTheDevice) {
  const SettingsCase& c = GetParam();
  Configure(c.values);
  ASSERT_EQ(ld().Open(kDevice), c.open);
  if (c.open == opos::kSuccess) c.check(ld());
  EXPECT_TRUE(vfd().packets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdSettingsAtOpen,
    ::testing::Values(SettingsCase{"NoDescriptors",
                                   {{"DeviceDescriptors", "0"}},
                                   opos::kSuccess,
                                   [](opos::co::LineDisplay& d) {
                                     EXPECT_EQ(d.DeviceDescriptors(), 0);
                                     EXPECT_FALSE(d.CapDescriptors());
                                   }},
                      SettingsCase{"MoreDescriptorsThanTheStatesHold",
                                   {{"DeviceDescriptors", "25"}},
                                   opos::kSuccess,
                                   [](opos::co::LineDisplay& d) { EXPECT_EQ(d.DeviceDescriptors(), 20); }},
                      SettingsCase{"FourRowsOf40",
                                   {{"DeviceRows", "4"}, {"DeviceColumns", "40"}},
                                   opos::kSuccess,
                                   [](opos::co::LineDisplay& d) {
                                     EXPECT_EQ(d.DeviceRows(), 4);
                                     EXPECT_EQ(d.Columns(), 40);
                                     EXPECT_EQ(d.Rows(), 4);
                                   }},
                      SettingsCase{"WindowsGivePowerReporting",
                                   {{"MaxWindows", "2"}},
                                   opos::kSuccess,
                                   [](opos::co::LineDisplay& d) {
                                     EXPECT_EQ(d.DeviceWindows(), 2);
                                     EXPECT_EQ(d.CapPowerReporting(), 1);
                                   }},
                      SettingsCase{"KanaDisplay",
                                   {{"CapCharacterSet", "KANA"}},
                                   opos::kSuccess,
                                   [](opos::co::LineDisplay& d) {
                                     EXPECT_EQ(d.CapCharacterSet(), 10);
                                     EXPECT_FALSE(d.CapMapCharacterSet());
                                   }},
                      SettingsCase{"RowsTooWideForAPacket", {{"DeviceColumns", "118"}}, opos::kIllegal, nullptr},
                      SettingsCase{"MoreRowsThanAPacketNumbers", {{"DeviceRows", "256"}}, opos::kIllegal, nullptr}),
    [](const ::testing::TestParamInfo<SettingsCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, PowerNotifyWithoutPowerReportingTakesOnly0) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().CapPowerReporting(), 0);
  ld().SetPowerNotify(0);
  EXPECT_EQ(ld().ResultCode(), opos::kSuccess);
  ld().SetPowerNotify(1);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
  EXPECT_EQ(ld().PowerNotify(), 0);
}

TEST_F(TqVFDSO, PropertySettersNeedAClaimedEnabledDevice) {
  Configure({{"CharacterSet", "998"}});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ld().SetCharacterSet(998);
  EXPECT_EQ(ld().ResultCode(), opos::kNotClaimed);
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().ResultCode(), opos::kNotClaimed);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ld().SetCharacterSet(998);
  EXPECT_EQ(ld().ResultCode(), opos::kDisabled);
  EXPECT_EQ(ld().CharacterSet(), 101) << "the configured set comes with the first enable";
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().CharacterSet(), 998);

  struct Row {
    const char* name;
    int32_t index, value, result, after;
  } rows[] = {
      {"listed character set", opos::pidx::disp::CharacterSet, 101, opos::kSuccess, 101},
      {"unlisted character set stays", opos::pidx::disp::CharacterSet, 1252, opos::kSuccess, 101},
      {"character set 100", opos::pidx::disp::CharacterSet, 100, opos::kIllegal, 101},
      {"map character set", opos::pidx::disp::MapCharacterSet, 1, opos::kSuccess, 1},
      {"blink rate", opos::pidx::disp::BlinkRate, 500, opos::kIllegal, 1000},
      {"cursor type", opos::pidx::disp::CursorType, 1, opos::kIllegal, 0},
      {"screen mode", opos::pidx::disp::ScreenMode, 1, opos::kIllegal, 0},
      {"brightness 50", opos::pidx::disp::DeviceBrightness, 50, opos::kIllegal, 100},
      {"brightness above 100", opos::pidx::disp::DeviceBrightness, 101, opos::kIllegal, 100},
      {"read-only device columns", opos::pidx::disp::DeviceColumns, 40, opos::kIllegal, 20},
      {"binary conversion 2", opos::pidx::BinaryConversion, 2, opos::kSuccess, 2},
      {"binary conversion 3", opos::pidx::BinaryConversion, 3, opos::kIllegal, 2},
      {"power notify while enabled", opos::pidx::PowerNotify, 0, opos::kIllegal, 0},
  };
  for (const Row& r : rows) {
    ld().SetPropertyNumber(r.index, r.value);
    EXPECT_EQ(ld().ResultCode(), r.result) << r.name;
    EXPECT_EQ(ld().GetPropertyNumber(r.index), r.after) << r.name;
  }
}

TEST_F(TqVFDSO, MapCharacterSetNeedsAnAsciiDisplay) {
  Configure({{"CapCharacterSet", "KANJI"}});
  Start();
  ld().SetMapCharacterSet(true);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
  EXPECT_FALSE(ld().MapCharacterSet());
}

TEST_F(TqVFDSO, AnEmptyCharacterSetListTakesNoCharacterSet) {
  Configure({{"CharacterSetList", ""}});
  Start();
  ld().SetCharacterSet(101);
  EXPECT_EQ(ld().ResultCode(), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// The claim and the packet link

TEST_F(TqVFDSO, ClaimSendsEachRowOnceAndSequenceNumbersRunTo255ThenStartAt1) {
  Start();
  EXPECT_TRUE(vfd().bad_packets().empty());
  const auto claim = vfd().good_packets();
  ASSERT_EQ(claim.size(), 11u);
  for (int row = 1; row <= 2; ++row) {
    std::vector<std::size_t> attributes, texts;
    for (std::size_t i = 0; i < claim.size(); ++i) {
      if (claim[i].parameter != row || claim[i].unit != sim::kVfdUnitDisplay) continue;
      if (claim[i].command == sim::kVfdAttributes) attributes.push_back(i);
      if (claim[i].command == sim::kVfdText) texts.push_back(i);
    }
    ASSERT_EQ(attributes.size(), 1u) << "row " << row;
    ASSERT_EQ(texts.size(), 1u) << "row " << row;
    EXPECT_LT(attributes[0], texts[0]) << "attributes first";
    EXPECT_EQ(claim[texts[0]].data, std::string(20, ' '));
    EXPECT_EQ(claim[attributes[0]].data, std::string(20, '\0'));
  }
  EXPECT_EQ(Packets(sim::kVfdModel).size(), 1u);
  const sim::VfdScreen screen = vfd().screen();
  EXPECT_EQ(screen.text, (std::vector<std::string>{std::string(20, ' '), std::string(20, ' ')}));
  EXPECT_EQ(Hex(screen.on), "00 00 00");

  // Every packet takes the next number: 250 glyphs carry the count past 255.
  for (int code = 0; code < 250; ++code) ASSERT_EQ(ld().DefineGlyph(code, Bytes("\x1F")), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_packets(261));
  const auto all = vfd().good_packets();
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].sequence, i % 255 + 1) << "packet " << i;
  EXPECT_TRUE(vfd().bad_packets().empty());
}

TEST_F(TqVFDSO, BrightnessZeroDarkensTheDisplayAndDropsPacketsUntil100RedrawsIt) {
  Start();
  ld().SetDeviceBrightness(0);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  EXPECT_EQ(ld().DeviceBrightness(), 0);
  ASSERT_TRUE(vfd().wait_packets(12));
  const auto off = vfd().good_packets().back();
  EXPECT_EQ(off.unit, sim::kVfdUnitControl);
  EXPECT_EQ(off.command, sim::kVfdDisplayOff);
  EXPECT_EQ(off.bytes.size(), 6u);
  EXPECT_TRUE(vfd().screen().off);

  // The descriptor packets are numbered and dropped; a glyph is forced out.
  ASSERT_EQ(ld().SetDescriptor(0, opos::disp::kDescriptorOn), opos::kSuccess);
  Drain();
  ASSERT_EQ(ld().DefineGlyph(65, Bytes(std::string(9, '\x1F'))), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_packets(13));
  const auto glyph = vfd().good_packets().back();
  EXPECT_EQ(glyph.command, sim::kVfdDownload);
  EXPECT_EQ(glyph.sequence, off.sequence + 3) << "two dropped packets used their numbers";
  EXPECT_TRUE(vfd().screen().off);

  ld().SetDeviceBrightness(100);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_packets(19));
  Drain();
  const auto all = vfd().good_packets();
  ASSERT_EQ(all.size(), 19u);
  std::vector<std::string> redraw;
  for (std::size_t i = 13; i < all.size(); ++i)
    redraw.push_back(std::to_string(all[i].command) + "/" + std::to_string(all[i].parameter));
  EXPECT_EQ(redraw, (std::vector<std::string>{"8/1", "5/1", "8/2", "5/2", "5/4", "8/4"}));
  for (std::size_t i = 13; i < all.size(); ++i) EXPECT_EQ(all[i].sequence, all[i - 1].sequence + 1);
  const sim::VfdScreen s = vfd().screen();
  EXPECT_FALSE(s.off);
  EXPECT_TRUE(s.descriptor_on(0)) << "the descriptor set while dark is shown";
}

struct DescriptorStep {
  int32_t descriptor;  // -1: ClearDescriptors
  int32_t attribute;
};
struct DescriptorCase {
  const char* name;
  std::vector<DescriptorStep> steps;
  const char* on;
  const char* blink;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class VfdDescriptors : public TqVFDSO, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(VfdDescriptors, ReachTheDisplayAsTwoBitSets) {
  Start();
  vfd().clear_packets();
  for (const DescriptorStep& s : GetParam().steps) {
    const int32_t rc = s.descriptor < 0 ? ld().ClearDescriptors() : ld().SetDescriptor(s.descriptor, s.attribute);
    ASSERT_EQ(rc, opos::kSuccess);
  }
  Drain();
  ASSERT_TRUE(vfd().wait_packets(2 * GetParam().steps.size()));
  const sim::VfdScreen screen = vfd().screen();
  EXPECT_EQ(Hex(screen.on), GetParam().on);
  EXPECT_EQ(Hex(screen.blink), GetParam().blink);
  const auto last = vfd().good_packets();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].bytes.size(), 10u);
  EXPECT_EQ(last[last.size() - 2].command, sim::kVfdText);
  EXPECT_EQ(last.back().command, sim::kVfdAttributes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdDescriptors,
    ::testing::Values(DescriptorCase{"ZeroBlinking", {{0, 2}}, "80 00 00", "80 00 00"},
                      DescriptorCase{"NineOn", {{9, 1}}, "00 40 00", "00 00 00"},
                      DescriptorCase{"NineBlinkingThenOn", {{9, 2}, {9, 1}}, "00 40 00", "00 00 00"},
                      DescriptorCase{"SeveralThenOneOff", {{1, 1}, {8, 2}, {19, 1}, {8, 0}}, "40 00 10", "00 00 00"},
                      DescriptorCase{"TheLastOne", {{19, 2}}, "00 00 10", "00 00 10"},
                      DescriptorCase{"Cleared", {{3, 1}, {12, 2}, {-1, 0}}, "00 00 00", "00 00 00"}),
    [](const ::testing::TestParamInfo<DescriptorCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, DescriptorsOutsideTheirRangeAndStates) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().SetDescriptor(0, 1), opos::kNotClaimed);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(ld().SetDescriptor(0, 1), opos::kDisabled);
  EXPECT_EQ(ld().ClearDescriptors(), opos::kDisabled);
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().SetDescriptor(20, 1), opos::kIllegal) << "DeviceDescriptors itself";
  EXPECT_EQ(ld().SetDescriptor(-1, 1), opos::kIllegal);
  EXPECT_EQ(ld().SetDescriptor(0, 3), opos::kIllegal);
  EXPECT_EQ(ld().SetDescriptor(19, 2), opos::kSuccess);
  EXPECT_EQ(ld().ReadCharacterAtCursor(0), opos::kIllegal);
  EXPECT_EQ(ld().DisplayBitmap(BStr(u"x.bmp"), 0, 0, 0), opos::kIllegal);
  EXPECT_EQ(ld().SetBitmap(1, BStr(u"x.bmp"), 0, 0, 0), opos::kIllegal);
  ASSERT_EQ(ld().Close(), opos::kSuccess);

  Configure({{"DeviceDescriptors", "0"}});
  vfd().clear_packets();
  Start();
  EXPECT_EQ(ld().SetDescriptor(0, 1), opos::kIllegal);
  EXPECT_EQ(ld().ClearDescriptors(), opos::kIllegal);
  Drain();
  EXPECT_TRUE(Packets(sim::kVfdText).size() == 2u) << "the rows only, no descriptor packets";
}

struct GlyphCase {
  const char* name;
  int32_t code;
  std::string rows;
  int32_t result;
  const char* pattern;  // nullptr: nothing sent
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << c.name; }

class VfdGlyphs : public TqVFDSO, public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(VfdGlyphs, DefineGlyphSendsThePattern) {
  const GlyphCase& c = GetParam();
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);  // enabling is not needed
  ASSERT_TRUE(vfd().wait_packets(ClaimPackets()));
  EXPECT_EQ(ld().DefineGlyph(c.code, Bytes(c.rows)), c.result);
  if (!c.pattern) {
    EXPECT_TRUE(Packets(sim::kVfdDownload).empty());
    return;
  }
  ASSERT_TRUE(vfd().wait_packet([](const sim::VfdPacket& p) { return p.command == sim::kVfdDownload; }));
  const auto glyph = vfd().glyph(c.code);
  ASSERT_TRUE(glyph);
  EXPECT_EQ(Hex(*glyph), c.pattern);
  const auto dots = sim::vfd_glyph_rows(*glyph);
  for (std::size_t r = 0; r < 9; ++r)
    EXPECT_EQ(dots[r], r < c.rows.size() ? static_cast<uint8_t>(c.rows[r]) & 0x1F : 0) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdGlyphs,
    ::testing::Values(GlyphCase{"AllDots", 65, std::string(9, '\x1F'), opos::kSuccess, "00 03 FF FF FF FF FF E0"},
                      GlyphCase{"AFrame", 0, "\x1F\x11\x11\x11\x11\x11\x11\x11\x1F"s, opos::kSuccess,
                                "00 03 F1 8C 63 18 C7 E0"},
                      GlyphCase{"ShortGlyphHasRowsOf0", 255, "\x1F\x1F"s, opos::kSuccess, "00 03 FF 00 00 00 00 00"},
                      GlyphCase{"EmptyGlyph", 7, "", opos::kSuccess, "00 00 00 00 00 00 00 00"},
                      GlyphCase{"Code256", 256, std::string(9, '\x1F'), opos::kIllegal, nullptr},
                      GlyphCase{"NegativeCode", -1, std::string(9, '\x1F'), opos::kIllegal, nullptr}),
    [](const ::testing::TestParamInfo<GlyphCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, DefineGlyphNeedsAClaimAndFailsWithoutCts) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().DefineGlyph(65, Bytes("\x1F")), opos::kNotClaimed);
  ASSERT_EQ(ld().Close(), opos::kSuccess);
  EXPECT_EQ(ld().DefineGlyph(65, Bytes("\x1F")), opos::kClosed);
  Configure({{"CTSWaitTimeout", "20"}, {"CTSWaitRetryCount", "2"}});
  Start();
  vfd().set_cts(false);
  ASSERT_TRUE(SoSeesCtsOff());
  EXPECT_EQ(ld().DefineGlyph(65, Bytes("\x1F")), opos::kFailure);
  EXPECT_TRUE(Packets(sim::kVfdDownload).empty());
}

struct DownloadCase {
  const char* name;
  std::string list;
  int32_t result;
  int first;  // the first code downloaded, or -1
  int count;
};
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class VfdDownloads : public TqVFDSO, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(VfdDownloads, DirectIO1DownloadsCharacters) {
  const DownloadCase& c = GetParam();
  Start();
  vfd().clear_packets();
  int32_t data = 0;
  BStr list = Bytes(c.list);
  EXPECT_EQ(ld().DirectIO(1, &data, &list), c.result);
  Drain();
  if (c.first < 0) {
    EXPECT_TRUE(vfd().packets().empty());
    return;
  }
  ASSERT_TRUE(vfd().wait_packets(1));
  const auto p = vfd().good_packets().front();
  EXPECT_EQ(p.command, sim::kVfdDownload);
  EXPECT_EQ(p.bytes.size(), static_cast<std::size_t>(8 * c.count + 8));
  for (int i = 0; i < c.count; ++i) EXPECT_TRUE(vfd().glyph(c.first + i)) << "code " << c.first + i;
  EXPECT_FALSE(vfd().glyph(c.first + c.count));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdDownloads,
    ::testing::Values(DownloadCase{"OneAt32", "32,1,0,3,255,255,255,255,255,224", opos::kSuccess, 32, 1},
                      DownloadCase{"SecondNumber17IsOne", "32,17,1,2,3,4,5,6,7,8", opos::kSuccess, 32, 1},
                      DownloadCase{"TwoAtTheLastCodes", "254,2,1,2,3,4,5,6,7,8,1,2,3,4,5,6,7,8", opos::kSuccess, 254,
                                   2},
                      DownloadCase{"CommaAndBlankMakeTheCount0", "32, 1,1,2,3,4,5,6,7,8", opos::kIllegal, -1, 0},
                      DownloadCase{"Count15", "32,15,1,2,3,4,5,6,7,8", opos::kIllegal, -1, 0},
                      DownloadCase{"BeyondCode255", "255,2,1,2,3,4,5,6,7,8,1,2,3,4,5,6,7,8", opos::kIllegal, -1, 0},
                      DownloadCase{"TooFewNumbers", "32,1,1,2,3", opos::kIllegal, -1, 0},
                      DownloadCase{"ANumberOfEightCharacters", "32,1,00000001,2,3,4,5,6,7,8", opos::kIllegal, -1, 0}),
    [](const ::testing::TestParamInfo<DownloadCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, DirectIOOnAnOpenDeviceWritesNothingToAPortThatIsNotOpen) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  int32_t data = 0;
  BStr list = Bytes("32,1,1,2,3,4,5,6,7,8");
  EXPECT_EQ(ld().DirectIO(1, &data, &list), opos::kSuccess);
  EXPECT_EQ(ld().DirectIO(2, &data, &list), opos::kSuccess);
  EXPECT_EQ(ld().DirectIO(3, &data, &list), opos::kSuccess);
  BStr bad = Bytes("32,15");
  EXPECT_EQ(ld().DirectIO(1, &data, &bad), opos::kIllegal);
  EXPECT_EQ(ld().DirectIO(4, &data, &list), opos::kIllegal);
  EXPECT_EQ(ld().DirectIO(111, &data, &list), opos::kSuccess) << "the event-log level";
  EXPECT_EQ(data, 1);
  const auto records = vfd_->recorder().records();
  EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                           [](const sim::Record& r) { return r.kind == sim::Record::Kind::HostOpen; }));
  EXPECT_TRUE(vfd().packets().empty());
}

// ---------------------------------------------------------------------------------------------
// Answering mode and the status byte

struct AnsweringStep {
  enum Kind { AnsweringOn, AnsweringOff, Descriptor } kind;
  uint8_t status;  // what the display answers meanwhile
};
struct AnsweringCase {
  const char* name;
  bool response_mode;
  std::vector<AnsweringStep> steps;
  bool answering;
  int32_t extended;
};
void PrintTo(const AnsweringCase& c, std::ostream* os) { *os << c.name; }

class VfdAnswering : public TqVFDSO, public ::testing::WithParamInterface<AnsweringCase> {};

TEST_P(VfdAnswering, WhoAnswersAndWhatIsRead) {
  const AnsweringCase& c = GetParam();
  Configure({{"ResponseMode", c.response_mode ? "T" : "F"}});
  vfd().set_status(0x30);
  Start();
  if (c.response_mode) {
    const auto first = vfd().good_packets().front();
    EXPECT_EQ(first.command, sim::kVfdAnsweringMode) << "the claim switches answering mode on first";
    EXPECT_EQ(first.parameter, 1);
    EXPECT_EQ(ld().ResultCodeExtended(), 0x30);
  }
  int32_t data = 0;
  BStr none;
  for (const AnsweringStep& s : c.steps) {
    vfd().set_status(s.status);
    switch (s.kind) {
      case AnsweringStep::AnsweringOn:
        EXPECT_EQ(ld().DirectIO(2, &data, &none), opos::kSuccess);
        break;
      case AnsweringStep::AnsweringOff:
        EXPECT_EQ(ld().DirectIO(3, &data, &none), opos::kSuccess);
        break;
      case AnsweringStep::Descriptor:
        EXPECT_EQ(ld().SetDescriptor(1, 1), opos::kSuccess);
        break;
    }
    Drain();
  }
  EXPECT_EQ(vfd().screen().answering, c.answering);
  EXPECT_EQ(ld().ResultCodeExtended(), c.extended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdAnswering,
    ::testing::Values(
        AnsweringCase{"ResponseModeReadsTheAnswerOfEveryPacket", true, {{AnsweringStep::Descriptor, 0x41}}, true, 0x41},
        AnsweringCase{
            "DirectIO2SwitchesItOnAndReadsTheAnswer", false, {{AnsweringStep::AnsweringOn, 0x42}}, true, 0x42},
        AnsweringCase{"WithoutResponseModeAnswersToRowsAreNotRead",
                      false,
                      {{AnsweringStep::AnsweringOn, 0x42}, {AnsweringStep::Descriptor, 0x43}},
                      true,
                      0x42},
        AnsweringCase{"DirectIO3SwitchesItOff",
                      true,
                      {{AnsweringStep::AnsweringOff, 0x44}, {AnsweringStep::Descriptor, 0x45}},
                      false,
                      0x20}),
    [](const ::testing::TestParamInfo<AnsweringCase>& p) { return std::string(p.param.name); });

struct StatusCase {
  const char* name;
  std::function<void(sim::VfdDevice&, sim::Simulator&)> answer;
  int32_t extended;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class VfdStatusByte : public TqVFDSO, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(VfdStatusByte, BecomesResultCodeExtended) {
  Start();
  GetParam().answer(vfd(), vfd_->sim());
  int32_t data = 0;
  BStr none;
  EXPECT_EQ(ld().DirectIO(2, &data, &none), opos::kSuccess) << "accepted whatever the display answers";
  EXPECT_EQ(ld().ResultCodeExtended(), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdStatusByte,
    ::testing::Values(StatusCase{"Zero", [](sim::VfdDevice& d, sim::Simulator&) { d.set_status(0x00); }, 0},
                      StatusCase{"Six", [](sim::VfdDevice& d, sim::Simulator&) { d.set_status(0x06); }, 6},
                      StatusCase{"Busy", [](sim::VfdDevice& d, sim::Simulator&) { d.set_status(0x15); }, 0x15},
                      StatusCase{"HighBit", [](sim::VfdDevice& d, sim::Simulator&) { d.set_status(0xFF); }, 0xFF},
                      StatusCase{"WrongEchoStillCarriesItsStatus",
                                 [](sim::VfdDevice& d, sim::Simulator&) {
                                   d.set_status(0x41);
                                   d.set_wrong_echo(true);
                                 },
                                 0x41},
                      StatusCase{"FourBytesGiveABlank",
                                 [](sim::VfdDevice& d, sim::Simulator&) {
                                   d.set_status(0x41);
                                   d.set_short_answer(4);
                                 },
                                 0x20},
                      StatusCase{"SilenceGivesABlank", [](sim::VfdDevice&, sim::Simulator& s) { s.set_silent(true); },
                                 0x20}),
    [](const ::testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// CTS

TEST_F(TqVFDSO, CtsHeldOffGivesUpAfterTheRetriesWhileTheMethodHasReturned) {
  Configure({{"CTSWaitTimeout", "100"}, {"CTSWaitRetryCount", "4"}});
  Start();
  vfd().clear_packets();
  vfd().set_cts(false);
  ASSERT_TRUE(SoSeesCtsOff());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ld().SetDescriptor(2, opos::disp::kDescriptorOn), opos::kSuccess);
  const auto returned = std::chrono::steady_clock::now() - start;
  Drain();  // waits until both descriptor packets have given up
  const auto drained = std::chrono::steady_clock::now() - start;
  EXPECT_LT(returned, 300ms) << "the method does not wait for the display";
  // Two packets, each at least three full CTS waits of 100 ms (a fresh CTS change can end the
  // first one early).
  EXPECT_GE(drained, 600ms);
  EXPECT_LT(drained, 10s);
  EXPECT_EQ(ld().CheckHealth(opos::kHealthExternal), opos::kNoHardware);
  EXPECT_EQ(ld().CheckHealth(opos::kHealthInternal), opos::kNoHardware);
  EXPECT_EQ(Text(ld().CheckHealthText()), "VFD CTS Detect Failed");

  vfd().set_cts(true);
  ASSERT_TRUE(WaitFor([&] { return ld().CheckHealth(opos::kHealthInternal) == opos::kSuccess; }));
  EXPECT_EQ(Packets(sim::kVfdText).size(), 0u) << "the packets given up are not sent later";
  EXPECT_TRUE(vfd().bad_packets().empty());
}

TEST_F(TqVFDSO, APacketWaitsForCtsToComeBack) {
  Configure({{"CTSWaitTimeout", "200"}, {"CTSWaitRetryCount", "20"}});
  Start();
  vfd().clear_packets();
  vfd().set_cts(false);
  ASSERT_TRUE(SoSeesCtsOff());
  ASSERT_EQ(ld().SetDescriptor(5, opos::disp::kDescriptorBlink), opos::kSuccess);
  vfd().set_cts(true);
  Drain();
  EXPECT_TRUE(vfd().wait_screen([](const sim::VfdScreen& s) { return s.descriptor_on(5) && s.descriptor_blink(5); }));
}

TEST_F(TqVFDSO, CtsDroppedInTheMiddleOfAPacketFailsTheWriteAndTheNextPacketArrivesWhole) {
  vfd_.reset();
  sim::SimulatorOptions paced;
  paced.vport.pace = true;
  vfd_ = std::make_unique<sim::VfdSimulator>(vport_, sim::VfdGeometry{}, paced);
  // A slow line: the display drops CTS when it has taken four bytes, and the rest of the packet
  // must still be on its way then, however late the display gets to them.
  Configure({{"CTSWaitTimeout", "100"}, {"Port_Initialize_String", "1200,N,8,1"}});
  Start();
  vfd().clear_packets();
  const auto settings = [&] {
    const auto rs = vfd_->recorder().records();
    return std::count_if(rs.begin(), rs.end(),
                         [](const sim::Record& r) { return r.kind == sim::Record::Kind::Settings; });
  };
  const auto before = settings();
  vfd().drop_cts_after(4);
  ASSERT_EQ(ld().SetDescriptor(1, opos::disp::kDescriptorOn), opos::kSuccess);
  // The write ends short after its time-out; the rest is purged and flow control switched off
  // and on again (two settings on the line). The blink packet then waits for CTS.
  ASSERT_TRUE(WaitFor([&] { return settings() >= before + 2; }));
  vfd().set_cts(true);
  Drain();
  ASSERT_TRUE(vfd().wait_packets(1));
  const auto good = vfd().good_packets();
  EXPECT_EQ(good.back().command, sim::kVfdAttributes) << "the blink set arrives whole";
  ASSERT_EQ(ld().DefineGlyph(66, Bytes("\x01")), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_packet([](const sim::VfdPacket& p) { return p.command == sim::kVfdDownload; }));
  const auto bad = vfd().bad_packets();
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].problem, "length") << "the torn packet: " << Hex(bad[0].bytes);
}

struct CtsAtClaimCase {
  const char* name;
  const char* code_page;
  std::vector<std::string> parts;  // of the message
};
void PrintTo(const CtsAtClaimCase& c, std::ostream* os) { *os << c.name; }

class VfdCtsAtClaim : public TqVFDSO, public ::testing::WithParamInterface<CtsAtClaimCase> {};

TEST_P(VfdCtsAtClaim, Gives107AndOneMessage) {
  setenv("OPOS_CODEPAGE", GetParam().code_page, 1);
  vfd().set_cts(false);
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(ld().Claimed());
  const auto entries = LogEntries(kNotConnected);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "TqVFDSO");
  EXPECT_EQ(entries[0].type, 1);
  for (const std::string& part : GetParam().parts)
    EXPECT_NE(entries[0].message.find(part), std::string::npos) << entries[0].message;
  // The claim was given back and the port closed: with CTS the claim succeeds.
  vfd().set_cts(true);
  EXPECT_EQ(ld().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(LogEntries(kNotConnected).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, VfdCtsAtClaim,
    ::testing::Values(CtsAtClaimCase{"English", "1252", {"TestVfdLineDisplay does not connected to COM7.\r\n"}},
                      CtsAtClaimCase{"Japanese",
                                     "932",
                                     {"COM7にTestVfdラインディスプレイが接続されていない可能性があります.",
                                      "初期調査対象:ハードウェア(COMポート接続)\r\n"}}),
    [](const ::testing::TestParamInfo<CtsAtClaimCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Replies: stray bytes, wrong echoes, short answers

TEST_F(TqVFDSO, StrayBytesFromTheDisplayArePurgedBeforeEachPacket) {
  Start();
  // The display babbles after it goes dark; the setter's pause lets the bytes arrive.
  vfd().stray_after(sim::kVfdDisplayOff, "\x55\xAA\x55\xAA");
  ld().SetDeviceBrightness(0);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  BStr statistics;
  ASSERT_EQ(ld().RetrieveStatistics(&statistics), opos::kSuccess);
  const std::string document = Text(statistics);
  EXPECT_EQ(Element(document, "ManufacturerDate"), "2026/01/15") << document;
  EXPECT_EQ(Element(document, "ModelName"), "VQ40");
}

struct NoAnswerCase {
  const char* name;
  std::function<void(sim::VfdDevice&, sim::Simulator&)> fault;
};
void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class VfdNoAnswer : public TqVFDSO, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(VfdNoAnswer, GivesNAAndNeverAnEarlierReplysText) {
  vfd().set_info(sim::kVfdPowerOnTime, "001234");
  Start();
  BStr before;
  ASSERT_EQ(ld().RetrieveStatistics(&before), opos::kSuccess);
  ASSERT_EQ(Element(Text(before), "ModelName"), "VQ40");
  GetParam().fault(vfd(), vfd_->sim());
  BStr after;
  ASSERT_EQ(ld().RetrieveStatistics(&after), opos::kSuccess);
  const std::string document = Text(after);
  for (const char* item : {"ModelName", "SerialNumber", "ManufacturerDate", "FirmwareRevision"})
    EXPECT_EQ(Element(document, item), "") << item << "\n" << document;
  EXPECT_NE(document.find("<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>0</Value>"), std::string::npos) << document;
  EXPECT_EQ(ld().CheckHealth(opos::kHealthExternal), opos::kFailure);
  EXPECT_EQ(ld().CheckHealth(opos::kHealthInternal), opos::kNoHardware);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdNoAnswer,
    ::testing::Values(
        NoAnswerCase{"WrongEcho", [](sim::VfdDevice& d, sim::Simulator&) { d.set_wrong_echo(true); }},
        NoAnswerCase{"FourBytes", [](sim::VfdDevice& d, sim::Simulator&) { d.set_short_answer(4); }},
        NoAnswerCase{"FiveBytesOfALongerAnswer", [](sim::VfdDevice& d, sim::Simulator&) { d.set_short_answer(5); }},
        NoAnswerCase{"LengthByteBeyondWhatIsSent", [](sim::VfdDevice& d, sim::Simulator&) { d.set_length_excess(3); }},
        NoAnswerCase{"Silence", [](sim::VfdDevice&, sim::Simulator& s) { s.set_silent(true); }}),
    [](const ::testing::TestParamInfo<NoAnswerCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// CheckHealth

struct HealthCase {
  const char* name;
  int32_t level;
  std::function<void(sim::VfdDevice&, sim::Simulator&)> fault;
  bool cts_off;
  int32_t result;
  const char* text;
};
void PrintTo(const HealthCase& c, std::ostream* os) { *os << c.name; }

class VfdHealth : public TqVFDSO, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(VfdHealth, Levels) {
  const HealthCase& c = GetParam();
  Start();
  if (c.fault) c.fault(vfd(), vfd_->sim());
  if (c.cts_off) {
    vfd().set_cts(false);
    ASSERT_TRUE(SoSeesCtsOff());
  }
  EXPECT_EQ(ld().CheckHealth(c.level), c.result);
  EXPECT_EQ(Text(ld().CheckHealthText()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VfdHealth,
    ::testing::Values(HealthCase{"Internal", 1, nullptr, false, opos::kSuccess, "VFD CTS Detected Successfully"},
                      HealthCase{"InternalSilent", 1, [](sim::VfdDevice&, sim::Simulator& s) { s.set_silent(true); },
                                 false, opos::kNoHardware, "VFD CTS Detect Failed"},
                      HealthCase{"InternalWithoutCts", 1, nullptr, true, opos::kNoHardware, "VFD CTS Detect Failed"},
                      HealthCase{"External", 2, nullptr, false, opos::kSuccess, ""},
                      HealthCase{"ExternalSilent", 2, [](sim::VfdDevice&, sim::Simulator& s) { s.set_silent(true); },
                                 false, opos::kFailure, ""},
                      HealthCase{"ExternalWithoutCts", 2, nullptr, true, opos::kNoHardware, "VFD CTS Detect Failed"},
                      HealthCase{"Interactive", 3, nullptr, false, opos::kIllegal, "Interactive HCheck: Not Supported"},
                      HealthCase{"AnotherLevel", 4, nullptr, false, opos::kIllegal, ""}),
    [](const ::testing::TestParamInfo<HealthCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, CheckHealthNeedsAClaimedEnabledDevice) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().CheckHealth(1), opos::kNotClaimed);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(ld().CheckHealth(1), opos::kDisabled);
}

// ---------------------------------------------------------------------------------------------
// Statistics

struct InterfaceCase {
  const char* name;
  std::optional<bool> usb;  // how the port is listed under SERIALCOMM; nothing: not at all
  bool other_port;          // only another port is listed
  const char* interface;
};
void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

class VfdStatistics : public TqVFDSO, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(VfdStatistics, TheDocumentAndTheStatKey) {
  const InterfaceCase& c = GetParam();
  if (c.usb) {
    ASSERT_EQ(ps::publish_vport_presence(vport_, *c.usb, true), 0u);
  }
  std::unique_ptr<sim::VfdSimulator> other;
  if (c.other_port) {
    other = std::make_unique<sim::VfdSimulator>(UniqueVport());
    reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    EXPECT_EQ(k.key.set_string("COM9", "vport:" + other->sim().vport_name()), 0u);
    ASSERT_EQ(ps::publish_vport_presence(other->sim().vport_name(), false, true), 0u);
  }
  vfd().set_info(sim::kVfdPowerOnTime, "001234");
  vfd().set_info(sim::kVfdModel, "VQ50");
  vfd().set_info(sim::kVfdSerialNumber, "SN-77");
  vfd().set_info(sim::kVfdManufactureDate, "2025/06/30");
  vfd().set_info(sim::kVfdFirmware, "2.10");
  Start();
  BStr statistics;
  ASSERT_EQ(ld().RetrieveStatistics(&statistics), opos::kSuccess);
  const std::string document = Text(statistics);
  EXPECT_NE(document.find("<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>617</Value>"), std::string::npos) << document;
  EXPECT_NE(document.find("<Name>CommunicationErrorCount</Name>\r\n\t\t\t<Value>N/A</Value>"), std::string::npos);
  EXPECT_NE(document.find("<DeviceCategory UPOS=\"LineDisplay\"/>"), std::string::npos);
  EXPECT_EQ(Element(document, "UnifiedPOSVersion"), "1.10");
  EXPECT_EQ(Element(document, "ManufacturerName"), "Talmaro");
  EXPECT_EQ(Element(document, "ModelName"), "VQ50");
  EXPECT_EQ(Element(document, "SerialNumber"), "SN-77");
  EXPECT_EQ(Element(document, "ManufacturerDate"), "2025/06/30");
  EXPECT_EQ(Element(document, "FirmwareRevision"), "2.10");
  EXPECT_EQ(Element(document, "Interface"), c.interface);
  EXPECT_EQ(Element(document, "InstallationDate"), "2026/12/01");
  EXPECT_EQ(StatValue("HoursPoweredCount"), "617");
  EXPECT_EQ(StatValue("ModelName"), "VQ50");
  EXPECT_EQ(StatValue("Interface"), c.interface);
  EXPECT_NE(StatValue("_DateRetrieved"), "<no value>");

  // One statistic by name.
  BStr one = Bytes("HoursPoweredCount");
  ASSERT_EQ(ld().RetrieveStatistics(&one), opos::kSuccess);
  EXPECT_EQ(Text(one).find("CommunicationErrorCount"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, VfdStatistics,
                         ::testing::Values(InterfaceCase{"NoDeviceMap", std::nullopt, false, "Unknown"},
                                           InterfaceCase{"SerialPort", false, false, "RS232"},
                                           InterfaceCase{"UsbPort", true, false, "USB"},
                                           InterfaceCase{"NotListed", std::nullopt, true, "USB"}),
                         [](const ::testing::TestParamInfo<InterfaceCase>& p) { return std::string(p.param.name); });

TEST_F(TqVFDSO, StatisticsOutsideTheClaim) {
  BStr statistics;
  EXPECT_EQ(ld().RetrieveStatistics(&statistics), opos::kClosed);
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().RetrieveStatistics(&statistics), opos::kNotClaimed);
  EXPECT_EQ(ld().ResetStatistics(BStr()), opos::kIllegal);
  EXPECT_EQ(ld().UpdateStatistics(BStr()), opos::kIllegal);
  int32_t compared = 0;
  EXPECT_EQ(ld().CompareFirmwareVersion(BStr(), &compared), opos::kIllegal);
  EXPECT_EQ(ld().UpdateFirmware(BStr()), opos::kIllegal);
  EXPECT_FALSE(HasStatKey());
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  EXPECT_TRUE(HasStatKey()) << "the claim refreshes them";
  DropStatKey();
  EXPECT_EQ(ld().ReleaseDevice(), opos::kSuccess);
  EXPECT_TRUE(HasStatKey()) << "and so does the release";
  EXPECT_EQ(ld().ReleaseDevice(), opos::kIllegal);
}

// The fast clock: a minute passes in a second.
class FastClock {
 public:
  FastClock() : clock_(60.0, platform::clock::tick_count()) { platform::clock::set_clock(&clock_); }
  ~FastClock() { platform::clock::set_clock(nullptr); }

 private:
  platform::clock::ScaledClock clock_;
};

TEST_F(TqVFDSO, StatsUpdateMinutesRefreshesTheStatKeyWhileIdle) {
  FastClock fast;
  Configure({{"StatsUpdateMinutes", "2"}});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ASSERT_TRUE(HasStatKey());
  DropStatKey();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return HasStatKey(); }, 500));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms) << "two minutes, not one";

  // 0 stops the refresh, read afresh every minute: once a minute has passed, none comes.
  reg::Opened k = reg::local_machine().open(DeviceKey(), reg::kKeyAllAccess);
  EXPECT_EQ(k.key.set_string("StatsUpdateMinutes", "0"), 0u);
  WaitFor([] { return false; }, 75);
  DropStatKey();
  EXPECT_FALSE(WaitFor([&] { return HasStatKey(); }, 200));
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

TEST_F(TqVFDSO, OneStatisticsThreadHoweverOftenTheDisplayIsClaimed) {
  FastClock fast;
  Configure({{"StatsUpdateMinutes", "1"}});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
    if (i < 2) {
      ASSERT_EQ(ld().ReleaseDevice(), opos::kSuccess);
    }
  }
  Drain();
  vfd().clear_packets();
  const uint32_t from = platform::clock::tick_count();
  // Each refresh asks for the model once; one thread refreshes once a minute.
  ASSERT_TRUE(WaitFor([&] { return Packets(sim::kVfdModel).size() >= 3; }, 750));
  EXPECT_GE(platform::clock::ticks_between(from, platform::clock::tick_count()), 110000u)
      << "three refreshes take at least two minutes";
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Events

TEST_F(TqVFDSO, EnablingWithPowerNotifyReportsOnlineAndAReleaseInsideTheHandlerIsBusy) {
  Configure({{"MaxWindows", "1"}});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ld().SetPowerNotify(1);
  ASSERT_EQ(ld().ResultCode(), opos::kSuccess);
  int32_t release = -1, close = -1;
  ld().events().status_update = [&](int32_t s) {
    statuses_.push_back(s);
    release = ld().ReleaseDevice();
    close = ld().Close();
  };
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().PowerState(), 2001);
  ASSERT_TRUE(pump_until([&] { return !statuses_.empty(); }, 10000));
  EXPECT_EQ(statuses_, std::vector<int32_t>{2001});
  EXPECT_EQ(release, opos::kBusy);
  EXPECT_EQ(close, opos::kBusy);
  EXPECT_TRUE(ld().Claimed());
  ld().events().status_update = nullptr;
  ld().SetDeviceEnabled(false);
  EXPECT_EQ(ld().PowerState(), 2000);
  EXPECT_EQ(ld().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

TEST_F(TqVFDSO, ReleaseAndClaimAgainRedrawsTheDisplay) {
  Start();
  EXPECT_EQ(ld().ReleaseDevice(), opos::kSuccess);
  EXPECT_FALSE(ld().Claimed());
  EXPECT_FALSE(ld().DeviceEnabled());
  vfd().clear_packets();
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ASSERT_TRUE(vfd().wait_packets(ClaimPackets()));
  EXPECT_EQ(Packets(sim::kVfdText).size(), 3u) << "both rows and the on descriptors";
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Two processes

OPOS_CHILD_ROLE(vfd_claim_and_hang) {
  opos::co::LineDisplay d;
  if (d.Open(kDevice) != opos::kSuccess) return 2;
  if (d.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto ready = std::move(psync::Event::open(args.at(0)).object);
  if (!ready) return 4;
  ready->set();
  for (;;) pump_until([] { return false; }, 1000);
}

OPOS_CHILD_ROLE(vfd_claim_for_three_seconds) {
  platform::clock::ScaledClock fast(60.0, platform::clock::tick_count());
  platform::clock::set_clock(&fast);
  int rc = 0;
  {
    opos::co::LineDisplay d;
    if (d.Open(kDevice) != opos::kSuccess) {
      rc = 2;
    } else if (d.ClaimDevice(5000) != opos::kSuccess) {
      rc = 3;
    } else {
      platform::clock::sleep_ms(3300);
      if (d.ReleaseDevice() != opos::kSuccess) rc = 4;
      d.Close();
    }
  }
  platform::clock::set_clock(nullptr);
  return rc;
}

TEST_F(TqVFDSO, ClaimsAcrossProcessesAndThePowerFailEvent) {
  auto power_fail = PowerFail();
  ASSERT_TRUE(power_fail);
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  // While the power fails a free port is claimed all the same.
  power_fail->set();
  ASSERT_EQ(ld().ClaimDevice(1000), opos::kSuccess);
  ASSERT_EQ(ld().ReleaseDevice(), opos::kSuccess);
  power_fail->reset();

  auto ready = std::move(psync::Event::create("vfd claim child ready", true, false).object);
  ASSERT_TRUE(ready);
  auto child = opos::test::Child::spawn("vfd_claim_and_hang", {"vfd claim child ready"});
  ASSERT_TRUE(ready->wait(20000).acquired());

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ld().ClaimDevice(300), opos::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  power_fail->set();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ld().ClaimDevice(10000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "at once while another process holds it";

  // The holder dies: its abandoned claim is ours.
  child.kill();
  child.wait();
  power_fail->reset();
  vfd().clear_packets();
  EXPECT_EQ(ld().ClaimDevice(5000), opos::kSuccess);
  EXPECT_TRUE(ld().Claimed());
  EXPECT_TRUE(vfd().wait_packets(ClaimPackets()));
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

TEST_F(TqVFDSO, TotalDisplayTimeIsSharedByEveryProcess) {
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(TotalDisplayTime(), 0);
  auto child = opos::test::Child::spawn("vfd_claim_for_three_seconds");
  ASSERT_EQ(child.wait(), 0);
  const int64_t seconds = TotalDisplayTime();
  EXPECT_GE(seconds, 3);
  EXPECT_LE(seconds, 60);
}

}  // namespace
