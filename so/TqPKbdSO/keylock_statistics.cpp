// The Keylock's statistics methods and the hardware statistics of model 32, fetched from the
// keyboard through the Port Object: a statistics request frame written to the link, the reply
// kept by the Port Object for this connection and fetched with GetHardwareRAS.
#include "so/TqPKbdSO/keylock_statistics.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string>

#include "opos/opos.h"
#include "so/TqPKbdSO/keylock.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kSlotKeylock = 2;
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr int32_t kStatisticsNotRefreshed = 400;
constexpr uint8_t kCommandUnitInfo = 10;
constexpr uint8_t kCommandLockInfo = 12;

const gen2::StatDefinition* DefinitionOf(int32_t group, int32_t index) {
  if (index < 0) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  if (group == gen2::kStatEquipment && i < std::size(kKeylockEquipment)) return &kKeylockEquipment[i];
  if (group == gen2::kStatUnifiedPos && i < std::size(kKeylockStatistics)) return &kKeylockStatistics[i];
  return nullptr;  // the manufacturer's entries are never written by the application
}

uint32_t Le32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

// CommunicationErrorCount handed to the Port Object as decimal text: operation 2 offers it as
// the starting value of the slot's counter, 3 sets the counter.
int32_t CKeylock::HandCounterToPortObject(int32_t operation) {
  int64_t count = 0;
  stat_.GetCounter(gen2::kStatUnifiedPos, kStCommunicationErrorCount, &count);
  std::string text = std::to_string(count);
  int32_t length = static_cast<int32_t>(text.size());
  return po_.GetHardwareRAS(kSlotKeylock, std::span<char>(text.data(), text.size()), operation, &length);
}

int32_t CKeylock::ChangeStatistics(int32_t kind, const BStr& list) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  std::span<const gen2::StatItem> items;
  int32_t rc = stat_.ParseStatisticsList(kind, &list, items);
  result_code_extended_ = stat_.ExtendedResult();
  if (rc != kSuccess && rc != kExtended) return SetResultCode(rc);
  std::size_t failures = 0;
  bool counter_written = false;
  for (const gen2::StatItem& item : items) {
    const gen2::StatDefinition* d = DefinitionOf(item.Group, item.Index);
    int32_t one = kIllegal;
    if (d != nullptr && d->Support == gen2::kStatByService) {
      if (d->Type == gen2::kStatCounter) {
        if (kind == gen2::CDevStat::kUpdate)
          one = stat_.SetCounter(item.Group, item.Index, item.Number);
        else if (AllDigits(d->Default))
          one = stat_.SetCounter(item.Group, item.Index, std::stoll(d->Default));
        if (one == kSuccess && item.Group == gen2::kStatUnifiedPos && item.Index == kStCommunicationErrorCount)
          counter_written = true;
      } else {
        one = stat_.SetString(item.Group, item.Index, kind == gen2::CDevStat::kUpdate ? item.Text : d->Default);
      }
    }
    if (one != kSuccess) ++failures;
  }
  if (counter_written) HandCounterToPortObject(kRasCounterSet);
  if (failures >= items.size()) {
    result_code_extended_ = 0;
    return SetResultCode(kIllegal);
  }
  if (failures > 0) {
    result_code_extended_ = kExtendedStatisticsError;
    return SetResultCode(kExtended);
  }
  return SetResultCode(rc);
}

int32_t CKeylock::ResetStatistics(const BStr& list) {
  trace_.TraceStr(Trace(), "MRss", g1::BstrToAnsi(list));
  const int32_t rc = ChangeStatistics(gen2::CDevStat::kReset, list);
  trace_.TraceLong(Trace(), "mRss", 2, rc, result_code_extended_.load());
  return rc;
}

int32_t CKeylock::UpdateStatistics(const BStr& list) {
  trace_.TraceStr(Trace(), "MUds", g1::BstrToAnsi(list));
  const int32_t rc = ChangeStatistics(gen2::CDevStat::kUpdate, list);
  trace_.TraceLong(Trace(), "mUds", 2, rc, result_code_extended_.load());
  return rc;
}

