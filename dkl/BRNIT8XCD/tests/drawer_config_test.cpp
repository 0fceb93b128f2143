// The GPIO set-up list as the device key gives it.
#include "dkl/BRNIT8XCD/drawer_config.h"

#include <gtest/gtest.h>

namespace {

using brnit8xcd::GpioPairs;
using brnit8xcd::ParseInitGpio;

struct ListCase {
  const char* name;
  const char* text;
  bool valid;
  GpioPairs pairs;
};

class InitGpioList : public ::testing::TestWithParam<ListCase> {};

TEST_P(InitGpioList, ReadsAsPairsOrIsRefusedWhole) {
  const ListCase& c = GetParam();
  const auto list = ParseInitGpio(c.text);
  EXPECT_EQ(list.valid(), c.valid) << list.error;
  EXPECT_EQ(list.pairs, c.pairs);
}

const ListCase kLists[] = {
    {"Pnm2240",
     "2e,87,2e,87,2e,07,2f,07,2e,f1.",
     true,
     {{0x2E, 0x87}, {0x2E, 0x87}, {0x2E, 0x07}, {0x2F, 0x07}, {0x2E, 0xF1}}},
    {"Lx450", "800,05.", true, {{0x800, 0x05}}},
    {"Tb27", "481,ff,485,eb.", true, {{0x481, 0xFF}, {0x485, 0xEB}}},
    {"UpperCase", "2E,F1.", true, {{0x2E, 0xF1}}},
    {"UnpairedLastNumberIsLeftOut", "2e,87,2f.", true, {{0x2E, 0x87}}},
    {"WhatFollowsTheEndIsNotRead", "2e,87.,zz", true, {{0x2E, 0x87}}},
    {"WithoutTheFinalDot", "2e,87", false, {}},
    {"PortAboveFfff", "10000,01.", false, {}},
    {"ByteAboveFf", "2e,100.", false, {}},
    {"ElevenCharacters", "0000000002e,87.", false, {}},
    {"NotHexadecimal", "2e,8g.", false, {}},
    {"EmptyNumber", "2e,,87.", false, {}},
    {"Empty", "", false, {}},
};

INSTANTIATE_TEST_SUITE_P(Lists, InitGpioList, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListCase>& list) { return std::string(list.param.name); });

}  // namespace
