// The TQCDRWSO module: its registration (no threading model, the event-log source by the
// module's name) and the port trace records it writes through the outside trace library.
#include <gtest/gtest.h>

#include <string>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "platform/com/client.h"
#include "so/TqCDrwSO/tests/cdrw_test_support.h"

namespace cdrw_test {
namespace {

namespace pc = platform::com;

constexpr const char* kClsid = "{D00D66EC-C27D-494F-BBFA-9D988E0C1204}";

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

TEST(TqCDrwSOModule, RegistersTheClassWithoutAThreadingModelAndTheSourceByTheModulesName) {
  reg::TempRegistry registry;
  ASSERT_EQ(pc::register_server(TQCDRWSO_PATH, false), pc::kOk);
  EXPECT_EQ(ValueOf(reg::classes_root(), std::string(kProgId) + "\\CLSID", ""), std::string(kClsid) + '\0');
  const std::string server = std::string("CLSID\\") + kClsid + "\\InprocServer32";
  EXPECT_EQ(ValueOf(reg::classes_root(), server, ""), std::string(TQCDRWSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::classes_root(), server, "ThreadingModel"), "<no value>");
  const std::string source = opos::gen1::EventSourceKey("TqCDrwSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQCDRWSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));

  EXPECT_EQ(pc::register_server(TQCDRWSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::classes_root().open(std::string(kProgId), reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST_F(CdrwTest, EveryWriteTryIsTracedWithItsBytesInClear) {
  opos::gen1::test::TempFolder folder;
  folder.add_fake(FAKE_QVLDUMP_FULL);
  opos::gen1::test::ScopedEnv trace_folder("OPOS_TRACE_FOLDER", folder.path());
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  opos::gen1::test::FakeQvl fake(folder);
  const auto writes = [&] {
    int n = 0;
    for (const auto& r : fake.records())
      if (r.bytes.size() == 16 && r.bytes.compare(0, 12, std::string("PWrt\3\0\0\0\x1B\x02\x01\0", 12)) == 0) ++n;
    return n;
  };
  EXPECT_GE(writes(), 1) << "the status request: its three bytes at 8, a zero at 11 and the time after";
  const auto openings = fake.openings();
  ASSERT_FALSE(openings.empty());
  EXPECT_EQ(openings.front().name, "Cdrw10M") << "one method stream under the device's name";
  EXPECT_EQ(d->Close(), opos::kSuccess);
}

}  // namespace
}  // namespace cdrw_test
