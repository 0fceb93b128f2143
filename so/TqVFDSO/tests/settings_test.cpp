// The VFD's settings from its device key: defaults, limits and the character-set rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "so/TqVFDSO/vfd_settings.h"

namespace opos::tqvfdso {
namespace {

namespace reg = platform::registry;

constexpr const char* kKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay\\Vfd";

VfdSettings Read(const std::vector<std::pair<std::string, std::string>>& values, uint32_t code_page = 1252) {
  (void)reg::local_machine().delete_tree(kKey);  // nothing to remove is as good
  reg::Opened k = reg::local_machine().create(kKey, reg::kKeyAllAccess);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
  reg::CRegUty key;
  EXPECT_EQ(key.Open(reg::local_machine(), kKey, reg::kKeyRead), 0);
  return ReadVfdSettings(key, code_page);
}

TEST(VfdSettings, DefaultsOfAnEmptyKey) {
  reg::TempRegistry temp;
  const VfdSettings s = Read({});
  EXPECT_EQ(s.Port, "COM6");
  EXPECT_EQ(s.Port_Initialize_String, "9600,N,8,1");
  EXPECT_FALSE(s.ResponseMode);
  EXPECT_EQ(s.MaxWindows, 0);
  EXPECT_EQ(s.ActiveMarqueeWindowsLimit, 0);
  EXPECT_EQ(s.MarqueeRefreshInterval, 10u);
  EXPECT_EQ(s.CTSWaitTimeout, 10u);
  EXPECT_EQ(s.CTSWaitRetryCount, 20);
  EXPECT_EQ(s.CharacterSetList, "101, 998");
  EXPECT_EQ(s.AllowedCharacterSets, (std::vector<uint32_t>{101, 998}));
  EXPECT_EQ(s.DeviceRows, 2);
  EXPECT_EQ(s.DeviceColumns, 20);
  EXPECT_EQ(s.DeviceDescriptors, 20);
  EXPECT_EQ(s.ConfiguredCharacterSet, 101);
  EXPECT_EQ(s.CapCharacterSet, 998);
  EXPECT_TRUE(s.Trace_Enable);
  EXPECT_TRUE(s.Trace_Tick);
  EXPECT_EQ(s.ErrorDisconnected, "F");
  EXPECT_FALSE(s.FailWhileDisconnected());
  EXPECT_TRUE(s.Drivable());
}

TEST(VfdSettings, LimitsAndDefaultsForValuesOutOfRange) {
  reg::TempRegistry temp;
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;
    int32_t rows, columns, descriptors, retries;
    uint32_t cts_timeout;
    int32_t windows, marquee_limit;
    bool drivable;
  } rows[] = {
      {"zeros",
       {{"DeviceRows", "0"}, {"DeviceColumns", "0"}, {"CTSWaitRetryCount", "0"}, {"CTSWaitTimeout", "10"}},
       2,
       20,
       20,
       20,
       10,
       0,
       0,
       true},
      {"descriptors 0", {{"DeviceDescriptors", "0"}}, 2, 20, 0, 20, 10, 0, 0, true},
      {"descriptors 25 kept to the state array", {{"DeviceDescriptors", "25"}}, 2, 20, 20, 20, 10, 0, 0, true},
      {"negative descriptors", {{"DeviceDescriptors", "-3"}}, 2, 20, 20, 20, 10, 0, 0, true},
      {"117 columns", {{"DeviceColumns", "117"}}, 2, 117, 20, 20, 10, 0, 0, true},
      {"118 columns", {{"DeviceColumns", "118"}}, 2, 118, 20, 20, 10, 0, 0, false},
      {"255 rows", {{"DeviceRows", "255"}}, 255, 20, 20, 20, 10, 0, 0, true},
      {"256 rows", {{"DeviceRows", "256"}}, 256, 20, 20, 20, 10, 0, 0, false},
      {"waits", {{"CTSWaitTimeout", "11"}, {"CTSWaitRetryCount", "3"}}, 2, 20, 20, 3, 11, 0, 0, true},
      {"windows", {{"MaxWindows", "3"}}, 2, 20, 20, 20, 10, 3, 3, true},
      {"windows and a marquee limit",
       {{"MaxWindows", "3"}, {"ActiveMarqueeWindowsLimit", "1"}},
       2,
       20,
       20,
       20,
       10,
       3,
       1,
       true},
      {"negative windows", {{"MaxWindows", "-2"}}, 2, 20, 20, 20, 10, 0, 0, true},
  };
  for (const Row& r : rows) {
    const VfdSettings s = Read(r.values);
    EXPECT_EQ(s.DeviceRows, r.rows) << r.name;
    EXPECT_EQ(s.DeviceColumns, r.columns) << r.name;
    EXPECT_EQ(s.DeviceDescriptors, r.descriptors) << r.name;
    EXPECT_EQ(s.CTSWaitRetryCount, r.retries) << r.name;
    EXPECT_EQ(s.CTSWaitTimeout, r.cts_timeout) << r.name;
    EXPECT_EQ(s.MaxWindows, r.windows) << r.name;
    EXPECT_EQ(s.ActiveMarqueeWindowsLimit, r.marquee_limit) << r.name;
    EXPECT_EQ(s.Drivable(), r.drivable) << r.name;
  }
}

TEST(VfdSettings, TheConfiguredCharacterSet) {
  reg::TempRegistry temp;
  struct Row {
    const char* name;
    std::optional<std::string> character_set, list;
    uint32_t code_page;
    int32_t configured;
  } rows[] = {
      {"above 100 as it is", "1252", std::nullopt, 1252, 1252},
      {"above 100 even when not listed", "437", "101, 932", 932, 437},
      {"code page 932 listed", std::nullopt, "101, 932", 932, 932},
      {"code page 932 not listed", std::nullopt, std::nullopt, 932, 101},
      {"code page 949 listed", "100", "949", 949, 949},
      {"another code page", std::nullopt, "101, 1252", 1252, 101},
  };
  for (const Row& r : rows) {
    std::vector<std::pair<std::string, std::string>> values;
    if (r.character_set) values.emplace_back("CharacterSet", *r.character_set);
    if (r.list) values.emplace_back("CharacterSetList", *r.list);
    EXPECT_EQ(Read(values, r.code_page).ConfiguredCharacterSet, r.configured) << r.name;
  }
}

TEST(VfdSettings, CapCharacterSetFromItsText) {
  struct Row {
    const char* name;
    std::optional<std::string> text;
    int32_t configured;
    int32_t cap;
  } rows[] = {
      {"KANA", "KANA", 101, 10},
      {"kanji lower case", "kanji", 101, 11},
      {"ASCII", "Ascii", 932, 998},
      {"HANGUL", "HANGUL", 949, 998},
      {"longer text", "KANJI (JIS)", 101, 11},
      {"missing under 932", std::nullopt, 932, 10},
      {"missing", std::nullopt, 101, 998},
      {"unknown under 932", "ROMAN", 932, 10},
      {"unknown", "ROMAN", 101, 998},
      {"too short to tell", "KAN", 101, 998},
  };
  for (const Row& r : rows)
    EXPECT_EQ(common::CapCharacterSetFrom(r.text ? &*r.text : nullptr, r.configured), r.cap) << r.name;
}

TEST(VfdSettings, ErrorDisconnectedIsExactlyT) {
  reg::TempRegistry temp;
  EXPECT_TRUE(Read({{"ErrorDisconnected", "T"}}).FailWhileDisconnected());
  EXPECT_FALSE(Read({{"ErrorDisconnected", "t"}}).FailWhileDisconnected());
  EXPECT_FALSE(Read({{"ErrorDisconnected", "True"}}).FailWhileDisconnected());
  EXPECT_TRUE(Read({{"ResponseMode", "true"}}).ResponseMode);
  EXPECT_FALSE(Read({{"Trace_Tick", "F"}}).Trace_Tick);
}

}  // namespace
}  // namespace opos::tqvfdso
