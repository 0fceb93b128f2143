// The remote keyboard's LineDisplay through its Control Object against the Port Object
// simulator: what the keyboard's display receives is read from the display packets that crossed
// the Port Object (sim::ReadDisplay).
#include "co/line_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "opos/line_display.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po_display.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace rkbd_test;
using namespace std::string_literals;
namespace pclk = platform::clock;

constexpr int32_t kOperator = opos::rkbdpo::kKindLineDisplayOperator;
constexpr int32_t kLine = opos::rkbdpo::kKindLineDisplay;
constexpr uint32_t kNotConnected = 0xC000006B;
constexpr uint32_t kSettingLimited = 0x8000006C;

std::string Padded(const std::string& s, std::size_t n = 20) { return s + std::string(n - s.size(), ' '); }

class TqRKbdLineDisplay : public RKbdDeviceTest<opos::co::LineDisplay> {
 protected:
  TqRKbdLineDisplay() : RKbdDeviceTest("LineDisplay", "OPOS.LineDisplay.TqRKbdSO.LineDisplay.1", kOperator) {}

  int32_t Slot() const { return slot_; }
  void UseModel(const char* model, int32_t slot) {
    SetText("Model", model);
    slot_ = slot;
  }
  sim::RKbdDisplay Display() const { return sim::ReadDisplay(po_.Calls(), slot_); }
  std::size_t Packets() const { return Display().packets.size(); }
  // The commands queued so far carried out (a property read waits for them).
  void Settle() { (void)device_->CursorColumn(); }
  // Looked at between short pumps, up to 20 s of real time whatever the clock says.
  bool WaitDisplay(const std::function<bool(const sim::RKbdDisplay&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
      if (opos::co::pump_until([&] { return done(Display()); }, 20)) return true;
    return false;
  }

  int32_t slot_ = kOperator;
};

// ---------------------------------------------------------------------------------------------
// Packets

struct ModelRow {
  const char* name;
  const char* model;
  int32_t slot;
  char row_parameter;
  bool attribute_rows;
};
void PrintTo(const ModelRow& r, std::ostream* os) { *os << r.name; }

class TqRKbdLineDisplayModels : public TqRKbdLineDisplay, public ::testing::WithParamInterface<ModelRow> {};

TEST_P(TqRKbdLineDisplayModels, TheClaimSendsEveryRowThenATextSendsItsRowAlone) {
  const ModelRow& m = GetParam();
  UseModel(m.model, m.slot);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Settle();
  const sim::RKbdDisplay claimed = Display();
  EXPECT_EQ(claimed.text_packets, 2) << "every row once, blank as it is";
  EXPECT_EQ(claimed.attribute_packets, m.attribute_rows ? 2 : 0);
  EXPECT_EQ(claimed.descriptor_packets, 2);
  EXPECT_EQ(claimed.Text(0), Padded(""));
  EXPECT_EQ(claimed.malformed, 0);

  ASSERT_EQ(device().DisplayText(Wide("Hello"), 0), opos::kSuccess);
  Settle();
  const sim::RKbdDisplay after = Display();
  ASSERT_EQ(after.packets.size(), claimed.packets.size() + 1) << "one text packet, no attributes";
  EXPECT_EQ(after.packets.back(), "\x02\x1B\x05\x00\x05"s + m.row_parameter + Padded("Hello") + '\0');
  EXPECT_EQ(after.Text(0), Padded("Hello"));
}

INSTANTIATE_TEST_SUITE_P(Models, TqRKbdLineDisplayModels,
                         ::testing::Values(ModelRow{"operator_display", "K6183KOperator", kOperator, '\x10', true},
                                           ModelRow{"vrx61r", "VRX61ROperator", kLine, '\x01', false}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqRKbdLineDisplay, OnlyTheRowsThatChangedGoOut) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Settle();
  const std::size_t before = Packets();
  ASSERT_EQ(device().DisplayTextAt(1, 0, Wide("second"), 0), opos::kSuccess);
  ASSERT_EQ(device().DisplayTextAt(1, 0, Wide("second"), 0), opos::kSuccess);
  Settle();
  const sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.packets.size(), before + 1) << "the same text again changes nothing";
  EXPECT_EQ(d.Text(1), Padded("second"));
  ASSERT_EQ(device().DisplayTextAt(0, 0, Wide("rev"), opos::disp::kTextReverse), opos::kSuccess);
  Settle();
  const sim::RKbdDisplay r = Display();
  EXPECT_EQ(r.packets.size(), before + 3) << "the row's attributes, then its text";
  EXPECT_EQ(r.Attributes(0), "\x02\x02\x02"s + std::string(17, '\0'));
}

