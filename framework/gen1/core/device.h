// CDevice: the skeleton every first-generation device class is built on. It holds what all of
// them share (the framework pieces, the common properties and their rules, the reliability
// commands 110-115 of DirectIO, the members the first generation does not support, the module's
// lock) and asks the class, through a few virtual members, only what differs: its own
// properties, what DeviceEnabled does, its other DirectIO commands. A class states its shape
// (version, which common properties it has, its description) once, in its constructor.
//
//   class CScanner final : public gen1::CDevice {
//     CScanner() : CDevice({1010001, kClaimable | kDataEvents | kStandardProperties, "..."}) {}
//     int32_t SetDeviceEnabled(bool on) override;
//     std::optional<int32_t> ClassPropertyNumber(int32_t index) override;  // DecodeData, ...
//   };
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/core/dll_to_co.h"
#include "framework/gen1/core/event_queue.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tq_trace.h"
#include "opos/opos.h"
#include "platform/com/automation.h"
#include "platform/sync/sync.h"

namespace opos::gen1 {

using platform::com::BStr;

// The lock of the module this code is linked into: every module links its own copy of the
// framework (its symbols stay inside the module), so each module counts only its own objects.
platform::com::ModuleLock& ThisModuleLock();

// Texts of the dispatch interface: bytes in the ANSI code page and wide strings.
BStr AnsiToBstr(std::string_view bytes);
std::string BstrToAnsi(const BStr& text);

// The system-wide power-fail event, which only the power-supply Service Objects set and reset.
inline constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
// The port as it ends the names of the cross-process objects: every '\' becomes '/'.
std::string PortSuffix(std::string_view port);
// The claim mutex of a port: "RurIvuSO_" + PortSuffix(port).
std::string ClaimName(std::string_view port);
// The port as it ends the names of a Port Object's cross-process objects and of those its
// Service Objects open ("RurIvuPO_NotExist_" + it): every '\' becomes '/' and every letter is
// upper case. A Port Object shares one port engine among ports that differ only in case, so both
// sides must name the engine's objects alike whatever the spelling in their device keys.
std::string PortObjectSuffix(std::string_view port);
// A manual-reset event of the object's own, not signalled; null when none can be made.
std::unique_ptr<platform::sync::Event> NewUnnamedEvent();

class CDevice : public platform::com::AutomationObject, public CEventQueue::Owner {
 public:
  // The common properties a class has, besides those every class has (Claimed, DeviceEnabled,
  // FreezeEvents, ResultCode, ResultCodeExtended, ServiceObjectVersion, State and the texts).
  enum Feature : uint32_t {
    // Exclusive use: Claimed is the claim. Without it the device is shared and Claimed reads 0.
    kClaimable = 1u << 0,
    // DataEventEnabled, AutoDisable and DataCount; the queue delivers data and error events.
    kDataEvents = 1u << 1,
    // BinaryConversion, PowerNotify, PowerState, CapPowerReporting and the statistics
    // capabilities (CapStatisticsReporting 1, the update and firmware capabilities 0).
    kStandardProperties = 1u << 2,
    // Events are delivered only while claimed (the input classes); without it they flow from
    // open to close.
    kDeliverWhileClaimed = 1u << 3,
    // Without power reporting PowerNotify still takes 0, which changes nothing; without this
    // feature every value is refused there.
    kPowerNotifyOffWithoutReporting = 1u << 4,
    // An output class: OutputID, and the queue delivers output-complete records and output
    // errors (which wait for no DataEventEnabled).
    kOutputEvents = 1u << 5,
    // SetPropertyNumber clears ResultCode and ResultCodeExtended before it sets anything, so that
    // an extended code left by an earlier call does not stay beside a setter's result.
    kSetPropertyClearsResults = 1u << 6,
    // The queue delivers while the device is disabled too (without it a class without data
    // events holds its events until it is enabled).
    kDeliverWhileDisabled = 1u << 7,
  };
  // How the firmware and statistics members stand among themselves in the dispatch map.
  enum class StatisticsMembers {
    // CompareFirmwareVersion, ResetStatistics, RetrieveStatistics, UpdateFirmware, UpdateStatistics.
    kFirmwareFirst,
    // ResetStatistics, RetrieveStatistics, UpdateStatistics, CompareFirmwareVersion, UpdateFirmware.
    kStatisticsFirst,
  };
  struct Shape {
    int32_t ServiceObjectVersion;
    uint32_t Features;
    std::string_view ServiceObjectDescription;
  };

