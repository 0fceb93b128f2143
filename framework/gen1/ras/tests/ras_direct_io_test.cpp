#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tests/ras_test_support.h"
#include "framework/gen1/ras/tq_ras.h"
#include "platform/registry/registry.h"

namespace opos::gen1::test {
namespace {

namespace fs = std::filesystem;
using platform::com::BStr;

constexpr int32_t kStore = static_cast<int32_t>(0x80000000u);

// Table rows print as their names.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

BStr W(std::string_view ascii) { return BStr(ascii.begin(), ascii.end()); }
std::string A(const BStr& wide) {
  std::string s;
  for (char16_t c : wide) s += static_cast<char>(c);
  return s;
}

std::string CounterText(uint32_t a, uint32_t b) {
  auto field = [](uint32_t v) {
    const std::string digits = std::to_string(v);
    return std::string(10 - digits.size(), ' ') + digits;
  };
  return Row(kCounterA, field(a)) + Row(kCounterB, field(b));
}

class RasDirectIOTest : public RasTest {
 protected:
  // The last close may write the statistics file: while the test's folder is still the current one.
  void TearDown() override {
    ras_.Close();
    RasTest::TearDown();
  }
  // Opens the test's device with `values` in its key.
  void OpenWith(const std::vector<KeyValue>& values, const std::vector<std::string_view>& names = kTwoCounters) {
    MakeDeviceKey(Device(), values);
    ASSERT_EQ(OpenDevice(ras_, names), 0);
  }
  int32_t Io(int32_t command, int32_t data, BStr* string = nullptr, int32_t conversion = 0) {
    data_ = data;
    return ras_.DirectIO(command, &data_, string, conversion);
  }
  int32_t Mode() {
    EXPECT_EQ(Io(113, 0, &scratch_), 0);
    return data_;
  }
  std::string ModePath() {
    BStr path = u"unchanged";
    EXPECT_EQ(Io(113, 0, &path), 0);
    return A(path);
  }
  std::string DefaultPath() const { return ModuleDir() + "RAS" + Device() + ".LOG"; }

