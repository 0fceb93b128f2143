// A small first-generation device class for the framework's tests, served by its own module:
// the common members of a Service Object over CDllToCO and the event queue, with DirectIO
// commands that queue records from a producer thread as a device's reader would.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;

namespace {

pc::ModuleLock g_module;

// DirectIO commands of the test device.
constexpr int32_t kQueueData = 1;      // *data records, the text as their bytes
constexpr int32_t kQueueError = 2;     // one error record proposing *data as the response
constexpr int32_t kQueueStatus = 3;    // one status update of value *data
constexpr int32_t kQueueDirectIo = 4;  // one direct-I/O event: number 5, data *data, the text
constexpr int32_t kLastResponse = 5;   // *data := the response the last error event came back with
constexpr int32_t kScanData = 1010001;

class CTestDevice final : public pc::AutomationObject, public g1::CEventQueue::Owner {
 public:
  CTestDevice() : AutomationObject(&g_module) {}
  ~CTestDevice() override {
    if (opened_) CloseService();
    join();
  }

  // --- The queue's questions.
  bool IsClaimed() const override { return claimed_; }
  void AutoDisableDevice() override { enabled_ = false; }
  void FillDataProperties(g1::CDataEventRec& r) override {
    std::lock_guard lk(mu_);
    scan_data_ = r.Bytes ? *r.Bytes : std::string();
    r.Bytes.reset();
  }
  void BeforeErrorDelivery(g1::CErrorEventRec&) override { state_ = opos::kStateError; }
  void AfterErrorDelivery(g1::CErrorEventRec& r) override {
    last_response_ = r.ErrorResponse;
    state_ = opos::kStateIdle;
  }

  // --- Dispatch members.
  int32_t GetPropertyNumber(int32_t index) {
    switch (index) {
      case opos::pidx::Claimed:
        return claimed_;
      case opos::pidx::DataEventEnabled:
        return queue_.DataEventEnabled();
      case opos::pidx::DeviceEnabled:
        return enabled_;
      case opos::pidx::FreezeEvents:
        return queue_.FreezeEvents();
      case opos::pidx::ResultCode:
        return result_;
      case opos::pidx::ServiceObjectVersion:
        return 1010000;
      case opos::pidx::State:
        return state_;
      case opos::pidx::AutoDisable:
        return queue_.AutoDisable();
      case opos::pidx::DataCount:
        return co_.GetDataCount();
      default:
        return 0;
    }
  }
  void SetPropertyNumber(int32_t index, int32_t value) {
    switch (index) {
      case opos::pidx::DataEventEnabled:
        queue_.SetDataEventEnabled(value != 0);
        break;
      case opos::pidx::DeviceEnabled:
        enabled_ = claimed_ && value != 0;
        break;
      case opos::pidx::FreezeEvents:
        queue_.SetFreezeEvents(value != 0);
        break;
      case opos::pidx::AutoDisable:
        queue_.SetAutoDisable(value != 0);
        break;
      default:
        break;
    }
  }
  pc::BStr GetPropertyString(int32_t index) {
    std::lock_guard lk(mu_);
    if (index == kScanData) return pc::BStr(scan_data_.begin(), scan_data_.end());
    return u"[Error]";
  }
  void SetPropertyString(int32_t, const pc::BStr&) {}

