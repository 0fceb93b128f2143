// The property setters that send the printer its modes, as an application sets them through the
// POSPrinter Control Object against the simulator: the station mode (0xA4), the print mode of a
// pitch change (0xA6) and the character set (0xA7) they send, the properties they leave, and what
// a refused command, an unanswered error and a power failure leave.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/sync/sync.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

namespace px = opos::pidx::ptr;
namespace psync = platform::sync;

using Steps = std::vector<std::pair<int32_t, int32_t>>;

struct SetterCase {
  const char* name;
  Values values, receipt, journal;
  Steps before;  // set first; their frames are forgotten
  int32_t index, value;
  int32_t result;
  std::vector<std::string> frames;
  Steps after = {};  // properties and their values afterwards
};
std::ostream& operator<<(std::ostream& o, const SetterCase& c) { return o << c.name; }

class Setters : public Printing, public ::testing::WithParamInterface<SetterCase> {
 protected:
  int32_t Set(int32_t index, int32_t value) {
    printer_->SetPropertyNumber(index, value);
    return printer_->ResultCode();
  }
  int32_t Get(int32_t index) { return printer_->GetPropertyNumber(index); }
};

TEST_P(Setters, SendTheStationModesAndKeepTheProperties) {
  const SetterCase& c = GetParam();
  Start(c.values, c.receipt, c.journal);
  for (const auto& [index, value] : c.before) ASSERT_EQ(Set(index, value), opos::kSuccess) << index;
  device().clear();
  EXPECT_EQ(Set(c.index, c.value), c.result);
  EXPECT_EQ(Frames(), c.frames);
  for (const auto& [index, value] : c.after) EXPECT_EQ(Get(index), value) << "property " << index;
}

const Values kVb1002 = {{"Version_Behavior", "1.2.0"}};
const Values kVb1003 = {{"Version_Behavior", "1.3.0"}};
const Values kNarrow = {{"Line_Chars_List", "30,40,42"}};
const Values kList3045 = {{"Line_Chars_List", "30,40,45"}, {"Line_Chars", "30"}};
const Values kThirty = {{"Line_Chars", "30"}};