TEST_F(TqRKbdLineDisplay, BrightnessZeroResetsAndSendsNothingUntilFull) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Settle();
  device().SetDeviceBrightness(0);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("LogicalReset"), 1u);
  const std::size_t dark = Packets();
  ASSERT_EQ(device().DisplayText(Wide("unseen"), 0), opos::kSuccess);
  Settle();
  EXPECT_EQ(Packets(), dark);
  device().SetDeviceBrightness(100);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  Settle();
  const sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.packets.size(), dark + 2 + 2 + 2) << "every row, text and attributes, and the descriptors";
  EXPECT_EQ(d.Text(0), Padded("unseen"));
  device().SetDeviceBrightness(50);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
}

TEST_F(TqRKbdLineDisplay, DescriptorPackets) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(device().SetDescriptor(9, opos::disp::kDescriptorBlink), opos::kSuccess);
  Settle();
  sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.descriptors_on, "\x00\x40\x00"s);
  EXPECT_EQ(d.descriptors_blink, "\x00\x40\x00"s);
  EXPECT_EQ(d.packets[d.packets.size() - 2], "\x02\x0A\x05\x00\x05\x40\x00\x40\x00\x00"s);
  ASSERT_EQ(device().SetDescriptor(0, opos::disp::kDescriptorOn), opos::kSuccess);
  Settle();
  d = Display();
  EXPECT_EQ(d.descriptors_on, "\x80\x40\x00"s);
  EXPECT_EQ(d.descriptors_blink, "\x00\x40\x00"s);
  ASSERT_EQ(device().ClearDescriptors(), opos::kSuccess);
  Settle();
  EXPECT_EQ(Display().descriptors_on, "\x00\x00\x00"s);
  EXPECT_EQ(device().SetDescriptor(20, opos::disp::kDescriptorOn), opos::kIllegal) << "20 descriptors";
  EXPECT_EQ(device().SetDescriptor(1, 3), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// Text and cursor

struct TextRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;  // of the device key
  std::vector<std::string> texts;                             // DisplayText, in order
  std::string row0, row1;
  int32_t cursor_row, cursor_column;
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.name; }

class TqRKbdLineDisplayText : public TqRKbdLineDisplay, public ::testing::WithParamInterface<TextRow> {};

TEST_P(TqRKbdLineDisplayText, ShowsAndLeavesTheCursor) {
  const TextRow& row = GetParam();
  for (const auto& [name, value] : row.settings) SetText(name, value);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  for (const std::string& t : row.texts) ASSERT_EQ(device().DisplayText(Wide(t), 0), opos::kSuccess) << t;
  EXPECT_EQ(device().CursorRow(), row.cursor_row);
  EXPECT_EQ(device().CursorColumn(), row.cursor_column);
  const sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.Text(0), row.row0);
  EXPECT_EQ(d.Text(1), row.row1);
}

const std::vector<std::pair<std::string, std::string>> kKanji = {
    {"CharacterSetList", "101,932,998"}, {"CharacterSet", "932"}, {"CapCharacterSet", "KANJI"}};
