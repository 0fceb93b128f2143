// CDevStat on its own: the shared block's layout, what the first opener loads and the last
// closer saves, the check of a block that another opener laid out, and the counter reader.
#include "framework/gen2/stat/dev_stat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "framework/gen2/tests/gen2_test_support.h"
#include "framework/gen2/tests/test_device.h"
#include "platform/registry/registry.h"

namespace opos::gen2::test {
namespace {

namespace reg = platform::registry;
using StatTest = Gen2Test;

int32_t OpenPrinterDrawer(CDevStat& stat, const std::string& device) {
  return stat.Open(kDeviceClass, device, kEquipment, kStatistics, {});
}

int32_t OpenTestDevice(CDevStat& stat, const std::string& device) {
  return stat.Open(kDeviceClass, device, kEquipment, kStatistics, kManufacturer);
}

int32_t Int32At(const std::string& block, std::size_t at) {
  int32_t v;
  std::memcpy(&v, block.data() + at, 4);
  return v;
}
int64_t Int64At(const std::string& block, std::size_t at) {
  int64_t v;
  std::memcpy(&v, block.data() + at, 8);
  return v;
}
std::string TextAt(const std::string& block, std::size_t at, std::size_t size) {
  const std::string field = block.substr(at, size);
  return field.substr(0, field.find('\0'));
}

// The bytes of one 89-byte entry as the block must hold it.
std::string Entry(std::string_view name, int32_t type, int32_t support, int32_t flags, int32_t string_offset,
                  int32_t counter_offset, int32_t unit_offset) {
  std::string e(89, '\0');
  std::memcpy(e.data(), name.data(), name.size());
  const int32_t words[] = {type, support, flags, string_offset, counter_offset, unit_offset};
  std::memcpy(e.data() + 65, words, sizeof words);
  return e;
}

constexpr std::size_t kEntries = 4;  // where the entries start

TEST_F(StatTest, ThePrinterDrawerTableMakesA2572ByteBlockLaidOutEntryByEntry) {
  EXPECT_EQ(CDevStat::BlockSize(kEquipment, kStatistics, {}), 2572u);
  MakeDeviceKey(Device(), {});
  CDevStat stat;
  ASSERT_EQ(OpenPrinterDrawer(stat, Device()), 0);
  const auto block = ReadStatBlock(Device());
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), 2572u);
  EXPECT_EQ(Int32At(*block, 0), 1);  // the open count
  EXPECT_EQ(block->substr(kEntries, 89), Entry("UnifiedPOSVersion", 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(block->substr(kEntries + 89 * 3, 89), Entry("ModelName", 1, 1, 3, 129 * 3, 0, 0));
  EXPECT_EQ(block->substr(kEntries + 89 * 9, 89), Entry("InstallationDate", 1, 1, 3, 129 * 9, 0, 0));
  EXPECT_EQ(block->substr(kEntries + 89 * 10, 89), Entry("HoursPoweredCount", 0, 1, 3, 0, 0, -1));
  EXPECT_EQ(block->substr(kEntries + 89 * 13, 89), Entry("DrawerFailedOpenCount", 0, 1, 3, 0, 24, -1));
  // The defaults: counters, then strings.
  const std::size_t counters = kEntries + 89 * 14;
  const std::size_t strings = counters + 8 * 4;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(Int64At(*block, counters + 8 * i), 0);
  EXPECT_EQ(TextAt(*block, strings, 129), "1.9");
  EXPECT_EQ(TextAt(*block, strings + 129 * 1, 129), "CashDrawer");
  EXPECT_EQ(TextAt(*block, strings + 129 * 2, 129), "Talmaro");
  EXPECT_EQ(TextAt(*block, strings + 129 * 8, 129), "USB");
}

TEST_F(StatTest, UnitsOfTheStatisticsGroupsGetPlacesOfTheirOwn) {
  MakeDeviceKey(Device(), {});
  CDevStat stat;
  ASSERT_EQ(OpenTestDevice(stat, Device()), 0);
  const auto block = ReadStatBlock(Device());
  ASSERT_TRUE(block);
  ASSERT_EQ(block->size(), CDevStat::BlockSize(kEquipment, kStatistics, kManufacturer));
  ASSERT_EQ(block->size(), 4u + 89 * 17 + 8 * 6 + 129 * 11 + 65 * 1);
  EXPECT_EQ(block->substr(kEntries + 89 * 14, 89), Entry("DrawerOpenTime", 0, 1, 3, 0, 32, 0));
  EXPECT_EQ(block->substr(kEntries + 89 * 15, 89), Entry("LastOperator", 1, 1, 3, 129 * 10, 0, -1));
  EXPECT_EQ(block->substr(kEntries + 89 * 16, 89), Entry("FactoryCounter", 0, 0, 0, 0, 40, -1));
  EXPECT_EQ(TextAt(*block, block->size() - 65, 65), "second");
}

TEST_F(StatTest, TheFirstOpenerLoadsTheStatSubkeyAndTheLastCloserWritesItBack) {
  MakeDeviceKey(Device(), {},
                std::vector<KeyValue>{Text("HoursPoweredCount", "  42  "), Text("CommunicationErrorCount", "12abc"),
                                      Text("DrawerGoodOpenCount", "abc"), Text("ModelName", " KPS 9 "),
                                      Text("SerialNumber", std::string(200, 's')),
                                      Text("DrawerFailedOpenCount", "-9223372036854775808")});
  {
    CDevStat stat;
    ASSERT_EQ(OpenTestDevice(stat, Device()), 0);
    int64_t value = -1;
    const struct {
      const char* name;
      int32_t index;
      int64_t expected;
    } counters[] = {{"blanks trimmed", 0, 42},
                    {"digits before letters", 1, 12},
                    {"no number", 2, 0},
                    {"the smallest number", 3, INT64_MIN}};
    for (const auto& row : counters) {
      ASSERT_EQ(stat.GetCounter(kStatUnifiedPos, row.index, &value), 0) << row.name;
      EXPECT_EQ(value, row.expected) << row.name;
    }
    ASSERT_EQ(stat.GetCounter(kStatManufacturer, 2, &value), 0);
    EXPECT_EQ(value, 7) << "a missing value takes the default";
    std::string text;
    ASSERT_EQ(stat.GetString(kStatEquipment, 3, &text), 0);
    EXPECT_EQ(text, "KPS 9");
    ASSERT_EQ(stat.GetString(kStatEquipment, 4, &text), 0);
    EXPECT_EQ(text, std::string(128, 's'));
    ASSERT_EQ(stat.IncrementCounter(kStatUnifiedPos, 0), 0);
    ASSERT_EQ(stat.SetString(kStatManufacturer, 1, "Ada"), 0);
    ASSERT_EQ(stat.Close(), 0);
  }
  EXPECT_FALSE(ReadStatBlock(Device())) << "the block goes with its last user";
  EXPECT_EQ(StatValue(Device(), "HoursPoweredCount"), "43");
  EXPECT_EQ(StatValue(Device(), "DrawerFailedOpenCount"), "-9223372036854775808");
  EXPECT_EQ(StatValue(Device(), "LastOperator"), "Ada");
  EXPECT_EQ(StatValue(Device(), "UnifiedPOSVersion"), "1.9");
  EXPECT_EQ(StatValue(Device(), "SerialNumber"), std::string(128, 's'));
  EXPECT_EQ(StatValue(Device(), "FactoryCounter"), std::nullopt) << "not supported: never written";
  EXPECT_EQ(StatValueNames(Device()).size(), 16u);
}

TEST_F(StatTest, WithoutTheStatSubkeyTheCreatorGets109AndNoBlockStays) {
  MakeDeviceKey(Device(), {}, std::nullopt);
  CDevStat stat;
  EXPECT_EQ(OpenTestDevice(stat, Device()), 109);
  EXPECT_FALSE(stat.IsOpen());
  EXPECT_FALSE(ReadStatBlock(Device()));
  EXPECT_EQ(stat.IncrementCounter(kStatUnifiedPos, 0), 101);
}

TEST_F(StatTest, ASecondOpenerSharesTheBlockEvenWhenTheSubkeyIsGone) {
  MakeDeviceKey(Device(), {});
  CDevStat first, second;
  ASSERT_EQ(OpenTestDevice(first, Device()), 0);
  DeleteStatKey(Device());
  ASSERT_EQ(OpenTestDevice(second, Device()), 0);
  ASSERT_EQ(first.IncrementCounter(kStatUnifiedPos, 1), 0);
  int64_t value = 0;
  ASSERT_EQ(second.GetCounter(kStatUnifiedPos, 1, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Int32At(*ReadStatBlock(Device()), 0), 2);
  EXPECT_EQ(first.Close(), 0);
  EXPECT_EQ(second.Close(), 0) << "nothing to write to; the close still completes";
  EXPECT_TRUE(StatValueNames(Device()).empty());
}

TEST_F(StatTest, ABlockLaidOutForOtherTablesIsRefusedAndLeftAsItIs) {
  struct Row {
    const char* name;
    std::vector<StatDefinition> statistics;
  };
  std::vector<StatDefinition> renamed(std::begin(kStatistics), std::end(kStatistics));
  std::strcpy(renamed[1].Name, "CommunicationErrorCounts");
  std::vector<StatDefinition> flags(std::begin(kStatistics), std::end(kStatistics));
  flags[2].Flags = kStatResettable;
  std::vector<StatDefinition> type(std::begin(kStatistics), std::end(kStatistics));
  type[3].Type = kStatString;
  std::vector<StatDefinition> longer(std::begin(kStatistics), std::end(kStatistics));
  longer.push_back({"DrawerClosedCount", kStatCounter, kStatByService, kBoth, "0", ""});
  std::vector<StatDefinition> unit(std::begin(kStatistics), std::end(kStatistics));
  std::strcpy(unit[0].Unit, "hour");
  const Row rows[] = {{"another name", renamed},
                      {"another flag", flags},
                      {"a counter made a string", type},
                      {"one more statistic", longer},
                      {"a unit more", unit}};
  MakeDeviceKey(Device(), {});
  CDevStat owner;
  ASSERT_EQ(OpenPrinterDrawer(owner, Device()), 0);
  ASSERT_EQ(owner.SetCounter(kStatUnifiedPos, 0, 5), 0);
  const auto before = ReadStatBlock(Device());
  for (const Row& row : rows) {
    CDevStat other;
    EXPECT_EQ(other.Open(kDeviceClass, Device(), kEquipment, row.statistics, {}), 111) << row.name;
    EXPECT_FALSE(other.IsOpen()) << row.name;
    EXPECT_EQ(ReadStatBlock(Device()), before) << row.name;
  }
  int64_t value = 0;
  ASSERT_EQ(owner.GetCounter(kStatUnifiedPos, 0, &value), 0);
  EXPECT_EQ(value, 5);
}

TEST_F(StatTest, GetCounterReadsCountersOnlyAndLeavesTheValueAloneOtherwise) {
  MakeDeviceKey(Device(), {}, std::vector<KeyValue>{Text("DrawerOpenTime", "3600")});
  CDevStat stat;
  int64_t value = -7;
  EXPECT_EQ(stat.GetCounter(kStatManufacturer, 0, &value), 101);
  ASSERT_EQ(OpenTestDevice(stat, Device()), 0);
  ASSERT_EQ(stat.GetCounter(kStatManufacturer, 0, &value), 0);
  EXPECT_EQ(value, 3600);
  const struct {
    const char* name;
    int32_t group;
    int32_t index;
  } refused[] = {{"a string statistic", kStatManufacturer, 1},
                 {"an equipment string", kStatEquipment, 0},
                 {"index past the table", kStatUnifiedPos, 4},
                 {"negative index", kStatUnifiedPos, -1},
                 {"no such group", 3, 0},
                 {"negative group", -1, 0}};
  for (const auto& row : refused) {
    value = -7;
    EXPECT_EQ(stat.GetCounter(row.group, row.index, &value), 106) << row.name;
    EXPECT_EQ(value, -7) << row.name;
  }
  EXPECT_EQ(stat.GetCounter(kStatManufacturer, 0, nullptr), 106);
}

TEST_F(StatTest, EveryOperationOfAClosedObjectGives101AndASecondOpen106) {
  CDevStat stat;
  std::string text;
  std::span<const StatItem> items;
  const std::string list;
  platform::com::BStr doc;
  EXPECT_EQ(stat.Close(), 101);
  EXPECT_EQ(stat.SetCounter(1, 0, 1), 101);
  EXPECT_EQ(stat.IncrementCounter(1, 0), 101);
  EXPECT_EQ(stat.SetString(0, 3, "x"), 101);
  EXPECT_EQ(stat.GetString(0, 3, &text), 101);
  EXPECT_EQ(stat.ParseStatisticsList(CDevStat::kRetrieve, &list, items), 101);
  EXPECT_EQ(stat.RetrieveStatistics({}, &doc), 101);
  MakeDeviceKey(Device(), {});
  ASSERT_EQ(OpenTestDevice(stat, Device()), 0);
  EXPECT_EQ(OpenTestDevice(stat, Device()), 106);
  EXPECT_EQ(stat.Close(), 0);
}

TEST_F(StatTest, AValueOfAnotherTypeInTheSubkeyIsNotOverwritten) {
  MakeDeviceKey(Device(), {}, std::vector<KeyValue>{Number("HoursPoweredCount", 9)});
  CDevStat stat;
  ASSERT_EQ(OpenTestDevice(stat, Device()), 0);
  ASSERT_EQ(stat.SetCounter(kStatUnifiedPos, 1, 4), 0);
  EXPECT_EQ(stat.Close(), 111);
  reg::Opened key = reg::local_machine().open(StatKeyPath(Device()), reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(key.key.query_value("HoursPoweredCount").type, reg::kRegDword);
  EXPECT_EQ(StatValue(Device(), "CommunicationErrorCount"), "4") << "the others are written all the same";
}

TEST_F(StatTest, CountersRaisedFromManyThreadsLoseNothing) {
  MakeDeviceKey(Device(), {});
  constexpr int kThreads = 4, kRaises = 500;
  std::vector<std::unique_ptr<CDevStat>> stats;
  for (int t = 0; t < kThreads; ++t) {
    stats.push_back(std::make_unique<CDevStat>());
    ASSERT_EQ(OpenTestDevice(*stats.back(), Device()), 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRaises; ++i) EXPECT_EQ(stats[static_cast<std::size_t>(t)]->IncrementCounter(1, 2), 0);
    });
  }
  for (auto& th : threads) th.join();
  int64_t value = 0;
  ASSERT_EQ(stats[0]->GetCounter(1, 2, &value), 0);
  EXPECT_EQ(value, kThreads * kRaises);
  for (auto& s : stats) EXPECT_EQ(s->Close(), 0);
  EXPECT_EQ(StatValue(Device(), "DrawerGoodOpenCount"), std::to_string(kThreads * kRaises));
}

}  // namespace
}  // namespace opos::gen2::test
