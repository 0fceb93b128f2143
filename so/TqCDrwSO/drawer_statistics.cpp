// The statistics and firmware methods of CCashDrawer, on the UnifiedPOS statistics block that
// every process opening the device shares (statistics.h lists what it holds).
#include <cstdlib>
#include <iterator>
#include <string>

#include "opos/opos.h"
#include "so/TqCDrwSO/drawer.h"
#include "so/TqCDrwSO/statistics.h"

namespace opos::tqcdrwso {

namespace g1 = opos::gen1;

namespace {

// The exit words of the statistics traces.
constexpr int32_t kExitPrecondition = 1;
constexpr int32_t kExitParse = 2;
constexpr int32_t kExitApplied = 3;
constexpr int32_t kExitRetrieved = 5;

const gen2::StatDefinition* DefinitionOf(int32_t group, int32_t index) {
  if (index < 0) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  if (group == gen2::kStatEquipment && i < std::size(kEquipment)) return &kEquipment[i];
  if (group == gen2::kStatUnifiedPos && i < std::size(kStatistics)) return &kStatistics[i];
  return nullptr;
}

}  // namespace

int32_t CCashDrawer::ApplyCounter(int32_t operation, const gen2::StatDefinition& d, const gen2::StatItem& item) {
  if (operation == gen2::CDevStat::kUpdate) return stat_.SetCounter(item.Group, item.Index, item.Number);
  if (operation != gen2::CDevStat::kReset || d.Default[0] == '\0') return kIllegal;
  return stat_.SetCounter(item.Group, item.Index, static_cast<int64_t>(std::atoi(d.Default)));
}

int32_t CCashDrawer::ApplyString(int32_t operation, const gen2::StatDefinition& d, const gen2::StatItem& item) {
  if (operation == gen2::CDevStat::kUpdate) return stat_.SetString(item.Group, item.Index, item.Text);
  if (operation != gen2::CDevStat::kReset) return kIllegal;
  // An empty date becomes today's.
  return stat_.SetString(item.Group, item.Index, d.Default);
}

int32_t CCashDrawer::ApplyStatistics(int32_t operation, std::span<const gen2::StatItem> items) {
  int32_t failures = 0;
  for (const gen2::StatItem& item : items) {
    const gen2::StatDefinition* d = DefinitionOf(item.Group, item.Index);
    int32_t rc = kIllegal;
    if (d != nullptr && d->Support == gen2::kStatByService) {
      if (d->Type == gen2::kStatCounter)
        rc = ApplyCounter(operation, *d, item);
      else if (d->Type == gen2::kStatString)
        rc = ApplyString(operation, *d, item);
    }
    if (rc != kSuccess) ++failures;
  }
  return failures;
}

int32_t CCashDrawer::ChangeStatistics(int32_t kind, const BStr& list, bool update) {
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  int32_t exit = kExitPrecondition;
  if (!opened_) {
    rc = kClosed;
  } else if (IsClaimedByOther()) {
    rc = kClaimed;
  } else if (!device_enabled_) {
    rc = kDisabled;
  } else if (cap_statistics_reporting_ == 0 || cap_update_statistics_ == 0) {
    rc = kIllegal;
  } else {
    std::span<const gen2::StatItem> items;
    rc = stat_.ParseStatisticsList(kind, &list, items);
    result_code_extended_ = stat_.ExtendedResult();
    exit = kExitParse;
    if (rc == kSuccess || rc == kExtended) {
      exit = kExitApplied;
      const int32_t failures = ApplyStatistics(kind, items);
      if (failures >= static_cast<int32_t>(items.size())) {
        rc = kIllegal;
        result_code_extended_ = 0;
      } else if (failures > 0) {
        rc = kExtended;
        result_code_extended_ = kExtendedStatisticsError;
      }
    }
  }
  SetResultCode(rc);
  if (update)
    trace_.TraceLong(Trace(), "mUds", 3, result_code_, result_code_extended_, exit);
  else
    trace_.TraceLong(Trace(), "mRss", 3, result_code_, result_code_extended_, exit);
  return rc;
}

int32_t CCashDrawer::ResetStatistics(const BStr& names) {
  trace_.TraceStr(Trace(), "MRss", g1::BstrToAnsi(names));
  return ChangeStatistics(gen2::CDevStat::kReset, names, false);
}

int32_t CCashDrawer::UpdateStatistics(const BStr& list) {
  trace_.TraceStr(Trace(), "MUds", g1::BstrToAnsi(list));
  return ChangeStatistics(gen2::CDevStat::kUpdate, list, true);
}

int32_t CCashDrawer::RetrieveStatistics(BStr* statistics) {
  trace_.TraceLong(Trace(), "MRts", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  int32_t exit = kExitPrecondition;
  if (!opened_) {
    rc = kClosed;
  } else {
    // Neither a claim nor enabling is needed.
    std::span<const gen2::StatItem> items;
    rc = stat_.ParseStatisticsList(gen2::CDevStat::kRetrieve, statistics, items);
    result_code_extended_ = stat_.ExtendedResult();
    exit = kExitParse;
    if (rc == kSuccess) {
      rc = stat_.RetrieveStatistics(items, statistics);
      exit = kExitRetrieved;
      if (!device_enabled_) result_code_extended_ = 400;
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mRts", 3, result_code_, result_code_extended_, exit);
  return rc;
}

int32_t CCashDrawer::CompareFirmwareVersion(const BStr& file, int32_t* result) {
  trace_.TraceStr(Trace(), "MCfv", g1::BstrToAnsi(file));
  if (result != nullptr) *result = 5;  // comparison not possible
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mCfv", 3, result_code_, result_code_extended_, result != nullptr ? *result : 5);
  return rc;
}

int32_t CCashDrawer::UpdateFirmware(const BStr& file) {
  trace_.TraceStr(Trace(), "MUfw", g1::BstrToAnsi(file));
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  const int32_t rc = !opened_ ? kClosed : !claimed_ ? kNotClaimed : !device_enabled_ ? kDisabled : kIllegal;
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mUfw", 2, result_code_, result_code_extended_);
  return rc;
}

}  // namespace opos::tqcdrwso
