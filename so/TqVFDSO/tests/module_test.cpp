// The TQVFDSO module's registration, its class's dispatch members and OpenService on its own.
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

constexpr const char* kProgId = "OPOS.LINEDISPLAY.tqvfdso.vq40.1";
constexpr const char* kClsid = "{63208BAC-33DD-11CF-A800-0020AF9EBB73}";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

class TqVFDSOModule : public ::testing::Test {
 protected:
  reg::TempRegistry registry_;
};

TEST_F(TqVFDSOModule, RegistrationWritesTheClassItsThreadingModelAndTheEventSource) {
  ASSERT_EQ(pc::register_server(TQVFDSO_PATH, false), pc::kOk);
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string(kProgId) + "\\CLSID", ""), std::string(kClsid) + '\0');
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string("CLSID\\") + kClsid + "\\InprocServer32", "ThreadingModel"),
            std::string("Apartment") + '\0');
  const std::string source = opos::gen1::EventSourceKey("TqVFDSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQVFDSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));
  EXPECT_EQ(pc::register_server(TQVFDSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::classes_root().open(std::string("CLSID\\") + kClsid, reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST_F(TqVFDSOModule, DispatchMembersInTheirOrder) {
  ASSERT_EQ(pc::register_server(TQVFDSO_PATH, false), pc::kOk);
  pc::DispatchDriver display;
  ASSERT_EQ(display.create_dispatch(kProgId), pc::kOk);
  const char* members[] = {"GetPropertyNumber",  "SetPropertyNumber", "GetPropertyString",
                           "SetPropertyString",  "OpenService",       "CloseService",
                           "ClaimDevice",        "ReleaseDevice",     "CheckHealth",
                           "DirectIO",           "COFreezeEvents",    "ClearDescriptors",
                           "ClearText",          "CreateWindow",      "DestroyWindow",
                           "DisplayText",        "DisplayTextAt",     "RefreshWindow",
                           "ScrollText",         "SetDescriptor",     "ResetStatistics",
                           "RetrieveStatistics", "UpdateStatistics",  "CompareFirmwareVersion",
                           "UpdateFirmware",     "DefineGlyph",       "ReadCharacterAtCursor",
                           "DisplayBitmap",      "SetBitmap"};
  pc::DispId previous = 0;
  for (const char* name : members) {
    pc::DispId id = 0;
    ASSERT_EQ(display.get_id(name, &id), pc::kOk) << name;
    EXPECT_GT(id, previous) << name;
    previous = id;
  }
}

TEST_F(TqVFDSOModule, OpenServiceWithoutADeviceKeyAnswers104) {
  ASSERT_EQ(pc::register_server(TQVFDSO_PATH, false), pc::kOk);
  pc::DispatchDriver display;
  ASSERT_EQ(display.create_dispatch(kProgId), pc::kOk);
  pc::DispId open = 0;
  ASSERT_EQ(display.get_id("OpenService", &open), pc::kOk);
  pc::Variant result;
  const pc::CallError e = display.invoke(
      open, pc::InvokeKind::Method,
      {pc::Variant(pc::BStr(u"LineDisplay")), pc::Variant(pc::BStr(u"NoSuchVfd")), pc::Variant()}, &result);
  (void)e;
  int32_t rc = 0;
  ASSERT_TRUE(result.to_i4(&rc));
  EXPECT_EQ(rc, 104);
}

}  // namespace