const std::vector<std::pair<std::string, std::string>> kKana = {
    {"CharacterSetList", "101,932,998"}, {"CharacterSet", "932"}, {"CapCharacterSet", "KANA"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, TqRKbdLineDisplayText,
    ::testing::Values(
        TextRow{
            "wraps_to_the_next_row", {}, {std::string(20, 'a') + "bbbbb"}, std::string(20, 'a'), Padded("bbbbb"), 1, 5},
        TextRow{"scrolls_at_the_end",
                {},
                {std::string(20, 'a') + std::string(20, 'b') + "ccccc"},
                std::string(20, 'b'),
                Padded("ccccc"),
                1,
                5},
        TextRow{"cr_and_lf", {}, {"abc\rX\nyz"}, Padded("Xbc"), Padded("yz"), 1, 2},
        TextRow{"escape_reverse_is_not_shown", {}, {"a\x1b|rvCb"}, Padded("ab"), Padded(""), 0, 2},
        TextRow{"an_unknown_escape_is_written", {}, {"a\x1b|zz"}, Padded("a\x1b|zz"), Padded(""), 0, 5},
        TextRow{"blink_rate_escape_is_taken_out", {}, {"\x1b|5Bx"}, Padded("x"), Padded(""), 0, 1},
        TextRow{"kanji_in_the_last_column_moves_on",
                kKanji,
                {std::string(19, 'a') + "\x88\x9f"},
                std::string(19, 'a') + " ",
                Padded("\x88\x9f"),
                1,
                2},
        TextRow{"kanji_lead_byte_before_a_blank_becomes_a_full_width_space",
                kKanji,
                {"\x88 x"},
                Padded("\x81\x40x"),
                Padded(""),
                0,
                3},
        TextRow{"kanji_without_kanji_shows_blanks",
                kKana,
                {"a\x88\x9f"
                 "b"},
                Padded("a  b"),
                Padded(""),
                0,
                4},
        TextRow{"korean_invalid_second_byte_becomes_a1a1",
                {{"CharacterSetList", "101,949,998"}, {"CharacterSet", "949"}},
                {"\xB0\x41!"},
                Padded("\xA1\xA1!"),
                Padded(""),
                0,
                3}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqRKbdLineDisplay, CursorUpdateZeroLeavesTheCursor) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  device().SetCursorUpdate(false);
  ASSERT_EQ(device().DisplayTextAt(1, 3, Wide("ab"), 0), opos::kSuccess);
  EXPECT_EQ(device().CursorRow(), 0);
  EXPECT_EQ(device().CursorColumn(), 0);
  EXPECT_EQ(Display().Text(1), "   ab" + std::string(15, ' '));
}

TEST_F(TqRKbdLineDisplay, APropertyReadWaitsForTheQueuedText) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(device().DisplayText(Wide("x"), 0), opos::kSuccess);
  EXPECT_EQ(device().CursorColumn(), 10);
  EXPECT_EQ(Display().Text(0), Padded("xxxxxxxxxx"));
}

TEST_F(TqRKbdLineDisplay, ArgumentsAreChecked) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().DisplayTextAt(2, 0, Wide("x"), 0), opos::kIllegal);
  EXPECT_EQ(device().DisplayTextAt(0, 21, Wide("x"), 0), opos::kIllegal);
  EXPECT_EQ(device().DisplayText(Wide("x"), opos::disp::kTextBlinkReverse), opos::kIllegal);
  EXPECT_EQ(device().ScrollText(5, 1), opos::kIllegal);
  EXPECT_EQ(device().CreateWindow(0, 0, 1, 20, 1, 20), opos::kIllegal) << "MaxWindows 0";
  EXPECT_EQ(device().CapPowerReporting(), opos::kPowerReportingNone);
  device().SetDeviceEnabled(false);
  device().SetPowerNotify(1);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  device().SetCharacterSet(998);
  EXPECT_EQ(device().ResultCode(), opos::kDisabled);
  EXPECT_EQ(device().DisplayText(Wide("x"), 0), opos::kDisabled);
}

TEST_F(TqRKbdLineDisplay, CheckHealthAsksForTheLine) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  po().SetPropertyNumber(105, 0x10);
  EXPECT_EQ(device().CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(Text(device().CheckHealthText()), "VFD CTS Detected Successfully");
  po().SetPropertyNumber(105, 0);
  EXPECT_EQ(device().CheckHealth(opos::kHealthInternal), opos::kBusy);
  EXPECT_EQ(Text(device().CheckHealthText()), "VFD CTS Detect Failed");
  EXPECT_EQ(device().CheckHealth(opos::kHealthExternal), opos::kIllegal);
  EXPECT_EQ(device().CheckHealth(9), opos::kIllegal);
}

TEST_F(TqRKbdLineDisplay, EnablingWithoutTheKeyboardFails) {
  FastClock(10.0);
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  po().SetNamedEvent(kNotExist, true);
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(device().DeviceEnabled());
  po().SetNamedEvent(kNotExist, false);
  po().SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 0);
  device().SetDeviceEnabled(true);
  EXPECT_EQ(device().ResultCode(), opos::kNoHardware) << "the display is not ready";
  po().SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
  ASSERT_NO_FATAL_FAILURE(Enable());
}

