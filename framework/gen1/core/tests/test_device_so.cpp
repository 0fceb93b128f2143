// A small first-generation device class for the framework's tests, served by its own module: a
// device on the CDevice skeleton with DirectIO commands that queue records from a producer thread
// as a device's reader would. Built twice (TEST_DEVICE_VARIANT 1 and 2) as two modules, so that
// the tests can see that each module counts only its own objects.
#include <atomic>
#include <mutex>
#include <thread>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/com/server.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;

namespace {

// DirectIO commands of the test device.
constexpr int32_t kQueueData = 1;      // *data records, the text as their bytes
constexpr int32_t kQueueError = 2;     // one error record proposing *data as the response
constexpr int32_t kQueueStatus = 3;    // one status update of value *data
constexpr int32_t kQueueDirectIo = 4;  // one direct-I/O event: number 5, data *data, the text
constexpr int32_t kLastResponse = 5;   // *data := the response the last error event came back with
// The class's own properties.
constexpr int32_t kScanData = 1010001;
constexpr int32_t kOwnNumber = 10001;  // reads 77, takes any value

class CTestDevice final : public g1::CDevice {
 public:
  CTestDevice()
      : CDevice({1010000, kClaimable | kDeliverWhileClaimed | kDataEvents | kStandardProperties,
                 "First-generation test device"}) {
    device_description_ = "Test device";
    device_name_text_ = "Gen1 test device";
  }
  ~CTestDevice() override {
    if (opened_) CloseService();
    join();
  }

  // --- The queue's steps.
  void AutoDisableDevice() override { device_enabled_ = false; }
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

  // --- Dispatch members of the class's own.
  int32_t OpenService(const pc::BStr&, const pc::BStr& name, pc::Dispatch* control) {
    if (opened_) return SetResultCode(opos::kIllegal);
    device_name_ = g1::BstrToAnsi(name);
    if (!co_.Open(control, g1::CDllToCO::kInputMask, device_name_)) return SetResultCode(opos::kNoService);
    ResetCommonProperties();
    opened_ = true;
    return SetResultCode(opos::kSuccess);
  }
  int32_t CloseService() {
    if (!opened_) return SetResultCode(opos::kClosed);
    if (co_.DisableEvents() == 1) return SetResultCode(opos::kBusy);
    if (claimed_) Release();
    CloseDelivery();
    opened_ = false;
    state_ = opos::kStateClosed;
    return SetResultCode(opos::kSuccess);
  }
  int32_t ClaimDevice(int32_t) {
    if (!opened_) return SetResultCode(opos::kClosed);
    if (claimed_) return SetResultCode(opos::kSuccess);
    if (!queue_.Start()) return SetResultCode(opos::kFailure);
    claimed_ = true;
    co_.SetEventsEnabled(true);
    co_.ResetDataCount();
    return SetResultCode(opos::kSuccess);
  }
  int32_t ReleaseDevice() {
    if (!claimed_) return SetResultCode(opos::kIllegal);
    if (co_.DisableEvents() == 1) return SetResultCode(opos::kBusy);
    Release();
    return SetResultCode(opos::kSuccess);
  }
  int32_t CheckHealth(int32_t) { return SetResultCode(opos::kIllegal); }
  int32_t RetrieveStatistics(pc::BStr*) { return SetResultCode(opos::kIllegal); }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map = StandardDispatchMap<CTestDevice>({});
    return map;
  }
  int32_t SetDeviceEnabled(bool on) override {
    if (!claimed_) return opos::kNotClaimed;
    device_enabled_ = on;
    PowerStateAfterEnable();
    return opos::kSuccess;
  }
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override {
    if (index == kOwnNumber) return 77;
    return std::nullopt;
  }
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override {
    if (index == kOwnNumber) return opos::kSuccess;
    return CDevice::SetClassPropertyNumber(index, value);
  }
  std::optional<pc::BStr> ClassPropertyString(int32_t index) override {
    if (index != kScanData) return std::nullopt;
    std::lock_guard lk(mu_);
    return pc::BStr(scan_data_.begin(), scan_data_.end());
  }
  // No reliability block: 110-115 are commands of the device's own, which has none of them.
  bool HasReliabilityBlock() const override { return false; }
  int32_t ClassDirectIO(int32_t command, int32_t* data, pc::BStr* text) override {
    if (command == kLastResponse) {
      *data = last_response_;
      return opos::kSuccess;
    }
    if (command < kQueueData || command > kQueueDirectIo) return opos::kIllegal;
    const int32_t n = *data;
    const std::string bytes(text->begin(), text->end());
    join();
    // Queued by a thread of the device's own, as a reader would; queued before the call returns.
    producer_ = std::thread([this, command, n, bytes] { produce(command, n, bytes); });
    join();
    return opos::kSuccess;
  }

 private:
  void join() {
    if (producer_.joinable()) producer_.join();
  }
  void Release() {
    co_.SetEventsEnabled(false);
    queue_.SetClosing(true);
    device_enabled_ = false;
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
      case kQueueStatus:
        QueueStatusUpdate(n);
        break;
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

  std::atomic<int32_t> last_response_{0};
  std::mutex mu_;
  std::string scan_data_;
  std::thread producer_;
};

#if TEST_DEVICE_VARIANT == 1
const pc::ClassEntry kClasses[] = {
    {{0x5A3C0201, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x88}},
     "OPOS.Test.Gen1Device.1",
     "First-generation test device",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestDevice()); }},
};
const g1::ModuleInfo kModule{kClasses, "TqTestSO", &kClasses};
#else
const pc::ClassEntry kClasses[] = {
    {{0x5A3C0202, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x88}},
     "OPOS.Test.Gen1Device.2",
     "First-generation test device, second module",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestDevice()); }},
};
const g1::ModuleInfo kModule{kClasses, "TqTestSO2", &kClasses};
#endif

pc::HResult register_module() { return g1::RegisterModule(kModule); }
pc::HResult unregister_module() { return g1::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g1::ThisModuleLock(), register_module, unregister_module)
