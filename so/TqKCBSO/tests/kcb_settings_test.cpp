// The link's settings as read from a device key, and the execute mode of the board key.
#include "so/TqKCBSO/kcb_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace opos::tqkcbso {
namespace {

namespace reg = platform::registry;

constexpr std::string_view kDeviceKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\KcbTest";

struct SettingsRow {
  const char* name;
  std::function<void(const reg::Key&)> write;
  std::function<void(const KcbSettings&)> check;
};

TEST(KcbSettingsRegistry, ReadFromTheDeviceKey) {
  const SettingsRow rows[] = {
      {"Defaults", [](const reg::Key&) {},
       [](const KcbSettings& s) {
         EXPECT_EQ(s.Port, "\\\\.\\COM10");
         EXPECT_EQ(s.Port_Initialize_String, "19200,N,8,1");
         EXPECT_EQ(s.Command_Timeout, 6000u);
         EXPECT_EQ(s.SendReady_Timeout, 3000u);
         EXPECT_EQ(s.SendDone_Timeout, 6000u);
         EXPECT_TRUE(s.Ignore_ResetCTS);
         EXPECT_TRUE(s.Trace_Enable);
         EXPECT_FALSE(s.Trace_Tick);
         EXPECT_FALSE(s.DTR_Reset);
         EXPECT_EQ(s.HardReset_Total, 0);
       }},
      {"TextAndDwords",
       [](const reg::Key& k) {
         EXPECT_EQ(k.set_string("Port", "COM3"), 0u);
         EXPECT_EQ(k.set_string("Command_Timeout", "2500"), 0u);
         EXPECT_EQ(k.set_dword("SendReady_Timeout", 150), 0u);
         EXPECT_EQ(k.set_string("SendDone_Timeout", "99"), 0u);
         EXPECT_EQ(k.set_string("DTR_Reset", "true"), 0u);
         EXPECT_EQ(k.set_dword("HardReset_Time", 1000), 0u);
         EXPECT_EQ(k.set_string("HardReset_Total", "4000"), 0u);
         EXPECT_EQ(k.set_string("Ignore_ResetCTS", "False"), 0u);
       },
       [](const KcbSettings& s) {
         EXPECT_EQ(s.Port, "COM3");
         EXPECT_EQ(s.Command_Timeout, 2500u);
         EXPECT_EQ(s.SendReady_Timeout, 150u);
         EXPECT_EQ(s.SendDone_Timeout, 6000u);
         EXPECT_TRUE(s.DTR_Reset);
         EXPECT_EQ(s.HardReset_Time, 1000);
         EXPECT_EQ(s.HardReset_Total, 4000);
         EXPECT_FALSE(s.Ignore_ResetCTS);
       }},
      {"HardResetOff",
       [](const reg::Key& k) {
         EXPECT_EQ(k.set_string("DTR_Reset", "T"), 0u);
         EXPECT_EQ(k.set_string("HardReset_Time", "-5"), 0u);
         EXPECT_EQ(k.set_string("HardReset_Total", "4000"), 0u);
       },
       [](const KcbSettings& s) {
         EXPECT_FALSE(s.DTR_Reset);
         EXPECT_EQ(s.HardReset_Time, 0);
         EXPECT_EQ(s.HardReset_Total, 0);
       }},
  };
  for (const SettingsRow& row : rows) {
    SCOPED_TRACE(row.name);
    reg::TempRegistry temp;
    auto k = reg::local_machine().create(kDeviceKey, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    row.write(k.key);
    reg::CRegUty uty;
    ASSERT_EQ(uty.Open(reg::local_machine(), kDeviceKey, 0x20019), 0);
    row.check(ReadKcbSettings(uty));
  }
}

TEST(KcbSettingsRegistry, ExecuteModeOfTheBoardKey) {
  struct Row {
    const char* name;
    const char* value;  // nullptr: no key
    int mode;
  } rows[] = {{"NoKey", nullptr, 1}, {"Cram", "CRAM", 2}, {"LowerCase", "cram", 2}, {"Other", "ROM", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reg::TempRegistry temp;
    if (row.value) {
      auto k = reg::local_machine().create(kBoardKey, reg::kKeyAllAccess);
      ASSERT_TRUE(k);
      EXPECT_EQ(k.key.set_string("Execute Mode", row.value), 0u);
    }
    EXPECT_EQ(ReadExecuteMode(reg::local_machine()), row.mode);
  }
}

}  // namespace
}  // namespace opos::tqkcbso
