// Controls as a container hosts them: event connections and firing, the read-only property, the
// container's freeze, the modified flag and the extent; and the registration of a control module.
#include "platform/com/control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace pc = platform::com;
namespace reg = platform::registry;

namespace {

constexpr pc::Guid kToyEvents = pc::guid("{5A3C0301-0000-4000-8000-000000000001}");
constexpr pc::Guid kOtherEvents = pc::guid("{5A3C0301-0000-4000-8000-000000000002}");

// A container's sink: every event to one handler, with the thread it came on.
class Sink final : public pc::RefCounted<pc::Dispatch> {
 public:
  using Handler = std::function<void(pc::DispId, std::span<pc::Variant>)>;
  static pc::Ref<Sink> make(Handler h) {
    auto s = pc::Ref<Sink>::adopt(new Sink);
    s->handler_ = std::move(h);
    return s;
  }
  pc::HResult get_ids_of_names(std::string_view, uint32_t, pc::DispId* id) override {
    *id = pc::kDispIdUnknown;
    return pc::kUnknownName;
  }
  pc::HResult invoke(pc::DispId id, uint32_t, pc::InvokeKind, std::span<pc::Variant> args, pc::Variant*,
                     pc::ExcepInfo*) override {
    if (handler_) handler_(id, args);
    return pc::kOk;
  }

 private:
  Handler handler_;
};

class ToyControl final : public pc::AutomationControl {
 public:
  ToyControl() : AutomationControl(nullptr, {kToyEvents, kOtherEvents}, {28, 28}) {}

  // Fires event 1 (number, &number) on the default interface and gives what came back.
  int32_t Fire(int32_t number) {
    ++calls;
    int32_t data = number;
    pc::Variant args[] = {pc::Variant(number), pc::Variant(&data)};
    fire_event(1, args);
    return data;
  }
  void FireOther() { fire_event(kOtherEvents, 7, std::span<pc::Variant>()); }
  int32_t GetCount() {
    ++calls;
    return 5;
  }
  int32_t GetLevel() {
    ++calls;
    return level_;
  }
  void SetLevel(int32_t v) {
    ++calls;
    level_ = v;
    set_modified_flag(true);
  }

  int calls = 0;
  std::vector<bool> freezes;
  std::vector<pc::Extent> asked;

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&ToyControl::Fire>("Fire").with_id(1),
        pc::property<&ToyControl::GetCount>("Count").with_id(2),
        pc::property<&ToyControl::GetLevel, &ToyControl::SetLevel>("Level").with_id(3),
    };
    return map;
  }
  void on_freeze_events(bool freeze) override { freezes.push_back(freeze); }
  pc::Extent on_set_extent(pc::Extent requested) override {
    asked.push_back(requested);
    return {28, 28};
  }

 private:
  int32_t level_ = 0;
};

struct Hosted {
  pc::Ref<ToyControl> toy = pc::Ref<ToyControl>::adopt(new ToyControl);
  pc::Control* control = pc::control_of(toy.get());
  pc::ConnectionPoint* events() {
    pc::ConnectionPoint* cp = nullptr;
    EXPECT_EQ(control->find_connection_point(kToyEvents, &cp), pc::kOk);
    return cp;
  }
};

}  // namespace

