// The statistics methods: what the Service Object keeps is set in CDevStat; what the display
// keeps comes from its replies (RetrieveStatistics asks again while enabled) and is reset by the
// powered-time clear, whose answer becomes the new value.
#include <string>

#include "platform/codepage/codepage.h"
#include "so/TqEVFDSO/evfd_statistics.h"
#include "so/TqEVFDSO/line_display.h"

namespace opos::tqevfdso {

namespace {

const gen2::StatDefinition& Definition(int32_t group, int32_t index) {
  const auto i = static_cast<std::size_t>(index);
  if (group == gen2::kStatEquipment) return kEquipment[i];
  if (group == gen2::kStatUnifiedPos) return kStatistics[i];
  return kManufacturer[i];
}

}  // namespace

int32_t CLineDisplay::ClearDeviceCounter(int32_t mask) { return RunRequests(&kPoweredTimeClear, 1, mask); }

int32_t CLineDisplay::ApplyStatistics(int32_t mode, std::span<const gen2::StatItem> items) {
  int32_t failed = 0;
  for (const gen2::StatItem& item : items) {
    const gen2::StatDefinition& d = Definition(item.Group, item.Index);
    int32_t rc = opos::kIllegal;
    const bool counter = d.Type == gen2::kStatCounter;
    if (d.Support == gen2::kStatByService && counter) {
      if (mode == gen2::CDevStat::kUpdate)
        rc = stat_.SetCounter(item.Group, item.Index, item.Number);
      else if (d.Default[0] != '\0')
        rc = stat_.SetCounter(item.Group, item.Index, std::stoll(d.Default));
    } else if (d.Support == gen2::kStatByService) {
      rc = stat_.SetString(item.Group, item.Index, mode == gen2::CDevStat::kUpdate ? item.Text : d.Default);
    } else if (d.Support == gen2::kStatByDevice && counter) {
      const bool allowed = mode == gen2::CDevStat::kUpdate ? item.Number >= 0 : d.Default[0] != '\0';
      // The display's answer becomes the value; without one the item fails.
      if (allowed) rc = ClearDeviceCounter(1);
    }
    if (rc != opos::kSuccess) ++failed;
  }
  return failed;
}

int32_t CLineDisplay::ChangeStatistics(int32_t kind, const BStr& list) {
  extended_ = 0;
  const bool reset = kind == gen2::CDevStat::kReset;
  trace_.TraceStr(trace_handle_, reset ? gen1::TraceTag("MRss") : gen1::TraceTag("MUds"),
                  platform::codepage::bstr_to_bytes(list));
  auto done = [&](int32_t rc, int32_t extended, int32_t step) {
    extended_ = extended;
    Trace(reset ? gen1::TraceTag("mRss") : gen1::TraceTag("mUds"), 3, rc, extended, step);
    return SetResultCode(rc);
  };
  if (!CheckReady()) return done(result_, 0, 1);
  std::span<const gen2::StatItem> items;
  const int32_t parsed = stat_.ParseStatisticsList(kind, &list, items);
  const int32_t parsed_extended = stat_.ExtendedResult();
  if (parsed != opos::kSuccess && parsed != opos::kExtended) return done(parsed, parsed_extended, 2);
  const int32_t failed = ApplyStatistics(kind, items);
  if (failed >= static_cast<int32_t>(items.size())) return done(opos::kIllegal, 0, 3);
  if (failed > 0) return done(opos::kExtended, opos::kExtendedStatisticsError, 3);
  return done(parsed, parsed_extended, 3);
}

int32_t CLineDisplay::ResetStatistics(const BStr& list) { return ChangeStatistics(gen2::CDevStat::kReset, list); }

int32_t CLineDisplay::UpdateStatistics(const BStr& list) { return ChangeStatistics(gen2::CDevStat::kUpdate, list); }

int32_t CLineDisplay::RetrieveStatistics(BStr* list) {
  extended_ = 0;
  Trace("MRts", 0);
  auto done = [&](int32_t rc, int32_t step) {
    Trace("mRts", 3, rc, extended_, step);
    return SetResultCode(rc);
  };
  if (!opened_) return done(opos::kClosed, 1);
  std::span<const gen2::StatItem> items;
  const int32_t parsed = stat_.ParseStatisticsList(gen2::CDevStat::kRetrieve, list, items);
  extended_ = stat_.ExtendedResult();
  if (parsed != opos::kSuccess) return done(parsed, 2);
  // What the display keeps is fresh only when it answered just now.
  const bool stale = !enabled_ || RequestDeviceInfo(0x3F) != opos::kSuccess;
  const int32_t rc = stat_.RetrieveStatistics(items, list);
  if (stale) extended_ = 400;
  return done(rc, 3);
}

}  // namespace opos::tqevfdso