  CTqRAS ras_;
  int32_t data_ = 0;
  BStr scratch_;
};

TEST_F(RasDirectIOTest, ArgumentChecksComeFirst) {
  OpenWith({});
  EXPECT_EQ(ras_.DirectIO(111, nullptr, nullptr, 0), 106);
  EXPECT_EQ(Io(116, 0), 106);
  EXPECT_EQ(Io(109, 0), 106);
  EXPECT_EQ(Io(0, 0), 106);
  EXPECT_EQ(Io(111, 99), 0);
  EXPECT_EQ(data_, 0);
  EXPECT_EQ(ras_.ExtendedResult(), 0);
}

// Command 110 with VerboseLimit 2.
struct SetLevelCase {
  const char* name;
  int32_t data;
  int32_t result;
  int32_t level;                        // afterwards
  std::optional<std::string> registry;  // EventLog afterwards
};

class RasSetLevelTest : public RasDirectIOTest, public ::testing::WithParamInterface<SetLevelCase> {};

TEST_P(RasSetLevelTest, SetsTheLevelAndStoresItOnRequest) {
  const SetLevelCase& c = GetParam();
  OpenWith({Text("EventLog", "Enable"), Number("VerboseLimit", 2)});
  EXPECT_EQ(Io(110, c.data), c.result);
  EXPECT_EQ(data_, c.data);  // unchanged
  EXPECT_EQ(Io(111, 0), 0);
  EXPECT_EQ(data_, c.level);
  EXPECT_EQ(ReadDeviceValue(Device(), "EventLog"), c.registry);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasSetLevelTest,
                         ::testing::Values(SetLevelCase{"LimitPlusOne", 3, 0, 3, "Enable"},
                                           SetLevelCase{"LimitPlusTwo", 4, 106, 1, "Enable"},
                                           SetLevelCase{"Zero", 0, 0, 0, "Enable"},
                                           SetLevelCase{"StoreThree", kStore | 3, 0, 3, "Verbose2"},
                                           SetLevelCase{"StoreOne", kStore | 1, 0, 1, "Enable"},
                                           SetLevelCase{"StoreZero", kStore | 0, 0, 0, "Disable"},
                                           SetLevelCase{"StoreTooHigh", kStore | 4, 106, 1, "Enable"},
                                           SetLevelCase{"HugeLevel", 0x7FFFFFFF, 106, 1, "Enable"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasDirectIOTest, StoringWithoutTheDeviceKeyFailsAndChangesNothing) {
  OpenWith({Text("EventLog", "Enable"), Text("Statistics", "Memory")});
  (void)platform::registry::local_machine().delete_tree(DeviceKeyPath(Device()));  // nothing to remove is as good
  (void)platform::registry::local_machine().delete_key(DeviceKeyPath(Device()));   // nothing to remove is as good
  EXPECT_EQ(Io(110, kStore | 0), 111);
  EXPECT_EQ(Io(111, 0), 0);
  EXPECT_EQ(data_, 1);
  BStr name = W(Folder() + "/named.log");
  EXPECT_EQ(Io(112, kStore | 3, &name), 111);
  EXPECT_EQ(Mode(), 1);
}

TEST_F(RasDirectIOTest, NamedFileStoredInTheRegistryBecomesFileMode) {
  OpenWith({Text("Statistics", "Memory")});
  const std::string path = Folder() + "/named.log";
  BStr name = W(path);
  ASSERT_EQ(Io(112, kStore | 3, &name), 0);
  EXPECT_EQ(ReadDeviceValue(Device(), "Statistics"), "File");
  EXPECT_EQ(ReadDeviceValue(Device(), "StatFileName"), path);
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(ModePath(), path);
  EXPECT_FALSE(fs::exists(path));  // the test file made for the check is gone again
}

TEST_F(RasDirectIOTest, NamedFileWithoutStoringStaysModeThree) {
  OpenWith({Text("Statistics", "Memory")});
  const std::string path = Folder() + "/named.log";
  BStr name = W(path);
  ASSERT_EQ(Io(112, 3, &name), 0);
  EXPECT_EQ(Mode(), 3);
  EXPECT_EQ(ModePath(), path);
  EXPECT_EQ(ReadDeviceValue(Device(), "Statistics"), "Memory");
  EXPECT_EQ(ReadDeviceValue(Device(), "StatFileName"), std::nullopt);
}

// The name given with mode 3 and the path the block then holds.
struct PathCase {
  const char* name;
  std::string given;
  std::string expected;  // "<module>" and "<default>" are filled in
  int32_t mode;
};

class RasStatPathTest : public RasDirectIOTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RasStatPathTest, ResolvesTheName) {
  const PathCase& c = GetParam();
  OpenWith({Text("Statistics", "Memory")});
  std::string expected = c.expected;
  if (expected == "<default>") expected = DefaultPath();
  if (expected.rfind("<module>", 0) == 0) expected = ModuleDir() + expected.substr(8);
  BStr name = W(c.given);
  ASSERT_EQ(Io(112, 3, &name), 0);
  EXPECT_EQ(Mode(), c.mode);
  EXPECT_EQ(ModePath(), expected);
  EXPECT_FALSE(fs::exists(expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, RasStatPathTest,
                         ::testing::Values(PathCase{"Relative", "stat.txt", "<module>stat.txt", 3},
                                           PathCase{"Empty", "", "<default>", 2},
                                           PathCase{"OnlyColonAndBackslashes", ":\\\\", "<default>", 2},
                                           PathCase{"LeadingBackslash", "\\stat.txt", "\\stat.txt", 3},
                                           PathCase{"DriveLetter", "C:\\stat.txt", "C:\\stat.txt", 3}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasDirectIOTest, AbsoluteLinuxPathStaysAsItIs) {
  OpenWith({});
  const std::string path = Folder() + "/abs.log";
  BStr name = W(path);
  ASSERT_EQ(Io(112, 3, &name), 0);
  EXPECT_EQ(ModePath(), path);
}

TEST_F(RasDirectIOTest, WithoutTheModuleARelativeNameStaysRelative) {
  MakeDeviceKey(Device(), {});
  ASSERT_EQ(ras_.Open(kClass, Device(), "", "COM4", kSource, {}, 2, kTwoCounters, "NoSuchModuleLoaded"), 0);
  BStr name = u"relative-stat.txt";
  ASSERT_EQ(Io(112, 3, &name), 0);
  EXPECT_EQ(ModePath(), "relative-stat.txt");
}

// Files that cannot serve: the command fails and the mode stays.
struct BadFileCase {
  const char* name;
  std::string relative;  // below the test's folder; "<long>" for a path too long for the block
  int32_t result;
};

class RasBadStatFileTest : public RasDirectIOTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(RasBadStatFileTest, RefusesTheFile) {
  OpenWith({Text("Statistics", "Memory")});
  fs::create_directories(Folder() + "/adir");
  std::string path = Folder() + "/" + GetParam().relative;
  if (GetParam().relative == "<long>") path = Folder() + "/" + std::string(300, 'x');
  BStr name = W(path);
  EXPECT_EQ(Io(112, 3, &name), GetParam().result);
  EXPECT_EQ(Mode(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasBadStatFileTest,
                         ::testing::Values(BadFileCase{"MissingFolder", "no/such/folder/stat.log", 109},
                                           BadFileCase{"AFolder", "adir", 111},
                                           BadFileCase{"TooLongForTheBlock", "<long>", 109}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasDirectIOTest, SetModeRefusals) {
  OpenWith({});
  EXPECT_EQ(Io(112, 4), 106);
  EXPECT_EQ(Io(112, kStore | 4), 106);
  EXPECT_EQ(Io(112, 3, nullptr), 106);
  EXPECT_EQ(Mode(), 0);
  CTqRAS none;
  ASSERT_EQ(none.Open(kClass, Device() + "-none", "", "COM4", kSource, {}, 0, {}, kModule), 109);
  MakeDeviceKey(Device() + "-none", {});
  ASSERT_EQ(none.Open(kClass, Device() + "-none", "", "COM4", kSource, {}, 0, {}, kModule), 0);
  int32_t data = 1;
  EXPECT_EQ(none.DirectIO(112, &data, nullptr, 0), 106);
  EXPECT_EQ(none.DirectIO(114, &data, nullptr, 0), 106);
  EXPECT_EQ(none.DirectIO(115, &data, nullptr, 0), 106);
}

TEST_F(RasDirectIOTest, FileModeWithoutAPathTakesTheDefault) {
  OpenWith({});
  ASSERT_EQ(Io(112, kStore | 2), 0);
  EXPECT_EQ(ReadDeviceValue(Device(), "Statistics"), "File");
  EXPECT_EQ(ReadDeviceValue(Device(), "StatFileName"), std::nullopt);
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(ModePath(), DefaultPath());
  EXPECT_FALSE(fs::exists(DefaultPath()));
  ASSERT_EQ(Io(112, 1), 0);
  EXPECT_EQ(Mode(), 1);
  EXPECT_EQ(ReadDeviceValue(Device(), "Statistics"), "File");
}

TEST_F(RasDirectIOTest, NamedFileInNibbleForm) {
  OpenWith({});
  const std::string path = Folder() + "/nib.log";
  BStr name = W(CConvUty().BytesToString(path, 1));
  ASSERT_EQ(Io(112, 3, &name, 1), 0);
  BStr out;
  ASSERT_EQ(Io(113, 0, &out, 1), 0);
  EXPECT_EQ(A(out), CConvUty().BytesToString(path, 1));
}

TEST_F(RasDirectIOTest, ReadModeNeedsAStringOnlyInTheFileModes) {
  OpenWith({Text("Statistics", "Memory")});
  EXPECT_EQ(Io(113, 0, nullptr), 0);
  EXPECT_EQ(data_, 1);
  BStr kept = u"kept";
  EXPECT_EQ(Io(113, 0, &kept), 0);
  EXPECT_EQ(kept, u"kept");
  ASSERT_EQ(Io(112, 2), 0);
  EXPECT_EQ(Io(113, 0, nullptr), 106);
  EXPECT_EQ(data_, 2);
}

TEST_F(RasDirectIOTest, SaveTargets) {
  const std::string stat = Folder() + "/stat.log";
  OpenWith({Text("Statistics", "Memory")});
  ASSERT_EQ(ras_.SetCounter(0, 5), 0);
  ASSERT_EQ(ras_.SetCounter(1, 123), 0);
  EXPECT_EQ(Io(115, 0), 106);  // memory mode has no statistics file
  EXPECT_EQ(Io(115, 3, &scratch_), 106);
  EXPECT_EQ(Io(115, -1, &scratch_), 106);
  EXPECT_EQ(Io(115, 1, nullptr), 106);
  EXPECT_EQ(Io(115, 2, nullptr), 106);
  BStr empty;
  EXPECT_EQ(Io(115, 2, &empty), 106);

  BStr text;
  ASSERT_EQ(Io(115, 1, &text), 0);
  EXPECT_EQ(A(text), CounterText(5, 123));
  EXPECT_EQ(text.size(), 80u);

  const std::string other = Folder() + "/other.log";
  BStr other_name = W(other);
  ASSERT_EQ(Io(115, 2, &other_name), 0);
  EXPECT_EQ(FileContent(other), CounterText(5, 123));
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  BStr stat_name = W(stat);
  ASSERT_EQ(Io(112, 3, &stat_name), 0);
  ASSERT_EQ(Io(115, 0), 0);
  const auto written = FileContent(stat);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 2 * 40u);
  EXPECT_EQ(*written, CounterText(5, 123));

  BStr bad = W(Folder() + "/missing/x.log");
  EXPECT_EQ(Io(115, 2, &bad), 109);
}

TEST_F(RasDirectIOTest, SaveAndLoadRefuseDisabledStatistics) {
  OpenWith({Text("Statistics", "Disable")});
  BStr text = W(CounterText(1, 2));
  EXPECT_EQ(Io(115, 1, &text), 106);
  EXPECT_EQ(Io(114, 0), 106);
  EXPECT_EQ(Io(114, 1, &text), 106);
}

TEST_F(RasDirectIOTest, NibbleTextIsTwiceAsLongInTheNibbleCharacters) {
  OpenWith({Text("Statistics", "Memory")});
  ASSERT_EQ(ras_.SetCounter(0, 5), 0);
  BStr text;
  ASSERT_EQ(Io(115, 1, &text, 1), 0);
  EXPECT_EQ(text.size(), 160u);
  for (char16_t c : text) EXPECT_TRUE(c >= u'0' && c <= u'?') << static_cast<int>(c);
  EXPECT_EQ(CConvUty().StringToBytes(A(text), 1), CounterText(5, 0));
  // The same text loads back through the same conversion.
  ASSERT_EQ(ras_.SetCounter(0, 0), 0);
  ASSERT_EQ(Io(114, 1, &text, 1), 0);
  EXPECT_EQ(ras_.GetCounter(0), 5);
}

TEST_F(RasDirectIOTest, DecimalTextLoads) {
  OpenWith({Text("Statistics", "Memory")});
  BStr text = W(CConvUty().BytesToString(CounterText(77, 88), 2));
  ASSERT_EQ(Io(114, 1, &text, 2), 0);
  EXPECT_EQ(ras_.GetCounter(0), 77);
  EXPECT_EQ(ras_.GetCounter(1), 88);
}

// A counter text for command 114 with counters at 5 and 123 before it.
struct ParseCase {
  const char* name;
  std::string text;
  int32_t result;
  int32_t a;
  int32_t b;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string WithoutLastLineFeed() {
  std::string t = CounterText(1, 2);
  t.back() = ' ';
  return t;
}

std::string WithoutCarriageReturn() {
  std::string t = CounterText(1, 2);
  t[38] = 'X';
  return t;
}

class RasCounterTextTest : public RasDirectIOTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(RasCounterTextTest, LoadsAllOrNothing) {
  const ParseCase& c = GetParam();
  OpenWith({Text("Statistics", "Memory")});
  ASSERT_EQ(ras_.SetCounter(0, 5), 0);
  ASSERT_EQ(ras_.SetCounter(1, 123), 0);
  BStr text = W(c.text);
  EXPECT_EQ(Io(114, 1, &text), c.result);
  EXPECT_EQ(ras_.GetCounter(0), c.a);
  EXPECT_EQ(ras_.GetCounter(1), c.b);
}

const std::string kUnknown = Name28("NoSuchCounter");

INSTANTIATE_TEST_SUITE_P(
    Rows, RasCounterTextTest,
    ::testing::Values(
        ParseCase{"InOrder", CounterText(10, 20), 0, 10, 20},
        ParseCase{"ReverseOrderLowerCase", Row(Lower(kCounterB), "        20") + Row(Lower(kCounterA), "        10"), 0,
                  10, 20},
        ParseCase{"Subset", Row(kCounterB, "         7"), 0, 5, 7},
        ParseCase{"RepeatedNameLastWins", Row(kCounterA, "         1") + Row(kCounterA, "         2"), 0, 2, 123},
        ParseCase{"EightBlanksAnd12", Row(kCounterA, "        12"), 0, 12, 123},
        ParseCase{"AllDigits", Row(kCounterA, "0000000012"), 0, 12, 123},
        ParseCase{"LargestValue", Row(kCounterA, "4294967295"), 0, -1, 123},
        ParseCase{"ValueTooLarge", Row(kCounterA, "4294967296"), 106, 5, 123},
        ParseCase{"FourBlanks12FourBlanks", Row(kCounterA, "    12    "), 106, 5, 123},
        ParseCase{"SecondRowLacksLineFeed", WithoutLastLineFeed(), 106, 5, 123},
        ParseCase{"NoCarriageReturn", WithoutCarriageReturn(), 106, 5, 123},
        ParseCase{"UnknownName", Row(kUnknown, "         1"), 106, 5, 123},
        ParseCase{"UnknownAfterAGoodRow", Row(kCounterA, "         1") + Row(kUnknown, "         1"), 106, 5, 123},
        ParseCase{"OnlyBlanks", Row(kCounterA, "          "), 106, 5, 123},
        ParseCase{"BlankAfterDigit", Row(kCounterA, "       1 2"), 106, 5, 123},
        ParseCase{"Sign", Row(kCounterA, "        -1"), 106, 5, 123},
        ParseCase{"Tab", Row(kCounterA, "\t        1"), 106, 5, 123},
        ParseCase{"Length39", Row(kCounterA, "         1").substr(0, 39), 106, 5, 123},
        ParseCase{"Length41", Row(kCounterA, "         1") + " ", 106, 5, 123}, ParseCase{"Empty", "", 106, 5, 123}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasDirectIOTest, LoadSources) {
  OpenWith({Text("Statistics", "Memory")});
  ASSERT_EQ(ras_.SetCounter(0, 5), 0);
  ASSERT_EQ(ras_.SetCounter(1, 6), 0);
  EXPECT_EQ(Io(114, 3, &scratch_), 106);
  EXPECT_EQ(Io(114, -1, &scratch_), 106);
  EXPECT_EQ(Io(114, 1, nullptr), 106);
  EXPECT_EQ(Io(114, 2, nullptr), 106);
  BStr empty;
  EXPECT_EQ(Io(114, 2, &empty), 106);

  const std::string file = Folder() + "/in.log";
  WriteContent(file, CounterText(31, 32));
  BStr name = W(file);
  ASSERT_EQ(Io(114, 2, &name), 0);
  EXPECT_EQ(ras_.GetCounter(0), 31);
  EXPECT_EQ(ras_.GetCounter(1), 32);

  BStr missing = W(Folder() + "/none.log");
  EXPECT_EQ(Io(114, 2, &missing), 109);
  const std::string blank = Folder() + "/empty.log";
  WriteContent(blank, "");
  BStr blank_name = W(blank);
  EXPECT_EQ(Io(114, 2, &blank_name), 106);
  fs::create_directories(Folder() + "/adir");
  BStr dir_name = W(Folder() + "/adir");
  EXPECT_EQ(Io(114, 2, &dir_name), 111);
  const std::string junk = Folder() + "/junk.log";
  WriteContent(junk, std::string(40, 'j'));
  BStr junk_name = W(junk);
  EXPECT_EQ(Io(114, 2, &junk_name), 106);
  EXPECT_EQ(ras_.GetCounter(0), 31);

  ASSERT_EQ(Io(114, 0), 0);
  EXPECT_EQ(ras_.GetCounter(0), 0);
  EXPECT_EQ(ras_.GetCounter(1), 0);
}

TEST_F(RasDirectIOTest, LoadInFileModeSavesToTheStatisticsFile) {
  const std::string stat = Folder() + "/stat.log";
  OpenWith({Text("Statistics", "File"), Text("StatFileName", stat)});
  BStr text = W(Row(kCounterB, "        44"));
  ASSERT_EQ(Io(114, 1, &text), 0);
  EXPECT_EQ(FileContent(stat), CounterText(0, 44));
  ASSERT_EQ(Io(114, 0), 0);
  EXPECT_EQ(FileContent(stat), CounterText(0, 0));
  ASSERT_EQ(ras_.SetCounter(0, 3), 0);
  ASSERT_EQ(Io(115, 0), 0);  // File mode: exactly 40 bytes a counter
  EXPECT_EQ(FileContent(stat), CounterText(3, 0));
  EXPECT_EQ(FileContent(stat)->size(), 80u);
}

TEST_F(RasDirectIOTest, FirstOpenerLoadsTheStatisticsFileAndLastCloserWritesIt) {
  const std::string stat = Folder() + "/stat.log";
  WriteContent(stat, CounterText(100, 200));
  OpenWith({Text("Statistics", "file "), Text("StatFileName", stat)});
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(ras_.GetCounter(0), 100);
  EXPECT_EQ(ras_.GetCounter(1), 200);
  ASSERT_EQ(ras_.IncCounter(1), 0);
  ASSERT_EQ(ras_.Close(), 0);
  EXPECT_EQ(FileContent(stat), CounterText(100, 201));
}

TEST_F(RasDirectIOTest, RelativeStatFileNameLiesInTheModuleFolder) {
  WriteContent(ModuleDir() + "counts.log", CounterText(9, 8));
  OpenWith({Text("Statistics", "File"), Text("StatFileName", "counts.log")});
  EXPECT_EQ(ModePath(), ModuleDir() + "counts.log");
  EXPECT_EQ(ras_.GetCounter(0), 9);
}

TEST_F(RasDirectIOTest, MalformedStatisticsFileLeavesTheCountersAtZero) {
  const std::string stat = Folder() + "/stat.log";
  WriteContent(stat, CounterText(1, 2).substr(0, 79));
  OpenWith({Text("Statistics", "File"), Text("StatFileName", stat)});
  EXPECT_EQ(Mode(), 2);
  EXPECT_EQ(ras_.GetCounter(0), 0);
}

// Statistics values the first opener reads.
struct ModeCase {
  const char* name;
  std::optional<std::string> statistics;
  int32_t mode;
};

class RasStatisticsModeTest : public RasDirectIOTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RasStatisticsModeTest, FirstOpenerReadsTheMode) {
  std::vector<KeyValue> values;
  if (GetParam().statistics) values.push_back(Text("Statistics", *GetParam().statistics));
  values.push_back(Text("StatFileName", Folder() + "/s.log"));
  OpenWith(values);
  EXPECT_EQ(Mode(), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasStatisticsModeTest,
                         ::testing::Values(ModeCase{"Missing", std::nullopt, 0}, ModeCase{"Disable", "Disable", 0},
                                           ModeCase{"Memory", " memory ", 1}, ModeCase{"File", "FILE", 2},
                                           ModeCase{"Other", "Files", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasDirectIOTest, NoCountersMeansNoStatisticsMode) {
  MakeDeviceKey(Device(), {Text("Statistics", "Memory")});
  ASSERT_EQ(ras_.Open(kClass, Device(), "", "COM4", kSource, {}, 0, {}, kModule), 0);
  EXPECT_EQ(Mode(), 0);
}

}  // namespace
}  // namespace opos::gen1::test
