// The enabled POSPrinter's property setters through co/, against the Port Object program and the
// ESC/POS printer: what each setter sends to the printer, or that it sends nothing, and what the
// property reads afterwards.
#include <gtest/gtest.h>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

namespace pidx = opos::pidx;

const std::string kSelect = B({0x1B, 0x3D, 0x01});

// ---- Property setters ----------------------------------------------------------------------------

struct SetterRow {
  const char* name;
  int32_t map_mode;
  int32_t index;
  int32_t value;
  int32_t result;
  std::string sent;  // the command after ESC = 1; empty: nothing is sent
  int32_t read_index;
  int32_t read_back;
};
void PrintTo(const SetterRow& r, std::ostream* os) { *os << r.name; }

class Setters : public UprtTest, public ::testing::WithParamInterface<SetterRow> {
 protected:
  void SetUp() override {
    UprtTest::SetUp();
    if (HasFatalFailure()) return;
    Set("CharacterSetList", "932,998");
    SetReceipt("Line_Spacing", "24");
    SetReceipt("Line_Width", "384");
    SetReceipt("Rotate_Right90", "True");
    OpenEnabled();
  }
};

TEST_P(Setters, SendWhatTheyShould) {
  const SetterRow& r = GetParam();
  device_->SetMapMode(r.map_mode);
  ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
  // Everything before this point is behind a marker the printer has seen.
  ASSERT_TRUE(Saw(kSelect));
  Sim("clear");
  device_->SetPropertyNumber(r.index, r.value);
  EXPECT_EQ(device_->ResultCode(), r.result);
  if (r.sent.empty()) {
    EXPECT_EQ(Count(kSelect), 0) << "nothing sent";
  } else {
    EXPECT_TRUE(Saw(kSelect + r.sent, 2000));
  }
  if (r.read_index) {
    EXPECT_EQ(device_->GetPropertyNumber(r.read_index), r.read_back);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Properties, Setters,
    ::testing::Values(
        SetterRow{"metric_spacing_written_back", 4, pidx::ptr::RecLineSpacing, 300, 0, "", pidx::ptr::RecLineSpacing,
                  300},
        SetterRow{"twips_reading", 2, pidx::ptr::RecLineSpacing, 170, 0, "", pidx::ptr::RecLineSpacing, 170},
        SetterRow{"spacing_below_height", 1, pidx::ptr::RecLineSpacing, 10, 0, "", pidx::ptr::RecLineSpacing, 24},
        SetterRow{"spacing_above_127", 1, pidx::ptr::RecLineSpacing, 200, 0, B({0x1B, 0x33, 254}),
                  pidx::ptr::RecLineSpacing, 127},
        SetterRow{"spacing_32_cuts_after_3", 1, pidx::ptr::RecLineSpacing, 32, 0, B({0x1B, 0x33, 64}),
                  pidx::ptr::RecLinesToPaperCut, 3},
        SetterRow{"chars_30_selects_42", 1, pidx::ptr::RecLineChars, 30, 0,
                  B({0x1B, 0x4D, 0, 0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0}), pidx::ptr::RecLineChars, 42},
        SetterRow{"chars_50_selects_56", 1, pidx::ptr::RecLineChars, 50, 0,
                  B({0x1B, 0x4D, 2, 0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 2}), pidx::ptr::RecLineHeight, 16},
        SetterRow{"chars_unchanged_sends_nothing", 1, pidx::ptr::RecLineChars, 48, 0, "", pidx::ptr::RecLineChars, 48},
        SetterRow{"letter_quality", 1, pidx::ptr::RecLetterQuality, 5, 0, B({0x1D, 0x62, 1}),
                  pidx::ptr::RecLetterQuality, 1},
        SetterRow{"letter_quality_unchanged", 1, pidx::ptr::RecLetterQuality, 0, 0, "", 0, 0},
        SetterRow{"character_set_932", 1, pidx::ptr::CharacterSet, 932, 0,
                  B({0x1B, 0x74, 1, 0x1B, 0x52, 8, 0x1C, 0x43, 1}), pidx::ptr::CharacterSet, 932},
        SetterRow{"character_set_50", 1, pidx::ptr::CharacterSet, 50, opos::kIllegal, "", pidx::ptr::CharacterSet, 998},
        SetterRow{"character_set_not_listed", 1, pidx::ptr::CharacterSet, 437, opos::kIllegal, "", 0, 0},
        SetterRow{"journal_chars", 1, pidx::ptr::JrnLineChars, 40, opos::kIllegal, "", 0, 0},
        SetterRow{"journal_height", 1, pidx::ptr::JrnLineHeight, 40, 0, "", pidx::ptr::JrnLineHeight, 0},
        SetterRow{"power_notify_while_enabled", 1, pidx::PowerNotify, 1, opos::kIllegal, "", pidx::PowerNotify, 0},
        SetterRow{"rotate_special_2", 1, pidx::ptr::RotateSpecial, 2, opos::kIllegal, "", pidx::ptr::RotateSpecial, 1},
        SetterRow{"rotate_special_257", 1, pidx::ptr::RotateSpecial, 257, 0, "", pidx::ptr::RotateSpecial, 257},
        SetterRow{"map_mode_5", 1, pidx::ptr::MapMode, 5, opos::kIllegal, "", pidx::ptr::MapMode, 1},
        SetterRow{"cartridge_notify_other", 1, 8037, 1, opos::kIllegal, "", 8037, 0},
        SetterRow{"unknown_index", 1, 8999, 1, opos::kIllegal, "", 0, 0}),
    [](const ::testing::TestParamInfo<SetterRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace uprt_test
