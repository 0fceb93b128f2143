// Bar codes, the page-mode and firmware methods and the printer's own statistics, through co/
// against the Port Object program and the ESC/POS printer on 384-dot paper: the GS k commands as
// the printer receives them and the codes it prints.
#include <gtest/gtest.h>

#include "so/TqUPrt1SO/tests/uprt_fixture.h"

namespace uprt_test {
namespace {

// GS k's head: ESC $ offset, GS H text, GS f font, GS h height, GS w module.
std::string Head(int offset, int text, int font, int height, int module) {
  return B({0x1B, 0x24, offset, 0, 0x1D, 0x48, text, 0x1D, 0x66, font, 0x1D, 0x68, height, 0x1D, 0x77, module});
}

struct CodeCase {
  const char* name;
  int32_t symbology;
  std::string data;
  int32_t height, width, alignment, text;
  int32_t rc;
  std::string bytes;  // what the printer receives (success only)
};

TEST_F(Graphics, SymbologiesWidthsAndPlacement) {
  Ready();
  const std::string code128 = B({0x1D, 0x6B, 0x49, 9}) + "{BABC{C" + B({0x0C, 0x22});
  const std::vector<CodeCase> cases = {
      {"UPC-A 11 digits, 300 dots: module 4, 380 dots", 101, "01234567890", 50, 300, -1, -13, 0,
       Head(0, 2, 0, 50, 4) + B({0x1D, 0x6B, 0x41, 11}) + "01234567890"},
      {"UPC-A 12 digits", 101, "012345678905", 50, 300, -1, -11, 0,
       Head(0, 0, 0, 50, 4) + B({0x1D, 0x6B, 0x41, 12}) + "012345678905"},
      {"UPC-A 10 digits", 101, "0123456789", 50, 300, -1, -11, 106, ""},
      {"UPC-A 13 digits", 101, "0123456789012", 50, 300, -1, -11, 106, ""},
      {"UPC-A with a letter", 101, "0123456789A", 50, 300, -1, -11, 106, ""},
      {"UPC-A 400 dots", 101, "01234567890", 50, 400, -1, -11, 106, ""},
      {"ITF 123456 left: module 6", 106, "123456", 60, 300, -1, -11, 0,
       Head(0, 0, 1, 60, 6) + B({0x1D, 0x6B, 0x46, 6}) + "123456"},
      {"ITF centred: 378 dots", 106, "123456", 60, 300, -2, -12, 0, Head(3, 1, 1, 60, 6)},
      {"ITF right", 106, "123456", 60, 300, -3, -11, 0, Head(6, 0, 1, 60, 6)},
      {"ITF of 5 digits", 106, "12345", 60, 300, -1, -11, 106, ""},
      {"Code 128 with code sets", 110, "{BABC{C1234", 40, 300, -1, -11, 0, code128},
      {"Code 128 parsed as Code 128", 123, "{BABC{C1234", 40, 300, -1, -11, 0, code128},
      {"height 23", 106, "123456", 23, 300, -1, -11, 106, ""},
      {"text position 0", 106, "123456", 60, 300, -1, 0, 106, ""},
      {"a position past the line's end", 106, "123456", 60, 300, 10, -11, 106, ""},
      {"an unsupported symbology", 105, "123456", 60, 300, -1, -11, 106, ""},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sim("clear");
    EXPECT_EQ(
        device_->PrintBarCode(opos::ptr::kReceipt, Wide(c.data), c.symbology, c.height, c.width, c.alignment, c.text),
        c.rc);
    if (c.rc == 0)
      EXPECT_EQ(Count(c.bytes), 1);
    else
      EXPECT_EQ(Count(B({0x1D, 0x6B})), 0) << "nothing sent";
  }
  // The printer's paper: the Code 128 symbol, 7 characters for the tables: module 3 (8 fit).
  Sim("clear");
  ASSERT_EQ(device_->PrintBarCode(opos::ptr::kReceipt, u"{BABC{C1234", 110, 40, 300, -1, -13), opos::kSuccess);
  EXPECT_EQ(Ask("codes?"), "codes 73/3/40/2/" + sim::to_hex(std::string("{BABC{C") + B({0x0C, 0x22})));
}

TEST_F(Graphics, RotationsOfTheCodes) {
  Ready();
  device_->SetRotateSpecial(opos::ptr::kRotateLeft90);
  EXPECT_EQ(device_->PrintBarCode(opos::ptr::kReceipt, u"123456", 106, 60, 300, -1, -11), opos::kIllegal)
      << "L90 is not in the list";
  // Right 90 is: a page-mode job, the code as wide as the sideways table lets it be.
  device_->SetRotateSpecial(opos::ptr::kRotateRight90);
  ASSERT_EQ(device_->PrintBarCode(opos::ptr::kReceipt, u"123456", 106, 60, 300, -1, -11), opos::kSuccess);
  const int page = 2 * 378;
  EXPECT_EQ(Count(B({0x1B, 0x4C, 0x1B, 0x57, 0, 0, 0, 0, 384 & 0xFF, 1, page & 0xFF, page >> 8, 0x1B, 0x54, 0x33, 0x1B,
                     0x4A, 60})),
            1);
  EXPECT_EQ(Count(B({0x0C, 0x1B, 0x33, 60})), 1) << "the page ends with FF and the doubled spacing";
}

TEST_F(Graphics, PageModeAndFirmwareMethods) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device_->Call("PageModePrint", {opos::co::Variant(1)}), opos::kNotClaimed);
  device_->Close();
  EXPECT_EQ(device_->Call("PageModePrint", {opos::co::Variant(1)}), opos::kClosed);
  Ready();
  for (const char* method : {"PageModePrint", "ChangePrintSide", "MarkFeed"})
    EXPECT_EQ(device_->Call(method, {opos::co::Variant(1)}), opos::kIllegal) << method;
  EXPECT_EQ(device_->Call("ClearPrintArea", {}), opos::kIllegal);
  int32_t result = 0;
  EXPECT_EQ(device_->CompareFirmwareVersion(u"fw.bin", &result), opos::kIllegal);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(device_->UpdateFirmware(u"fw.bin"), opos::kIllegal);
}