TEST_F(TqRKbdLineDisplay, TheVrx61rHasNoBlink) {
  UseModel("VRX61ROperator", kLine);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().CapBlink(), 0);
  EXPECT_EQ(device().DisplayText(Wide("x"), opos::disp::kTextBlink), opos::kIllegal);
  for (const auto& c : CallsOf("GetPropertyNumber")) EXPECT_NE(c.numbers[0], 102) << "the VRX61R is not asked";
  EXPECT_EQ(device().CapCharacterSet(), opos::disp::kCapCharacterSetAscii);
}

TEST_F(TqRKbdLineDisplay, CharacterSets) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  device().SetCharacterSet(998);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(device().CharacterSet(), 998);
  device().SetCharacterSet(932);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(device().CharacterSet(), 998) << "not in the list: unchanged";
  device().SetCharacterSet(100);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
}

// ---------------------------------------------------------------------------------------------
// Open, settings, claim

TEST_F(TqRKbdLineDisplay, SettingsBeyondThePacketsAreHeldToThem) {
  SetNumber("DeviceColumns", 200);
  SetNumber("DeviceRows", 16);
  SetNumber("DeviceDescriptors", 40);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().DeviceColumns(), 117);
  EXPECT_EQ(device().DeviceRows(), 3);
  EXPECT_EQ(device().DeviceDescriptors(), 24);
  EXPECT_EQ(Entries(kSettingLimited).size(), 3u);
  Settle();
  const sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.text_packets, 3);
  EXPECT_EQ(d.Text(2), std::string(117, ' '));
  EXPECT_EQ(d.malformed, 0);
  EXPECT_EQ(device().SetDescriptor(23, 1), opos::kSuccess);
}

TEST_F(TqRKbdLineDisplay, ADisplayThatDoesNotAnswerFailsTheOpen) {
  po().SetPropertyNumber(102, 255);
  EXPECT_EQ(Open(), opos::kNoHardware);
  EXPECT_EQ(po().CountCalls("Close"), 1u);
  EXPECT_EQ(Entries(kNotConnected).size(), 1u);
}

TEST_F(TqRKbdLineDisplay, ClaimAgainAndReleaseTwice) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  Settle();
  const std::size_t sent = Packets();
  EXPECT_EQ(device().ClaimDevice(0), opos::kSuccess);
  Settle();
  EXPECT_EQ(Packets(), sent) << "nothing repeated";
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
}

TEST_F(TqRKbdLineDisplay, TheModelsClaimApart) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  opos::co::LineDisplay second;
  {
    reg::Opened k = reg::local_machine().create(KeyPath() + "2", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", prog_id_), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
    EXPECT_EQ(k.key.set_string("Model", "VRX61ROperator"), 0u);
  }
  ASSERT_EQ(second.Open(DeviceName() + "2"), opos::kSuccess);
  EXPECT_EQ(second.ClaimDevice(100), opos::kSuccess) << "another claim mutex";
  {
    reg::Opened k = reg::local_machine().create(KeyPath() + "3", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", prog_id_), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
  }
  opos::co::LineDisplay third;
  ASSERT_EQ(third.Open(DeviceName() + "3"), opos::kSuccess);
  EXPECT_EQ(third.ClaimDevice(100), opos::kTimeout) << "the same Model on the same port";
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(third.ClaimDevice(1000), opos::kSuccess);
}

// Another process claims the display named in args[0] and then, as args[1] says, dies holding
// the claim ("die") or waits to be told to close ("hold").
OPOS_CHILD_ROLE(claim_line_display) {
  auto claimed = platform::sync::Event::create("display_claimed", true, false);
  auto close = platform::sync::Event::create("display_close", true, false);
  if (!claimed || !close || args.size() < 2) return 1;
  opos::co::LineDisplay display;
  if (display.Open(args[0]) != opos::kSuccess) return 2;
  if (display.ClaimDevice(1000) != opos::kSuccess) return 3;
  claimed.object->set();
  if (args[1] == "die") ::_exit(0);
  if (!close.object->wait(30000).acquired()) return 4;
  return display.Close() == opos::kSuccess ? 0 : 5;
}

class TqRKbdLineDisplayProcesses : public TqRKbdLineDisplay {
 protected:
  void SetUp() override {
    TqRKbdLineDisplay::SetUp();
    if (HasFatalFailure()) return;
    claimed_ = std::move(platform::sync::Event::create("display_claimed", true, false).object);
    close_ = std::move(platform::sync::Event::create("display_close", true, false).object);
    ASSERT_TRUE(claimed_ && close_);
    claimed_->reset();
    close_->reset();
  }
  // The device key "TestLineDisplay" + suffix with that Model.
  std::string Install(const std::string& suffix, const std::string& model) {
    reg::Opened k = reg::local_machine().create(KeyPath() + suffix, reg::kKeyAllAccess);
    EXPECT_TRUE(k);
    if (!k) return {};
    EXPECT_EQ(k.key.set_string("", prog_id_), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
    EXPECT_EQ(k.key.set_string("Model", model), 0u);
    return DeviceName() + suffix;
  }
  opos::test::Child Claimer(const std::string& device, const char* how) {
    opos::test::Child child = opos::test::Child::spawn("claim_line_display", {device, how});
    EXPECT_TRUE(claimed_->wait(20000).acquired()) << "the other process claimed " << device;
    return child;
  }

  std::unique_ptr<platform::sync::Event> claimed_, close_;
};

TEST_F(TqRKbdLineDisplayProcesses, TheSameModelInTwoProcessesExcludesEachOther) {
  opos::test::Child other = Claimer(Install("Other", "K6183KOperator"), "hold");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(200), opos::kTimeout);
  close_->set();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kSuccess);
}

