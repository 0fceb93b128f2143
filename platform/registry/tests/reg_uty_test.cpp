#include "platform/registry/reg_uty.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/temp_registry.h"
#include "tests/support/child_process.h"

namespace reg = platform::registry;
using reg::CRegUty;

namespace {

const char* kDevice = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Demo";
const char* kResults = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\Results";
constexpr uint32_t kRead = 0x20019;
constexpr uint32_t kReadWrite = 0x2001F;

std::string text(const char* s) { return std::string(s) + '\0'; }
std::string dword(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// One stored value (or none) and what each reader gives for it.
struct ReadCase {
  const char* name;
  bool present;
  uint32_t type;
  std::string data;
  bool read_bool;
  bool read_bool_def_true;
  int32_t read_long;
  int32_t read_long_def_neg;
  std::optional<std::string> read_string;
};

const std::vector<ReadCase>& read_cases() {
  static const std::vector<ReadCase> cases = {
      {"text true in lower case", true, reg::kRegSz, text("true"), true, true, 0, 0, "true"},
      {"text TRUE in capitals", true, reg::kRegSz, text("TRUE"), true, true, 0, 0, "TRUE"},
      {"text T", true, reg::kRegSz, text("T"), true, true, 0, 0, "T"},
      {"text T and more letters", true, reg::kRegSz, text("Tomato"), true, true, 0, 0, "Tomato"},
      {"text yes", true, reg::kRegSz, text("yes"), false, false, 0, 0, "yes"},
      {"text 1", true, reg::kRegSz, text("1"), false, false, 1, 1, "1"},
      {"text False capitalised", true, reg::kRegSz, text("False"), false, false, 0, 0, "False"},
      {"text FALSE in capitals", true, reg::kRegSz, text("FALSE"), false, false, 0, 0, "FALSE"},
      {"empty text", true, reg::kRegSz, text(""), false, false, 0, 0, ""},
      {"text with no bytes at all", true, reg::kRegSz, "", false, true, 0, -1, std::nullopt},
      {"text without its zero", true, reg::kRegSz, "True", true, true, 0, 0, "True"},
      {"text with a zero inside", true, reg::kRegSz, std::string("T\0x", 4), true, true, 0, 0, "T"},
      {"number 300 after a blank", true, reg::kRegSz, text(" 300"), false, false, 300, 300, " 300"},
      {"number 250 between blank and letters", true, reg::kRegSz, text(" 250ab"), false, false, 250, 250, " 250ab"},
      {"number after tab and newline", true, reg::kRegSz, text("\t\n12"), false, false, 12, 12, "\t\n12"},
      {"negative number", true, reg::kRegSz, text("-42"), false, false, -42, -42, "-42"},
      {"number with plus sign", true, reg::kRegSz, text("+7"), false, false, 7, 7, "+7"},
      {"letters only", true, reg::kRegSz, text("abc"), false, false, 0, 0, "abc"},
      {"sign without digits", true, reg::kRegSz, text("-"), false, false, 0, 0, "-"},
      {"number too large", true, reg::kRegSz, text("99999999999"), false, false, std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::max(), "99999999999"},
      {"number too small", true, reg::kRegSz, text("-99999999999"), false, false, std::numeric_limits<int32_t>::min(),
       std::numeric_limits<int32_t>::min(), "-99999999999"},
      {"dword 1 under a boolean name", true, reg::kRegDword, dword(1), false, true, 1, 1, std::nullopt},
      {"dword 3000", true, reg::kRegDword, dword(3000), false, true, 3000, 3000, std::nullopt},
      {"dword 0", true, reg::kRegDword, dword(0), false, true, 0, 0, std::nullopt},
      {"dword all ones", true, reg::kRegDword, dword(0xFFFFFFFF), false, true, -1, -1, std::nullopt},
      {"dword of two bytes", true, reg::kRegDword, std::string("\x34\x12", 2), false, true, 0x1234, 0x1234,
       std::nullopt},
      {"dword of eight bytes", true, reg::kRegDword, std::string(8, '\x01'), false, true, 0, -1, std::nullopt},
      {"dword of no bytes", true, reg::kRegDword, "", false, true, 0, -1, std::nullopt},
      {"binary", true, reg::kRegBinary, "T1", false, true, 0, -1, std::nullopt},
      {"expandable text", true, reg::kRegExpandSz, text("True"), false, true, 0, -1, std::nullopt},
      {"multi text", true, reg::kRegMultiSz, std::string("True\0\0", 6), false, true, 0, -1, std::nullopt},
      {"missing", false, 0, "", false, true, 0, -1, std::nullopt},
  };
  return cases;
}

// All five readers of one value, in one line, so another process can report them.
std::string read_all(const CRegUty& r, const std::string& name) {
  const auto s = r.ReadString(name);
  return std::to_string(r.ReadBool(name)) + "|" + std::to_string(r.ReadBoolDefTrue(name)) + "|" +
         std::to_string(r.ReadLong(name)) + "|" + std::to_string(r.ReadLongDefNeg(name)) + "|" +
         (s ? "[" + *s + "]" : "null");
}

std::string expected_line(const ReadCase& c) {
  return std::to_string(c.read_bool) + "|" + std::to_string(c.read_bool_def_true) + "|" + std::to_string(c.read_long) +
         "|" + std::to_string(c.read_long_def_neg) + "|" + (c.read_string ? "[" + *c.read_string + "]" : "null");
}

void write_cases() {
  auto k = reg::local_machine().create(kDevice, reg::kKeyAllAccess);
  ASSERT_EQ(k.error, 0u);
  for (const auto& c : read_cases()) {
    if (c.present) {
      ASSERT_EQ(k.key.set_value(c.name, c.type, c.data), 0u) << c.name;
    }
  }
  ASSERT_EQ(k.key.set_dword("Dword value", 5), 0u);
  ASSERT_EQ(k.key.set_string("Old text", "old"), 0u);
}

class RegUtyTest : public ::testing::Test {
 protected:
  reg::TempRegistry temp_;
};

TEST_F(RegUtyTest, EveryReaderGivesItsValueOrItsDefault) {
  write_cases();
  CRegUty r;
  ASSERT_EQ(r.Open(reg::local_machine(), kDevice, kRead), 0);
  for (const auto& c : read_cases()) {
    EXPECT_EQ(r.ReadBool(c.name), c.read_bool) << c.name;
    EXPECT_EQ(r.ReadBoolDefTrue(c.name), c.read_bool_def_true) << c.name;
    EXPECT_EQ(r.ReadLong(c.name), c.read_long) << c.name;
    EXPECT_EQ(r.ReadLongDefNeg(c.name), c.read_long_def_neg) << c.name;
    EXPECT_EQ(r.ReadString(c.name), c.read_string) << c.name;
  }
}

// Reads every value named on the command line with a key of its own and writes what it read,
// and the results of its writes, for the parent to check.
OPOS_CHILD_ROLE(read_settings) {
  CRegUty settings;
  if (settings.Open(reg::local_machine(), kDevice, kRead) != 0) return 2;
  CRegUty results;
  if (results.Open(reg::local_machine(), kResults, kReadWrite) != 0) return 3;
  for (const auto& name : args)
    if (results.WriteString(name, read_all(settings, name)) != 0) return 4;
  CRegUty writer;
  if (writer.Open(reg::local_machine(), kDevice, kReadWrite) != 0) return 5;
  results.WriteString("write over dword", std::to_string(writer.WriteString("Dword value", "text")));
  results.WriteString("write new", std::to_string(writer.WriteString("New text", "made by the child")));
  results.WriteString("write over text", std::to_string(writer.WriteString("Old text", "new")));
  results.WriteString("write through read key", std::to_string(settings.WriteString("Old text", "x")));
  return 0;
}

TEST_F(RegUtyTest, AValueWrittenByOneProcessReadsTheSameInAnother) {
  write_cases();
  ASSERT_EQ(reg::local_machine().create(kResults, reg::kKeyAllAccess).error, 0u);
  std::vector<std::string> names;
  for (const auto& c : read_cases()) names.emplace_back(c.name);
  auto child = opos::test::Child::spawn("read_settings", names);
  ASSERT_EQ(child.wait(), 0);

  CRegUty results;
  ASSERT_EQ(results.Open(reg::local_machine(), kResults, kRead), 0);
  for (const auto& c : read_cases()) EXPECT_EQ(results.ReadString(c.name), expected_line(c)) << c.name;
  EXPECT_EQ(results.ReadString("write over dword"), "111");
  EXPECT_EQ(results.ReadString("write new"), "0");
  EXPECT_EQ(results.ReadString("write over text"), "0");
  EXPECT_EQ(results.ReadString("write through read key"), "111");

  CRegUty device;
  ASSERT_EQ(device.Open(reg::local_machine(), kDevice, kRead), 0);
  EXPECT_EQ(device.ReadLong("Dword value"), 5) << "the DWORD is left as it was";
  EXPECT_EQ(device.ReadString("New text"), "made by the child");
  EXPECT_EQ(device.ReadString("Old text"), "new");
}

TEST_F(RegUtyTest, EveryReaderBeforeOpenAndAfterAFailedOpenGivesItsDefault) {
  write_cases();
  CRegUty never_opened;
  CRegUty failed;
  EXPECT_EQ(failed.Open(reg::local_machine(), "SOFTWARE\\Missing", kRead), 2);
  for (const CRegUty* r : {&never_opened, &failed}) {
    EXPECT_FALSE(r->IsOpen());
    EXPECT_FALSE(r->ReadBool("text true in lower case"));
    EXPECT_TRUE(r->ReadBoolDefTrue("text FALSE in capitals"));
    EXPECT_EQ(r->ReadLong("dword 3000"), 0);
    EXPECT_EQ(r->ReadLongDefNeg("dword 3000"), -1);
    EXPECT_EQ(r->ReadString("text true in lower case"), std::nullopt);
  }
  EXPECT_EQ(never_opened.WriteString("x", "y"), CRegUty::kClosed);
  EXPECT_EQ(never_opened.Close(), 0);
}

TEST_F(RegUtyTest, OpenAgainReplacesTheKeyAndCloseLetsItGo) {
  write_cases();
  ASSERT_EQ(reg::local_machine().create("SOFTWARE\\Other", reg::kKeyAllAccess).key.set_string("text true", "x"), 0u);
  CRegUty r;
  ASSERT_EQ(r.Open(reg::local_machine(), kDevice, kRead), 0);
  ASSERT_EQ(r.Open(reg::local_machine(), "SOFTWARE\\Other", kRead), 0);
  EXPECT_EQ(r.ReadString("text true"), "x");
  EXPECT_EQ(r.Open(reg::local_machine(), "SOFTWARE\\Missing", kRead), 2);
  EXPECT_FALSE(r.IsOpen()) << "a failed open holds no key, not the previous one";
  ASSERT_EQ(r.Open(reg::local_machine(), kDevice, kRead), 0);
  EXPECT_EQ(r.Close(), 0);
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.ReadLongDefNeg("dword 3000"), -1);
  EXPECT_EQ(r.Close(), 0);
}

struct WriteCase {
  const char* row;
  const char* name;
  std::string text;
  int32_t result;
  uint32_t type_after;
  std::string data_after;
};

TEST_F(RegUtyTest, WriteStringCreatesOrReplacesTextAndLeavesOtherTypesAlone) {
  const WriteCase cases[] = {
      {"missing value is created", "Fresh", "COM4", 0, reg::kRegSz, text("COM4")},
      {"text is replaced", "Text", "new", 0, reg::kRegSz, text("new")},
      {"empty text", "Blank", "", 0, reg::kRegSz, text("")},
      {"text up to a zero byte", "Cut", std::string("ab\0cd", 5), 0, reg::kRegSz, text("ab")},
      {"dword is refused and kept", "Number", "text", CRegUty::kFailure, reg::kRegDword, dword(5)},
      {"expandable text is refused", "Expand", "x", CRegUty::kFailure, reg::kRegExpandSz, text("%x%")},
      {"default value", "", "TqScanSO.Scanner", 0, reg::kRegSz, text("TqScanSO.Scanner")},
  };
  auto k = reg::local_machine().create(kDevice, reg::kKeyAllAccess);
  ASSERT_EQ(k.key.set_string("Text", "old"), 0u);
  ASSERT_EQ(k.key.set_dword("Number", 5), 0u);
  ASSERT_EQ(k.key.set_string("Expand", "%x%", reg::kRegExpandSz), 0u);
  CRegUty r;
  ASSERT_EQ(r.Open(reg::local_machine(), kDevice, kReadWrite), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(r.WriteString(c.name, c.text), c.result) << c.row;
    const auto v = k.key.query_value(c.name);
    EXPECT_EQ(v.type, c.type_after) << c.row;
    EXPECT_EQ(v.data, c.data_after) << c.row;
  }
}

TEST_F(RegUtyTest, WriteStringThroughAKeyOpenedForReadingFails) {
  write_cases();
  CRegUty r;
  ASSERT_EQ(r.Open(reg::local_machine(), kDevice, kRead), 0);
  EXPECT_EQ(r.WriteString("Old text", "x"), CRegUty::kFailure);
  EXPECT_EQ(r.WriteString("Not there", "x"), CRegUty::kFailure);
  EXPECT_EQ(r.ReadString("Old text"), "old");
}

TEST_F(RegUtyTest, OpenReportsTheSystemsError) {
  CRegUty r;
  EXPECT_EQ(r.Open(reg::local_machine(), "\\bad", kRead), 161);
  EXPECT_EQ(r.Open(reg::Key(), kDevice, kRead), 6);
  EXPECT_EQ(r.Open(reg::classes_root(), "", kRead), 0);
}

struct ListCase {
  const char* row;
  std::vector<uint32_t> before;
  std::string text;
  std::vector<uint32_t> after;
};

TEST(ParseNumberList, AddsEachNumberKeepingTheListAscendingWithoutDuplicates) {
  const ListCase cases[] = {
      {"comma list", {}, "101, 998", {101, 998}},
      {"one number", {}, "101", {101}},
      {"out of order with a duplicate", {}, "998 101 101", {101, 998}},
      {"empty text", {}, "", {}},
      {"no digits", {}, "none, at all", {}},
      {"signs are separators", {}, "-5+3", {3, 5}},
      {"leading zeros", {}, "007,0", {0, 7}},
      {"largest signed number kept", {}, "2147483647", {2147483647}},
      {"a run too large is skipped", {}, "1 2147483648 2", {1, 2}},
      {"a very long run is skipped", {}, "99999999999999999999,4", {4}},
      {"existing list is kept and merged", {5, 200}, "100 5 300 1", {1, 5, 100, 200, 300}},
      {"stops at a zero byte",
       {},
       std::string("1\0"
                   "2",
                   3),
       {1}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> list = c.before;
    CRegUty::ParseNumberList(c.text, list);
    EXPECT_EQ(list, c.after) << c.row;
  }
}

struct VersionCase {
  const char* row;
  const char* text;
  int32_t version;
};

TEST(ParseVersion, FirstTimesAThousandPlusSecondWhenThreeNumbersArePresent) {
  const VersionCase cases[] = {
      {"three numbers", "1.2.3", 1002},
      {"second number of two digits", "2.10.0", 2010},
      {"one point nine", "1.9.0", 1009},
      {"two numbers only", "1.5", 0},
      {"one number", "7", 0},
      {"empty", "", 0},
      {"four numbers", "1.2.3.4", 1002},
      {"words between", "v1 build 2 rev 3", 1002},
      {"huge numbers are held", "99999999999.1.1", std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(CRegUty::ParseVersion(c.text), c.version) << c.row;
}

}  // namespace
