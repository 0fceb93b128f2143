// What the Keylock and the MSR both do with the keyboard link that the Port Object keeps: the
// device check before enabling (and the wait for an absent keyboard), the power state the link's
// events give, and one statistics request: its frame written to the link, the keyboard's reply
// kept by the Port Object for the connection and fetched with GetHardwareRAS.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/stat/dev_stat.h"
#include "platform/sync/sync.h"

namespace opos::tqpkbdso {

bool IsSet(platform::sync::Event* e);

// The port's events that tell the keyboard's state.
struct LinkEvents {
  platform::sync::Event* PowerFail = nullptr;
  platform::sync::Event* NotExist = nullptr;
  platform::sync::Event* Cts = nullptr;
  platform::sync::Event* Busy = nullptr;
  bool Usb = false;  // a USB keyboard counts as present while it is not known absent
};

// Power failed, or the keyboard is absent on a port that is not USB.
bool DeviceCheckFails(const LinkEvents& link);
// Waits (on the events themselves, for their next change) up to 4500 ms of the platform clock for
// the keyboard while the device check fails; a power failure gives false at once.
bool WaitForKeyboard(const LinkEvents& link);
// PowerState as an enabled device's link shows it; the new state to report, or nothing when it
// stays. Power failure or absence take an online device offline; the keyboard off its line (DSR
// dropped) shows as CTS clear with NotExist clear.
std::optional<int32_t> PowerChange(int32_t power_state, const LinkEvents& link);
// PowerState just after enabling: online when the keyboard is there, else off-offline.
int32_t PowerAfterEnable(const LinkEvents& link);

// One statistics request of a connection (slot 2 the Keylock, 3 the MSR).
struct HardwareRequest {
  gen2::CPODriver& Po;
  LinkEvents Link;
  platform::sync::Event* RasEvent = nullptr;   // "KestaPosPO_RAS_": the reply is kept
  platform::sync::Event* DataEvent = nullptr;  // "KestaPosPO_Data_": the Port Object waits to deliver
  platform::sync::Mutex* CanInvoke = nullptr;
  int32_t Slot = 0;
};
// Writes `frame` under CanInvoke (taken at once or not at all), waits up to 1000 ms for the
// reply, calls `on_reply` (the mutex still held), and fetches the reply into `answer`: 0 when its
// byte 1 is `expected`; a reply of another length (another request's) is passed over and the
// wait goes on; 111 when the time runs out (or the Port Object's result).
int32_t RequestHardwareReply(const HardwareRequest& request, std::string_view frame, std::span<char> answer,
                             int32_t expected, const std::function<void()>& on_reply = {});

// The unit record of command 10 (34 bytes), which the Keylock and the MSR store alike: serial
// number, manufacture date, firmware revision and hours powered, then the Port Object's error
// counter of the slot as CommunicationErrorCount.
inline constexpr uint8_t kCommandUnitInfo = 10;
inline constexpr int32_t kUnitRecordLength = 34;
int32_t StoreUnitRecord(gen2::CDevStat& stat, gen2::CPODriver& po, int32_t slot, std::span<const char> answer);
// CommunicationErrorCount handed to the Port Object as decimal text: kRasCounterStart offers it
// as the starting value of the slot's counter, kRasCounterSet sets the counter.
int32_t HandCounterToPortObject(gen2::CDevStat& stat, gen2::CPODriver& po, int32_t slot, int32_t operation);

uint32_t Le32(const char* p);
// A text of decimal digits only (not empty).
bool AllDigits(std::string_view text);

}  // namespace opos::tqpkbdso
