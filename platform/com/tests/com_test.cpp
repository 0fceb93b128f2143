#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace pc = platform::com;
namespace reg = platform::registry;

namespace {

class Com : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pc::register_server(TEST_MODULE_PATH, false), pc::kOk); }
  reg::TempRegistry registry_;
};

pc::DispId id_of(pc::Dispatch* d, std::string_view name) {
  pc::DispId id = pc::kDispIdUnknown;
  EXPECT_EQ(d->get_ids_of_names(name, pc::kLocaleSystemDefault, &id), pc::kOk) << name;
  return id;
}

// An object of the test's own that the module calls back.
class Pinger final : public pc::AutomationObject {
 public:
  int32_t Ping(int32_t n) { return n + 1000; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{pc::method<&Pinger::Ping>("Ping")};
    return map;
  }
};

}  // namespace

TEST_F(Com, RegisteredModuleIsCreatedByProgIdAndCalledByName) {
  reg::Opened k = reg::classes_root().open("OPOS.Test.Echo.1\\CLSID", reg::kKeyRead);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.query_value("").data, std::string("{5A3C0001-1111-2222-3333-444455556666}") + '\0');

  pc::Ref<pc::Dispatch> echo;
  ASSERT_EQ(pc::create_instance("OPOS.Test.Echo.1", &echo), pc::kOk);
  EXPECT_EQ(pc::disconnection(echo.get()), nullptr) << "an object of this process has no connection to end";
  pc::DispatchDriver driver;
  driver.attach(echo.get(), false);

  pc::Variant result;
  EXPECT_FALSE(
      driver.invoke(id_of(echo.get(), "add"), pc::InvokeKind::Method, {pc::Variant(2), pc::Variant(40)}, &result));
  EXPECT_EQ(*result.i4(), 42) << "names are found without regard to case";

  EXPECT_EQ(id_of(echo.get(), "Value"), 40) << "a fixed identifier";
  EXPECT_EQ(id_of(echo.get(), "Echo"), 2) << "otherwise the position in the dispatch map";
  EXPECT_FALSE(driver.invoke(40, pc::InvokeKind::PropertyPut, {pc::Variant(7)}));
  EXPECT_FALSE(driver.invoke(40, pc::InvokeKind::PropertyGet, {}, &result));
  EXPECT_EQ(*result.i4(), 7);

  const pc::BStr binary{u'\0', u'\xFF', u'\xD800', u'A'};  // any 16-bit units survive
  EXPECT_FALSE(driver.invoke(2, pc::InvokeKind::Method, {pc::Variant(binary)}, &result));
  EXPECT_EQ(*result.bstr(), binary);

  pc::DispId missing = 0;
  EXPECT_EQ(echo->get_ids_of_names("NoSuchMember", pc::kLocaleSystemDefault, &missing), pc::kUnknownName);
  EXPECT_EQ(missing, pc::kDispIdUnknown);
  EXPECT_EQ(echo->invoke(999, 0, pc::InvokeKind::Method, {}, nullptr, nullptr), pc::kMemberNotFound);
  EXPECT_EQ(driver.invoke(1, pc::InvokeKind::Method, {pc::Variant(1)}).code, pc::kBadParamCount);
  EXPECT_EQ(driver.invoke(1, pc::InvokeKind::Method, {pc::Variant(u"x"), pc::Variant(1)}).code, pc::kTypeMismatch);
}

TEST_F(Com, ByReferenceArgumentsAreWrittenBackOnEveryThread) {
  pc::Ref<pc::Dispatch> echo;
  ASSERT_EQ(pc::create_instance("OPOS.Test.Echo.1", &echo), pc::kOk);
  const pc::DispId fill = id_of(echo.get(), "Fill");
  auto stream = pc::marshal_inter_thread(echo.get());

  auto exercise = [&](pc::Dispatch* d, int32_t start, std::vector<std::pair<int32_t, pc::BStr>>* seen) {
    pc::DispatchDriver driver;
    driver.attach(d, false);
    for (int i = 0; i < 200; ++i) {
      int32_t count = start + i;
      pc::BStr text = u"n";
      EXPECT_FALSE(driver.invoke(fill, pc::InvokeKind::Method, {pc::Variant(&count), pc::Variant(&text)}));
      seen->emplace_back(count, text);
    }
  };
  std::vector<std::pair<int32_t, pc::BStr>> here, there;
  std::thread other([&] {
    pc::Ref<pc::Dispatch> mine = pc::unmarshal_and_release(std::move(stream));
    exercise(mine.get(), 1000, &there);
  });
  exercise(echo.get(), 0, &here);
  other.join();
  ASSERT_EQ(here.size(), 200u);
  ASSERT_EQ(there.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(here[static_cast<std::size_t>(i)], (std::pair<int32_t, pc::BStr>{2 * i, u"n!"}));
    EXPECT_EQ(there[static_cast<std::size_t>(i)], (std::pair<int32_t, pc::BStr>{2 * (1000 + i), u"n!"}));
  }
}

