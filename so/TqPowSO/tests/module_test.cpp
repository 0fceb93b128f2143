// The TqPowSO module: its registration (no threading model, the event-log source by the module's
// name, success whatever happens) and the power-supply CLSID that it shares with the control
// board's module, which follows the registration made last.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "framework/gen1/core/so_module.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace pc = platform::com;
namespace reg = platform::registry;

constexpr const char* kPowerClsid = "{BF3AEA95-233A-4E78-B35F-05C131786467}";
constexpr const char* kPsuClsid = "{9C1784A1-B7F2-11D0-8B14-444553540000}";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

std::string Server(const char* clsid) {
  return ValueOf(reg::classes_root(), std::string("CLSID\\") + clsid + "\\InprocServer32", "");
}

TEST(TqPowSOModule, RegistersBothClassesWithoutAThreadingModelAndTheSource) {
  reg::TempRegistry registry;
  ASSERT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
  EXPECT_EQ(ValueOf(reg::classes_root(), "OPOS.POSPower.TqPowSO\\CLSID", ""), std::string(kPowerClsid) + '\0');
  EXPECT_EQ(ValueOf(reg::classes_root(), "OPOS.PSU.TqPowSO\\CLSID", ""), std::string(kPsuClsid) + '\0');
  for (const char* clsid : {kPowerClsid, kPsuClsid}) {
    EXPECT_EQ(Server(clsid), std::string(TQPOWSO_PATH) + '\0');
    EXPECT_EQ(ValueOf(reg::classes_root(), std::string("CLSID\\") + clsid + "\\InprocServer32", "ThreadingModel"),
              "<no value>");
  }
  const std::string source = opos::gen1::EventSourceKey("TqPowSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQPOWSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));
  EXPECT_EQ(pc::register_server(TQPOWSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::classes_root().open("OPOS.POSPower.TqPowSO", reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST(TqPowSOModule, RegistrationSucceedsWhenTheEventLogKeyCannotBeMade) {
  reg::TempRegistry registry;
  EXPECT_TRUE(reg::local_machine().create("SYSTEM", reg::kKeyWrite));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
  const char* trigger =
      "CREATE TRIGGER refuse BEFORE INSERT ON keys WHEN NEW.fold = CAST('tqpowso' AS BLOB) "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  ASSERT_EQ(sqlite3_exec(db, trigger, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  EXPECT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
  EXPECT_FALSE(reg::local_machine().open(opos::gen1::EventSourceKey("TqPowSO"), reg::kKeyRead));
  EXPECT_EQ(Server(kPowerClsid), std::string(TQPOWSO_PATH) + '\0') << "the classes stay registered";
  EXPECT_EQ(Server(kPsuClsid), std::string(TQPOWSO_PATH) + '\0');
}

TEST(TqPowSOModule, ThePowerSupplyClsidFollowsTheRegistrationMadeLast) {
  reg::TempRegistry registry;
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  EXPECT_EQ(Server(kPsuClsid), std::string(TQKCBSO_PATH) + '\0');
  ASSERT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
  EXPECT_EQ(Server(kPsuClsid), std::string(TQPOWSO_PATH) + '\0') << "this module registered last";
  pc::DispatchDriver psu;
  EXPECT_EQ(psu.create_dispatch("OPOS.PSU.TqPowSO"), pc::kOk);
  pc::DispId id = 0;
  EXPECT_EQ(psu.get_id("SoftDump", &id), pc::kOk);
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  EXPECT_EQ(Server(kPsuClsid), std::string(TQKCBSO_PATH) + '\0') << "the control board's module registered last";
  EXPECT_EQ(Server(kPowerClsid), std::string(TQPOWSO_PATH) + '\0') << "the POSPower class is this module's alone";
}

}  // namespace
