// The barcode data checks and the barcode packet, by themselves.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "so/TqPrtSO/graphics/print_barcode.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {
namespace {

// ---- The data checks -----------------------------------------------------------------------------

TEST(BarCodeData, DigitsAreCheckedCharacterByCharacter) {
  EXPECT_FALSE(IsAllDigits(std::nullopt)) << "no text";
  EXPECT_TRUE(IsAllDigits("")) << "an empty text has no other character";
  EXPECT_TRUE(IsAllDigits("4901234567894"));
  EXPECT_FALSE(IsAllDigits("490123456789X"));
  EXPECT_FALSE(IsAllDigits("1234 5678"));
}

struct CodabarCase {
  const char* name;
  std::optional<std::string> text;
  bool valid;
  int32_t width;  // when valid
};
std::ostream& operator<<(std::ostream& o, const CodabarCase& c) { return o << c.name; }

class CodabarWidth : public ::testing::TestWithParam<CodabarCase> {};

TEST_P(CodabarWidth, AddsTheWidthOfEachCharacter) {
  const CodabarCase& c = GetParam();
  int32_t width = -1;
  const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
  EXPECT_EQ(GetCodabarWidth(text, width), c.valid);
  EXPECT_EQ(width, c.valid ? c.width : -1) << "a refused text leaves the width alone";
}

INSTANTIATE_TEST_SUITE_P(Rows, CodabarWidth,
                         ::testing::Values(CodabarCase{"StartDigitsStop", "A9876D", true, 26 + 4 * 23 + 26},
                                           CodabarCase{"D45C", "D45C", true, 26 + 23 + 23 + 26},
                                           CodabarCase{"NarrowSymbols", "-$\\", true, 3 * 23},
                                           CodabarCase{"WideSymbols", "+./:", true, 4 * 26},
                                           CodabarCase{"NoStartOrStopNeeded", "123", true, 3 * 23},
                                           CodabarCase{"Empty", "", true, 0},
                                           CodabarCase{"Asterisk", "A12*D", false, 0},
                                           CodabarCase{"LowerCaseStart", "a12d", false, 0},
                                           CodabarCase{"NoText", std::nullopt, false, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- The packet ----------------------------------------------------------------------------------

constexpr int32_t kReceiptWidth = 512;

struct PacketCase {
  const char* name;
  BarCodeRequest request;
  int32_t result;
  std::vector<uint8_t> head = {};  // bytes 0 to 6 when accepted
  BarCodePrinter printer = {kThermal, ptr::kMapDots, kReceiptWidth, true};
};
std::ostream& operator<<(std::ostream& o, const PacketCase& c) { return o << c.name; }

BarCodeRequest Ean13(int32_t width, int32_t alignment = ptr::kAlignLeft, int32_t text = ptr::kBcTextBelow,
                     int32_t height = 50) {
  return {ptr::kReceipt, "4901234567894", ptr::kBcsEan13, height, width, alignment, text};
}
BarCodeRequest Codabar(std::string_view data, int32_t width, int32_t alignment = ptr::kAlignLeft) {
  return {ptr::kReceipt, data, ptr::kBcsCodabar, 40, width, alignment, ptr::kBcTextNone};
}

class BarCodePacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(BarCodePacket, IsBuiltOnlyForWhatThePrinterCanPrint) {
  const PacketCase& c = GetParam();
  std::vector<uint8_t> packet;
  ASSERT_EQ(BuildBarCodePacket(c.request, c.printer, packet), c.result);
  if (c.result != kSuccess) return;
  const std::string_view data = c.request.Data;
  ASSERT_EQ(packet.size(), data.size() + 8);
  EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + 7), c.head);
  EXPECT_EQ(std::string(packet.begin() + 7, packet.end() - 1), data);
  EXPECT_EQ(packet.back(), 0) << "the link fills in the check byte";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BarCodePacket,
    ::testing::Values(
        PacketCase{"Ean13At285Dots", Ean13(285), kSuccess, {20, 0, 0x99, 16, 0x20, 0, 50}},
        PacketCase{"Ean13At284Dots", Ean13(284), kIllegal},
        PacketCase{"Ean13OnTheJournal",
                   {ptr::kJournal, "4901234567894", ptr::kBcsEan13, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal},
        PacketCase{"Ean13WithTwelveDigits",
                   {ptr::kReceipt, "490123456789", ptr::kBcsEan13, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal},
        PacketCase{"Ean13WithALetter",
                   {ptr::kReceipt, "490123456789A", ptr::kBcsEan13, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal},
        PacketCase{"Ean8At201Dots",
                   {ptr::kReceipt, "49012347", ptr::kBcsEan8, 24, 201, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kSuccess,
                   {15, 0, 0x99, 11, 0x30, 0, 24}},
        PacketCase{"Ean8At285Dots",
                   {ptr::kReceipt, "49012347", ptr::kBcsEan8, 24, 285, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal},
        PacketCase{"CodabarD45CAt98Dots", Codabar("D45C", 98), kSuccess, {11, 0, 0x99, 7, 0x12, 0, 40}},
        PacketCase{"CodabarD45CAt97Dots", Codabar("D45C", 97), kIllegal},
        PacketCase{"CodabarWithAnAsterisk", Codabar("D4*C", 98), kIllegal},
        PacketCase{"CodabarOfSixteen", Codabar("1234567890123456", 16 * 23), kSuccess, {23, 0, 0x99, 19, 0x12, 0, 40}},
        PacketCase{"CodabarOfSeventeen", Codabar("12345678901234567", 17 * 23), kIllegal},
        PacketCase{"CodabarEmpty", Codabar("", 0), kIllegal},
        PacketCase{"CodabarWiderThanTheReceipt",
                   Codabar("1234567890123", 13 * 23),
                   kIllegal,
                   {},
                   {kThermal, ptr::kMapDots, 13 * 23 - 1, true}},
        PacketCase{"TextAbove", Ean13(285, ptr::kAlignLeft, ptr::kBcTextAbove), kIllegal},
        PacketCase{"NoText", Ean13(285, ptr::kAlignLeft, ptr::kBcTextNone), kSuccess, {20, 0, 0x99, 16, 0x22, 0, 50}},
        PacketCase{"OtherTextPosition", Ean13(285, ptr::kAlignLeft, 0), kIllegal},
        PacketCase{"HeightOf23", Ean13(285, ptr::kAlignLeft, ptr::kBcTextBelow, 23), kIllegal},
        PacketCase{"HeightOf255",
                   Ean13(285, ptr::kAlignLeft, ptr::kBcTextBelow, 255),
                   kSuccess,
                   {20, 0, 0x99, 16, 0x20, 0, 255}},
        PacketCase{"HeightOf256", Ean13(285, ptr::kAlignLeft, ptr::kBcTextBelow, 256), kIllegal},
        PacketCase{"UpcAIsNotPrinted",
                   {ptr::kReceipt, "49012345678", 101, 50, 285, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal},
        PacketCase{
            "AReceiptWithoutBarcodes", Ean13(285), kIllegal, {}, {kThermal, ptr::kMapDots, kReceiptWidth, false}},
        PacketCase{"Centred", Ean13(285, ptr::kAlignCenter), kSuccess, {20, 0, 0x99, 16, 0x20, (512 - 285) / 2, 50}},
        PacketCase{"RightAligned", Ean13(285, ptr::kAlignRight), kSuccess, {20, 0, 0x99, 16, 0x20, 512 - 285, 50}},
        PacketCase{"RightAlignedPastTheByteIsHeldAt255",
                   Codabar("D45C", 98, ptr::kAlignRight),
                   kSuccess,
                   {11, 0, 0x99, 7, 0x12, 255, 40}},
        PacketCase{"AtPosition10", Ean13(285, 10), kSuccess, {20, 0, 0x99, 16, 0x20, 10, 50}},
        PacketCase{
            "AtTheLastPositionThatFits", Ean13(285, 512 - 285), kSuccess, {20, 0, 0x99, 16, 0x20, 512 - 285, 50}},
        PacketCase{"PastTheRightEdge", Ean13(285, 512 - 284), kIllegal},
        PacketCase{"AnotherNegativeAlignment", Ean13(285, -4), kIllegal},
        // 2020 twips are 285.04 dots on the thermal printer, 2019 twips 284.9.
        PacketCase{"TwipsThatAre285Dots",
                   {ptr::kReceipt, "4901234567894", ptr::kBcsEan13, 500, 2020, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kSuccess,
                   {20, 0, 0x99, 16, 0x20, 0, 70},
                   {kThermal, ptr::kMapTwips, kReceiptWidth, true}},
        PacketCase{"TwipsThatAre284Dots",
                   {ptr::kReceipt, "4901234567894", ptr::kBcsEan13, 500, 2019, ptr::kAlignLeft, ptr::kBcTextBelow},
                   kIllegal,
                   {},
                   {kThermal, ptr::kMapTwips, kReceiptWidth, true}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace opos::tqprtso
