// CToneIndicator: the OPOS ToneIndicator device object for the buzzer of the remote POS keyboard.
//
// The buzzer is sounded only through the remote-keyboard Port Object. The road of a tone:
//   - Sound or SoundImmediate, on the Control Object's thread, asks the Port Object to play it;
//     an accepted request ends later with an outcome that the Port Object keeps for this
//     connection, setting the connection's event "RurIvuPO_Buzzer_<port>_<n>" while any waits;
//   - the output thread fetches each outcome (GetOutputResult) on its own Port Object driver:
//     the end of a synchronous tone goes to its waiting caller (COutcomeWaiter), the end of an
//     asynchronous one becomes an OutputCompleteEvent, or an ErrorEvent when it failed;
//   - the event queue's thread hands the events to the Control Object on the opening thread;
//     the application's answer to an ErrorEvent goes back, as an error-response record on the
//     Port Object queue, to the output thread, which passes it on with SOErrorResponse.
// The Port Object's own callbacks (CDllFromPO) land on the same Port Object queue. State is
// derived: busy while asynchronous output is pending or the Port Object says the buzzer plays,
// error from an ErrorEvent until the application's answer is passed on. Open, claim, release,
// close and statistics are CRKbdDevice's (rkbd_device.h), with the departures its traits name.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/sync/sync.h"
#include "so/TqRKbdSO/rkbd_device.h"
#include "so/TqRKbdSO/tone_output.h"

namespace opos::tqrkbdso {

class CToneIndicator final : public CRKbdDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;

  CToneIndicator();
  ~CToneIndicator() override;

  // --- Dispatch members of the class's own (CloseService and RetrieveStatistics are
  // CRKbdDevice's; the claim and the release are too, with ResultCodeExtended cleared first).
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t ClearOutput();
  int32_t Sound(int32_t number_of_cycles, int32_t inter_sound_wait);
  int32_t SoundImmediate();

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  // The error step of the event queue: State error while the application decides, then its
  // answer back to the Port Object.
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;
  // The class's steps of the common life cycle.
  void ReadClassSettings(const platform::registry::CRegUty& key) override;
  void CloseClassObjects() override;
  int32_t ClaimTaken() override;
  int32_t PrepareRelease() override;
  void EndUse() override;

 private:
  // Checks of the output methods: 0, or the code (already the ResultCode).
  int32_t CheckUsable();
  int32_t CheckHardware() const;
  ToneTimes Tone() const;
  // A synchronous request that the Port Object accepted: its outcome's result (with its
  // extended result in ResultCodeExtended), or 112 when it did not come within `bound_ms`.
  int32_t WaitOutcome(COutcomeWaiter& waiter, uint64_t bound_ms);

  // The derived State, under the state lock.
  int32_t ComputeState();
  void SetState(int32_t state);
  void UpdateState();
  void AddPending();
  void DropPending();

  // The event queue; output-complete records only while enabled, errors always.
  void QueueOutputComplete(int32_t output_id);
  void QueueError(int32_t result, int32_t extended);

  // The output thread, on its own driver `po`.
  void OutputMain(gen1::CPODriver& po);
  // True when the outcome could be fetched.
  bool FetchOutputResult(gen1::CPODriver& po);
  void TakeRecord(gen1::CPODriver& po);

  // The Port Object connection's number (OpenService).
  int32_t connection_ = 0;

  // Kernel objects of the class's own.
  std::unique_ptr<platform::sync::Event> buzzer_, buzzer_busy_, buzzer_result_;

  // Synchronous requests and their outcomes.
  COutcomeWaiter sound_done_, immediate_done_;

  // The output thread.
  PortObjectThread output_;

  // State and output, shared by the threads: the asynchronous requests accepted and not ended,
  // and the synchronous ones in progress (State is busy meanwhile).
  std::mutex state_mu_;
  std::atomic<int32_t> pending_{0};
  std::atomic<int32_t> sync_active_{0};

  // Properties of the class's own.
  std::atomic<bool> async_mode_{false};
  std::atomic<bool> cap_pitch_{false}, cap_volume_{false};
  // Tone1Pitch .. InterToneWait, in the order of their indexes.
  std::array<std::atomic<int32_t>, 7> tone_{0, 100, 0, 0, 100, 0, 0};
};

}  // namespace opos::tqrkbdso
