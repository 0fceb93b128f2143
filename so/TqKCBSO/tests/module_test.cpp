// The TQKCBSO module's registration: its classes, ThreadingModel for the three control-board
// CLSIDs in a fixed order, and the event-log source.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "framework/gen1/core/so_module.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;

constexpr const char* kDrawer1Clsid = "{2E0747C5-AF9A-11D0-B4EF-DA340794920C}";
constexpr const char* kDrawer2Clsid = "{3DD452A1-C7D9-11D0-8B14-444553540000}";
constexpr const char* kPsuClsid = "{9C1784A1-B7F2-11D0-8B14-444553540000}";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

std::string ThreadingModel(const char* clsid) {
  return ValueOf(reg::classes_root(), std::string("CLSID\\") + clsid + "\\InprocServer32", "ThreadingModel");
}

bool HasClass(const char* clsid) {
  return static_cast<bool>(reg::classes_root().open(std::string("CLSID\\") + clsid, reg::kKeyRead));
}

const std::string kApartment = std::string("Apartment") + '\0';

class TqKCBSOModule : public ::testing::Test {
 protected:
  std::string SourceKey() const { return opos::gen1::EventSourceKey("TqKCBSO"); }
  reg::TempRegistry registry_;
};

TEST_F(TqKCBSOModule, RegistrationWritesTheDrawerClassesThreadingModelsAndTheEventSource) {
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  EXPECT_EQ(ValueOf(reg::classes_root(), "OPOS.CashDrawer.TqKCBSO.CashDrawer.1\\CLSID", ""),
            std::string(kDrawer1Clsid) + '\0');
  EXPECT_EQ(ValueOf(reg::classes_root(), "OPOS.CashDrawer.TqKCBSO.CashDrawer.2\\CLSID", ""),
            std::string(kDrawer2Clsid) + '\0');
  EXPECT_EQ(ThreadingModel(kDrawer1Clsid), kApartment);
  EXPECT_EQ(ThreadingModel(kDrawer2Clsid), kApartment);
  EXPECT_EQ(ThreadingModel(kPsuClsid), kApartment);
  EXPECT_EQ(ValueOf(reg::local_machine(), SourceKey(), "EventMessageFile"), std::string(TQKCBSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), SourceKey(), "TypesSupported"), std::string("\7\0\0\0", 4));

  pc::DispatchDriver drawer;
  EXPECT_EQ(drawer.create_dispatch("OPOS.CashDrawer.TqKCBSO.CashDrawer.2"), pc::kOk);
}

TEST_F(TqKCBSOModule, AFailedThreadingModelLeavesTheLaterClassesAndTheSourceOutAndStillSucceeds) {
  // The registry refuses the value for drawer 2 only.
  EXPECT_TRUE(reg::classes_root().create("CLSID", reg::kKeyWrite));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(registry_.path().c_str(), &db), SQLITE_OK);
  const std::string trigger =
      "CREATE TRIGGER refuse BEFORE INSERT ON vals WHEN NEW.fold = CAST('threadingmodel' AS BLOB) AND NEW.key IN "
      "(SELECT k.id FROM keys k JOIN keys c ON k.parent = c.id WHERE c.fold = CAST('" +
      std::string("{3dd452a1-c7d9-11d0-8b14-444553540000}") + "' AS BLOB)) BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  EXPECT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  EXPECT_EQ(ThreadingModel(kDrawer1Clsid), kApartment);
  EXPECT_EQ(ThreadingModel(kDrawer2Clsid), "<no value>");
  EXPECT_NE(ThreadingModel(kPsuClsid), kApartment);
  EXPECT_FALSE(reg::local_machine().open(SourceKey(), reg::kKeyRead));
}

TEST_F(TqKCBSOModule, UnregistrationRemovesAllThreeClassTreesEvenWhenOneIsMissing) {
  ASSERT_EQ(pc::register_server(TQKCBSO_PATH, false), pc::kOk);
  ASSERT_EQ(reg::classes_root().delete_tree(std::string("CLSID\\") + kDrawer1Clsid), 0u);
  EXPECT_EQ(pc::register_server(TQKCBSO_PATH, true), pc::kOk);
  EXPECT_FALSE(HasClass(kDrawer1Clsid));
  EXPECT_FALSE(HasClass(kDrawer2Clsid));
  EXPECT_FALSE(HasClass(kPsuClsid));
  EXPECT_FALSE(reg::local_machine().open(SourceKey(), reg::kKeyRead));
  EXPECT_FALSE(reg::classes_root().open("OPOS.CashDrawer.TqKCBSO.CashDrawer.1", reg::kKeyRead));
}

}  // namespace
