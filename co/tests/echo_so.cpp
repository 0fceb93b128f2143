// A Service Object for the Control Object tests: it answers the common members, echoes through
// by-reference arguments, and on request fires events at the Control Object from a worker thread.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/module/module.h"

namespace pc = platform::com;

namespace {

pc::ModuleLock g_module;

// Property indexes of the test's own.
constexpr int32_t kLastErrorResponse = 900;
constexpr int32_t kLastDirectIoData = 901;
constexpr int32_t kLastDirectIoText = 900;  // string

class CEchoSO final : public pc::AutomationObject {
 public:
  CEchoSO() : AutomationObject(&g_module) {}
  ~CEchoSO() override { join(); }

  int32_t GetPropertyNumber(int32_t index) {
    std::lock_guard lk(mu_);
    switch (index) {
      case opos::pidx::Claimed:
        return claimed_;
      case opos::pidx::ResultCode:
        return result_;
      case opos::pidx::ServiceObjectVersion:
        return 1011000;
      case opos::pidx::State:
        return opos::kStateIdle;
      case kLastErrorResponse:
        return last_response_;
      case kLastDirectIoData:
        return last_data_;
      default:
        return 0;
    }
  }
  void SetPropertyNumber(int32_t, int32_t) {}
  pc::BStr GetPropertyString(int32_t index) {
    std::lock_guard lk(mu_);
    if (index == kLastDirectIoText) return last_text_;
    if (index == opos::pidx::DeviceName) return device_name_;
    return u"[Error]";
  }
  void SetPropertyString(int32_t, const pc::BStr&) {}

  int32_t OpenService(const pc::BStr&, const pc::BStr& device_name, pc::Dispatch* control) {
    if (device_name == u"RefuseOpen") return set(opos::kNoHardware);
    control_.attach(control, false);  // borrowed until CloseService
    device_name_ = device_name;
    return set(opos::kSuccess);
  }
  int32_t CloseService() {
    join();
    control_.detach();
    return set(opos::kSuccess);
  }
  int32_t ClaimDevice(int32_t) {
    std::lock_guard lk(mu_);
    claimed_ = 1;
    return set(opos::kSuccess);
  }
  int32_t ReleaseDevice() {
    std::lock_guard lk(mu_);
    claimed_ = 0;
    return set(opos::kSuccess);
  }

  // 1: doubles the number and marks the text, in place. 2: fires a direct-I/O event and then an
  // error event from a worker thread and keeps what the application wrote back. 3: waits for
  // that worker to finish.
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text) {
    if (command == 1) {
      *data *= 2;
      *text += u"+";
      return set(opos::kSuccess);
    }
    if (command == 2) {
      join();
      worker_ = std::thread([this, d = *data, t = *text]() mutable { fire(d, t); });
      return set(opos::kSuccess);
    }
    if (command == 3) {
      join();
      return set(opos::kSuccess);
    }
    return set(opos::kIllegal);
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&CEchoSO::GetPropertyNumber>("GetPropertyNumber"),
        pc::method<&CEchoSO::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&CEchoSO::GetPropertyString>("GetPropertyString"),
        pc::method<&CEchoSO::SetPropertyString>("SetPropertyString"),
        pc::method<&CEchoSO::OpenService>("OpenService"),
        pc::method<&CEchoSO::CloseService>("CloseService"),
        pc::method<&CEchoSO::ClaimDevice>("ClaimDevice"),
        pc::method<&CEchoSO::ReleaseDevice>("ReleaseDevice"),
        pc::method<&CEchoSO::DirectIO>("DirectIO"),
    };
    return map;
  }

 private:
  int32_t set(int32_t rc) {
    result_ = rc;
    return rc;
  }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  void invoke(const char* name, std::initializer_list<pc::Variant> args) {
    pc::DispId id = 0;
    if (pc::succeeded(control_.get_id(name, &id))) (void)control_.invoke(id, pc::InvokeKind::Method, args);
  }
  void fire(int32_t data, pc::BStr text) {
    invoke("SODirectIO", {pc::Variant(7), pc::Variant(&data), pc::Variant(&text)});
    int32_t response = 0;
    invoke("SOError", {pc::Variant(opos::kFailure), pc::Variant(5), pc::Variant(2), pc::Variant(&response)});
    std::lock_guard lk(mu_);
    last_data_ = data;
    last_text_ = text;
    last_response_ = response;
  }

  std::mutex mu_;
  pc::DispatchDriver control_;
  pc::BStr device_name_;
  std::atomic<int32_t> result_{0};
  int32_t claimed_ = 0;
  int32_t last_response_ = 0, last_data_ = 0;
  pc::BStr last_text_;
  std::thread worker_;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0101, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}},
     "OPOS.Test.EchoSO.1",
     "Control Object test Service Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CEchoSO()); }},
};

pc::HResult register_module() {
  return pc::register_class(kClasses[0], platform::module::module_path(reinterpret_cast<const void*>(&g_module)));
}
pc::HResult unregister_module() { return pc::unregister_class(kClasses[0]); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