  int32_t OpenService(const pc::BStr&, const pc::BStr& name, pc::Dispatch* control) {
    if (opened_) return set(opos::kIllegal);
    if (!co_.Open(control, g1::CDllToCO::kInputMask, std::string(name.begin(), name.end())))
      return set(opos::kNoService);
    opened_ = true;
    state_ = opos::kStateIdle;
    return set(opos::kSuccess);
  }
  int32_t CloseService() {
    if (!opened_) return set(opos::kClosed);
    if (co_.DisableEvents() == 1) return set(opos::kBusy);
    if (claimed_) Release();
    co_.DestroyWindow();
    opened_ = false;
    state_ = opos::kStateClosed;
    return set(opos::kSuccess);
  }
  int32_t ClaimDevice(int32_t) {
    if (!opened_) return set(opos::kClosed);
    if (claimed_) return set(opos::kSuccess);
    if (!queue_.Start()) return set(opos::kFailure);
    claimed_ = true;
    co_.SetEventsEnabled(true);
    co_.ResetDataCount();
    return set(opos::kSuccess);
  }
  int32_t ReleaseDevice() {
    if (!claimed_) return set(opos::kIllegal);
    if (co_.DisableEvents() == 1) return set(opos::kBusy);
    Release();
    return set(opos::kSuccess);
  }
  int32_t COFreezeEvents(bool freeze) {
    queue_.SetControlObjectFreeze(freeze);
    return 0;
  }
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text) {
    if (command == kLastResponse) {
      *data = last_response_;
      return set(opos::kSuccess);
    }
    const int32_t n = *data;
    const std::string bytes(text->begin(), text->end());
    join();
    // Queued by a thread of the device's own, as a reader would; queued before the call returns.
    producer_ = std::thread([this, command, n, bytes] { produce(command, n, bytes); });
    join();
    return set(opos::kSuccess);
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&CTestDevice::GetPropertyNumber>("GetPropertyNumber"),
        pc::method<&CTestDevice::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&CTestDevice::GetPropertyString>("GetPropertyString"),
        pc::method<&CTestDevice::SetPropertyString>("SetPropertyString"),
        pc::method<&CTestDevice::OpenService>("OpenService"),
        pc::method<&CTestDevice::CloseService>("CloseService"),
        pc::method<&CTestDevice::ClaimDevice>("ClaimDevice"),
        pc::method<&CTestDevice::ReleaseDevice>("ReleaseDevice"),
        pc::method<&CTestDevice::COFreezeEvents>("COFreezeEvents"),
        pc::method<&CTestDevice::DirectIO>("DirectIO"),
    };
    return map;
  }

 private:
  int32_t set(int32_t rc) { return result_ = rc; }
  void join() {
    if (producer_.joinable()) producer_.join();
  }
  void Release() {
    co_.SetEventsEnabled(false);
    queue_.SetClosing(true);
    enabled_ = false;
    queue_.Stop();
    claimed_ = false;
    co_.ResetDataCount();
    queue_.SetClosing(false);
  }
  void produce(int32_t command, int32_t n, const std::string& bytes) {
    switch (command) {
      case kQueueData:
        for (int32_t i = 0; i < n; ++i) {
          auto r = std::make_unique<g1::CDataEventRec>();
          r->Type = g1::kDataEvent;
          r->Bytes = bytes + std::to_string(i);
          queue_.Queue(std::move(r));
        }
        break;
      case kQueueError: {
        auto r = std::make_unique<g1::CErrorEventRec>();
        r->Type = g1::kErrorEvent;
        r->Value = opos::kFailure;
        r->ErrorLocus = opos::kLocusInput;
        r->ErrorResponse = n;
        queue_.Queue(std::move(r));
        break;
      }
      case kQueueStatus: {
        auto r = std::make_unique<g1::CStatusEventRec>();
        r->Type = g1::kStatusUpdateEvent;
        r->Value = n;
        queue_.Queue(std::move(r));
        break;
      }
      case kQueueDirectIo: {
        auto r = std::make_unique<g1::CDirectIOEventRec>();
        r->Type = g1::kDirectIOEvent;
        r->Value = 5;
        r->Data = n;
        r->String = bytes;
        queue_.Queue(std::move(r));
        break;
      }
      default:
        break;
    }
  }

  g1::CDllToCO co_;
  g1::CEventQueue queue_{*this, co_};
  std::atomic<bool> opened_{false}, claimed_{false}, enabled_{false};
  std::atomic<int32_t> state_{opos::kStateClosed}, result_{0}, last_response_{0};
  std::mutex mu_;
  std::string scan_data_;
  std::thread producer_;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0201, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x88}},
     "OPOS.Test.Gen1Device.1",
     "First-generation test device",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestDevice()); }},
};

const g1::ModuleInfo kModule{kClasses, "TqTestSO", &g_module};

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
