// CKeylock: the OPOS Keylock device object of the PS/2 POS keyboard's key switch.
//
// The route of a turn: the keyboard sends the new position as a key event; the hook owner's hook
// (keylock_hook.h) writes it into the shared section, announces it and swallows the event. The
// owner's reader thread, woken by the announcement, takes the change into KeyPosition, queues a
// StatusUpdate while enabled and pulses "Orvanta Keylock Status Update Event"; the reader thread
// of every other open Keylock, in any process, wakes on it and does the same from the section.
// The event queue's delivery thread hands the StatusUpdate to the Control Object on the opening
// thread. The keylock is shared: it is never claimed, and every application sees every turn.
//
// Answers the keyboard gives to a request of this object (the position for GetKeyPosition, the
// firmware numbers for DirectIO 1) reach the waiting thread through the reader thread: it sets
// the answer event, and for a position change waits for the acknowledge event, set by the waiter
// once it has read the position (or stopped waiting), so that no change passes unseen.
//
// Commands to the keyboard go through the shared command path (so/common/wedge_keyboard): DirectIO 2..16,
// the position request and the firmware query, one at a time across all processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/gen1/core/device.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqKlkSO/keylock_hook.h"
#include "so/common/wedge_keyboard/kbd_cmd.h"

namespace opos::tqklkso {

using platform::com::BStr;

// DirectIO commands of the Keylock: 1 the firmware version; 2..16 keyboard commands (16 asks
// the key position).
inline constexpr int32_t kDirectIOFirmware = 1;

struct KeylockSettings {
  int32_t PeekInterval = 300;
  int32_t Detect_Timeout = 60000;
  bool Ignore_Numlock = false;
  bool Trace_Enable = true;
  bool Trace_Separate = false;
  bool Trace_Tick = false;
  int32_t CommandByte_Delay = -1;
  int32_t KeyboardType = -1;
  int32_t FirmwareVersion = -1;
};

class CKeylock final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1010001;
  static constexpr int32_t kPositionCount = 4;

  CKeylock();
  ~CKeylock() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t ReleaseDevice();
  int32_t CheckHealth(int32_t level);
  int32_t WaitForKeylockChange(int32_t position, int32_t timeout);
  int32_t RetrieveStatistics(BStr* statistics);

  // --- For the hook procedures of this process.
  void TraceKeyIn(uint32_t scan, uint32_t vk, uint32_t flags);
  void TraceHook(uint32_t handle);

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  int32_t ClassDirectIO(int32_t command, int32_t* data, BStr* string) override;

 private:
  // Undoes whatever OpenService made, in reverse order; safe on a partly opened object.
  void Teardown();
  bool CreateObjects();
  // Becomes the hook owner when nobody holds the owner claim: installs the hook on the calling
  // thread. False when the claim was free but no hook could be installed.
  bool TakeHookIfFree();
  void RemoveHook();
  int32_t QueryFirmware();
  int32_t GetKeyPosition();
  int32_t ReadSharedPosition();

  // The reader thread.
  uint32_t KeylockReaderThread();
  void TakeOver();
  void ReaderPass(KeylockSection& section);

  KeylockSettings settings_;
  tqkbdcmd::CKbdCmd cmd_;
  KeylockSection* section_ = nullptr;

  // Named objects.
  std::unique_ptr<platform::sync::Mutex> position_mutex_, hook_mutex_, get_position_mutex_;
  std::unique_ptr<platform::sync::Claim> owner_claim_;
  std::unique_ptr<platform::sync::Event> status_event_, power_fail_;
  // Unnamed: wake (auto-reset; stops the reader), answer (auto-reset), acknowledge (manual).
  std::unique_ptr<platform::sync::Event> wake_, answer_, ack_;

  // The reader thread.
  std::unique_ptr<platform::thread::Thread> reader_;
  std::atomic<bool> reader_stop_{false};

  // Marks.
  std::atomic<bool> HookOwner{false}, PositionRequestBusy{false}, KeylockWaitBusy{false}, FirmwareRequestBusy{false};
  platform::keyboard::Hhook hook_ = 0;

  // KeyPosition and the hand-over with a waiter, under key_mu_.
  std::mutex key_mu_;
  int32_t key_position_ = KeylockSection::kInitialPosition;
};

}  // namespace opos::tqklkso