  explicit CDevice(const Shape& shape);
  // A class of a deliverable that mixes the generations takes its event delivery's close rule
  // and its trace streams from the second one (kInsideHandler, TraceStreams::kNamed).
  CDevice(const Shape& shape, CDllToCO::CloseRule close_rule, TraceStreams trace_streams);
  ~CDevice() override;
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // --- Dispatch members every class has.
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  // 110-115 go to the reliability block (when the class has one), the rest to ClassDirectIO.
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);
  int32_t COFreezeEvents(bool freeze);
  // The first generation supports none of these: 106.
  int32_t CompareFirmwareVersion(const BStr& file, int32_t* result);
  int32_t ResetStatistics(const BStr& list);
  int32_t UpdateFirmware(const BStr& file);
  int32_t UpdateStatistics(const BStr& list);

  // --- The event queue's questions.
  bool IsClaimed() const override;
  bool HasDataEvents() const override { return Has(kDataEvents); }
  bool HasOutputEvents() const override { return Has(kOutputEvents); }
  bool HoldsWhileDisabled() const override { return !Has(kDataEvents) && !Has(kDeliverWhileDisabled); }
  bool IsDeviceEnabled() const override { return device_enabled_; }

 protected:
  // --- What a class states.
  // DeviceEnabled: the class's whole rule, returning the result code.
  virtual int32_t SetDeviceEnabled(bool on) = 0;
  // A number property of the class's own; nullopt when it has none of that index (it reads 0).
  virtual std::optional<int32_t> ClassPropertyNumber(int32_t index) {
    (void)index;
    return std::nullopt;
  }
  // Sets a property of the class's own and answers the result code; nullopt leaves the result
  // code as it was. An index nobody has: 106.
  virtual std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) {
    (void)index;
    (void)value;
    return kIllegal;
  }
  // A common property whose rule differs in the class (a DataEventEnabled that needs an open
  // device, say), asked before the common rules: the class's result code, or nullopt for the
  // common rule.
  virtual std::optional<int32_t> SetPropertyNumberOverride(int32_t index, int32_t value) {
    (void)index;
    (void)value;
    return std::nullopt;
  }
  // A string property of the class's own; nullopt when it has none ("[Error]").
  virtual std::optional<BStr> ClassPropertyString(int32_t index) {
    (void)index;
    return std::nullopt;
  }
  // DirectIO commands other than 110-115; the result code.
  virtual int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) {
    (void)command;
    (void)data;
    (void)string;
    return kIllegal;
  }
  // Whether 110-115 reach a reliability block (a class or kind without one treats them as its own).
  virtual bool HasReliabilityBlock() const { return true; }

  // The dispatch map of a class with the standard method names, in dispatch-map order: the four
  // property members, OpenService, CloseService, ClaimDevice, ReleaseDevice, CheckHealth,
  // DirectIO, COFreezeEvents, the class's own methods, the firmware and statistics members (in
  // the order `order` names), then `tail`.
  template <class D>
  static platform::com::DispatchMap StandardDispatchMap(std::initializer_list<platform::com::Member> own,
                                                        std::initializer_list<platform::com::Member> tail = {},
                                                        StatisticsMembers order = StatisticsMembers::kFirmwareFirst);
  // The four property members, first in every map.
  static std::vector<platform::com::Member> PropertyMembers();

  // --- Helpers for the class.
  bool Has(Feature f) const { return (shape_.Features & f) != 0; }
  int32_t SetResultCode(int32_t rc) { return result_code_ = rc; }
  void SetCheckHealthText(std::string text);
  // A CheckHealth level the class does not support: its "... HCheck: Not Supported" text, 106.
  int32_t HealthCheckNotSupported(int32_t level);
  // A status update, queued for delivery.
  void QueueStatusUpdate(int32_t status);
  // After DeviceEnabled changed: PowerState online (and its StatusUpdate) when enabled with
  // PowerNotify on, else unknown.
  void PowerStateAfterEnable();
  // The common properties as OpenService leaves them.
  void ResetCommonProperties();
  // Whether another device object holds the claim (never this one's own).
  bool ClaimedElsewhere();

  // Trace: opens one stream per letter of `streams` (at most three: "M" methods, "ME" with a
  // separate error stream, "MPE" methods, port and events) and, with BindTraceToDelivery, lets
  // the delivery window save the trace file and trace under stream `event_stream`; CloseTrace
  // undoes both.
  void OpenTrace(std::string_view device_class, bool enable, bool tick, std::string_view streams = "M");
  void BindTraceToDelivery(int event_stream = 0);
  void CloseTrace();
  // The delivery side of a close: the window and the trace binding go.
  void CloseDelivery();

  const Shape shape_;

  // --- Framework pieces.
  CDllToCO co_;
  CEventQueue queue_{*this, co_};
  CTqRAS ras_;
  CTqTrace trace_;
  int32_t trace_ids_[3] = {-2, -2, -2};
  int trace_count_ = 0;
  // The claim of a claimable class ("RurIvuSO_" + port, or the class's own name).
  std::unique_ptr<platform::sync::Claim> claim_;

  // --- Settings and texts (OpenService).
  std::string device_class_, device_name_, device_key_;
  std::string device_description_, device_name_text_;

  // --- The common properties.
  std::atomic<bool> opened_{false}, closing_{false}, claimed_{false}, device_enabled_{false};
  std::atomic<int32_t> state_{kStateClosed}, result_code_{kClosed}, result_code_extended_{0};
  std::atomic<int32_t> binary_conversion_{0}, power_notify_{kPowerNotifyDisabled}, power_state_{kPowerUnknown};
  std::atomic<int32_t> cap_power_reporting_{kPowerReportingStandard};
  // An output class's identifier of its last accepted asynchronous request; the class decides
  // where it starts and how it moves.
  std::atomic<int32_t> output_id_{0};

 private:
  mutable std::mutex health_lock_;
  std::string check_health_text_;
};