TEST_F(TqRKbdLineDisplayProcesses, AKilledHoldersClaimPassesToTheWaiter) {
  opos::test::Child other = Claimer(Install("Other", "K6183KOperator"), "die");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(10000), opos::kSuccess);
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(TqRKbdLineDisplayProcesses, TheTwoModelsOnOnePortDoNotExcludeEachOther) {
  opos::test::Child other = Claimer(Install("Other", "VRX61ROperator"), "hold");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(200), opos::kSuccess);
  close_->set();
  EXPECT_EQ(other.wait(), 0);
}

TEST_F(TqRKbdLineDisplay, AClaimThePortObjectRefusesIs112AndLeavesTheClaimFree) {
  po().SetAnswerOfKind(kOperator, "Claim", opos::kNoHardware);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(100), opos::kTimeout);
  EXPECT_FALSE(device().Claimed());
  po().SetAnswerOfKind(kOperator, "Claim", opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(100), opos::kSuccess);
}

TEST_F(TqRKbdLineDisplay, TheClaimHandsResponseModeToThePortObject) {
  SetText("ResponseMode", "True");
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  bool told = false;
  for (const auto& c : CallsOf("SetPropertyNumber"))
    if (c.numbers == std::vector<int32_t>{104, 1}) told = true;
  EXPECT_TRUE(told);
}

TEST_F(TqRKbdLineDisplay, StatisticsNameTheLineDisplay) {
  std::string xml;
  ASSERT_NO_FATAL_FAILURE(ClaimedStatistics(&xml));
  EXPECT_NE(xml.find("LineDisplay"), std::string::npos);
  EXPECT_NE(xml.find("HoursPoweredCount"), std::string::npos);
}

TEST_F(TqRKbdLineDisplay, TotalDisplayTimeAcrossATickWrap) {
  FastClock(10.0, 0xFFFFFFFFu - 300);
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  const uint32_t claimed = pclk::tick_count();
  ASSERT_TRUE(WaitFor([&] { return pclk::ticks_between(claimed, pclk::tick_count()) >= 1000; }));
  ASSERT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(Counter("TotalDisplayTime"), 1);
}

// The Port Object out of process, as the real one is.
using TqRKbdLineDisplayLocalServer = LocalServer<TqRKbdLineDisplay>;

TEST_F(TqRKbdLineDisplayLocalServer, TextReachesTheDisplayThroughThePortObjectsProcess) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(device().DisplayTextAt(1, 2, Wide("far"), 0), opos::kSuccess);
  Settle();
  EXPECT_EQ(Display().Text(1), Padded("  far"));
  ASSERT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_FALSE(po().HasSink(0));
}

// ---------------------------------------------------------------------------------------------
// Line not ready

