// Print data through co/, against the Port Object program and the ESC/POS printer: the escape
// sequences as the printer receives them and as ValidateData judges them, and the double-byte
// characters of each character set.
#include <gtest/gtest.h>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

// ---- Print data ----------------------------------------------------------------------------------

struct DataRow {
  const char* name;
  std::string data;
  int32_t validated;
  std::string printed;  // what the printer receives for it (behind the job's head)
  int32_t map_mode = 1;
};
void PrintTo(const DataRow& r, std::ostream* os) { *os << r.name; }

class PrintData : public Print, public ::testing::WithParamInterface<DataRow> {};

TEST_P(PrintData, ValidatedAndPrinted) {
  const DataRow& r = GetParam();
  Ready();
  ASSERT_EQ(device_->SetLogo(1, u"TOP"), opos::kSuccess);
  device_->SetMapMode(r.map_mode);
  EXPECT_EQ(device_->ValidateData(opos::ptr::kReceipt, Wide(r.data)), r.validated);
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, Wide(r.data + "<end>")), opos::kSuccess);
  EXPECT_TRUE(Saw(r.printed + "<end>", 3000)) << Ask("printed?");
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, PrintData,
    ::testing::Values(
        DataRow{"underline_without_number", kEsc + "uC", opos::kIllegal, B({0x1B, 0x2D, 1, 0x1C, 0x2D, 1})},
        DataRow{"underline_two", kEsc + "2uC", 0, B({0x1B, 0x2D, 2, 0x1C, 0x2D, 2})},
        DataRow{"cut_90", kEsc + "90P", 0, B({0x1D, 0x56, 0x01})},
        DataRow{"cut_without_number", kEsc + "P", opos::kIllegal, B({0x1D, 0x56, 0x01})},
        DataRow{"cut_100", kEsc + "100P", opos::kIllegal, B({0x1D, 0x56, 0x01})},
        DataRow{"feed_and_cut", kEsc + "90fP", 0, B({0x1B, 0x64, 4, 0x1D, 0x56, 0x01})},
        DataRow{"bitmap_21_is_dropped", kEsc + "21Babc", opos::kFailure, "abc"},
        DataRow{"unknown_letter_prints_as_text", kEsc + "3lZ", 0, "\x1B|3lZ"},
        DataRow{"cr_lf_is_one_lf", "a\r\nb", 0, "a\nb"}, DataRow{"lone_cr_is_lf", "a\rb", 0, "a\nb"},
        DataRow{"metric_feed_100", kEsc + "100uF", 0, B({0x1B, 0x4A, 16}), 4},
        DataRow{"metric_feed_2000", kEsc + "2000uF", opos::kIllegal, B({0x1B, 0x4A, 254}), 4},
        DataRow{"huge_feed_saturates", kEsc + "99999999999uF", opos::kIllegal, B({0x1B, 0x4A, 254})},
        DataRow{"double_size", kEsc + "4C", 0, B({0x1D, 0x21, 0x11})},
        DataRow{"width_3_height_kept", kEsc + "3C" + kEsc + "3hC", 0, B({0x1D, 0x21, 0x01, 0x1D, 0x21, 0x21})},
        DataRow{"bold", kEsc + "bC", 0, B({0x1B, 0x45, 0x01})},
        DataRow{"italic_is_an_error", kEsc + "iCx", opos::kFailure, "x"},
        DataRow{"centre", kEsc + "cA", 0, B({0x1B, 0x61, 0x01})},
        DataRow{"reverse", kEsc + "rvC", 0, B({0x1D, 0x42, 0x01})},
        DataRow{"red_without_two_colours", kEsc + "rCx", opos::kFailure, "x"},
        DataRow{"feed_lines_300", kEsc + "300lF", opos::kIllegal, B({0x1B, 0x64, 255})},
        DataRow{"embedded_bytes", kEsc + "3Eab|x", 0, "ab|x"},
        DataRow{"embedded_beyond_the_end", kEsc + "9Eab", opos::kFailure, "ab"},
        DataRow{"top_logo", kEsc + "tL", 0, "TOP"}, DataRow{"empty_bottom_logo", kEsc + "bL", 0, ""},
        DataRow{"normal_state", "x" + kEsc + "N", 0,
                "x" + B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0x00, 0x1C, 0x21, 0x00, 0x1B, 0x4D, 0x01,
                         0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0x01, 0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x31})},
        DataRow{"esc_space_ff", B({0x1B, 0x20, 0xFF}) + "x", 0, B({0x1B, 0x20, 0x00}) + "x"}),
    [](const ::testing::TestParamInfo<DataRow>& row) { return std::string(row.param.name); });

struct DoubleByteRow {
  const char* name;
  int32_t character_set;
  std::string data;
  std::string printed;
};
void PrintTo(const DoubleByteRow& r, std::ostream* os) { *os << r.name; }

class DoubleBytes : public Print, public ::testing::WithParamInterface<DoubleByteRow> {};

TEST_P(DoubleBytes, LeadAndTrail) {
  const DoubleByteRow& r = GetParam();
  Ready();
  device_->SetCharacterSet(r.character_set);
  ASSERT_EQ(device_->ResultCode(), opos::kSuccess);
  Sim("clear");
  EXPECT_EQ(device_->PrintNormal(opos::ptr::kReceipt, Wide("<" + r.data + ">")), opos::kSuccess);
  EXPECT_TRUE(Saw("<" + r.printed + ">", 3000));
}

INSTANTIATE_TEST_SUITE_P(CharacterSets, DoubleBytes,
                         ::testing::Values(DoubleByteRow{"sjis_pair", 932, B({0x82, 0xA0}), B({0x82, 0xA0})},
                                           DoubleByteRow{"sjis_user_area", 932, B({0xF0, 0x41}), B({0xEC, 0x41})},
                                           DoubleByteRow{"sjis_bad_trail", 932, B({0x82, 0x20}), B({0x81, 0x40})},
                                           DoubleByteRow{"single_byte_set", 998, B({0x82, 0xA0}), B({0x82, 0xA0})}),
                         [](const ::testing::TestParamInfo<DoubleByteRow>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace uprt_test
