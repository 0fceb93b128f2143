// CPowerCtlCtrl: the POSPower control, the Control Object that a POS application hosts to use a
// device of the class POSPower. Open finds the Service Object registered for a logical device
// name, creates it by its ProgID, binds its members by name and opens it; the control then
// forwards the application's properties and methods to it (numbers through GetPropertyNumber and
// SetPropertyNumber by OPOS index, strings through GetPropertyString, methods by name), and turns
// its callbacks into the control's events on the control's own hidden window.
//
// The control belongs to the thread that created it: it answers there, the Service Object is
// opened there and calls back there; a callback from another thread waits until that thread
// runs its messages. Events fire into every sink of the container in turn, inside the Service
// Object's callback, so what a handler writes through a by-reference argument is what the
// Service Object reads when its call returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "opos/opos.h"
#include "opos/power_ctl.h"
#include "platform/com/control.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/window/window.h"

namespace opos::powerctl {

namespace pc = platform::com;
namespace pw = platform::window;

inline constexpr pc::Guid kClsid = pc::guid(power_ctl::kClsid);
inline constexpr pc::Guid kLibId = pc::guid(power_ctl::kLibId);
inline constexpr pc::Guid kDispatchIid = pc::guid(power_ctl::kDispatchIid);
inline constexpr pc::Guid kEventsIid = pc::guid(power_ctl::kEventsIid);
inline constexpr pc::Guid kPropPageClsid = pc::guid(power_ctl::kPropPageClsid);

// The control's window: its identifier, and the commands by which a callback reaches it (the
// identifier plus the OPOS event type).
inline constexpr uint32_t kWindowId = 26960;
inline constexpr uint32_t kCommandData = 26961;
inline constexpr uint32_t kCommandDirectIO = 26962;
inline constexpr uint32_t kCommandError = 26963;
inline constexpr uint32_t kCommandOutputComplete = 26964;
inline constexpr uint32_t kCommandStatusUpdate = 26965;
inline constexpr const char* kWindowName = "POSPowerCO";

// The rows of the binding table: the Service Object's members in the order Open looks them up.
enum Row : int {
  kGetPropertyNumber,
  kSetPropertyNumber,
  kGetPropertyString,
  kSetPropertyString,
  kOpenService,
  kCloseService,
  kClaimDevice,
  kReleaseDevice,
  kCheckHealth,
  kDirectIO,
  kCOFreezeEvents,
  kGetOpenResult,
  kShutdownPOS,
  kResetStatistics,
  kRetrieveStatistics,
  kUpdateStatistics,
  kCompareFirmwareVersion,
  kUpdateFirmware,
  kRestartPOS,
  kStandbyPOS,
  kSuspendPOS,
  kRows
};
// Rows 0 to 12 must be there.
inline constexpr int kMandatoryRows = kShutdownPOS + 1;

// How many rows a Service Object of this minor version must offer before its first missing one.
// Minor versions from 10 on need all of them, as 9 does.
int required_bound_count(int32_t minor);

class CPowerCtlCtrl final : public pc::AutomationControl {
 public:
  // Null when the control's window cannot be made.
  static pc::Ref<pc::Dispatch> create(pc::ModuleLock* module);

  // --- Open, Close and the container's freeze.
  int32_t Open(const pc::BStr& device_name);
  int32_t Close();

  // --- Properties served by the control itself.
  int32_t GetOpenResult() const { return open_result_; }
  int32_t GetResultCode();
  int32_t GetResultCodeExtended();
  int32_t GetState();
  pc::BStr GetControlObjectDescription() const { return power_ctl::kDescription; }
  int32_t GetControlObjectVersion() const { return power_ctl::kControlObjectVersion; }

  // --- Forwarded properties, by OPOS index; `Gate` is the Service Object's minor version from
  // which a member is forwarded (0: always).
  template <int32_t Index, int32_t Gate = 0>
  int32_t GetNumber() {
    if (!opened_) return 0;
    if (gated(Gate)) return 0;
    return so_number(Index);
  }
  template <int32_t Index, int32_t Gate = 0>
  bool GetBool() {
    return GetNumber<Index, Gate>() != 0;
  }
  template <int32_t Index>
  pc::BStr GetString() {
    if (!opened_) return u"[Error]";
    return so_string(Index);
  }
  template <int32_t Index, int32_t Gate = 0, bool MarksModified = false>
  void SetNumber(int32_t value) {
    set_number(Index, Gate, value, MarksModified);
  }
  template <int32_t Index>
  void SetBool(bool value) {
    set_number(Index, 0, value ? 1 : 0, false);
  }

