// The MSR's statistics methods, the reader's hardware statistics of model 32 (fetched from the
// keyboard through the Port Object) and the writes of its two resettable counters.
#include "so/TqPKbdSO/msr_statistics.h"

#include <array>
#include <iterator>
#include <string>

#include "opos/opos.h"
#include "so/TqPKbdSO/kbd_link.h"
#include "so/TqPKbdSO/msr.h"
#include "so/TqPKbdSO/pkbd_common.h"

namespace opos::tqpkbdso {

namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kSlotMsr = 3;
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr int32_t kStatisticsNotRefreshed = 400;
constexpr uint8_t kCommandModelInfo = 11;
constexpr uint8_t kCommandReaderCounters = 13;
constexpr uint8_t kCommandWriteCounter = 23;

const gen2::StatDefinition* DefinitionOf(int32_t group, int32_t index) {
  if (index < 0) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  if (group == gen2::kStatEquipment && i < std::size(kMsrEquipment)) return &kMsrEquipment[i];
  if (group == gen2::kStatUnifiedPos && i < std::size(kMsrStatistics)) return &kMsrStatistics[i];
  if (group == gen2::kStatManufacturer && i < std::size(kMsrManufacturer)) return &kMsrManufacturer[i];
  return nullptr;
}

std::string_view ConfigurationText(uint8_t value) {
  switch (value) {
    case 1:
      return "ISO 1/2 or JIS 1";
    case 2:
      return "ISO 2/3 or JIS 1";
    case 3:
      return "JIS 1/2";
    case 4:
      return "ISO 1/2/3";
    default:
      return "MCR NO MOUNT";
  }
}

}  // namespace

int32_t CMSR::ChangeStatistics(int32_t kind, const BStr& list) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!claimed_) return SetResultCode(kNotClaimed);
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
        if (one == kSuccess && item.Group == gen2::kStatUnifiedPos && item.Index == kMsrStCommunicationErrorCount)
          counter_written = true;
      } else {
        one = stat_.SetString(item.Group, item.Index, kind == gen2::CDevStat::kUpdate ? item.Text : d->Default);
      }
    } else if (d != nullptr && d->Support == gen2::kStatByDevice && d->Type == gen2::kStatCounter &&
               (item.Index == kMsrMfReadTotalResettable || item.Index == kMsrMfMissreadResettable)) {
      const int64_t value = kind == gen2::CDevStat::kUpdate ? item.Number : 0;
      one = WriteHardwareCounter(kind, item.Index, value);
    }
    if (one != kSuccess) ++failures;
  }
  if (counter_written) HandCounterToPortObject(stat_, po_, kSlotMsr, kRasCounterSet);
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

int32_t CMSR::ResetStatistics(const BStr& list) {
  trace_.TraceStr(Trace(), "MRss", g1::BstrToAnsi(list));
  const int32_t rc = ChangeStatistics(gen2::CDevStat::kReset, list);
  trace_.TraceLong(Trace(), "mRss", 2, rc, result_code_extended_.load());
  return rc;
}

int32_t CMSR::UpdateStatistics(const BStr& list) {
  trace_.TraceStr(Trace(), "MUds", g1::BstrToAnsi(list));
  const int32_t rc = ChangeStatistics(gen2::CDevStat::kUpdate, list);
  trace_.TraceLong(Trace(), "mUds", 2, rc, result_code_extended_.load());
  return rc;
}

