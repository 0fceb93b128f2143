// The drawer unit's frames, the device key's rules and the shared section's command words.
#include "so/TqCDrwSO/cdrw_shared.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace opos::tqcdrwso {
namespace {

namespace reg = platform::registry;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(CdrwFrames, OnlyAWholeFrameOfTypeOneOrTwoGivesAStatus) {
  struct Row {
    const char* name;
    std::string frame;
    std::optional<uint8_t> status;
  };
  const Row rows[] = {
      {"reply, both closed", Bytes({0x1B, 0x01, 0x00, 0x0D}), 0x00},
      {"change, drawer 2 open", Bytes({0x1B, 0x02, 0x02, 0x0D}), 0x02},
      {"change, both open, other bits set", Bytes({0x1B, 0x02, 0xFF, 0x0D}), 0xFF},
      {"type 3", Bytes({0x1B, 0x03, 0x01, 0x0D}), std::nullopt},
      {"type 0", Bytes({0x1B, 0x00, 0x01, 0x0D}), std::nullopt},
      {"line feed for CR", Bytes({0x1B, 0x01, 0x01, 0x0A}), std::nullopt},
      {"no ESC first", Bytes({0x1C, 0x01, 0x01, 0x0D}), std::nullopt},
      {"three bytes", Bytes({0x1B, 0x02, 0x01}), std::nullopt},
      {"five bytes", Bytes({0x1B, 0x02, 0x01, 0x0D, 0x0D}), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseStatusFrame(row.frame), row.status) << row.name;
  EXPECT_EQ(DrawerBit(0x02, 1), 0u);
  EXPECT_EQ(DrawerBit(0x02, 2), 1u);
  EXPECT_EQ(DrawerBit(0xFD, 1), 1u);
  EXPECT_EQ(DrawerBit(0xFD, 2), 0u);
}

TEST(CdrwFrames, TheHostSendsTheStatusRequestAndOneOpenCommandPerDrawer) {
  EXPECT_EQ(StatusRequestCommand(), Bytes({0x1B, 0x02, 0x01}));
  EXPECT_EQ(OpenDrawerCommand(1), Bytes({0x1B, 0x01, 0x00}));
  EXPECT_EQ(OpenDrawerCommand(2), Bytes({0x1B, 0x01, 0x01}));
}

TEST(CdrwSettingsTest, MissingAndOutOfRangeValuesTakeTheirDefaults) {
  using Values = std::vector<std::pair<const char*, const char*>>;
  struct Row {
    const char* name;
    Values values;
    CdrwSettings expected;
  };
  CdrwSettings defaults;
  const auto with = [&](auto change) {
    CdrwSettings s = defaults;
    change(s);
    return s;
  };
  const Row rows[] = {
      {"nothing set", {}, defaults},
      {"empty texts", {{"Port", ""}, {"Port_Initialize_String", ""}}, defaults},
      {"port and line", {{"Port", "COM3"}, {"Port_Initialize_String", "9600,E,7,1"}}, with([](CdrwSettings& s) {
         s.Port = "COM3";
         s.Port_Initialize_String = "9600,E,7,1";
       })},
      {"DrawerNo 2", {{"DrawerNo", "2"}}, with([](CdrwSettings& s) { s.DrawerNo = 2; })},
      {"DrawerNo 0", {{"DrawerNo", "0"}}, defaults},
      {"DrawerNo 3", {{"DrawerNo", "3"}}, defaults},
      {"DetectDelay_Time 0 stays 0", {{"DetectDelay_Time", "0"}}, with([](CdrwSettings& s) {
         s.DetectDelay_Time = 0;
       })},
      {"DetectDelay_Time below 0", {{"DetectDelay_Time", "-5"}}, defaults},
      {"DetectDelay_Time 50", {{"DetectDelay_Time", "50"}}, with([](CdrwSettings& s) { s.DetectDelay_Time = 50; })},
      {"time-outs below their limits",
       {{"Command_Timeout", "99"},
        {"OpenDrawer_Timeout", "100"},
        {"SendReady_Timeout", "99"},
        {"SendDone_Timeout", "0"}},
       defaults},
      {"time-outs at their limits",
       {{"Command_Timeout", "100"},
        {"OpenDrawer_Timeout", "101"},
        {"SendReady_Timeout", "100"},
        {"SendDone_Timeout", "100"}},
       with([](CdrwSettings& s) {
         s.Command_Timeout = 100;
         s.OpenDrawer_Timeout = 101;
         s.SendReady_Timeout = 100;
         s.SendDone_Timeout = 100;
       })},
      {"trace switches", {{"Trace_Enable", "False"}, {"Trace_Tick", "true"}}, with([](CdrwSettings& s) {
         s.Trace_Enable = false;
         s.Trace_Tick = true;
       })},
  };
  for (const Row& row : rows) {
    reg::TempRegistry registry;
    const std::string key = std::string(kServiceOposKey) + "\\CashDrawer\\Drawer";
    {
      reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
      ASSERT_TRUE(k) << row.name;
      for (const auto& [name, value] : row.values) ASSERT_EQ(k.key.set_string(name, value), 0u) << row.name;
    }
    platform::registry::CRegUty reader;
    ASSERT_EQ(reader.Open(reg::local_machine(), key, reg::kKeyRead), 0) << row.name;
    const CdrwSettings s = ReadCdrwSettings(reader);
    EXPECT_EQ(s.Port, row.expected.Port) << row.name;
    EXPECT_EQ(s.Port_Initialize_String, row.expected.Port_Initialize_String) << row.name;
    EXPECT_EQ(s.Trace_Enable, row.expected.Trace_Enable) << row.name;
    EXPECT_EQ(s.Trace_Tick, row.expected.Trace_Tick) << row.name;
    EXPECT_EQ(s.Command_Timeout, row.expected.Command_Timeout) << row.name;
    EXPECT_EQ(s.OpenDrawer_Timeout, row.expected.OpenDrawer_Timeout) << row.name;
    EXPECT_EQ(s.DrawerNo, row.expected.DrawerNo) << row.name;
    EXPECT_EQ(s.DetectDelay_Time, row.expected.DetectDelay_Time) << row.name;
    EXPECT_EQ(s.SendReady_Timeout, row.expected.SendReady_Timeout) << row.name;
    EXPECT_EQ(s.SendDone_Timeout, row.expected.SendDone_Timeout) << row.name;
  }
}

TEST(CdrwSection, ACommandLengthOutsideOneToFourReadsAsNoCommand) {
  auto section = CashDrawerSharedData::open();
  ASSERT_TRUE(section);
  CashDrawerSharedData& shared = *section.object;
  shared.store_command(Bytes({0x1B, 0x01, 0x01}));
  EXPECT_EQ(shared.get(SharedWord::CommandLength), 3u);
  EXPECT_EQ(shared.load_command(), Bytes({0x1B, 0x01, 0x01}));
  for (uint32_t length : {0u, 5u, 0xFFFFFFFFu}) {
    shared.set(SharedWord::CommandLength, length);  // as another process may leave it
    EXPECT_EQ(shared.load_command(), std::nullopt) << length;
  }
  shared.store_command("12345678");
  EXPECT_EQ(shared.load_command(), "1234") << "never more than the section's four bytes";

  auto again = CashDrawerSharedData::open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.already_existed);
  EXPECT_EQ(again->load_command(), "1234") << "one section for every opener";
}

}  // namespace
}  // namespace opos::tqcdrwso
