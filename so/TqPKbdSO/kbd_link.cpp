#include "so/TqPKbdSO/kbd_link.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace psync = platform::sync;

namespace {

constexpr uint32_t kKeyboardWaitMs = 4500;
constexpr uint32_t kRequestTimeoutMs = 1000;
// The entries both classes' tables have at these indexes.
constexpr int32_t kStatSerialNumber = 4;
constexpr int32_t kStatManufactureDateIndex = 5;
constexpr int32_t kStatFirmwareRevision = 7;
constexpr int32_t kStatHoursPoweredCount = 0;
constexpr int32_t kStatCommunicationErrorCount = 1;

}  // namespace

bool IsSet(psync::Event* e) { return e && e->wait(0).acquired(); }

bool DeviceCheckFails(const LinkEvents& link) { return IsSet(link.PowerFail) || (IsSet(link.NotExist) && !link.Usb); }

bool WaitForKeyboard(const LinkEvents& link) {
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    if (IsSet(link.PowerFail)) return false;
    const bool absent = IsSet(link.NotExist);
    if (!absent && (IsSet(link.Cts) || (link.Usb && IsSet(link.Busy)))) return true;
    const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
    if (spent >= kKeyboardWaitMs) return link.Usb;
    std::vector<psync::Waitable*> objects = {link.PowerFail, &link.NotExist->change_from(absent)};
    if (!absent) {
      objects.push_back(link.Cts);
      if (link.Usb) objects.push_back(link.Busy);
    }
    (void)psync::wait_any(objects, kKeyboardWaitMs - spent);
  }
}

std::optional<int32_t> PowerChange(int32_t power_state, const LinkEvents& link) {
  const bool failed = IsSet(link.PowerFail), absent = IsSet(link.NotExist), present = IsSet(link.Cts);
  if ((failed || absent) && power_state == kPowerOnline) return kPowerOffOffline;
  if (failed || (absent && !link.Usb)) return std::nullopt;
  if (power_state == kPowerOffOffline && present && !absent) return kPowerOnline;
  if (power_state == kPowerOnline && !present && !absent) return kPowerOffOffline;
  return std::nullopt;
}

int32_t PowerAfterEnable(const LinkEvents& link) {
  return IsSet(link.Cts) && !IsSet(link.NotExist) ? kPowerOnline : kPowerOffOffline;
}

int32_t RequestHardwareReply(const HardwareRequest& r, std::string_view frame, std::span<char> answer, int32_t expected,
                             const std::function<void()>& on_reply) {
  if (!IsSet(r.Link.Cts) || IsSet(r.Link.PowerFail) || IsSet(r.Link.NotExist)) return kFailure;
  if (!r.CanInvoke->wait(0).acquired()) return kFailure;
  struct Release {
    psync::Mutex* m;
    ~Release() { m->release(); }
  } release{r.CanInvoke};
  r.RasEvent->reset();
  if (const int32_t rc = r.Po.WritePort(r.Slot, static_cast<int32_t>(frame.size()), frame, 0, 0, 0); rc != kSuccess)
    return rc;
  // The Port Object sets Data while it waits to deliver a record: the request gives way.
  psync::Waitable* objects[] = {r.DataEvent, r.RasEvent, r.Link.PowerFail, r.Link.NotExist};
  const uint32_t start = platform::clock::tick_count();
  for (bool first = true;; first = false) {
    const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
    if (spent >= kRequestTimeoutMs) return kFailure;
    const psync::WaitResult w = psync::wait_any(objects, kRequestTimeoutMs - spent);
    if (!w.acquired() || w.index != 1) return kFailure;
    r.RasEvent->reset();
    if (first && on_reply) on_reply();
    int32_t length = expected;
    if (const int32_t rc = r.Po.GetHardwareRAS(r.Slot, answer, kRasReply, &length); rc != kSuccess) return rc;
    if (answer.size() < 2) return kFailure;
    if (static_cast<uint8_t>(answer[1]) == expected) return kSuccess;
    // Another answer came first: a keylock position reply, which reaches every keylock
    // connection's reply buffer, may come while a request waits. Its own is still to come.
  }
}

uint32_t Le32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

int32_t HandCounterToPortObject(gen2::CDevStat& stat, gen2::CPODriver& po, int32_t slot, int32_t operation) {
  int64_t count = 0;
  stat.GetCounter(gen2::kStatUnifiedPos, kStatCommunicationErrorCount, &count);
  std::string text = std::to_string(count);
  int32_t length = static_cast<int32_t>(text.size());
  return po.GetHardwareRAS(slot, std::span<char>(text.data(), text.size()), operation, &length);
}

int32_t StoreUnitRecord(gen2::CDevStat& stat, gen2::CPODriver& po, int32_t slot, std::span<const char> answer) {
  if (answer.size() < static_cast<std::size_t>(kUnitRecordLength)) return kFailure;
  stat.SetString(gen2::kStatEquipment, kStatSerialNumber, std::string(&answer[5], 6));
  stat.SetString(gen2::kStatEquipment, kStatManufactureDateIndex, std::string(&answer[11], 10));
  stat.SetString(gen2::kStatEquipment, kStatFirmwareRevision, std::string(&answer[21], 4));
  stat.SetCounter(gen2::kStatUnifiedPos, kStatHoursPoweredCount, Le32(&answer[25]));
  std::array<char, 20> counter{};
  int32_t counter_length = static_cast<int32_t>(counter.size());
  if (const int32_t rc = po.GetHardwareRAS(slot, counter, kRasCounter, &counter_length); rc != kSuccess) return rc;
  const std::string text(counter.data(), strnlen(counter.data(), counter.size()));
  if (AllDigits(text)) stat.SetCounter(gen2::kStatUnifiedPos, kStatCommunicationErrorCount, std::stoll(text));
  return kSuccess;
}

}  // namespace opos::tqpkbdso