int32_t CKeylock::RetrieveStatistics(BStr* statistics) {
  trace_.TraceLong(Trace(), "MRts", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  std::span<const gen2::StatItem> items;
  int32_t rc = stat_.ParseStatisticsList(gen2::CDevStat::kRetrieve, statistics, items);
  result_code_extended_ = stat_.ExtendedResult();
  if (rc != kSuccess && rc != kExtended) return SetResultCode(rc);
  bool refreshed = device_enabled_;
  if (device_enabled_ && model_code_ == kModelStatistics) {
    int32_t selection = 0;
    for (const gen2::StatItem& item : items)
      if ((item.Group == gen2::kStatUnifiedPos && item.Index == kStLockPositionChangeCount) ||
          (item.Group == gen2::kStatManufacturer && item.Index == kMfConfiguration))
        selection |= 1;
    if (RefreshHardwareStatistics(selection) != kSuccess) refreshed = false;
  }
  rc = stat_.RetrieveStatistics(items, statistics);
  if (!refreshed) result_code_extended_ = kStatisticsNotRefreshed;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRts", 2, rc, result_code_extended_.load());
  return rc;
}

// Serialises the hardware requests of every Service Object of the port: GetSetRAS for the whole
// exchange, then CanInvoke (which the Port Object's delivery also takes) for each request. A
// mutex whose holder died is this object's all the same.
int32_t CKeylock::RefreshHardwareStatistics(int32_t selection) {
  psync::Waitable* objects[] = {power_fail_.get(), not_exist_.get(), get_set_ras_.get()};
  const psync::WaitResult w = psync::wait_any(objects, kRequestTimeoutMs);
  if (!w.acquired() || w.index != 2) return kIllegal;
  int32_t rc = RequestHardwareRas(kCommandUnitInfo);
  if (rc == kSuccess && (selection & 1) != 0) rc = RequestHardwareRas(kCommandLockInfo);
  get_set_ras_->release();
  return rc;
}

int32_t CKeylock::RequestHardwareRas(uint8_t command) {
  if (!IsSet(cts_) || IsSet(power_fail_) || IsSet(not_exist_)) return kFailure;
  const std::string frame = BuildKeyboardFrame(6, 0, command);
  if (!can_invoke_->wait(0).acquired()) return kFailure;
  struct Release {
    psync::Mutex* m;
    ~Release() { m->release(); }
  } release{can_invoke_.get()};
  ras_event_->reset();
  if (const int32_t rc = po_.WritePort(kSlotKeylock, 6, frame, 0, 0, 0); rc != kSuccess) return rc;
  // The Port Object sets Data while it waits to deliver a record: the request gives way.
  psync::Waitable* objects[] = {data_event_.get(), ras_event_.get(), power_fail_.get(), not_exist_.get()};
  const psync::WaitResult w = psync::wait_any(objects, kRequestTimeoutMs);
  if (!w.acquired() || w.index != 1) return kFailure;
  ras_event_->reset();
  if (command == kCommandUnitInfo) HandCounterToPortObject(kRasCounterStart);

  const int32_t expected = command == kCommandUnitInfo ? 34 : 11;
  std::array<char, 34> answer{};
  int32_t length = expected;
  if (const int32_t rc = po_.GetHardwareRAS(kSlotKeylock, answer, kRasReply, &length); rc != kSuccess) return rc;
  if (static_cast<uint8_t>(answer[1]) != expected) return kFailure;
  if (command == kCommandUnitInfo) {
    stat_.SetString(gen2::kStatEquipment, kEqSerialNumber, std::string(&answer[5], 6));
    stat_.SetString(gen2::kStatEquipment, kEqManufactureDate, std::string(&answer[11], 10));
    stat_.SetString(gen2::kStatEquipment, kEqFirmwareRevision, std::string(&answer[21], 4));
    stat_.SetCounter(gen2::kStatUnifiedPos, kStHoursPoweredCount, Le32(&answer[25]));
    std::array<char, 20> counter{};
    int32_t counter_length = static_cast<int32_t>(counter.size());
    if (const int32_t rc = po_.GetHardwareRAS(kSlotKeylock, counter, kRasCounter, &counter_length); rc != kSuccess)
      return rc;
    const std::string text(counter.data(), strnlen(counter.data(), counter.size()));
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
      stat_.SetCounter(gen2::kStatUnifiedPos, kStCommunicationErrorCount, std::stoll(text));
  } else {
    stat_.SetString(gen2::kStatManufacturer, kMfConfiguration, std::string(1, answer[5]));
    stat_.SetCounter(gen2::kStatUnifiedPos, kStLockPositionChangeCount, Le32(&answer[6]));
  }
  return kSuccess;
}

}  // namespace opos::tqpkbdso
