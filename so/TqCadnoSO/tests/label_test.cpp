// The Scanner's label rules on their own: every row of the decoding table (also the lines that
// never reach a Scanner through the Port Object, which routes only label letters), the UPC-E
// check digit of exactly six digits, and the two-label texts of DirectIO 1.
#include <gtest/gtest.h>

#include <string>

#include "so/TqCadnoSO/scanner_label.h"

namespace opos::tqcadnoso {
namespace {

TEST(CadnoLabel, DecodesEveryRowOfTheTable) {
  const std::string fs_line = std::string("A5") + "12345678901" + "\x1C" + "12";
  struct Row {
    const char* name;
    std::string line;
    int32_t type;
    std::string label;
  } rows[] = {
      {"UPC-A", "A012345678905", 101, "012345678905"},
      {"UPC-A 14 long", "A0123456789051", 101, "0123456789051"},
      {"UPC-A with supplemental", "A01234567890512", 111, "01234567890512"},
      {"UPC-A 5 with FS at 13", fs_line, 0, fs_line.substr(1)},
      {"UPC-D3", "D3ABCD", 115, "ABCD"},
      {"UPC-D1", "D1XY", 113, "XY"},
      {"UPC-D5", "D5XY", 117, "XY"},
      {"D9 unknown", "D9ABCD", 0, "9ABCD"},
      {"UPC-E with check digit", "E0425261", 102, "4252614"},
      {"UPC-E with supplemental", "E042526112", 112, "42526112"},
      {"UPC-E not six digits", "E04252", 102, "4252"},
      {"EAN-8", "FF12345670", 103, "12345670"},
      {"EAN-8 with supplemental", "FF1234567012", 118, "1234567012"},
      {"EAN-13", "F4901234567894", 104, "4901234567894"},
      {"EAN-13 with supplemental", "F490123456789412", 119, "490123456789412"},
      {"F99 long unknown", "F990123456789412", 0, "990123456789412"},
      {"Code 39 L", "L1234", 108, "1234"},
      {"Code 39 M", "M1234", 108, "1234"},
      {"Codabar N", "N1234", 107, "1234"},
      {"Codabar S", "S1234", 107, "1234"},
      {"ITF P", "P1234", 106, "1234"},
      {"ITF T", "T1234", 106, "1234"},
      {"Code 128", "Q1234", 110, "1234"},
      {"RSS Expanded", "RX0123", 132, "0123"},
      {"RSS-14", "R0123", 131, "0123"},
      {"B", "B456", 0, "456"},
      {"C", "C456", 0, "456"},
      {"lower case", "a456", 0, "456"},
      {"outside A to T", "Z456", 0, "456"},
      {"letter alone", "A", 101, ""},
      {"empty", "", 0, ""},
  };
  for (const Row& r : rows) {
    const DecodedLabel d = DecodeLabel(r.line);
    EXPECT_EQ(d.ScanDataType, r.type) << r.name;
    EXPECT_EQ(d.ScanDataLabel, r.label) << r.name;
  }
}

TEST(CadnoLabel, UpcECheckDigitOnlyForExactlySixDigits) {
  EXPECT_EQ(UpcECheckDigit("425261"), 4);
  EXPECT_EQ(UpcECheckDigit("123456"), 5);
  EXPECT_EQ(UpcECheckDigit("1234567"), -1);
  EXPECT_EQ(UpcECheckDigit("12345"), -1);
  EXPECT_EQ(UpcECheckDigit("12345A"), -1);
}

TEST(CadnoLabel, PairCommandByPrefix) {
  struct Row {
    const char* text;
    char letter;
    const char* rest;
  } rows[] = {{"T1313,U,1,D,1", 'A', "U,1,D,1"}, {"T138,U,1,D,1", 'B', "U,1,D,1"}, {"T813,U,1,D,1", 'C', "U,1,D,1"},
              {"T88,U,1,D,1", 'D', "U,1,D,1"},   {"U,1,D,1", 'A', "U,1,D,1"},      {"T13,U,1,D,1", 'A', "T13,U,1,D,1"}};
  for (const Row& r : rows) {
    std::string text = r.text;
    EXPECT_EQ(BuildPairCommand(text), std::string({'0', '^', 'p', r.letter, 'd', '\r'})) << r.text;
    EXPECT_EQ(text, r.rest) << r.text;
  }
}

TEST(CadnoLabel, PairDataByItsRules) {
  const std::string eleven_up = "U,1,2,3,4,5,6,7,8,9,10,11,D,1";
  const std::string ten_up = "U,1,2,3,4,5,6,7,8,9,10,D,1";
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> data;
  } rows[] = {
      {"three numbers", "U,12,345,D,6789", "0^`12FF345Fdb6789d\r"},
      {"one each", "U,13,D,13", "0^`13FFdb13FFd\r"},
      {"shortest", "U,1,D,1", "0^`1FFFdb1FFFd\r"},
      {"ten before D", ten_up, "0^`1FFF2FFF3FFF4FFF5FFF6FFF7FFF8FFF9FFF10FFdb1FFFd\r"},
      {"five digits", "U,12345,D,1", std::nullopt},
      {"empty number", "U,,D,1", std::nullopt},
      {"ends with a comma", "U,1,D,1,", std::nullopt},
      {"U without comma", "U1,D,1", std::nullopt},
      {"eleven before D", eleven_up, std::nullopt},
      {"too short", "U,1,D,", std::nullopt},
      {"two D", "U,1,D,1,D,1", std::nullopt},
      {"no D", "U,1,2,3", std::nullopt},
      {"other character", "U,1,D,1a", std::nullopt},
      {"second U", "U,1,U,D,1", std::nullopt},
      {"nothing before D", "U,D,12345", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(BuildPairData(r.text), r.data) << r.name;
}

}  // namespace
}  // namespace opos::tqcadnoso