int32_t CMSR::RetrieveStatistics(BStr* statistics) {
  trace_.TraceLong(Trace(), "MRts", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  std::span<const gen2::StatItem> items;
  int32_t rc = stat_.ParseStatisticsList(gen2::CDevStat::kRetrieve, statistics, items);
  result_code_extended_ = stat_.ExtendedResult();
  if (rc != kSuccess && rc != kExtended) return SetResultCode(rc);
  bool refreshed = claimed_ && device_enabled_;
  if (model_code_ == kModelStatistics) {
    int32_t selection = 0;
    for (const gen2::StatItem& item : items)
      if ((item.Group == gen2::kStatUnifiedPos && (item.Index == 0 || item.Index == kMsrStFailedReadCount)) ||
          (item.Group == gen2::kStatManufacturer && item.Index >= 0 && item.Index <= kMsrMfMissreadResettable))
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
// exchange, then CanInvoke (which the Port Object's delivery also takes) for each request.
int32_t CMSR::RefreshHardwareStatistics(int32_t selection) {
  if (!get_set_ras_) return kIllegal;
  psync::Waitable* objects[] = {power_fail_.get(), not_exist_.get(), get_set_ras_.get()};
  const psync::WaitResult w = psync::wait_any(objects, kRequestTimeoutMs);
  if (!w.acquired() || w.index != 2) return kIllegal;
  int32_t rc = RequestHardwareRas(kCommandUnitInfo);
  if (rc == kSuccess && (selection & 1) != 0) rc = RequestHardwareRas(kCommandReaderCounters);
  if (rc == kSuccess && (selection & 1) != 0) rc = RequestHardwareRas(kCommandModelInfo);
  get_set_ras_->release();
  return rc;
}

int32_t CMSR::RequestHardwareRas(uint8_t command) {
  const HardwareRequest request{po_, Link(), ras_event_.get(), data_event_.get(), can_invoke_.get(), kSlotMsr};
  const std::string frame =
      command == kCommandModelInfo ? BuildKeyboardFrame(7, 0, command, 1) : BuildKeyboardFrame(6, 0, command);
  std::array<char, 34> answer{};
  const int32_t expected = command == kCommandUnitInfo ? kUnitRecordLength : command == kCommandModelInfo ? 32 : 23;
  const auto offer = [&] {
    if (command == kCommandUnitInfo) HandCounterToPortObject(stat_, po_, kSlotMsr, kRasCounterStart);
  };
  if (const int32_t rc = RequestHardwareReply(request, frame, answer, expected, offer); rc != kSuccess) return rc;
  if (command == kCommandUnitInfo) return StoreUnitRecord(stat_, po_, kSlotMsr, answer);
  if (command == kCommandModelInfo) {
    stat_.SetString(gen2::kStatEquipment, kMsrEqModelName, std::string(&answer[5], 12));
    return kSuccess;
  }
  stat_.SetString(gen2::kStatManufacturer, kMsrMfConfiguration, ConfigurationText(static_cast<uint8_t>(answer[5])));
  const uint32_t total = Le32(&answer[6]), failed = Le32(&answer[14]);
  stat_.SetCounter(gen2::kStatManufacturer, kMsrMfReadTotal, total);
  stat_.SetCounter(gen2::kStatUnifiedPos, kMsrStFailedReadCount, failed);
  stat_.SetCounter(gen2::kStatUnifiedPos, kMsrStGoodReadCount, static_cast<int64_t>(total) - failed);
  stat_.SetCounter(gen2::kStatManufacturer, kMsrMfReadTotalResettable, Le32(&answer[10]));
  stat_.SetCounter(gen2::kStatManufacturer, kMsrMfMissreadResettable, Le32(&answer[18]));
  return kSuccess;
}

int32_t CMSR::WriteHardwareCounter(int32_t kind, int32_t index, int64_t value) {
  if (model_code_ != kModelStatistics) return kIllegal;
  if (kind == gen2::CDevStat::kUpdate && value < 0) return kIllegal;
  if (kind != gen2::CDevStat::kUpdate) {
    const char* text = kMsrManufacturer[index].Default;
    value = AllDigits(text) ? std::stoll(text) : 0;
  }
  const auto v = static_cast<uint32_t>(std::min<int64_t>(value, 0xFFFFFFFFLL));
  const auto byte = [v](int n) { return static_cast<uint8_t>((v >> (8 * n)) & 0xFF); };
  const std::string frame = BuildKeyboardFrame(11, 0, kCommandWriteCounter, index == kMsrMfReadTotalResettable ? 1 : 2,
                                               byte(0), byte(1), byte(2), byte(3));
  psync::Waitable* take[] = {power_fail_.get(), not_exist_.get(), get_set_ras_.get()};
  if (const psync::WaitResult w = psync::wait_any(take, kRequestTimeoutMs); !w.acquired() || w.index != 2)
    return kIllegal;
  set_ras_->reset();
  int32_t rc = po_.WritePort(kSlotMsr, 11, frame, 0, 0, 0);
  if (rc == kSuccess) {
    // The keyboard's acknowledgement sets SetRAS.
    psync::Waitable* acked[] = {power_fail_.get(), not_exist_.get(), set_ras_.get()};
    const psync::WaitResult w = psync::wait_any(acked, kRequestTimeoutMs);
    rc = w.acquired() && w.index == 2 ? kSuccess : kIllegal;
    set_ras_->reset();
  }
  get_set_ras_->release();
  return rc;
}

}  // namespace opos::tqpkbdso
