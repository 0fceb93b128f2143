// What OpenService makes of the device key's values, and which modes get the completion marker.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "po/TqUPrt1PO/prt_doc.h"

namespace opos::tquprt1po {
namespace {

namespace reg = platform::registry;

PrtDocSettings Read(const std::map<std::string, std::string>& values) {
  const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\Settings";
  (void)reg::local_machine().delete_tree(path);
  auto key = reg::local_machine().create(path, reg::kKeyAllAccess);
  EXPECT_TRUE(key);
  for (const auto& [name, text] : values) EXPECT_EQ(key.key.set_string(name, text), 0u);
  reg::CRegUty uty;
  EXPECT_EQ(uty.Open(reg::local_machine(), path, 0x20019), 0);
  return ReadDocSettings(uty);
}

TEST(PrtDocSettings, DefaultsWhenTheKeyIsEmpty) {
  reg::TempRegistry registry;
  const PrtDocSettings s = Read({});
  EXPECT_EQ(s.Port, "\\\\.\\COM33");
  EXPECT_EQ(s.Port_Initialize_String, "19200,N,8,1");
  EXPECT_EQ(s.Command_Timeout, 12000);
  EXPECT_EQ(s.Offline_Timeout, 6000);
  EXPECT_EQ(s.Offline_TryTime, -1);
  EXPECT_EQ(s.Message_Interval, 400);
  EXPECT_EQ(s.Model, "KPS9DPR11");
  EXPECT_FALSE(s.Invert);
  EXPECT_FALSE(s.NoCompletionStatus);
  EXPECT_FALSE(s.PnP);
  EXPECT_FALSE(s.Restart);
  EXPECT_EQ(s.EventLogLevel, 0);
  EXPECT_TRUE(s.Trace_Enable);
  EXPECT_FALSE(s.Trace_Separate);
  EXPECT_FALSE(s.Trace_Tick);
}

TEST(PrtDocSettings, ValuesAndTheirRanges) {
  reg::TempRegistry registry;
  struct Row {
    const char* name;
    std::map<std::string, std::string> values;
    std::function<void(const PrtDocSettings&)> check;
  };
  const Row rows[] = {
      {"timeouts_below_100_fall_back",
       {{"Command_Timeout", "99"}, {"Offline_Timeout", "50"}, {"Message_Interval", "49"}},
       [](const PrtDocSettings& s) {
         EXPECT_EQ(s.Command_Timeout, 12000);
         EXPECT_EQ(s.Offline_Timeout, 6000);
         EXPECT_EQ(s.Message_Interval, 400);
       }},
      {"timeouts_taken",
       {{"Command_Timeout", "100"}, {"Offline_Timeout", "3000"}, {"Offline_TryTime", "5"}, {"Message_Interval", "50"}},
       [](const PrtDocSettings& s) {
         EXPECT_EQ(s.Command_Timeout, 100);
         EXPECT_EQ(s.Offline_Timeout, 3000);
         EXPECT_EQ(s.Offline_TryTime, 5);
         EXPECT_EQ(s.Message_Interval, 50);
       }},
      {"status_mode_invert_in_any_case",
       {{"Status_Mode", "iNVERT"}},
       [](const PrtDocSettings& s) { EXPECT_TRUE(s.Invert); }},
      {"status_mode_other_text_is_normal",
       {{"Status_Mode", "Normal"}},
       [](const PrtDocSettings& s) { EXPECT_FALSE(s.Invert); }},
      {"usb_vcom_trimmed", {{"PortType", "  usb_vcom "}}, [](const PrtDocSettings& s) { EXPECT_TRUE(s.PnP); }},
      {"restart_needs_its_hardware_id",
       {{"RestartType", " PORT_DEPEND"}, {"RestartHardwareID", " USB\\VID_0FE8* "}},
       [](const PrtDocSettings& s) {
         EXPECT_TRUE(s.Restart);
         EXPECT_EQ(s.RestartHardwareID, "USB\\VID_0FE8*");
       }},
      {"restart_without_id_is_off",
       {{"RestartType", "PORT_DEPEND"}, {"RestartHardwareID", "  "}},
       [](const PrtDocSettings& s) { EXPECT_FALSE(s.Restart); }},
      {"restart_none",
       {{"RestartType", "NONE"}, {"RestartHardwareID", "X"}},
       [](const PrtDocSettings& s) { EXPECT_FALSE(s.Restart); }},
      {"event_log_enable", {{"EventLog", "Enable"}}, [](const PrtDocSettings& s) { EXPECT_EQ(s.EventLogLevel, 1); }},
      {"event_log_disable", {{"EventLog", "Disable"}}, [](const PrtDocSettings& s) { EXPECT_EQ(s.EventLogLevel, 0); }},
      {"event_log_other", {{"EventLog", "Verbose2"}}, [](const PrtDocSettings& s) { EXPECT_EQ(s.EventLogLevel, 2); }},
      {"booleans_by_their_first_letter",
       {{"NoCompletionStatus", "True"}, {"Trace_Enable", "false"}, {"Trace_Tick", "t"}, {"Trace_Separate", "T"}},
       [](const PrtDocSettings& s) {
         EXPECT_TRUE(s.NoCompletionStatus);
         EXPECT_FALSE(s.Trace_Enable);
         EXPECT_TRUE(s.Trace_Tick);
         EXPECT_TRUE(s.Trace_Separate);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(Read(row.values));
  }
}

TEST(CompletionMarker, IsAppendedAsTheModeAsks) {
  struct Row {
    int32_t mode;
    bool marker;
  };
  const Row rows[] = {{0x002, true},  {0x012, false}, {0x022, false},  {0x004, false}, {0x8004, true},
                      {0x8014, true}, {0x8024, true}, {0x8000, false}, {0x008, true},  {0x040, true},
                      {0x100, true},  {0x200, true},  {0x001, false},  {0x080, false}, {0x204, true}};
  for (const Row& r : rows) EXPECT_EQ(NeedsCompletionMarker(r.mode), r.marker) << std::hex << r.mode;
}

}  // namespace
}  // namespace opos::tquprt1po