TEST(Control, EverySinkGetsTheEventInTurnOnTheFiringThreadAndByReferenceArgumentsAreWrittenThrough) {
  Hosted h;
  ASSERT_NE(h.control, nullptr);
  struct Seen {
    std::string sink;
    int32_t number, data;
    std::thread::id thread;
  };
  std::vector<Seen> seen;
  auto first = Sink::make([&](pc::DispId id, std::span<pc::Variant> args) {
    EXPECT_EQ(id, 1);
    seen.push_back({"first", *args[0].i4(), *args[1].ref_i4(), std::this_thread::get_id()});
    *args[1].ref_i4() *= 10;
  });
  auto second = Sink::make([&](pc::DispId, std::span<pc::Variant> args) {
    seen.push_back({"second", *args[0].i4(), *args[1].ref_i4(), std::this_thread::get_id()});
    *args[1].ref_i4() += 1;
  });
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(h.events()->advise(first.get(), &c1), pc::kOk);
  ASSERT_EQ(h.events()->advise(second.get(), &c2), pc::kOk);
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c1, c2);

  int32_t back = 0;
  std::thread::id firing;
  std::thread worker([&] {
    firing = std::this_thread::get_id();
    back = h.toy->Fire(4);
  });
  worker.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].sink, "first");
  EXPECT_EQ(seen[0].data, 4);
  EXPECT_EQ(seen[1].sink, "second");
  EXPECT_EQ(seen[1].data, 40) << "the second sink sees what the first wrote";
  EXPECT_EQ(back, 41) << "and the firer what both wrote";
  for (const Seen& s : seen) EXPECT_EQ(s.thread, firing);

  seen.clear();
  h.toy->FireOther();
  EXPECT_TRUE(seen.empty()) << "the sinks of one events interface get none of another's";
}

TEST(Control, ASinkUnadvisedInAHandlerIsNotCalledAgain) {
  Hosted h;
  std::vector<std::string> calls;
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  auto first = Sink::make([&](pc::DispId, std::span<pc::Variant>) {
    calls.push_back("first");
    EXPECT_EQ(h.events()->unadvise(c2), pc::kOk);  // the next one in turn
    EXPECT_EQ(h.events()->unadvise(c1), pc::kOk);  // itself, while it runs
  });
  auto second = Sink::make([&](pc::DispId, std::span<pc::Variant>) { calls.push_back("second"); });
  auto third = Sink::make([&](pc::DispId, std::span<pc::Variant>) { calls.push_back("third"); });
  ASSERT_EQ(h.events()->advise(first.get(), &c1), pc::kOk);
  ASSERT_EQ(h.events()->advise(second.get(), &c2), pc::kOk);
  ASSERT_EQ(h.events()->advise(third.get(), &c3), pc::kOk);
  first.reset();  // the connection holds the only reference, and lets it go inside the handler
  second.reset();

  h.toy->Fire(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  calls.clear();
  h.toy->Fire(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"third"}));
  EXPECT_EQ(h.events()->unadvise(c1), pc::kNoConnection);
  EXPECT_EQ(h.events()->unadvise(c3), pc::kOk);
}

TEST(Control, ConnectionsAreFoundByTheirEventsInterfaceAndAPlainObjectIsNoControl) {
  Hosted h;
  pc::ConnectionPoint* cp = nullptr;
  EXPECT_EQ(h.control->find_connection_point(pc::guid("{5A3C0301-0000-4000-8000-0000000000FF}"), &cp),
            pc::kNoConnection);
  EXPECT_EQ(cp, nullptr);
  EXPECT_EQ(h.control->find_connection_point(kOtherEvents, &cp), pc::kOk);
  EXPECT_NE(cp, h.events());
  uint32_t cookie = 0;
  EXPECT_EQ(cp->advise(nullptr, &cookie), pc::kPointer);
  EXPECT_EQ(cp->unadvise(12345), pc::kNoConnection);

  void* other = nullptr;
  EXPECT_EQ(h.toy->query_interface(pc::kIidClassFactory, &other), pc::kNoInterface);
  EXPECT_EQ(other, nullptr);
  class Plain final : public pc::AutomationObject {
   protected:
    const pc::DispatchMap& dispatch_map() const override {
      static const pc::DispatchMap map{};
      return map;
    }
  };
  auto plain = pc::Ref<Plain>::adopt(new Plain);
  EXPECT_EQ(pc::control_of(plain.get()), nullptr);
  EXPECT_EQ(pc::control_of(nullptr), nullptr);
}

