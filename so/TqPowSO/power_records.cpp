// CPowerComm: the board's five records (their queries, the items the host writes, and their
// fields as statistics) and the trace library's core save.
#include <cstdio>
#include <optional>

#include "framework/gen1/ras/conv_uty.h"
#include "opos/opos.h"
#include "so/TqPowSO/power_comm.h"

namespace opos::tqpowso {

namespace psync = platform::sync;

namespace {

// The largest digit string an item write carries: the command is at most 16 bytes.
constexpr std::size_t kMaxDigits = kMaxCommand - 3;

// A record field's number: leading blanks skipped, an optional sign, the digits up to the first
// other character.
int64_t FieldNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

}  // namespace

int32_t CPowerComm::QueryBoardRecord(uint8_t command, uint8_t n) {
  if (!shared_) return kClosed;
  T("Ghwr", 2, command, n);
  psync::MutexLock lock(*get_ras_mutex_);
  get_ras_->reset();
  int32_t rc = SendCommand(BoardCommand(command, n));
  if (rc == kSuccess) {
    if (get_ras_->wait(SendDoneTimeout).acquired())
      get_ras_->reset();
    else
      rc = kTimeout;
  }
  T("ghwr", 1, rc);
  return rc;
}

int32_t CPowerComm::SetBoardItem(int item, uint32_t value) {
  const int digits = ItemDigits(item);
  if (digits == 0) return kIllegal;
  // Items 1 to 4 hold six digits: a larger value would be cut to other digits on the board.
  if (digits == 6 && value > 999999u) return kIllegal;
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", digits, value);
  return SendBoardItem(item, text);
}

int32_t CPowerComm::SendBoardItem(int item, std::string_view digits) {
  if (item < 1 || item > kBoardItems || digits.size() > kMaxDigits) return kIllegal;
  if (!shared_) return kClosed;
  T("Shwr", 2, item, static_cast<int32_t>(digits.size()));
  psync::MutexLock lock(*set_ras_mutex_);
  // An answer left from an earlier write that timed out must not pass for this one's.
  set_ras_ok_->reset();
  set_ras_fail_->reset();
  std::string command = BoardCommand(kWriteReply, static_cast<uint8_t>(item));
  command.append(digits);
  int32_t rc = SendCommand(command);
  if (rc == kSuccess) {
    psync::Waitable* objects[] = {set_ras_ok_.get(), set_ras_fail_.get()};
    const psync::WaitResult w = psync::wait_any(objects, SendDoneTimeout);
    if (!w.acquired()) {
      rc = kTimeout;
    } else if (w.index == 0) {
      set_ras_ok_->reset();
    } else {
      set_ras_fail_->reset();
      rc = kExtended;
    }
  }
  T("shwr", 1, rc);
  return rc;
}

void CPowerComm::PushCountersToBoard() {
  if (!Ras) return;
  for (int i = 0; i < 3; ++i) (void)SetBoardItem(5 + i, static_cast<uint32_t>(Ras->GetCounter(i)));
}

void CPowerComm::ParseBoardRecords(BoardFields& fields) {
  std::array<std::string, kRecords + 1> records;
  if (shared_) {
    psync::MutexLock lock(*ras_data_);
    for (int n = 1; n <= kRecords; ++n) records[static_cast<std::size_t>(n)] = shared_->record(n);
  } else {
    for (int n = 1; n <= kRecords; ++n) records[static_cast<std::size_t>(n)] = std::string(RecordSize(n), '\0');
  }
  std::array<std::size_t, kRecords + 1> at{};
  for (std::size_t f = 0; f < kBoardFieldTable.size(); ++f) {
    const BoardField& d = kBoardFieldTable[f];
    const auto r = static_cast<std::size_t>(d.Record);
    std::string_view raw = std::string_view(records[r]).substr(at[r], static_cast<std::size_t>(d.Width));
    at[r] += static_cast<std::size_t>(d.Width);
    raw = raw.substr(0, raw.find('\0'));  // each text ends at its first zero
    fields.Text[f] = std::string(raw);
    fields.Number[f] = d.Number ? FieldNumber(raw) : 0;
  }
}

int32_t CPowerComm::RefreshStatistics() {
  BoardFields fields;
  ParseBoardRecords(fields);
  int failed = 0;
  for (std::size_t f = 0; f < kBoardFieldTable.size(); ++f) {
    const BoardField& d = kBoardFieldTable[f];
    int32_t rc = kClosed;
    if (StatsObject) {
      if (d.Number)
        rc = StatsObject->SetCounter(d.Group, d.Index, fields.Number[f]);
      else
        rc = StatsObject->SetString(d.Group, d.Index, d.Date ? BoardDate(fields.Text[f]) : fields.Text[f]);
    }
    if (rc != kSuccess) ++failed;
    // The three drive and alarm counts also feed the event log's counters.
    if (d.Group == gen2::kStatManufacturer && d.Index >= 17 && Ras)
      (void)Ras->SetCounter(d.Index - 17, static_cast<int32_t>(static_cast<uint32_t>(fields.Number[f])));
  }
  return failed == kBoardFields ? kIllegal : kSuccess;
}

int32_t CPowerComm::SaveCore(const platform::com::BStr* text) {
  std::optional<std::string_view> arg;
  std::string bytes;
  if (text) {
    bytes = gen1::CConvUty().BstrToBytes(text, gen1::CConvUty::kNone);
    arg = bytes;
  }
  const std::optional<int32_t> answer = gen1::CTqTrace::SaveCore(arg);
  return answer && *answer != 0 ? kFailure : kSuccess;
}

}  // namespace opos::tqpowso
