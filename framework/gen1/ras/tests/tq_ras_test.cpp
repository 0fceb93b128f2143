#include "framework/gen1/ras/tq_ras.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/ras/tests/ras_test_support.h"
#include "platform/sync/sync.h"

namespace opos::gen1::test {
namespace {

namespace psync = platform::sync;

// Table rows print as their names.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

int32_t Level(CTqRAS& ras) {
  int32_t data = -1;
  EXPECT_EQ(ras.DirectIO(111, &data, nullptr, 0), 0);
  return data;
}

// EventLog and VerboseLimit as the first opener reads them.
struct LevelCase {
  const char* name;
  std::optional<std::string> event_log;
  std::optional<uint32_t> verbose_limit;
  int32_t level;
};

class RasEventLogLevelTest : public RasTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(RasEventLogLevelTest, FirstOpenerReadsTheLevel) {
  const LevelCase& c = GetParam();
  std::vector<KeyValue> values;
  if (c.event_log) values.push_back(Text("EventLog", *c.event_log));
  if (c.verbose_limit) values.push_back(Number("VerboseLimit", *c.verbose_limit));
  MakeDeviceKey(Device(), values);
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_EQ(Level(ras), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RasEventLogLevelTest,
    ::testing::Values(
        LevelCase{"Missing", std::nullopt, 5, 0}, LevelCase{"Disable", "Disable", 5, 0},
        LevelCase{"Enable", "Enable", 5, 1}, LevelCase{"EnableAnyCaseTrimmed", "  eNaBlE ", 5, 1},
        LevelCase{"Verbose3BetweenBlanks", "  verbose3  ", 5, 4}, LevelCase{"VerboseAtTheLimit", "Verbose5", 5, 6},
        LevelCase{"Verbose7AboveLimit5", "Verbose7", 5, 0}, LevelCase{"VerboseZero", "Verbose0", 5, 0},
        LevelCase{"VerboseWithoutNumber", "Verbose", 5, 0}, LevelCase{"VerboseWithJunk", "Verbose2x", 5, 0},
        LevelCase{"OtherText", "Enabled", 5, 0}, LevelCase{"NoLimitMeansOne", "Verbose1", std::nullopt, 2},
        LevelCase{"NoLimitRefusesTwo", "Verbose2", std::nullopt, 0}, LevelCase{"LimitZeroMeansOne", "Verbose1", 0, 2},
        LevelCase{"HugeNumber", "Verbose99999999999", 5, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasTest, OpenRefusesWhatIsWrongAndStaysClosed) {
  MakeDeviceKey(Device(), {});
  const std::string short_name(27, 'x');
  const std::string long_name(29, 'x');
  const std::vector<std::string_view> with_short = {kCounterA, short_name};
  const std::vector<std::string_view> with_long = {long_name};
  CTqRAS ras;
  EXPECT_EQ(OpenDevice(ras, with_short), 106);
  EXPECT_FALSE(ras.IsOpen());
  int32_t data = 0;
  EXPECT_EQ(ras.DirectIO(111, &data, nullptr, 0), 101);
  EXPECT_EQ(ras.Close(), 101);
  EXPECT_EQ(OpenDevice(ras, with_long), 106);
  // More counters than names.
  EXPECT_EQ(ras.Open(kClass, Device(), "", "COM4", kSource, {}, 3, kTwoCounters, kModule), 106);
  EXPECT_FALSE(ReadBlock(Device()));  // nothing was made

  CTqRAS missing_key;
  EXPECT_EQ(missing_key.Open(kClass, "NoSuchDevice", "", "COM4", kSource, {}, 0, {}, kModule), 109);
  EXPECT_FALSE(missing_key.IsOpen());

  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_EQ(OpenDevice(ras), 106);  // already open
  EXPECT_EQ(ras.Close(), 0);
  EXPECT_EQ(ras.Close(), 101);
}

TEST_F(RasTest, MutexThatCannotBeHadFailsOpenWith111) {
  MakeDeviceKey(Device(), {});
  // An object of another kind holds the mutex's name.
  auto squatter = psync::Event::create(std::string("TqOPOS_RASMutex_") + kClass + "_" + Device(), true, false);
  ASSERT_TRUE(squatter);
  CTqRAS ras;
  EXPECT_EQ(OpenDevice(ras), 111);
  EXPECT_FALSE(ras.IsOpen());
  EXPECT_EQ(ras.IncCounter(0), 101);
  squatter.object.reset();
  EXPECT_EQ(OpenDevice(ras), 0);
}

TEST_F(RasTest, WithoutTheSharedBlockEachObjectKeepsItsOwn) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  auto squatter = psync::Event::create(std::string("TqOPOS_RASData_") + kClass + "_" + Device(), true, false);
  ASSERT_TRUE(squatter);
  CTqRAS one, two;
  ASSERT_EQ(OpenDevice(one), 0);
  ASSERT_EQ(OpenDevice(two), 0);
  EXPECT_FALSE(one.IsShared());
  EXPECT_EQ(Level(one), 1);
  EXPECT_EQ(Level(two), 1);
  int32_t level = 0;
  ASSERT_EQ(one.DirectIO(110, &level, nullptr, 0), 0);
  EXPECT_EQ(one.IncCounter(0), 0);
  EXPECT_EQ(one.GetCounter(0), 1);
  EXPECT_EQ(two.GetCounter(0), 0);
  EXPECT_EQ(Level(one), 0);
  EXPECT_EQ(Level(two), 1);
}

TEST_F(RasTest, BlockLayoutAsAnotherViewSeesIt) {
  const std::string stat = Folder() + "/layout.log";
  MakeDeviceKey(Device(), {Text("EventLog", "Verbose2"), Number("VerboseLimit", 4), Text("Statistics", "File"),
                           Text("StatFileName", stat)});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_TRUE(ras.IsShared());
  ASSERT_EQ(ras.SetCounter(0, 0x01020304), 0);
  ASSERT_EQ(ras.SetCounter(1, -2), 0);
  ras.SetDeviceWord(0x12345678);
  CTqRAS second;
  ASSERT_EQ(OpenDevice(second), 0);

  const auto block = ReadBlock(Device());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->bytes.size(), 432u);
  EXPECT_EQ(block->word(0), 2u);   // open count
  EXPECT_EQ(block->word(4), 3u);   // Verbose2
  EXPECT_EQ(block->word(8), 2u);   // File
  EXPECT_EQ(block->word(12), 4u);  // VerboseLimit
  EXPECT_EQ(block->word(16), 2u);  // counters
  EXPECT_EQ(block->word(20), 0x12345678u);
  EXPECT_EQ(block->bytes.substr(24, 8), std::string(8, '\0'));
  EXPECT_EQ(block->path(), stat);
  EXPECT_EQ(block->bytes.substr(32 + stat.size(), 272 - stat.size()), std::string(272 - stat.size(), '\0'));
  EXPECT_EQ(block->bytes.substr(304, 8), std::string("\x04\x03\x02\x01\xFE\xFF\xFF\xFF", 8));  // little-endian
  EXPECT_EQ(block->bytes.substr(312), std::string(120, '\0'));
  EXPECT_EQ(second.GetDeviceWord(), 0x12345678);

  ASSERT_EQ(second.Close(), 0);
  EXPECT_EQ(ReadBlock(Device())->word(0), 1u);
}

TEST_F(RasTest, SecondOpenerTakesTheBlockAsItIsNotTheRegistry) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  CTqRAS first;
  ASSERT_EQ(OpenDevice(first), 0);
  ASSERT_EQ(first.AddCounter(1, 7), 0);
  MakeDeviceKey(Device(), {Text("EventLog", "Disable")});
  CTqRAS second;
  ASSERT_EQ(OpenDevice(second), 0);
  EXPECT_EQ(Level(second), 1);
  EXPECT_EQ(second.GetCounter(1), 7);
  ASSERT_EQ(first.Close(), 0);
  ASSERT_EQ(second.Close(), 0);
  // Nobody has it open now: the next opener starts afresh from the registry.
  CTqRAS third;
  ASSERT_EQ(OpenDevice(third), 0);
  EXPECT_EQ(Level(third), 0);
  EXPECT_EQ(third.GetCounter(1), 0);
}

// One counter operation and what a caller sees.
struct CounterCase {
  const char* name;
  int32_t start;
  int32_t (*op)(CTqRAS&, int32_t index);
  int32_t index;
  int32_t result;
  int32_t after;  // counter 0
};

class RasCounterTest : public RasTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(RasCounterTest, ChangesOneCounterUnderTheMutex) {
  const CounterCase& c = GetParam();
  MakeDeviceKey(Device(), {});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  ASSERT_EQ(ras.SetCounter(0, c.start), 0);
  EXPECT_EQ(c.op(ras, c.index), c.result);
  EXPECT_EQ(ras.GetCounter(0), c.after);
  EXPECT_EQ(ras.GetCounter(1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RasCounterTest,
    ::testing::Values(
        CounterCase{"Inc", 5, [](CTqRAS& r, int32_t i) { return r.IncCounter(i); }, 0, 0, 6},
        CounterCase{"IncWraps", -1, [](CTqRAS& r, int32_t i) { return r.IncCounter(i); }, 0, 0, 0},
        CounterCase{"Add", 5, [](CTqRAS& r, int32_t i) { return r.AddCounter(i, 10); }, 0, 0, 15},
        CounterCase{"AddNegative", 5, [](CTqRAS& r, int32_t i) { return r.AddCounter(i, -6); }, 0, 0, -1},
        CounterCase{"Set", 5, [](CTqRAS& r, int32_t i) { return r.SetCounter(i, 42); }, 0, 0, 42},
        CounterCase{"Clear", 5, [](CTqRAS& r, int32_t i) { return r.ClearCounter(i); }, 0, 0, 0},
        CounterCase{"Dec", 5, [](CTqRAS& r, int32_t i) { return r.DecCounter(i); }, 0, 0, 4},
        CounterCase{"DecWraps", 0, [](CTqRAS& r, int32_t i) { return r.DecCounter(i); }, 0, 0, -1},
        CounterCase{"NegativeIndex", 5, [](CTqRAS& r, int32_t i) { return r.IncCounter(i); }, -1, 106, 5},
        CounterCase{"IndexAtCount", 5, [](CTqRAS& r, int32_t i) { return r.SetCounter(i, 1); }, 2, 106, 5},
        CounterCase{"IndexFarOut", 5, [](CTqRAS& r, int32_t i) { return r.AddCounter(i, 1); }, 40, 106, 5},
        CounterCase{"GetOutside", 5, [](CTqRAS& r, int32_t i) { return r.GetCounter(i); }, 2, 0, 5}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasTest, ClosedObjectAnswers101AndZero) {
  CTqRAS ras;
  EXPECT_EQ(ras.IncCounter(0), 101);
  EXPECT_EQ(ras.AddCounter(0, 1), 101);
  EXPECT_EQ(ras.SetCounter(0, 1), 101);
  EXPECT_EQ(ras.ClearCounter(0), 101);
  EXPECT_EQ(ras.DecCounter(0), 101);
  EXPECT_EQ(ras.GetCounter(0), 0);
  EXPECT_EQ(ras.GetDeviceWord(), 0);
  ras.SetDeviceWord(1);
  EXPECT_EQ(ras.Report(0, 1, kMessageOne, {}, {}), 101);
  EXPECT_EQ(ras.ReportRaw(0, 1, kMessageOne, {}, {}), 101);
  int32_t data = 0;
  EXPECT_EQ(ras.DirectIO(111, &data, nullptr, 0), 101);
  EXPECT_EQ(ras.ExtendedResult(), 0);
}

TEST_F(RasTest, CountersMoreThan32AreCutTo32) {
  MakeDeviceKey(Device(), {});
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(Name28("Counter" + std::to_string(i)));
  const std::vector<std::string_view> views(names.begin(), names.end());
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras, views), 0);
  EXPECT_EQ(ras.SetCounter(31, 9), 0);
  EXPECT_EQ(ras.SetCounter(32, 9), 106);
  EXPECT_EQ(ReadBlock(Device())->word(16), 32u);
}

TEST_F(RasTest, ThreadsCountingAtOnceLoseNothing) {
  MakeDeviceKey(Device(), {});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        ras.IncCounter(0);
        ras.AddCounter(1, 2);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ras.GetCounter(0), kThreads * kEach);
  EXPECT_EQ(ras.GetCounter(1), 2 * kThreads * kEach);
}

// The port as given, and the first insertion string.
struct PortCase {
  const char* name;
  const char* port;
  const char* insertion;
};

class RasReportPortTest : public RasTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(RasReportPortTest, FirstInsertionStringIsThePortWithoutItsPrefix) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras, kTwoCounters, GetParam().port, "Table Top Scanner"), 0);
  ASSERT_EQ(ras.Report(1, 1, kMessageOne, "\x05", {"Motor Alarm"}), 0);
  const auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string device = Device() + "Table Top Scanner";
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{GetParam().insertion, device, "Motor Alarm"}));
  EXPECT_EQ(entries[0].message, device + " on " + GetParam().insertion + " reports Motor Alarm.");
  EXPECT_EQ(entries[0].source, kSource);
  EXPECT_EQ(entries[0].id, kMessageOne);
  EXPECT_EQ(entries[0].type, 1);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].data, "\x05");
}