// ---- The printer's statistics --------------------------------------------------------------------

std::string InfoTemplate() {
  std::string out;
  for (char c : {'A', 'B', 'C', 'D', 'E'}) out += std::string{'\x1D', 'I', c};
  for (int n : {20, 21, 50, 70, 148, 149, 178, 198}) out += B({0x1D, 0x67, 0x32, 0, n, 0});
  return out;
}

TEST_F(Graphics, StatisticsFromThePrinter) {
  Sim("id D SERIAL-42");
  Sim("counter 178 1234");
  Sim("counter 50 77");
  OpenEnabled();
  EXPECT_TRUE(Saw(InfoTemplate())) << "enabling asks the printer";
  BStr stats;
  ASSERT_EQ(device_->RetrieveStatistics(&stats), opos::kSuccess);
  const std::string text = Text(stats);
  EXPECT_NE(text.find("SERIAL-42"), std::string::npos) << text;
  EXPECT_NE(text.find("1.00 ESC/POS"), std::string::npos) << "the firmware";
  EXPECT_NE(text.find("SIMULATED"), std::string::npos) << "the maker";
  EXPECT_NE(text.find("1234"), std::string::npos) << "the cuts";
  EXPECT_NE(text.find("77"), std::string::npos) << "the resettable cuts";

  Sim("clear");
  EXPECT_EQ(device_->ResetStatistics(u"M_PaperCutResettable"), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1D, 0x67, 0x30, 0x00, 0x32, 0x00})), 1);
  EXPECT_EQ(Ask("counter? 50"), "counter 0");
  EXPECT_EQ(Ask("counter? 178"), "counter 1234") << "the lifetime count stays";
  // The printer's lifetime counters are not open to a reset: nothing goes to the printer.
  Sim("clear");
  EXPECT_NE(device_->ResetStatistics(u"PaperCutCount"), opos::kSuccess);
  EXPECT_EQ(Count(B({0x1D, 0x67, 0x30})), 0);
}

}  // namespace
}  // namespace uprt_test