INSTANTIATE_TEST_SUITE_P(
    Rows, Setters,
    ::testing::Values(
        SetterCase{"RecLineChars42ChangesThePitchAndTheJournalFollows",
                   {},
                   kNarrow,
                   kNarrow,
                   {},
                   px::RecLineChars,
                   42,
                   opos::kSuccess,
                   {"A4:30", "A6:02"},
                   {{px::RecLineChars, 42}, {px::JrnLineChars, 42}}},
        SetterCase{"WithVersion1003TheJournalKeepsItsCharacters",
                   kVb1003,
                   kNarrow,
                   kNarrow,
                   {},
                   px::RecLineChars,
                   42,
                   opos::kSuccess,
                   {"A4:36", "A6:02"},
                   {{px::RecLineChars, 42}, {px::JrnLineChars, 40}}},
        SetterCase{"BackToTheWidePitchLowersTheJournalWithVersion1003",
                   kVb1003,
                   kNarrow,
                   kNarrow,
                   {{px::RecLineChars, 42}, {px::JrnLineChars, 42}},
                   px::RecLineChars,
                   40,
                   opos::kSuccess,
                   {"A4:36", "A6:00"},
                   {{px::RecLineChars, 40}, {px::JrnLineChars, 40}}},
        SetterCase{"JrnLineChars35IsRefusedWithVersion1001",
                   {},
                   {},
                   kList3045,
                   {},
                   px::JrnLineChars,
                   35,
                   opos::kIllegal,
                   {},
                   {{px::JrnLineChars, 30}}},
        SetterCase{"JrnLineChars35GivesFortyWithVersion1002",
                   kVb1002,
                   {},
                   kList3045,
                   {},
                   px::JrnLineChars,
                   35,
                   opos::kSuccess,
                   {"A4:B6"},
                   {{px::JrnLineChars, 40}}},
        SetterCase{"JrnLineChars35StaysWithVersion1003",
                   kVb1003,
                   {},
                   kList3045,
                   {},
                   px::JrnLineChars,
                   35,
                   opos::kSuccess,
                   {"A4:B6"},
                   {{px::JrnLineChars, 35}}},
        SetterCase{"JrnLineChars50IsRefusedWithVersion1003",
                   kVb1003,
                   {},
                   kList3045,
                   {},
                   px::JrnLineChars,
                   50,
                   opos::kIllegal,
                   {},
                   {{px::JrnLineChars, 30}}},
        SetterCase{"TheSameLineCharsSendNothing", {}, {}, {}, {}, px::RecLineChars, 40, opos::kSuccess, {}},
        SetterCase{"ThirtyTwoTakesFontZeroAndTheJournalFollows",
                   {},
                   {{"Line_Chars_List", "30,32,40"}},
                   {},
                   {},
                   px::RecLineChars,
                   32,
                   opos::kSuccess,
                   {"A4:00", "A6:02"},
                   {{px::RecLineChars, 32}, {px::JrnLineChars, 42}}},
        SetterCase{"AShorterLineOfTheSameFontSendsNothing",
                   kVb1003,
                   kThirty,
                   {},
                   {},
                   px::RecLineChars,
                   25,
                   opos::kSuccess,
                   {},
                   {{px::RecLineChars, 25}}},
        SetterCase{"RecLetterQualityOn",
                   {},
                   {},
                   {},
                   {},
                   px::RecLetterQuality,
                   1,
                   opos::kSuccess,
                   {"A4:70"},
                   {{px::RecLetterQuality, 1}}},
        SetterCase{"JrnLetterQualityOn",
                   {},
                   {},
                   {},
                   {},
                   px::JrnLetterQuality,
                   1,
                   opos::kSuccess,
                   {"A4:F0"},
                   {{px::JrnLetterQuality, 1}}},
        SetterCase{"TheSameLetterQualitySendsNothing",
                   {},
                   {},
                   {},
                   {{px::RecLetterQuality, 1}},
                   px::RecLetterQuality,
                   5,
                   opos::kSuccess,
                   {},
                   {{px::RecLetterQuality, 1}}},
        SetterCase{"RecLetterQualityCannotBeOnWithFontOne",
                   {},
                   kThirty,
                   {},
                   {{px::RecLineHeight, 20}},
                   px::RecLetterQuality,
                   1,
                   opos::kSuccess,
                   {},
                   {{px::RecLetterQuality, 0}}},
        SetterCase{"RecLineHeight20TakesFontOne",
                   {},
                   kThirty,
                   {},
                   {},
                   px::RecLineHeight,
                   20,
                   opos::kSuccess,
                   {"A4:14"},
                   {{px::RecLineHeight, 20}, {px::RecLineSpacing, 4}, {px::RecSidewaysMaxLines, 13}}},
        SetterCase{"RecLineHeight20SwitchesLetterQualityOff",
                   {},
                   kThirty,
                   {},
                   {{px::RecLetterQuality, 1}},
                   px::RecLineHeight,
                   20,
                   opos::kSuccess,
                   {"A4:14"},
                   {{px::RecLetterQuality, 0}}},
        SetterCase{"TheSameHeightSendsNothing", {}, kThirty, {}, {}, px::RecLineHeight, 24, opos::kSuccess, {}},
        SetterCase{"RecLineHeightInTwips",
                   {},
                   kThirty,
                   {},
                   {{px::MapMode, ptr::kMapTwips}},
                   px::RecLineHeight,
                   113,
                   opos::kSuccess,
                   {"A4:10"},
                   {{px::RecLineHeight, 113}}},
        SetterCase{"RecLineSpacing10IsClampedToSixDots",
                   {},
                   {},
                   {},
                   {},
                   px::RecLineSpacing,
                   10,
                   opos::kSuccess,
                   {"A4:36"},
                   {{px::RecLineSpacing, 6}, {px::RecLineHeight, 30}, {px::RecSidewaysMaxLines, 12}}},
        SetterCase{"RecLineSpacingOfTheWholePitchWithVersion1002",
                   kVb1002,
                   {},
                   {},
                   {},
                   px::RecLineSpacing,
                   26,
                   opos::kSuccess,
                   {"A4:32"},
                   {{px::RecLineSpacing, 26}, {px::RecLineHeight, 24}, {px::RecSidewaysMaxLines, 13}}},
        SetterCase{"JrnLineSpacingInTwips",
                   {},
                   {},
                   {},
                   {{px::MapMode, ptr::kMapTwips}},
                   px::JrnLineSpacing,
                   15,
                   opos::kSuccess,
                   {"A4:B2"},
                   {{px::JrnLineSpacing, 14}}},
        SetterCase{"JrnLineHeightWithoutAJournal",
                   {{"Present_Journal", "False"}},
                   {},
                   {},
                   {},
                   px::JrnLineHeight,
                   16,
                   opos::kSuccess,
                   {}},
        SetterCase{"JrnLineCharsWithoutAJournal",
                   {{"Present_Journal", "False"}},
                   {},
                   {},
                   {},
                   px::JrnLineChars,
                   30,
                   opos::kIllegal,
                   {}},
        SetterCase{"SlpLineCharsWithoutASlip", {}, {}, {}, {}, px::SlpLineChars, 40, opos::kIllegal, {}},
        SetterCase{"CharacterSet100IsNoCharacterSet",
                   {{"CharacterSetList", "100,998"}},
                   {},
                   {},
                   {},
                   px::CharacterSet,
                   100,
                   opos::kIllegal,
                   {}},
        SetterCase{"CharacterSetOutsideTheList", {}, {}, {}, {}, px::CharacterSet, 437, opos::kIllegal, {}},
        SetterCase{"CharacterSetOnTheThermalModelSendsNothing",
                   {{"CharacterSetList", "998,437"}},
                   {},
                   {},
                   {},
                   px::CharacterSet,
                   437,
                   opos::kSuccess,
                   {},
                   {{px::CharacterSet, 437}}}),
    [](const ::testing::TestParamInfo<SetterCase>& i) { return std::string(i.param.name); });

class SetterFailures : public Setters {};