TEST_F(TqRKbdLineDisplay, ARowTheLineDidNotTakeGoesOutAtTheNextFlush) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Settle();
  po().SetNamedEvent(kCts, false);
  const std::size_t before = Packets();
  ASSERT_EQ(device().DisplayText(Wide("waiting"), 0), opos::kSuccess);
  Settle();
  EXPECT_EQ(Packets(), before) << "given up";
  po().SetNamedEvent(kCts, true);
  ASSERT_EQ(device().DisplayTextAt(1, 0, Wide("next"), 0), opos::kSuccess);
  Settle();
  const sim::RKbdDisplay d = Display();
  EXPECT_EQ(d.Text(0), Padded("waiting"));
  EXPECT_EQ(d.Text(1), Padded("next"));
}

// ---------------------------------------------------------------------------------------------
// Windows and marquees (MaxWindows set: the refresh thread sends the rows)

class TqRKbdLineDisplayWindows : public TqRKbdLineDisplay {
 protected:
  void SetUp() override {
    TqRKbdLineDisplay::SetUp();
    if (HasFatalFailure()) return;
    SetNumber("MaxWindows", 3);
  }
};

struct WindowRow {
  const char* name;
  int32_t vr, vc, vh, vw, wh, ww;
  int32_t result;
};
void PrintTo(const WindowRow& r, std::ostream* os) { *os << r.name; }

class TqRKbdLineDisplayCreateWindow : public TqRKbdLineDisplayWindows,
                                      public ::testing::WithParamInterface<WindowRow> {};

TEST_P(TqRKbdLineDisplayCreateWindow, AcceptsOrRefuses) {
  const WindowRow& r = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(device().CreateWindow(r.vr, r.vc, r.vh, r.vw, r.wh, r.ww), r.result);
  EXPECT_EQ(device().CurrentWindow(), r.result == opos::kSuccess ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TqRKbdLineDisplayCreateWindow,
                         ::testing::Values(WindowRow{"wider_window", 0, 0, 2, 20, 2, 40, opos::kSuccess},
                                           WindowRow{"larger_both_ways", 0, 0, 1, 10, 2, 20, opos::kIllegal},
                                           WindowRow{"off_the_bottom", 1, 0, 2, 20, 2, 20, opos::kIllegal},
                                           WindowRow{"beyond_the_window_limit", 0, 0, 1, 20, 1, 1025, opos::kIllegal},
                                           WindowRow{"at_the_window_limit", 0, 0, 1, 20, 1, 1024, opos::kSuccess},
                                           WindowRow{"huge", 0, 0, 1, 20, 1, 0x7FFFFFFF, opos::kIllegal}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqRKbdLineDisplayWindows, WindowNumbersAndReclaim) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(device().CreateWindow(0, 0, 1, 10, 1, 10), opos::kSuccess);
  ASSERT_EQ(device().CreateWindow(0, 10, 1, 10, 1, 10), opos::kSuccess);
  device().SetCurrentWindow(1);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  ASSERT_EQ(device().DestroyWindow(), opos::kSuccess);
  EXPECT_EQ(device().CurrentWindow(), 0);
  EXPECT_EQ(device().DestroyWindow(), opos::kIllegal) << "window 0";
  // Over all of 1's cells: 1 is still in the list, so the new window is 3.
  ASSERT_EQ(device().CreateWindow(0, 0, 1, 10, 1, 10), opos::kSuccess);
  EXPECT_EQ(device().CurrentWindow(), 3);
  ASSERT_EQ(device().DestroyWindow(), opos::kSuccess);
  // Three windows besides 0: the reclaim first removes 1, covered by 3, and its number is free.
  ASSERT_EQ(device().CreateWindow(1, 0, 1, 10, 1, 10), opos::kSuccess);
  EXPECT_EQ(device().CurrentWindow(), 1);
  EXPECT_EQ(device().CreateWindow(1, 10, 1, 10, 1, 10), opos::kIllegal) << "2, 3 and 1: nothing to reclaim";
}

TEST_F(TqRKbdLineDisplayWindows, MinimumMarqueeWaits) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  device().SetMarqueeType(opos::disp::kMarqueeLeft);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal) << "window 0";
  ASSERT_EQ(device().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  device().SetMarqueeFormat(2);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  device().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  device().SetMarqueeUnitWait(100);
  EXPECT_EQ(device().MarqueeUnitWait(), 300);
  ASSERT_EQ(device().CreateWindow(0, 0, 2, 20, 2, 20), opos::kSuccess);
  device().SetInterCharacterWait(50);
  EXPECT_EQ(device().InterCharacterWait(), 600);
}