template <class D>
platform::com::DispatchMap CDevice::StandardDispatchMap(std::initializer_list<platform::com::Member> own,
                                                        std::initializer_list<platform::com::Member> tail,
                                                        StatisticsMembers order) {
  namespace pc = platform::com;
  std::vector<pc::Member> members = PropertyMembers();
  members.insert(members.end(), {
                                    pc::method<&D::OpenService>("OpenService"),
                                    pc::method<&D::CloseService>("CloseService"),
                                    pc::method<&D::ClaimDevice>("ClaimDevice"),
                                    pc::method<&D::ReleaseDevice>("ReleaseDevice"),
                                    pc::method<&D::CheckHealth>("CheckHealth"),
                                    pc::method<&CDevice::DirectIO>("DirectIO"),
                                    pc::method<&CDevice::COFreezeEvents>("COFreezeEvents"),
                                });
  members.insert(members.end(), own);
  const pc::Member compare = pc::method<&CDevice::CompareFirmwareVersion>("CompareFirmwareVersion");
  const pc::Member reset = pc::method<&CDevice::ResetStatistics>("ResetStatistics");
  const pc::Member retrieve = pc::method<&D::RetrieveStatistics>("RetrieveStatistics");
  const pc::Member update_firmware = pc::method<&CDevice::UpdateFirmware>("UpdateFirmware");
  const pc::Member update_statistics = pc::method<&CDevice::UpdateStatistics>("UpdateStatistics");
  if (order == StatisticsMembers::kStatisticsFirst)
    members.insert(members.end(), {reset, retrieve, update_statistics, compare, update_firmware});
  else
    members.insert(members.end(), {compare, reset, retrieve, update_firmware, update_statistics});
  members.insert(members.end(), tail);
  return pc::DispatchMap(std::move(members));
}

}  // namespace opos::gen1