INSTANTIATE_TEST_SUITE_P(Rows, RasReportPortTest,
                         ::testing::Values(PortCase{"DevicePrefix", "\\\\.\\COM4", "COM4"},
                                           PortCase{"Plain", "COM4", "COM4"},
                                           PortCase{"PrefixOnlyAtTheStart", "COM\\\\.\\4", "COM\\\\.\\4"},
                                           PortCase{"LongPort", "\\\\.\\COM10", "COM10"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The block's level and an entry's level: written or not.
struct ReportLevelCase {
  const char* name;
  const char* event_log;
  int32_t entry_level;
  bool written;
};

class RasReportLevelTest : public RasTest, public ::testing::WithParamInterface<ReportLevelCase> {};

TEST_P(RasReportLevelTest, WritesOnlyUpToTheBlocksLevel) {
  const ReportLevelCase& c = GetParam();
  MakeDeviceKey(Device(), {Text("EventLog", c.event_log), Number("VerboseLimit", 3)});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_EQ(ras.Report(c.entry_level, 2, kMessageOne, {}, {"x"}), 0);
  EXPECT_EQ(LogEntries().size(), c.written ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RasReportLevelTest,
                         ::testing::Values(ReportLevelCase{"DisabledLevelZeroEntry", "Disable", 0, true},
                                           ReportLevelCase{"DisabledLevelOneEntry", "Disable", 1, false},
                                           ReportLevelCase{"EnabledLevelOne", "Enable", 1, true},
                                           ReportLevelCase{"EnabledLevelTwo", "Enable", 2, false},
                                           ReportLevelCase{"Verbose2LevelThree", "Verbose2", 3, true},
                                           ReportLevelCase{"Verbose2LevelFour", "Verbose2", 4, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RasTest, ReportRawCarriesOnlyTheCallersStrings) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  ASSERT_EQ(ras.ReportRaw(1, 4, kMessageRaw, {}, {"first", "second"}), 0);
  const auto entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(entries[0].message, "Raw first and second.");
}

TEST_F(RasTest, ReportWithoutASourceOrWithABadTypeAnswers111) {
  MakeDeviceKey(Device(), {Text("EventLog", "Enable")});
  CTqRAS no_source;
  ASSERT_EQ(no_source.Open(kClass, Device(), "", "COM4", "", {}, 0, {}, kModule), 0);
  EXPECT_EQ(no_source.Report(1, 1, kMessageOne, {}, {}), 111);
  EXPECT_EQ(no_source.Report(2, 1, kMessageOne, {}, {}), 0);  // below the level: nothing to write
  CTqRAS remote;
  ASSERT_EQ(remote.Open(kClass, Device(), "", "COM4", kSource, "\\\\SERVER", 0, {}, kModule), 0);
  EXPECT_EQ(remote.Report(1, 1, kMessageOne, {}, {}), 111);
  CTqRAS ras;
  ASSERT_EQ(OpenDevice(ras), 0);
  EXPECT_EQ(ras.Report(1, 3, kMessageOne, {}, {}), 111);  // no such event type
  EXPECT_TRUE(LogEntries().empty());
}

}  // namespace
}  // namespace opos::gen1::test
