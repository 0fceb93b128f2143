// The TQRKBDSO module: its registration (each class in the apartment, under its ProgID) and the
// Port Object callback sink it serves.
#include <gtest/gtest.h>

#include <ostream>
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

struct ClassCase {
  const char* name;
  const char* clsid;
  const char* prog_id;
};
void PrintTo(const ClassCase& row, std::ostream* os) { *os << row.name; }

class Registration : public TqRKbdModule, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(Registration, PutsTheClassInTheApartmentUnderItsProgId) {
  const ClassCase& c = GetParam();
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string("CLSID\\") + c.clsid + "\\InprocServer32", "ThreadingModel"),
            std::string("Apartment") + '\0');
  reg::Opened prog = reg::classes_root().open(std::string(c.prog_id) + "\\CLSID", reg::kKeyRead);
  ASSERT_TRUE(prog);
  EXPECT_EQ(std::string(prog.key.query_value("").data.c_str()), c.clsid);
}

INSTANTIATE_TEST_SUITE_P(TqRKbdClasses, Registration,
                         ::testing::Values(ClassCase{"Keylock", kKeylockClsid, "OPOS.Keylock.TqRKbdSO.Keylock.1"},
                                           ClassCase{"POSKeyboard", "{5AD03661-46EE-11D0-9A11-0020AFA49D5A}",
                                                     "OPOS.POSKeyboard.TqRKbdSO.POSKey.1"},
                                           ClassCase{"MSR", "{183A5767-C0B3-11D0-8FB8-0020AFA49D5A}",
                                                     "OPOS.MSR.TqRKbdSO.MSR.1"},
                                           ClassCase{"ToneIndicator", "{44C04742-86A6-11D1-B6A5-0020AFA49D5A}",
                                                     "OPOS.ToneIndicator.TqRKbdSO.Tone.1"}),
                         [](const ::testing::TestParamInfo<ClassCase>& i) { return std::string(i.param.name); });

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
