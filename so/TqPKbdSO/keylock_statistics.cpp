// The Keylock's statistics methods and the hardware statistics of model 32, fetched from the
// keyboard through the Port Object: a statistics request frame written to the link, the reply
// kept by the Port Object for this connection and fetched with GetHardwareRAS.
#include "so/TqPKbdSO/keylock_statistics.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string>

#include "opos/opos.h"
#include "so/TqPKbdSO/kbd_link.h"
#include "so/TqPKbdSO/keylock.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kSlotKeylock = 2;
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr int32_t kStatisticsNotRefreshed = 400;
constexpr uint8_t kCommandLockInfo = 12;

const gen2::StatDefinition* DefinitionOf(int32_t group, int32_t index) {
  if (index < 0) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  if (group == gen2::kStatEquipment && i < std::size(kKeylockEquipment)) return &kKeylockEquipment[i];
  if (group == gen2::kStatUnifiedPos && i < std::size(kKeylockStatistics)) return &kKeylockStatistics[i];
  return nullptr;  // the manufacturer's entries are never written by the application
}

}  // namespace

int32_t CKeylock::HandCounterToPortObject(int32_t operation) {
  return tqpkbdso::HandCounterToPortObject(stat_, po_, kSlotKeylock, operation);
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
  const HardwareRequest request{po_, Link(), ras_event_.get(), data_event_.get(), can_invoke_.get(), kSlotKeylock};
  const std::string frame = BuildKeyboardFrame(6, 0, command);
  std::array<char, 34> answer{};
  const int32_t expected = command == kCommandUnitInfo ? 34 : 11;
  // The counter's starting value goes to the Port Object with the unit record's reply.
  const auto offer = [&] {
    if (command == kCommandUnitInfo) HandCounterToPortObject(kRasCounterStart);
  };
  if (const int32_t rc = RequestHardwareReply(request, frame, answer, expected, offer); rc != kSuccess) return rc;
  if (command == kCommandUnitInfo) {
    if (const int32_t rc = StoreUnitRecord(stat_, po_, kSlotKeylock, answer); rc != kSuccess) return rc;
  } else {
    stat_.SetString(gen2::kStatManufacturer, kMfConfiguration, std::string(1, answer[5]));
    stat_.SetCounter(gen2::kStatUnifiedPos, kStLockPositionChangeCount, Le32(&answer[6]));
  }
  return kSuccess;
}

}  // namespace opos::tqpkbdso
