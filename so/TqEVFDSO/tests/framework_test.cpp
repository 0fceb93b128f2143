// The framework operations this module relies on beyond the common ones: counters raised by an
// amount (wrapping at 32 bits), one counter statistic read back, the registry readers that tell
// a missing value from 0, and the character-set list.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/stat/dev_stat.h"
#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;

constexpr const char* kDevice = "EvfdFramework";

std::string DeviceKey() { return std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + kDevice; }

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::Opened k = reg::local_machine().create(DeviceKey(), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_dword("Zero", 0), 0u);
    ASSERT_EQ(k.key.set_string("TextZero", "0"), 0u);
    ASSERT_EQ(k.key.set_string("Letter", "x12"), 0u);
    ASSERT_EQ(k.key.set_value("Bytes", reg::kRegBinary, std::string("\1\2", 2)), 0u);
    ASSERT_TRUE(reg::local_machine().create(DeviceKey() + "\\Stat", reg::kKeyAllAccess));
  }
  reg::TempRegistry registry_;
};

TEST_F(Framework, AddCounterRaisesByTheAmountWrapsAt32BitsAndRefusesAnIndexOutside) {
  g1::CTqRAS ras;
  EXPECT_EQ(ras.AddCounter(0, 1), opos::kClosed);
  const std::string_view names[] = {"TotalDisplayTime            "};
  ASSERT_EQ(ras.Open("LineDisplay", kDevice, " LineDisplay", "COM36", "TqEVFDSO", "", 1, names, "TqEVFDSO"), 0);
  EXPECT_EQ(ras.AddCounter(0, 41), 0);
  EXPECT_EQ(ras.AddCounter(0, 1), 0);
  EXPECT_EQ(static_cast<uint32_t>(ras.GetCounter(0)), 42u);
  ASSERT_EQ(ras.SetCounter(0, -1), 0);  // 4294967295
  EXPECT_EQ(ras.AddCounter(0, 1), 0);
  EXPECT_EQ(ras.GetCounter(0), 0);
  EXPECT_EQ(ras.AddCounter(1, 5), opos::kIllegal);  // the counter count
  EXPECT_EQ(ras.AddCounter(-1, 5), opos::kIllegal);
  EXPECT_EQ(ras.GetCounter(0), 0);
  ras.Close();
}

TEST_F(Framework, GetCounterReadsACounterAndLeavesTheValueAloneForAString) {
  const g2::StatDefinition equipment[] = {{"UnifiedPOSVersion", g2::kStatString, 1, 0, "1.9", ""}};
  const g2::StatDefinition statistics[] = {{"HoursPoweredCount", g2::kStatCounter, 2, 1, "0", ""}};
  const g2::StatDefinition manufacturer[] = {{"M_TotalDisplayTime", g2::kStatCounter, 1, 3, "0", ""},
                                             {"M_Configuration", g2::kStatString, 2, 0, "", ""}};
  g2::CDevStat stat;
  int64_t value = 5;
  EXPECT_EQ(stat.GetCounter(2, 0, &value), opos::kClosed);
  ASSERT_EQ(stat.Open("LineDisplay", kDevice, equipment, statistics, manufacturer), 0);
  ASSERT_EQ(stat.SetCounter(2, 0, 1234), 0);
  EXPECT_EQ(stat.GetCounter(2, 0, &value), 0);
  EXPECT_EQ(value, 1234);
  value = 5;
  EXPECT_EQ(stat.GetCounter(2, 1, &value), opos::kIllegal);  // a string
  EXPECT_EQ(value, 5);
  EXPECT_EQ(stat.GetCounter(3, 0, &value), opos::kIllegal);
  EXPECT_EQ(stat.GetCounter(2, 2, &value), opos::kIllegal);
  EXPECT_EQ(stat.GetCounter(2, 0, nullptr), opos::kIllegal);
  stat.Close();
}

struct DefNegCase {
  const char* name;
  const char* value;
  int32_t expected;
};

class ReadLongDefNeg : public Framework, public ::testing::WithParamInterface<DefNegCase> {};

TEST_P(ReadLongDefNeg, TellsAMissingValueFromZero) {
  reg::CRegUty key;
  ASSERT_EQ(key.Open(reg::local_machine(), DeviceKey(), reg::kKeyRead), 0);
  EXPECT_EQ(key.ReadLongDefNeg(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadLongDefNeg,
                         ::testing::Values(DefNegCase{"missing", "NoSuchValue", -1},
                                           DefNegCase{"dword_zero", "Zero", 0}, DefNegCase{"text_zero", "TextZero", 0},
                                           DefNegCase{"text_with_a_letter_first", "Letter", 0},
                                           DefNegCase{"another_type", "Bytes", -1}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ListCase {
  const char* name;
  std::vector<uint32_t> before;
  const char* text;
  std::vector<uint32_t> expected;
};

class ParseNumberList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseNumberList, MergesInAscendingOrderWithoutDuplicates) {
  std::vector<uint32_t> list = GetParam().before;
  reg::CRegUty::ParseNumberList(GetParam().text, list);
  EXPECT_EQ(list, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseNumberList,
                         ::testing::Values(ListCase{"two_numbers", {}, "101, 998", {101, 998}},
                                           ListCase{"sorted_and_unique", {}, "998,101,101", {101, 998}},
                                           ListCase{"signs_and_letters_are_separators", {}, "a-5b7", {5, 7}},
                                           ListCase{"merged_into_what_is_there", {101}, "101, 998", {101, 998}},
                                           ListCase{"no_digit_leaves_the_list", {437}, "none", {437}},
                                           ListCase{"a_run_too_long_is_dropped", {}, "99999999999, 3", {3}}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