TEST_F(SetterFailures, ARefusedStationModeLeavesFontHeightSpacingAndPitch) {
  Start({}, kNarrow, kNarrow);
  const auto before = std::vector<int32_t>{Get(px::RecLineChars), Get(px::RecLineHeight), Get(px::RecLineSpacing),
                                           Get(px::RecSidewaysMaxLines), Get(px::JrnLineChars)};
  device().fail_command(0xA4, sim::kAnswerFailed, 0x02);
  EXPECT_NE(Set(px::RecLineChars, 42), opos::kSuccess);
  EXPECT_EQ(std::vector<int32_t>({Get(px::RecLineChars), Get(px::RecLineHeight), Get(px::RecLineSpacing),
                                  Get(px::RecSidewaysMaxLines), Get(px::JrnLineChars)}),
            before);
  // The pitch state is as before: the next attempt changes the pitch again.
  device().clear();
  EXPECT_EQ(Set(px::RecLineChars, 42), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"A4:30", "A6:02"}));
}

TEST_F(SetterFailures, ARefusedPrintModeLeavesThePitchAndTheOtherStation) {
  Start({}, kNarrow, kNarrow);
  device().fail_command(0xA6, sim::kAnswerFailed, 0x02);
  EXPECT_NE(Set(px::RecLineChars, 42), opos::kSuccess);
  EXPECT_EQ(Get(px::RecLineChars), 40);
  EXPECT_EQ(Get(px::JrnLineChars), 40);
  device().clear();
  EXPECT_EQ(Set(px::RecLineChars, 42), opos::kSuccess);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"A4:30", "A6:02"}));
}

TEST_F(SetterFailures, AnOutputErrorAwaitingTheApplicationRefusesThem) {
  Start();
  printer_->SetAsyncMode(true);
  // The error stays undelivered, so unanswered, while the events are frozen.
  printer_->SetFreezeEvents(true);
  device().fail_command(0x81, sim::kAnswerError, 0x04);
  ASSERT_EQ(Print(ptr::kReceipt, "ABC\n"), opos::kSuccess);
  ASSERT_TRUE(Eventually([&] { return printer_->State() == opos::kStateError; }));
  EXPECT_EQ(Set(px::RecLetterQuality, 1), opos::kBusy);
  EXPECT_EQ(Get(px::RecLetterQuality), 0);
  on_error_ = [](int32_t* response) { *response = opos::kResponseClear; };
  printer_->SetFreezeEvents(false);
  ASSERT_TRUE(pump_until([&] { return !errors_.empty(); }, 10000));
  // Answered: the setter works again.
  EXPECT_EQ(Set(px::RecLetterQuality, 1), opos::kSuccess);
}

TEST_F(SetterFailures, APowerFailureRefusesThemBeforeAnyCommand) {
  Start();
  auto power = psync::Event::create(kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  power.object->set();
  EXPECT_EQ(Set(px::RecLetterQuality, 1), opos::kNoHardware);
  power.object->reset();
  EXPECT_EQ(Get(px::RecLetterQuality), 0);
  EXPECT_TRUE(Frames().empty());
}

// ---- Other models ----------------------------------------------------------------------------------

class AsianThermalSetters : public Setters {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(sim::PrinterModel::AsianThermal); }
};

TEST_F(AsianThermalSetters, CharacterSet936SendsItsByteAndTheNumberingRestarts) {
  Start({{"Model", "AsianThermal"}, {"CharacterSetList", "998,936"}});
  EXPECT_EQ(Set(px::CharacterSet, 936), opos::kSuccess);
  EXPECT_EQ(Get(px::CharacterSet), 936);
  ASSERT_EQ(Print(ptr::kReceipt, "A\n"), opos::kSuccess);
  const std::vector<sim::PrinterFrame> frames = device().frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(describe_frame(frames[0]), "A7:40");
  EXPECT_EQ(frames[1].sequence, 0) << "the printer numbers afresh after 0xA7";
  for (const auto& f : frames) EXPECT_EQ(f.fault, sim::PrinterFrame::Fault::None) << describe_frame(f);
}

class DotSetters : public Setters {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(sim::PrinterModel::VrxDot); }
};

TEST_F(DotSetters, TakeTheValuesWithoutCommands) {
  Start({{"Model", "VRXDot"}}, {{"Line_Chars_List", "30,40"}});
  const int32_t height = Get(px::JrnLineHeight);
  EXPECT_EQ(Set(px::JrnLineHeight, 5), opos::kSuccess);
  EXPECT_EQ(Get(px::JrnLineHeight), height);
  EXPECT_EQ(Set(px::RecLineSpacing, 5), opos::kSuccess);
  EXPECT_EQ(Set(px::RecLetterQuality, 1), opos::kSuccess);
  EXPECT_EQ(Get(px::RecLetterQuality), 0);
  EXPECT_EQ(Set(px::RecLineChars, 30), opos::kSuccess);
  EXPECT_EQ(Get(px::RecLineChars), 30);
  EXPECT_TRUE(Frames().empty());
}

}  // namespace
}  // namespace printer_test
