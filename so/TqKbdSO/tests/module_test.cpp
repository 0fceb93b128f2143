// The TQKBDSO module's registration and its class's dispatch members, as a Control Object finds
// them by name.
#include <gtest/gtest.h>

#include <string>

#include "framework/gen1/core/so_module.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;

constexpr const char* kProgId = "OPOS.POSKeyboard.tqkbdso.tqkbd.1";
constexpr const char* kClsid = "{81AA90C6-E97E-11CF-9439-42ADE2000000}";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

class TqKbdSOModule : public ::testing::Test {
 protected:
  reg::TempRegistry registry_;
};

TEST_F(TqKbdSOModule, RegistrationWritesTheClassItsThreadingModelAndTheEventSource) {
  ASSERT_EQ(pc::register_server(TQKBDSO_PATH, false), pc::kOk);
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string(kProgId) + "\\CLSID", ""), std::string(kClsid) + '\0');
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string("CLSID\\") + kClsid + "\\InprocServer32", "ThreadingModel"),
            std::string("Apartment") + '\0');
  const std::string source = opos::gen1::EventSourceKey("TqKbdSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQKBDSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));
  EXPECT_EQ(pc::register_server(TQKBDSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::classes_root().open(std::string("CLSID\\") + kClsid, reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST_F(TqKbdSOModule, DispatchMembersInTheirOrder) {
  ASSERT_EQ(pc::register_server(TQKBDSO_PATH, false), pc::kOk);
  pc::DispatchDriver keyboard;
  ASSERT_EQ(keyboard.create_dispatch(kProgId), pc::kOk);
  const char* members[] = {
      "GetPropertyNumber", "SetPropertyNumber", "GetPropertyString",      "SetPropertyString", "OpenService",
      "CloseService",      "ClaimDevice",       "ReleaseDevice",          "CheckHealth",       "DirectIO",
      "COFreezeEvents",    "ClearInput",        "CompareFirmwareVersion", "ResetStatistics",   "RetrieveStatistics",
      "UpdateFirmware",    "UpdateStatistics"};
  pc::DispId previous = 0;
  for (const char* name : members) {
    pc::DispId id = 0;
    ASSERT_EQ(keyboard.get_id(name, &id), pc::kOk) << name;
    EXPECT_GT(id, previous) << name;
    previous = id;
  }
}

}  // namespace