TEST(Control, AReadOnlyPropertyRefusesAWriteAndNothingOfTheControlRuns) {
  Hosted h;
  pc::DispatchDriver driver;
  driver.attach(h.toy.get(), false);
  const int before = h.toy->calls;
  const pc::CallError e = driver.invoke(2, pc::InvokeKind::PropertyPut, {pc::Variant(9)});
  EXPECT_EQ(e.kind, pc::ExceptionKind::Ole);
  EXPECT_EQ(e.code, pc::kSetNotSupported);
  EXPECT_EQ(static_cast<uint32_t>(pc::kSetNotSupported), 0x800A017Fu);
  EXPECT_EQ(h.toy->calls, before);
  EXPECT_EQ(driver.invoke(1, pc::InvokeKind::PropertyPut, {pc::Variant(9)}).code, pc::kMemberNotFound)
      << "a method is no property";

  pc::Variant v;
  EXPECT_FALSE(driver.invoke(2, pc::InvokeKind::PropertyGet, {}, &v));
  EXPECT_EQ(*v.i4(), 5);
  EXPECT_EQ(h.control->is_dirty(), pc::kFalse);
  EXPECT_FALSE(driver.invoke(3, pc::InvokeKind::PropertyPut, {pc::Variant(9)}));
  EXPECT_EQ(h.control->is_dirty(), pc::kOk) << "the setter marked the control modified";
}

TEST(Control, TheContainersFreezeAndExtentReachTheControl) {
  Hosted h;
  EXPECT_EQ(h.control->freeze_events(true), pc::kOk);
  EXPECT_EQ(h.control->freeze_events(true), pc::kOk);
  EXPECT_EQ(h.control->freeze_events(false), pc::kOk);
  EXPECT_EQ(h.toy->freezes, (std::vector<bool>{true, true, false}));

  pc::Extent e;
  ASSERT_EQ(h.control->get_extent(&e), pc::kOk);
  EXPECT_EQ(e, (pc::Extent{28, 28}));
  EXPECT_EQ(h.control->set_extent({100, 40}), pc::kOk);
  ASSERT_EQ(h.control->get_extent(&e), pc::kOk);
  EXPECT_EQ(e, (pc::Extent{28, 28})) << "the control keeps the size it wants";
  EXPECT_EQ(h.toy->asked, (std::vector<pc::Extent>{{100, 40}}));
}

