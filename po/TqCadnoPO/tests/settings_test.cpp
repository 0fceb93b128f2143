// What OpenService makes of the device key's values.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "po/TqCadnoPO/cadno_doc.h"

namespace opos::tqcadnopo {
namespace {

namespace reg = platform::registry;

CadnoDocSettings Read(const std::map<std::string, std::string>& values) {
  const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scale\\Settings";
  (void)reg::local_machine().delete_tree(path);
  auto key = reg::local_machine().create(path, reg::kKeyAllAccess);
  EXPECT_TRUE(key);
  for (const auto& [name, text] : values) EXPECT_EQ(key.key.set_string(name, text), 0u);
  reg::CRegUty uty;
  EXPECT_EQ(uty.Open(reg::local_machine(), path, 0x20019), 0);
  return ReadDocSettings(uty);
}

TEST(CadnoDocSettings, DefaultsAndRanges) {
  reg::TempRegistry registry;
  const CadnoDocSettings none = Read({});
  EXPECT_EQ(none.Port, "COM1");
  EXPECT_EQ(none.Port_Initialize_String, "9600,E,7,2");
  EXPECT_EQ(none.Initial_DelayTime, 7000);
  EXPECT_EQ(none.Message_Interval, 400);
  EXPECT_TRUE(none.Trace_Enable);
  EXPECT_FALSE(none.Trace_Tick);

  struct Row {
    const char* name;
    std::map<std::string, std::string> values;
    int32_t delay, interval;
  };
  const Row rows[] = {
      {"Initial_DelayTime 0 waits not at all", {{"Initial_DelayTime", "0"}}, 0, 400},
      {"Initial_DelayTime below 0 is 7000", {{"Initial_DelayTime", "-5"}}, 7000, 400},
      {"Message_Interval 49 is 400", {{"Message_Interval", "49"}}, 7000, 400},
      {"Message_Interval 50 stays", {{"Message_Interval", "50"}}, 7000, 50},
      {"numbers as text", {{"Initial_DelayTime", "1500"}, {"Message_Interval", "900"}}, 1500, 900},
  };
  for (const Row& row : rows) {
    const CadnoDocSettings s = Read(row.values);
    EXPECT_EQ(s.Initial_DelayTime, row.delay) << row.name;
    EXPECT_EQ(s.Message_Interval, row.interval) << row.name;
  }
  const CadnoDocSettings empty =
      Read({{"Port", ""}, {"Port_Initialize_String", ""}, {"Trace_Enable", "False"}, {"Trace_Tick", "true"}});
  EXPECT_EQ(empty.Port, "COM1") << "an empty Port";
  EXPECT_EQ(empty.Port_Initialize_String, "9600,E,7,2");
  EXPECT_FALSE(empty.Trace_Enable);
  EXPECT_TRUE(empty.Trace_Tick);
  EXPECT_EQ(Read({{"Port", "\\\\.\\com10"}}).Port, "\\\\.\\com10") << "as written";
}

}  // namespace
}  // namespace opos::tqcadnopo