TEST_F(Com, FailuresInsideTheObjectComeBackWithTheirKindAndCode) {
  pc::Ref<pc::Dispatch> echo;
  ASSERT_EQ(pc::create_instance("OPOS.Test.Echo.1", &echo), pc::kOk);
  pc::DispatchDriver driver;
  driver.attach(echo.get(), false);
  struct Row {
    const char* member;
    std::initializer_list<pc::Variant> args;
    pc::ExceptionKind kind;
    int32_t code;
  };
  const Row rows[] = {
      {"FailDispatch", {pc::Variant(7)}, pc::ExceptionKind::Dispatch, 7},
      {"FailOle", {}, pc::ExceptionKind::Ole, pc::kInvalidArg},
      {"FailOther", {}, pc::ExceptionKind::Dispatch, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    const pc::CallError e = driver.invoke(id_of(echo.get(), row.member), pc::InvokeKind::Method, row.args);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(e.code, row.code);
  }
}

TEST_F(Com, ObjectPassedAsAnArgumentIsCalledBack) {
  pc::Ref<pc::Dispatch> echo;
  ASSERT_EQ(pc::create_instance("OPOS.Test.Echo.1", &echo), pc::kOk);
  pc::Ref<Pinger> pinger = pc::Ref<Pinger>::adopt(new Pinger());
  pc::DispatchDriver driver;
  driver.attach(echo.get(), false);
  pc::Variant result;
  EXPECT_FALSE(driver.invoke(id_of(echo.get(), "CallBack"), pc::InvokeKind::Method,
                             {pc::Variant::borrowed(pinger.get()), pc::Variant(5)}, &result));
  EXPECT_EQ(*result.i4(), 1005);
}

TEST_F(Com, CreationFailsCleanlyWithAResultCode) {
  // A class whose module does not exist, and one whose module has no entry points.
  const pc::ClassEntry gone{{0x5A3C0002, 0, 0, {}}, "OPOS.Test.Gone.1", "gone", nullptr};
  const pc::ClassEntry bare{{0x5A3C0003, 0, 0, {}}, "OPOS.Test.Bare.1", "bare", nullptr};
  const pc::ClassEntry other{{0x5A3C0004, 0, 0, {}}, "OPOS.Test.Other.1", "other", nullptr};
  ASSERT_EQ(pc::register_class(gone, "/nonexistent/libgone.so"), pc::kOk);
  ASSERT_EQ(pc::register_class(bare, NO_EXPORTS_MODULE_PATH), pc::kOk);
  ASSERT_EQ(pc::register_class(other, TEST_MODULE_PATH), pc::kOk);
  ASSERT_EQ(pc::register_class({{0x5A3C0005, 0, 0, {}}, "OPOS.Test.Relative.1", "relative", nullptr}, "libx.so"),
            pc::kOk);

  struct Row {
    const char* prog_id;
    pc::HResult expected;
  };
  const Row rows[] = {
      {"OPOS.Test.NotRegistered.1", pc::kClassNotRegistered},
      {"", pc::kClassNotRegistered},
      {"OPOS.Test.Gone.1", pc::kModuleNotFound},
      {"OPOS.Test.Relative.1", pc::kModuleNotFound},
      {"OPOS.Test.Bare.1", pc::kErrorInDll},
      {"OPOS.Test.Other.1", pc::kClassNotAvailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prog_id);
    pc::Ref<pc::Dispatch> d;
    EXPECT_EQ(pc::create_instance(row.prog_id, &d), row.expected);
    EXPECT_FALSE(d);
  }
  EXPECT_EQ(pc::register_server("/nonexistent/libgone.so", false), pc::kModuleNotFound);
  EXPECT_EQ(pc::register_server(NO_EXPORTS_MODULE_PATH, false), pc::kErrorInDll);
}

TEST_F(Com, UnregisteringRemovesTheClassAndTwiceIsNoError) {
  ASSERT_EQ(pc::register_server(TEST_MODULE_PATH, true), pc::kOk);
  EXPECT_EQ(pc::register_server(TEST_MODULE_PATH, true), pc::kOk);
  pc::Ref<pc::Dispatch> d;
  EXPECT_EQ(pc::create_instance("OPOS.Test.Echo.1", &d), pc::kClassNotRegistered);
  EXPECT_FALSE(reg::classes_root().open("CLSID\\{5A3C0001-1111-2222-3333-444455556666}", reg::kKeyRead));
}

TEST_F(Com, ADriverThatOwnsItsObjectReleasesIt) {
  pc::DispatchDriver driver;
  ASSERT_EQ(driver.create_dispatch("OPOS.Test.Echo.1"), pc::kOk);
  void* module = dlopen(TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto can_unload = reinterpret_cast<pc::CanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), pc::kFalse) << "the object is alive";
  driver.release_dispatch();
  EXPECT_EQ(can_unload(), pc::kOk) << "the driver's reference was the last one";

  pc::Ref<pc::Dispatch> borrowed;
  ASSERT_EQ(pc::create_instance("OPOS.Test.Echo.1", &borrowed), pc::kOk);
  driver.attach(borrowed.get(), false);
  driver.release_dispatch();  // a borrowed object is only let go
  EXPECT_EQ(can_unload(), pc::kFalse);
  dlclose(module);
}

TEST(Guid, TextFormRoundTrips) {
  const pc::Guid g{0x183A5767, 0xC0B3, 0x11D0, {0x8F, 0xB8, 0x00, 0x20, 0xAF, 0xA4, 0x9D, 0x5A}};
  EXPECT_EQ(pc::to_string(g), "{183A5767-C0B3-11D0-8FB8-0020AFA49D5A}");
  EXPECT_EQ(pc::parse_guid("{183a5767-c0b3-11d0-8fb8-0020afa49d5a}"), g);
  for (const char* bad : {"183A5767-C0B3-11D0-8FB8-0020AFA49D5A", "{183A5767-C0B3-11D0-8FB8-0020AFA49D5}",
                          "{183A5767+C0B3-11D0-8FB8-0020AFA49D5A}", "{183A5767-C0B3-11D0-8FB8-0020AFA49D5G}"})
    EXPECT_FALSE(pc::parse_guid(bad)) << bad;
}