namespace {

const pc::InterfaceEntry kInterfaces[] = {
    {pc::guid("{5A3C0302-0000-4000-8000-000000000001}"), "_DToy"},
    {pc::guid("{5A3C0302-0000-4000-8000-000000000002}"), "_DToyEvents"},
};
const pc::TypeLibraryEntry kLibrary{pc::guid("{5A3C0302-0000-4000-8000-0000000000AA}"), 1, 0, "Toy control library",
                                    kInterfaces};
const pc::ClassEntry kToyClass{pc::guid("{5A3C0302-0000-4000-8000-0000000000CC}"), "OPOS.Test.ToyCtl", "Toy control",
                               [] { return pc::Ref<pc::Dispatch>::adopt(new ToyControl); }};

std::string text(const std::string& key, const std::string& name = "") {
  reg::Opened k = reg::classes_root().open(key, reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (!v) return "<no value>";
  std::string s = v.data;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool exists(const std::string& key) { return static_cast<bool>(reg::classes_root().open(key, reg::kKeyRead)); }

}  // namespace

TEST(ControlRegistration, TheTypeLibraryAndTheControlClassAreWrittenAndRemoved) {
  reg::TempRegistry registry;
  const std::string module = "/opt/toy/libToyCtl.so";
  ASSERT_EQ(pc::register_type_library(kLibrary, module), pc::kOk);
  pc::ClassRegistration extra;
  extra.threading_model = "Apartment";
  extra.control = true;
  extra.misc_status = 0x20591;
  extra.toolbox_bitmap = 1;
  extra.type_library = kLibrary.libid;
  extra.version = "1.9.0.1";
  ASSERT_EQ(pc::register_class(kToyClass, module, extra), pc::kOk);

  const std::string lib = "TypeLib\\{5A3C0302-0000-4000-8000-0000000000AA}";
  const std::string cls = "CLSID\\{5A3C0302-0000-4000-8000-0000000000CC}";
  const std::string itf = "Interface\\{5A3C0302-0000-4000-8000-000000000002}";
  struct Row {
    std::string key, name, value;
  };
  const Row rows[] = {
      {lib + "\\1.0", "", "Toy control library"},
      {lib + "\\1.0\\0\\win32", "", module},
      {lib + "\\1.0\\FLAGS", "", "0"},
      {lib + "\\1.0\\HELPDIR", "", "/opt/toy"},
      {itf, "", "_DToyEvents"},
      {itf + "\\TypeLib", "", "{5A3C0302-0000-4000-8000-0000000000AA}"},
      {itf + "\\TypeLib", "Version", "1.0"},
      {itf + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}"},
      {"OPOS.Test.ToyCtl\\CLSID", "", "{5A3C0302-0000-4000-8000-0000000000CC}"},
      {cls, "", "Toy control"},
      {cls + "\\InprocServer32", "", module},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\Control", "", ""},
      {cls + "\\MiscStatus", "", "0"},
      {cls + "\\MiscStatus\\1", "", "132497"},
      {cls + "\\ToolboxBitmap32", "", module + ", 1"},
      {cls + "\\TypeLib", "", "{5A3C0302-0000-4000-8000-0000000000AA}"},
      {cls + "\\Version", "", "1.9.0.1"},
  };
  for (const Row& r : rows) EXPECT_EQ(text(r.key, r.name), r.value) << r.key << " " << r.name;

  EXPECT_EQ(pc::unregister_type_library(kLibrary), pc::kOk);
  EXPECT_EQ(pc::unregister_class(kToyClass), pc::kOk);
  for (const std::string& key : {lib, itf, std::string("Interface\\{5A3C0302-0000-4000-8000-000000000001}"), cls,
                                 std::string("OPOS.Test.ToyCtl")})
    EXPECT_FALSE(exists(key)) << key;
  EXPECT_EQ(pc::unregister_type_library(kLibrary), pc::kOk) << "nothing left to remove is no error";
}

TEST(ControlRegistration, AnotherVersionOfTheLibraryStays) {
  reg::TempRegistry registry;
  pc::TypeLibraryEntry two = kLibrary;
  two.major = 2;
  ASSERT_EQ(pc::register_type_library(kLibrary, "/opt/toy/a.so"), pc::kOk);
  ASSERT_EQ(pc::register_type_library(two, "/opt/toy/b.so"), pc::kOk);
  EXPECT_EQ(pc::unregister_type_library(kLibrary), pc::kOk);
  EXPECT_FALSE(exists("TypeLib\\{5A3C0302-0000-4000-8000-0000000000AA}\\1.0"));
  EXPECT_EQ(text("TypeLib\\{5A3C0302-0000-4000-8000-0000000000AA}\\2.0\\0\\win32"), "/opt/toy/b.so");
}

TEST(ControlRegistration, ARegistryThatCannotBeWrittenFailsTheRegistration) {
  reg::TempRegistry registry;
  const char* saved = std::getenv("OPOS_REGISTRY");
  const std::string keep = saved ? saved : "";
  setenv("OPOS_REGISTRY", "/proc/opos-no-such-folder/registry.db", 1);
  EXPECT_TRUE(pc::failed(pc::register_type_library(kLibrary, "/opt/toy/a.so")));
  EXPECT_TRUE(pc::failed(pc::register_class(kToyClass, "/opt/toy/a.so", pc::ClassRegistration{})));
  setenv("OPOS_REGISTRY", keep.c_str(), 1);
}
