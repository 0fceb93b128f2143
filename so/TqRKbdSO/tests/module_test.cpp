// The TQRKBDSO module: its registration and the Port Object callback sink it serves.
#include <gtest/gtest.h>

#include <string>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;

constexpr const char* kKeylockClsid = "{183A5762-C0B3-11D0-8FB8-0020AFA49D5A}";
constexpr const char* kSinkProgId = "OPOS.ServiceObject.TqRKbdSO.POIF.1";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

class TqRKbdModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pc::register_server(TQRKBDSO_PATH, false), pc::kOk); }
  reg::TempRegistry registry_;
};

TEST_F(TqRKbdModule, RegistrationWritesTheKeylockClassAndTheEventSource) {
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string("CLSID\\") + kKeylockClsid + "\\InprocServer32", "ThreadingModel"),
            std::string("Apartment") + '\0');
  const std::string source = opos::gen1::EventSourceKey("TqRKbdSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQRKBDSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));
  EXPECT_EQ(pc::register_server(TQRKBDSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::classes_root().open(std::string("CLSID\\") + kKeylockClsid, reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST_F(TqRKbdModule, ASinkMadeByItsClassFactoryAloneDropsTheCallbacks) {
  pc::DispatchDriver sink;
  ASSERT_EQ(sink.create_dispatch(kSinkProgId), pc::kOk);
  const auto call = [&](std::string_view name, std::initializer_list<pc::Variant> args, pc::Variant* result) {
    pc::DispId id = 0;
    ASSERT_EQ(sink.get_id(name, &id), pc::kOk) << name;
    EXPECT_FALSE(sink.invoke(id, pc::InvokeKind::Method, args, result)) << name;
  };
  pc::Variant result;
  call("POStatusUpdate", {int32_t{2001}}, &result);
  call("POData", {int32_t{0}, int32_t{9}, int32_t{100}, pc::Variant(pc::Bytes{0x02, 0x08})}, &result);
  call("POOutputComplete", {int32_t{1}}, &result);
  call("POProcessID", {}, &result);
  ASSERT_TRUE(result.i4());
  EXPECT_EQ(static_cast<uint32_t>(*result.i4()), pc::current_process());
}

}  // namespace