  // --- Forwarded methods.
  int32_t ClaimDevice(int32_t timeout) { return forward(kClaimDevice, 0, {pc::Variant(timeout)}); }
  int32_t ReleaseDevice() { return forward(kReleaseDevice, 0, {}); }
  int32_t CheckHealth(int32_t level) { return forward(kCheckHealth, 0, {pc::Variant(level)}); }
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text) {
    return forward(kDirectIO, 0, {pc::Variant(command), pc::Variant(data), pc::Variant(text)});
  }
  int32_t ShutdownPOS() { return forward(kShutdownPOS, 0, {}); }
  int32_t ResetStatistics(const pc::BStr& list) { return forward(kResetStatistics, 8, {pc::Variant(list)}); }
  int32_t RetrieveStatistics(pc::BStr* buffer) { return forward(kRetrieveStatistics, 8, {pc::Variant(buffer)}); }
  int32_t UpdateStatistics(const pc::BStr& list) { return forward(kUpdateStatistics, 8, {pc::Variant(list)}); }
  int32_t CompareFirmwareVersion(const pc::BStr& file, int32_t* result) {
    return forward(kCompareFirmwareVersion, 9, {pc::Variant(file), pc::Variant(result)});
  }
  int32_t UpdateFirmware(const pc::BStr& file) { return forward(kUpdateFirmware, 9, {pc::Variant(file)}); }
  int32_t RestartPOS() { return forward(kRestartPOS, 9, {}); }
  int32_t StandbyPOS(int32_t reason) { return forward(kStandbyPOS, 9, {pc::Variant(reason)}); }
  int32_t SuspendPOS(int32_t reason) { return forward(kSuspendPOS, 9, {pc::Variant(reason)}); }

  // --- The Service Object's callbacks.
  void SODirectIO(int32_t event_number, int32_t* data, pc::BStr* text);
  void SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response);
  void SOStatusUpdate(int32_t data);

 protected:
  const pc::DispatchMap& dispatch_map() const override;
  void final_release() override;
  void on_freeze_events(bool freeze) override;
  pc::Extent on_set_extent(pc::Extent requested) override;

 private:
  explicit CPowerCtlCtrl(pc::ModuleLock* module);
  ~CPowerCtlCtrl() override;

  bool gated(int32_t gate) const { return gate != 0 && minor_ < gate; }
  int32_t forward(Row row, int32_t gate, std::initializer_list<pc::Variant> args);
  void set_number(int32_t index, int32_t gate, int32_t value, bool marks_modified);
  int32_t fail_open(int32_t open_result, int32_t code);
  // Looks the rows up on `so`; false when a mandatory one is missing.
  bool bind(pc::Dispatch* so);
  int32_t so_number(int32_t index);
  pc::BStr so_string(int32_t index);
  // Calls the member of `row`; a failure of the call itself leaves as the control's own
  // failure, which the container sees as the failure of its call.
  pc::Variant so_call(Row row, std::initializer_list<pc::Variant> args);
  // Ends the binding; during a callback the Service Object is let go only after it returns.
  void release_binding();

  uint32_t on_message(uint32_t message, pw::WParam wparam, pw::LParam lparam);
  bool on_command(uint32_t command);
  // Stores a callback's arguments with `store` and runs its command on the window, on the
  // control's thread.
  void deliver(uint32_t command, const std::function<void()>& store);
  void deliver_here(uint32_t command, const std::function<void()>& store);
  // What a callback left to let go once the Service Object's call has returned.
  void settle();
  void release_later();

  // The binding.
  pc::Ref<pc::Dispatch> so_;
  std::array<pc::DispId, kRows> ids_{};
  int bound_count_ = 0;
  int32_t major_ = 0, minor_ = 0;
  bool opened_ = false;
  int32_t override_ = -1;  // -1: none; else what ResultCode reads
  int32_t open_result_ = 0;
  int32_t freeze_count_ = 0;

  // The event argument slots.
  int32_t status_data_ = 0;
  int32_t dio_number_ = 0;
  int32_t* dio_data_ = nullptr;
  pc::BStr* dio_text_ = nullptr;
  int32_t error_code_ = 0, error_extended_ = 0, error_locus_ = 0;
  int32_t* error_response_ = nullptr;

  // The control's thread and window; callbacks under way on it, and what waits for them to end.
  const std::thread::id owner_;
  pw::Window window_;
  int depth_ = 0;
  std::vector<pc::Ref<pc::Dispatch>> released_;
  std::atomic<bool> last_reference_gone_{false};
  bool release_posted_ = false;
};

// The property page class of the module: it has no members.
class CPowerCtlPropPage final : public pc::AutomationObject {
 public:
  explicit CPowerCtlPropPage(pc::ModuleLock* module) : AutomationObject(module) {}

 protected:
  const pc::DispatchMap& dispatch_map() const override;
};

}  // namespace opos::powerctl
