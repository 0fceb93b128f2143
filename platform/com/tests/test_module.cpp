// A module serving one test class, "OPOS.Test.Echo.1", registered through its own exports.
#include <string>

#include "platform/com/server.h"
#include "platform/module/module.h"

namespace pc = platform::com;

namespace {

pc::ModuleLock g_module;

class CEcho final : public pc::AutomationObject {
 public:
  CEcho() : AutomationObject(&g_module) {}

  int32_t Add(int32_t a, int32_t b) { return a + b; }
  pc::BStr Echo(const pc::BStr& s) { return s; }
  // Writes back through both references: the count doubled, the text with a mark appended.
  int32_t Fill(int32_t* count, pc::BStr* text) {
    *count *= 2;
    *text += u"!";
    return 0;
  }
  int32_t FailDispatch(int32_t code) { throw pc::DispatchError{static_cast<uint16_t>(code), u"failed"}; }
  int32_t FailOle() { throw pc::ComError{pc::kInvalidArg}; }
  int32_t FailOther() { throw 42; }
  // Calls "Ping"(n) on the object it is given and returns the result.
  int32_t CallBack(pc::Dispatch* target, int32_t n) {
    pc::DispId id = 0;
    if (pc::failed(target->get_ids_of_names("Ping", pc::kLocaleSystemDefault, &id))) return -1;
    pc::Variant args[] = {pc::Variant(n)};
    pc::Variant result;
    pc::ExcepInfo excep;
    if (pc::failed(target->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, args, &result, &excep)))
      return -2;
    return result.i4() ? *result.i4() : -3;
  }
  int32_t GetValue() const { return value_; }
  void SetValue(int32_t v) { value_ = v; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&CEcho::Add>("Add"),           pc::method<&CEcho::Echo>("Echo"),
        pc::method<&CEcho::Fill>("Fill"),         pc::method<&CEcho::FailDispatch>("FailDispatch"),
        pc::method<&CEcho::FailOle>("FailOle"),   pc::method<&CEcho::FailOther>("FailOther"),
        pc::method<&CEcho::CallBack>("CallBack"), pc::property<&CEcho::GetValue, &CEcho::SetValue>("Value").with_id(40),
    };
    return map;
  }

 private:
  int32_t value_ = 0;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}},
     "OPOS.Test.Echo.1",
     "Echo test object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CEcho()); }},
};

pc::HResult register_module() {
  for (const auto& c : kClasses)
    if (pc::HResult hr = pc::register_class(c, platform::module::module_path(reinterpret_cast<const void*>(&g_module)));
        pc::failed(hr))
      return hr;
  return pc::kOk;
}

pc::HResult unregister_module() {
  for (const auto& c : kClasses) pc::unregister_class(c);
  return pc::kOk;
}

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