TEST_F(TqRKbdLineDisplayWindows, ALeftWalkOverFortyColumns) {
  FastClock(10.0);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(device().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(device().DisplayText(Wide(text), 0), opos::kSuccess);
  device().SetMarqueeRepeatWait(1000);
  device().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  // The whole pass, then the next one: it starts from a cleared viewport with the first column
  // entering at the right.
  const std::string first_step = Padded("").substr(1) + "A";
  const auto text_rows = [](const sim::RKbdDisplay& d) {
    std::vector<std::string> rows;
    for (const std::string& p : d.packets)
      if (p.size() == 27 && p[4] == 5 && p[5] == 0x10) rows.push_back(p.substr(6, 20));
    return rows;
  };
  ASSERT_TRUE(WaitDisplay([&](const sim::RKbdDisplay& d) {
    const std::vector<std::string> rows = text_rows(d);
    return std::count(rows.begin(), rows.end(), first_step) >= 2;
  }));
  const std::vector<std::string> rows = text_rows(Display());
  auto first = std::find(rows.begin(), rows.end(), first_step);
  ASSERT_NE(first, rows.end());
  // 40 steps of one column: each row is the one before it moved left one cell.
  std::string expected = Padded("");
  int steps = 0;
  for (auto it = first; it != rows.end() && steps < 40; ++it, ++steps) {
    expected = expected.substr(1) + text[static_cast<std::size_t>(steps)];
    EXPECT_EQ(*it, expected) << "step " << steps;
  }
  ASSERT_GE(rows.end() - first, 41);
  EXPECT_EQ(first[40], first_step) << "after the repeat wait the next pass starts again";
  EXPECT_EQ(steps, 40);
}

TEST_F(TqRKbdLineDisplayWindows, MarqueesPauseWhileThePortObjectIsBehind) {
  FastClock(10.0);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(device().CreateWindow(0, 0, 1, 20, 1, 40), opos::kSuccess);
  ASSERT_EQ(device().DisplayText(Wide(std::string(40, 'm')), 0), opos::kSuccess);
  po().SetQueueCount(kPort, 2 * 5 + 1);
  device().SetMarqueeType(opos::disp::kMarqueeLeft);
  ASSERT_EQ(device().ResultCode(), opos::kSuccess);
  const std::size_t before = Packets();
  // Twenty refresh intervals pass on the fast clock.
  const uint32_t from = pclk::tick_count();
  ASSERT_TRUE(WaitFor([&] { return pclk::ticks_between(from, pclk::tick_count()) >= 2000; }));
  EXPECT_LE(Packets(), before + 1) << "no step while more than DeviceRows x 5 packets wait";
  po().SetQueueCount(kPort, 10);
  EXPECT_TRUE(WaitDisplay([&](const sim::RKbdDisplay& d) { return d.packets.size() > before + 3; }));
}

TEST_F(TqRKbdLineDisplayWindows, UnpluggedThenBackWithAFullRedraw) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  device().SetPowerNotify(1);
  ASSERT_NO_FATAL_FAILURE(Enable());
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(statuses_.back(), opos::kPowerOnline);
  ASSERT_EQ(device().DisplayText(Wide("shown"), 0), opos::kSuccess);
  ASSERT_TRUE(WaitDisplay([](const sim::RKbdDisplay& d) { return d.Text(0) == Padded("shown"); }));
  po().SetNamedEvent(kNotExist, true);
  ASSERT_TRUE(WaitStatuses(2));
  EXPECT_EQ(statuses_.back(), opos::kPowerOffOffline);
  EXPECT_EQ(device().PowerState(), opos::kPowerOffOffline);
  const sim::RKbdDisplay away = Display();
  po().SetNamedEvent(kNotExist, false);
  ASSERT_TRUE(WaitStatuses(3));
  EXPECT_EQ(statuses_.back(), opos::kPowerOnline);
  ASSERT_TRUE(WaitDisplay([&](const sim::RKbdDisplay& d) {
    return d.text_packets >= away.text_packets + 2 && d.attribute_packets >= away.attribute_packets + 2 &&
           d.descriptor_packets >= away.descriptor_packets + 2;
  })) << "every row and the descriptors again";
  EXPECT_EQ(Display().Text(0), Padded("shown"));
}

}  // namespace
