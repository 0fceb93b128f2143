// The printer link: the port thread and what it does to the three command queues.
//
// A frame on the wire: N, the sequence number, the command, N - 3 parameter bytes, and the check
// byte (the XOR of the N bytes before it). An unframed raster block (first byte 0) is written as
// it was built, without number or check byte, and only while no frame waits for its answer. Every
// frame is answered by two bytes: the answer class and the answered number in byte 0, the status
// or error bits in byte 1 (some answers carry the hardware counters behind them). At most 16
// frames are in flight; each answer belongs to the oldest of them.
//
// The port thread blocks until it has something to do: a record was queued (its wake-up), bytes
// arrived (a comm-event wait on the port), the power-fail event was set or, while the power has
// failed, reset again (the line reset of the power's return follows at once), or a deadline came
// (the answer deadline of a waiting caller, the end of the printer's start-up window after a power
// failure). While the power has failed it turns again at once only as long as records in flight or
// unsent wait to be failed, one a turn; a line reset made by another thread wakes it at its end.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

constexpr int32_t kMaxInFlight = 16;
constexpr uint8_t kClassNormal = 0x00, kClassFailed = 0x10, kClassAccepted = 0x20, kClassData = 0x30,
                  kClassError = 0x40, kClassWarning = 0x50, kClassReset = 0x60, kClassLinkReset = 0x70;
// Answer deadlines, ms.
constexpr uint64_t kWindowDeadlineMs = 8500;      // 16 frames in flight and none answered
constexpr uint64_t kDotStartupDeadlineMs = 4500;  // a dot-impact printer's first answer after enabling or a reset
constexpr uint64_t kRecoveryDeadlineMs = 8500;    // the thermal printer's link reset
constexpr uint64_t kShortDeadlineMs = 1000;       // status polls and the rest
// The port thread's look at a port that cannot wait for its events.
constexpr uint32_t kPortLookMs = 110;

uint8_t Byte0(uint16_t header) { return static_cast<uint8_t>(header >> 8); }

// Whether a record puts something on the paper: a raster row, text, a barcode, a feed, a cut, the
// stamp. Downloads and modes do not.
bool Prints(const CCommandRec& r) {
  if (!r.IsFrame()) return r.Buffer.size() > 1 && r.Buffer[1] != 0;
  switch (r.Command()) {
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x86:
    case 0x99:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA8:
    case 0xB0:
    case 0xB9:
    case 0xBA:
    case 0xC1:
      return true;
    case 0xA4:
    case 0xA6:
      return r.Buffer.size() <= 4;  // without data: a dot-impact feed
    default:
      return false;
  }
}
uint8_t Byte1(uint16_t header) { return static_cast<uint8_t>(header & 0xFF); }

}  // namespace

// ------------------------------------------------------------------------------------------
// Queueing

int32_t CPOSPrinter::QueueCommand(std::unique_ptr<CCommandRec> record, int index) {
  if (!record) return kFailure;
  if (record->Order == 0) record->Order = ++next_order_;
  {
    std::lock_guard lk(SendQueue.Lock);
    auto& q = SendQueue.Records;
    const auto at = index < 0 || static_cast<std::size_t>(index) > q.size() ? q.end() : q.begin() + index;
    q.insert(at, std::move(record));
  }
  if (!claimed_ || closing_ || comm_stop_) return kIllegal;
  WakeCommThread();
  return kSuccess;
}

int32_t CPOSPrinter::QueueRetryCommand(std::unique_ptr<CCommandRec> record, int index) {
  if (!record) return kFailure;
  if (record->Order == 0) record->Order = ++next_order_;
  std::lock_guard lk(RetryQueue.Lock);
  auto& q = RetryQueue.Records;
  const auto at = index < 0 || static_cast<std::size_t>(index) > q.size() ? q.end() : q.begin() + index;
  q.insert(at, std::move(record));
  return kSuccess;
}

uint8_t CPOSPrinter::NextSequenceNumber() {
  uint32_t n = sequence_counter_.load();
  while (!sequence_counter_.compare_exchange_weak(n, (n + 1) & 0x0F)) {
  }
  return static_cast<uint8_t>(n & 0x0F);
}

uint8_t CPOSPrinter::ComputeBcc(const uint8_t* bytes, std::size_t count) {
  uint8_t x = 0;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

int32_t CPOSPrinter::NextOutputId() {
  int32_t current = output_id_.load();
  int32_t next = 0;
  do {
    next = static_cast<int32_t>(static_cast<uint32_t>(current) + 1u);
    if (next == 0) next = 1;
  } while (!output_id_.compare_exchange_weak(current, next));
  return next;
}

void CPOSPrinter::DecrementPending() {
  // Not below 0: a purge on another thread may have cleared it meanwhile.
  int32_t n = pending_count_.load();
  while (n > 0 && !pending_count_.compare_exchange_weak(n, n - 1)) {
  }
}

void CPOSPrinter::WakeCommThread() {
  if (comm_wake_) comm_wake_->set();
}

int CPOSPrinter::CommThreadId() const { return comm_thread_ ? comm_thread_->native_id() : 0; }

// ------------------------------------------------------------------------------------------
// Callers' outcomes

int CPOSPrinter::KindIndex(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync:
      return 0;
    case CommandKind::Immediate:
      return 1;
    case CommandKind::Config:
      return 2;
    case CommandKind::Recovery:
      return 3;
    case CommandKind::Poll:
      return 4;
    case CommandKind::Async:
    case CommandKind::Transaction:
      return -1;
  }
  return -1;
}

void CPOSPrinter::SignalJob(CommandKind kind, uint64_t job, const Outcome& outcome) {
  const int i = KindIndex(kind);
  if (i < 0) return;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  bool signal = false;
  {
    std::lock_guard lk(c.Lock);
    if (job != 0 && c.Job == job && !c.Done) {
      c.Result = outcome;
      c.Done = true;
      signal = true;
    }
    // A later caller of the kind keeps its bit.
    if (signal || c.Job == 0) waiting_kinds_ &= ~WaitBit(kind);
  }
  if (signal && done_events_[static_cast<std::size_t>(i)]) done_events_[static_cast<std::size_t>(i)]->set();
}

void CPOSPrinter::ReleaseWaiters(const JobRefs& jobs, int32_t extended) {
  for (const JobRef& j : jobs) SignalJob(j.Kind, j.Job, {kFailure, extended, 0, ptr::kErrorLevelRecoverable});
}

JobRefs CPOSPrinter::DrainQueues(bool keep_answers) {
  JobRefs dropped = FlushRetryQueue();
  if (!keep_answers) {
    JobRefs answers = FlushAnswerQueue();
    dropped.insert(dropped.end(), answers.begin(), answers.end());
  }
  JobRefs sends = FlushSendQueue();
  dropped.insert(dropped.end(), sends.begin(), sends.end());
  return dropped;
}

std::size_t CPOSPrinter::CountQueuedOutput() {
  std::lock_guard s(SendQueue.Lock);
  std::lock_guard a(AnswerQueue.Lock);
  std::lock_guard r(RetryQueue.Lock);
  return SendQueue.Records.size() + AnswerQueue.Records.size() + RetryQueue.Records.size();
}

int32_t CPOSPrinter::VisibleExtended(int32_t extended) const {
  if (settings_.VersionBehavior < 1003 && !settings_.ResultExpand && extended >= ptr::kExtStamp1Missing &&
      extended <= ptr::kExtRasCounterError)
    return ptr::kExtCommandError;
  return extended;
}

// ------------------------------------------------------------------------------------------
// Completion and failure of records
//
// The printer answers every frame, in order, and its answers say which frames it took. A frame
// answered as taken is complete and never written again; a failure takes only the failed frame
// out of the work in flight: the frames behind it are still answered, each for itself. So that
// nothing is printed twice, what is held for a retry (the failed frame, the frames the printer
// did not take, the work not yet written) keeps the order in which it was queued, and what a
// link reset finds unanswered is written again: the printer drops at a reset what it had not
// answered.

void CPOSPrinter::CompleteCommand(const CCommandRec& record) {
  if (!record.Last) return;
  switch (record.Kind) {
    case CommandKind::Async:
    case CommandKind::Transaction: {
      if (record.Kind == CommandKind::Transaction) (void)FlushRetryQueue();  // held transaction lines: no callers
      // An application may look at State as the event comes: with nothing left to print, the
      // printer is idle before it is told.
      if (async_mode_ && CountQueuedOutput() == 0) SetState(kStateIdle);
      auto r = std::make_unique<COutputCompleteEventRec>();
      r->Type = g1::kOutputCompleteEvent;
      r->Value = record.OutputId;
      Enqueue(std::move(r));
      break;
    }
    default:
      SignalJob(record.Kind, record.Job, {kSuccess, 0, 0, ptr::kErrorLevelNone});
      break;
  }
}

void CPOSPrinter::HoldInOrder(std::unique_ptr<CCommandRec> record) {
  std::lock_guard lk(RetryQueue.Lock);
  auto& held = RetryQueue.Records;
  const auto at = std::find_if(held.begin(), held.end(), [&](const auto& r) { return r->Order > record->Order; });
  held.insert(at, std::move(record));
}

void CPOSPrinter::NoteTaken(const CCommandRec& record) {
  const int i = KindIndex(record.Kind);
  if (i < 0 || record.Job == 0 || !Prints(record)) return;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::lock_guard lk(c.Lock);
  if (c.Job == record.Job) c.Printed = true;
}

bool CPOSPrinter::KeepWithFailedJob(std::unique_ptr<CCommandRec>& record) {
  const int i = KindIndex(record->Kind);
  if (i < 0 || record->Job == 0) return false;
  Completion& c = completions_[static_cast<std::size_t>(i)];
  std::lock_guard lk(c.Lock);
  if (c.Job != record->Job || !c.Done || c.Result.ResultCode == kSuccess) return false;
  auto& held = c.Held;
  const auto at = std::find_if(held.begin(), held.end(), [&](const auto& r) { return r->Order > record->Order; });
  held.insert(at, std::move(record));
  return true;
}

void CPOSPrinter::RecountPending() {
  std::lock_guard a(AnswerQueue.Lock);
  pending_count_ = static_cast<int32_t>(AnswerQueue.Records.size());
}

void CPOSPrinter::FailCommand(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level,
                              bool during_send, uint16_t header) {
  if (IsAsync(record->Kind))
    FailAsyncOutput(std::move(record), code, extended, level, during_send, header);
  else
    FailSyncCommand(std::move(record), code, extended, level, during_send, header);
}

void CPOSPrinter::FailSyncCommand(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level,
                                  bool during_send, uint16_t header) {
  ReportLinkEvent(record.get(), code, extended, header);
  // A frame of a job that failed before: it goes back to the job's caller with the others.
  if (KeepWithFailedJob(record)) return;
  const Outcome outcome{code, VisibleExtended(extended), record->Station, level};
  JobRefs flushed;
  std::deque<std::unique_ptr<CCommandRec>> unwritten;
  {
    std::lock_guard s(SendQueue.Lock);
    std::lock_guard a(AnswerQueue.Lock);
    if (during_send) {
      // The port failed the write: what is in flight is answered no more, and is discarded with
      // the rest of the job.
      flushed = FlushAnswerQueue();
      auto& q = SendQueue.Records;
      while (!record->Last && !q.empty() && q.front()->Kind == record->Kind && q.front()->Job == record->Job) {
        const bool last = q.front()->Last;
        q.pop_front();
        if (last) break;
      }
    } else if (!record->Last) {
      // The job's frames not written yet stay with it; those in flight are answered first.
      auto& q = SendQueue.Records;
      for (auto it = q.begin(); it != q.end();) {
        if ((*it)->Kind == record->Kind && (*it)->Job == record->Job) {
          unwritten.push_back(std::move(*it));
          it = q.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  const CommandKind kind = record->Kind;
  const uint64_t job = record->Job;
  const int i = KindIndex(kind);
  if (i >= 0 && !during_send) {
    Completion& c = completions_[static_cast<std::size_t>(i)];
    std::lock_guard lk(c.Lock);
    if (c.Job == job && !c.Done) {
      c.Held.push_back(std::move(record));
      for (auto& r : unwritten) c.Held.push_back(std::move(r));
    }
  }
  SignalJob(kind, job, outcome);
  // Jobs whose written frames a failed write took along were discarded with it.
  ReleaseWaiters(flushed, ptr::kExtDiscarded);
}

void CPOSPrinter::FailAsyncOutput(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level,
                                  bool during_send, uint16_t header) {
  if (record->Settling && !during_send) {
    // Written before an earlier failure: held with the failed job, whose event is on its way.
    ReportLinkEvent(record.get(), code, extended, header);
    record->Settling = false;
    HoldInOrder(std::move(record));
    return;
  }
  const int32_t station = record->Station;
  int32_t visible = extended;
  JobRefs refused;
  {
    std::lock_guard s(SendQueue.Lock);
    std::lock_guard a(AnswerQueue.Lock);
    std::lock_guard r(RetryQueue.Lock);
    SetState(kStateError);
    error_pending_ = true;
    ++pending_error_events_;
    ReportLinkEvent(record.get(), code, extended, header);
    visible = VisibleExtended(extended);
    record->Settling = false;
    HoldInOrder(std::move(record));
    auto& aq = AnswerQueue.Records;
    auto& sq = SendQueue.Records;
    // Only asynchronous work stays held; the waiting callers are told the printer is busy.
    const auto refuse = [&](const std::unique_ptr<CCommandRec>& rec) {
      if (rec->Last) refused.push_back({rec->Kind, rec->Job});
    };
    if (during_send) {
      // The port failed the write: nothing in flight will be answered.
      for (auto& rec : aq) {
        if (IsAsync(rec->Kind)) {
          rec->Settling = false;
          HoldInOrder(std::move(rec));
        } else {
          refuse(rec);
        }
      }
      aq.clear();
    } else {
      // What is in flight is answered first: the answers say what the printer took.
      for (auto& rec : aq) {
        if (IsAsync(rec->Kind))
          rec->Settling = true;
        else
          refuse(rec);
      }
    }
    for (auto& rec : sq) {
      if (IsAsync(rec->Kind))
        HoldInOrder(std::move(rec));
      else
        refuse(rec);
    }
    sq.clear();
    pending_count_ = static_cast<int32_t>(aq.size());
  }
  for (const JobRef& j : refused) SignalJob(j.Kind, j.Job, {kBusy, 0, 0, ptr::kErrorLevelRecoverable});
  QueueErrorEvent(station, code, visible, level);
}

void CPOSPrinter::FailOldestCommand(int32_t code) {
  std::unique_ptr<CCommandRec> record;
  bool during_send = false;
  for (;;) {
    {
      std::lock_guard s(SendQueue.Lock);
      std::lock_guard a(AnswerQueue.Lock);
      if (!AnswerQueue.Records.empty()) {
        record = std::move(AnswerQueue.Records.front());
        AnswerQueue.Records.pop_front();
      } else if (!SendQueue.Records.empty()) {
        record = std::move(SendQueue.Records.front());
        SendQueue.Records.pop_front();
        during_send = true;
      }
    }
    if (!record || during_send) break;
    // Unanswered work behind an earlier failure goes where that failure put its own; the
    // deadline is the oldest record's of its own.
    if (record->Settling) {
      record->Settling = false;
      HoldInOrder(std::move(record));
      continue;
    }
    if (KeepWithFailedJob(record)) continue;
    break;
  }
  if (record) FailCommand(std::move(record), code, 0, ptr::kErrorLevelFatal, during_send, 0);
  RecountPending();
}

std::unique_ptr<CCommandRec> CPOSPrinter::DropLostRecords(std::unique_ptr<CCommandRec> record, uint8_t klass) {
  const bool link_reset = klass == kClassLinkReset;
  std::deque<std::unique_ptr<CCommandRec>> again;
  std::unique_ptr<CCommandRec> reset;
  {
    std::lock_guard a(AnswerQueue.Lock);
    std::lock_guard r(RetryQueue.Lock);
    auto& q = AnswerQueue.Records;
    while (record) {
      if (record->Command() == cmd::kLinkReset) {
        reset = std::move(record);
        break;
      }
      DecrementPending();
      record->Settling = false;
      if (link_reset && IsAsync(record->Kind)) {
        // Not answered before the link reset: the printer dropped it, so it is written again.
        again.push_back(std::move(record));
      } else if (record->Kind == CommandKind::Transaction) {
        RetryQueue.Records.push_back(std::move(record));
      } else if (!(link_reset && KeepWithFailedJob(record))) {
        if (record->Last) SignalJob(record->Kind, record->Job, {kFailure, ptr::kExtDiscarded, record->Station, 2});
        record.reset();
      }
      record.reset();
      if (q.empty()) break;
      record = std::move(q.front());
      q.pop_front();
    }
    // While an error awaits the application, or its retry is under way, the work joins what is
    // held for the retry.
    if (pending_error_events_ > 0 || retrying_held_) {
      for (auto& rec : again) HoldInOrder(std::move(rec));
      again.clear();
    }
  }
  if (!again.empty()) {
    std::lock_guard s(SendQueue.Lock);
    auto& sq = SendQueue.Records;
    sq.insert(sq.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  }
  return reset;
}

// ------------------------------------------------------------------------------------------
// Answers

void CPOSPrinter::MapDeviceError(uint16_t header, const CCommandRec& record, int32_t& extended, int32_t& level) const {
  const uint8_t klass = Byte0(header) & 0x70;
  const uint8_t bits = Byte1(header);
  extended = 0;
  level = ptr::kErrorLevelFatal;
  if (klass == kClassFailed) {
    if (bits & 0x20) {
      extended = ptr::kExtRasCounterError;
    } else if (bits & 0x10) {
      extended = ptr::kExtMemoryError;
    } else if (bits & 0x08) {
      extended = ptr::kExtOverCurrent;
    } else if (bits & 0x04) {
      extended = ptr::kExtMechanicalError;
    } else if (bits & 0x02) {
      level = ptr::kErrorLevelRecoverable;
      extended = ptr::kExtCommandError;
      const uint8_t cmd = record.Command();
      if ((record.Station & ptr::kReceipt) && record.IsFrame() && (cmd == 0xA8 || cmd == 0xC1)) {
        const int32_t model = settings_.PrinterModel;
        if (model == kModelVrxDot || model == kModelAsianDot) {
          extended = ptr::kExtStamp1Missing;
        } else if (settings_.PrinterKind == kThermal) {
          const uint8_t stamp = record.Buffer.size() > 3 ? record.Buffer[3] : 0xFF;
          if (stamp <= 2) extended = ptr::kExtStamp1Missing + stamp;
        }
      }
    } else if (bits & 0x01) {
      level = ptr::kErrorLevelRecoverable;
      extended = ptr::kExtBccError;
    }
  } else if (klass == kClassData || klass == kClassReset) {
    level = ptr::kErrorLevelRecoverable;
  } else if (klass == kClassWarning) {
    if (bits & 0x04) {
      extended = ptr::kExtJrnHeadOverheat;
      level = ptr::kErrorLevelRecoverable;
    } else if (bits & 0x08) {
      extended = ptr::kExtRecHeadOverheat;
      level = ptr::kErrorLevelRecoverable;
    }
  }
}

int32_t CPOSPrinter::HandleResponse(std::unique_ptr<CCommandRec>& record, uint16_t header, uint8_t cmd) {
  uint8_t klass = Byte0(header) & 0x70;
  const uint8_t bits = Byte1(header);
  if (klass == kClassAccepted)
    last_reply20_ = header;
  else if (klass == kClassWarning)
    last_reply50_ = header;
  else if (klass != kClassData)
    last_reply_ = header;
  // The counters' bytes follow the header; a read that fails leaves the values as they were.
  if (klass == kClassData) (void)ReceiveHwCounters(bits);

  const bool dot = settings_.PrinterKind == kDotImpact;
  if (dot) {
    if (klass == kClassData) klass = kClassNormal;
    if (klass == kClassWarning) klass = kClassError;
  } else if (klass == kClassNormal) {
    const bool receipt_cmd = cmd == 0xB0 || cmd == 0xA8 || cmd == 0xC1 || cmd == 0x99 || cmd == 0x81 || cmd == 0xA1;
    const bool journal_cmd = cmd == 0x82 || cmd == 0xA2;
    if ((receipt_cmd && (bits & 0x02)) || (journal_cmd && (bits & 0x01))) klass = kClassWarning;
  }

  int32_t extended = 0;
  switch (klass) {
    case kClassNormal:
    case kClassLinkReset: {
      uint32_t done = 0;
      if (dot)
        UpdateDotStatus(header);
      else
        done = UpdateThermalStatus(header, 0);
      UpdateNearEndStatus(header, done);
      [[fallthrough]];
    }
    case kClassAccepted:
    case kClassData:
      CountPrintedWork(*record);
      NoteTaken(*record);
      CompleteCommand(*record);
      return kSuccess;
    case kClassWarning:
      if (bits & 0x20)
        extended = ptr::kExtCoverOpen;
      else if ((bits & 0x01) && record->Station == ptr::kJournal)
        extended = ptr::kExtJrnEmpty;
      else if ((bits & 0x02) && record->Station == ptr::kReceipt)
        extended = ptr::kExtRecEmpty;
      // The condition reported as the error gets no event-log entry of its own.
      (void)UpdateThermalStatus(header, extended);
      break;
    default:
      break;
  }

  int32_t code = kExtended;
  int32_t level = ptr::kErrorLevelRecoverable;
  if (extended == 0) {
    code = kFailure;
    MapDeviceError(header, *record, extended, level);
  }
  FailCommand(std::move(record), code, extended, level, false, header);
  return code;
}

// ------------------------------------------------------------------------------------------
// The passes

bool CPOSPrinter::CanSend() {
  if (pending_count_ >= kMaxInFlight) return false;
  std::lock_guard lk(SendQueue.Lock);
  const auto& q = SendQueue.Records;
  return !q.empty() && (q.front()->IsFrame() || pending_count_ == 0);
}

std::size_t CPOSPrinter::SendingPass() {
  if (CheckPowerFail() != kSuccess) return SendQueue.Count();
  while (pending_count_ < kMaxInFlight) {
    std::unique_ptr<CCommandRec> record;
    {
      std::lock_guard lk(SendQueue.Lock);
      auto& q = SendQueue.Records;
      if (q.empty()) break;
      // A raster block waits until no frame waits for its answer.
      if (!q.front()->IsFrame() && pending_count_ > 0) break;
      record = std::move(q.front());
      q.pop_front();
    }
    if (record->Length <= 0) {
      // A completion marker: never written.
      CompleteCommand(*record);
      if (record->Kind == CommandKind::Transaction && !record->Last) (void)QueueRetryCommand(std::move(record));
      break;
    }
    auto& b = record->Buffer;
    if (b.size() < static_cast<std::size_t>(record->Length)) b.resize(static_cast<std::size_t>(record->Length), 0);
    if (record->IsFrame()) {
      const std::size_t n = b[0];
      if (b.size() < n + 1) b.resize(n + 1, 0);
      b[1] = NextSequenceNumber();
      if (record->Command() == cmd::kLinkReset) sequence_counter_ = 0;
      b[n] = ComputeBcc(b.data(), n);
    }
    const int32_t rc = WritePortBytes(b.data(), static_cast<std::size_t>(record->Length));
    if (rc == kNoHardware) {
      // Power failed or the thread is stopping: the record goes back to be failed (or flushed,
      // with its caller told) by what follows, not lost.
      std::lock_guard lk(SendQueue.Lock);
      SendQueue.Records.push_front(std::move(record));
      break;
    }
    if (rc != kSuccess) {
      FailCommand(std::move(record), kFailure, ptr::kExtWriteError, ptr::kErrorLevelRecoverable, true, 0);
      pending_count_ = 0;
      break;
    }
    const uint64_t now = tick_.Now();
    link_activity_ = now;
    ++pending_count_;
    std::lock_guard lk(AnswerQueue.Lock);
    if (record->Last && WaitBit(record->Kind) != 0) {
      waiting_kinds_ |= WaitBit(record->Kind);
      const uint32_t w = waiting_kinds_;
      uint64_t span = kShortDeadlineMs;
      if (w & (kWaitSync | kWaitImmediate | kWaitConfig))
        span = static_cast<uint64_t>(std::max(settings_.CommandTimeout, 0));
      else if (settings_.PrinterKind == kDotImpact && initialising_)
        span = kDotStartupDeadlineMs;
      else if (settings_.PrinterKind == kThermal && !status_refresh_active_ && (w & kWaitRecovery))
        span = kRecoveryDeadlineMs;
      else if (settings_.PrinterModel == kModelAsianDot && print_state_.dbcs_mode && (w & kWaitRecovery))
        span = static_cast<uint64_t>(std::max(settings_.CommandTimeout, 0));
      command_start_ = now;
      command_deadline_ = now + span;
    }
    AnswerQueue.Records.push_back(std::move(record));
  }
  return SendQueue.Count();
}

bool CPOSPrinter::NextAnswer(uint16_t& header) {
  std::string& bytes = answer_bytes_;
  for (;;) {
    if (bytes.size() < 2) {
      uint8_t more[2] = {0, 0};
      const std::size_t need = 2 - bytes.size();
      // Bytes that have not come yet are waited for by the next pass, with those already read.
      if (ReadPortBytes(more, need) != kSuccess) return false;
      bytes.append(reinterpret_cast<const char*>(more), need);
    }
    const uint8_t b0 = static_cast<uint8_t>(bytes[0]), b1 = static_cast<uint8_t>(bytes[1]);
    if (!answer_realigned_ && ((b0 & 0x80) || !(b1 & 0x80))) {
      // A stray byte in front of an answer: realign by one, once.
      bytes.erase(0, 1);
      answer_realigned_ = true;
      // A first byte whose second was lost on the line, where the oldest frame's answer was due:
      // that answer, with the printer's status as last known.
      if (!(b0 & 0x80) && ((b0 & 0x70) == kClassNormal || (b0 & 0x70) == kClassAccepted)) {
        std::lock_guard lk(AnswerQueue.Lock);
        const auto& q = AnswerQueue.Records;
        if (!q.empty() && q.front()->IsFrame() && q.front()->Command() != cmd::kLinkReset &&
            q.front()->Buffer.size() > 1 && (q.front()->Buffer[1] & 0x0F) == (b0 & 0x0F)) {
          answer_realigned_ = false;  // the byte kept begins the next answer
          header = static_cast<uint16_t>((b0 << 8) | 0x80 | (Byte1(last_reply_) & 0x7F));
          return true;
        }
      }
      continue;
    }
    header = static_cast<uint16_t>((b0 << 8) | b1);
    bytes.clear();
    answer_realigned_ = false;
    return true;
  }
}

void CPOSPrinter::TakeAnswer(uint16_t header) {
  const uint8_t b0 = Byte0(header);
  const uint8_t klass = b0 & 0x70;
  const int sequence = b0 & 0x0F;
  std::unique_ptr<CCommandRec> record;
  {
    std::lock_guard lk(AnswerQueue.Lock);
    if (AnswerQueue.Records.empty()) return;  // nobody waits for it: dropped
    record = std::move(AnswerQueue.Records.front());
    AnswerQueue.Records.pop_front();
  }
  const auto put_back = [&] {
    std::lock_guard lk(AnswerQueue.Lock);
    AnswerQueue.Records.push_front(std::move(record));
  };
  const auto numbered = [](const CCommandRec& r) {
    const uint8_t c = r.Command();
    return c != 0 && c != cmd::kCharacterSet && r.Buffer.size() > 1;
  };
  if (numbered(*record) && sequence != (record->Buffer[1] & 0x0F) && klass != kClassLinkReset && klass != kClassReset) {
    if (record->Command() == cmd::kLinkReset) {
      put_back();
      return;
    }
    // The printer's last answer once more: it answers nothing new.
    if (sequence == last_answered_sequence_) {
      put_back();
      return;
    }
    // The next frame's number: the oldest frame's answer was lost. Whether the printer took that
    // frame the link reset that follows its failure decides; the answer is the next frame's.
    const bool next = sequence == ((record->Buffer[1] + 1) & 0x0F);
    bool next_in_flight = false;
    if (next) {
      std::lock_guard lk(AnswerQueue.Lock);
      const auto& q = AnswerQueue.Records;
      next_in_flight = !q.empty() && numbered(*q.front()) && (q.front()->Buffer[1] & 0x0F) == sequence;
    }
    if (!next && last_answered_sequence_ >= 0) {
      // Any other number is no answer to what is in flight (stray bytes that look like one):
      // the frames wait for their own.
      put_back();
      return;
    }
    FailCommand(std::move(record), kFailure, ptr::kExtSequenceError, ptr::kErrorLevelRecoverable, false, header);
    if (!next_in_flight) {
      RecountPending();
      return;
    }
    {
      std::lock_guard lk(AnswerQueue.Lock);
      record = std::move(AnswerQueue.Records.front());
      AnswerQueue.Records.pop_front();
    }
  }
  if (klass == kClassReset) printer_reset_seen_ = true;
  const uint8_t cmd = record->Command();
  // The link reset waits for its own answer.
  if (cmd == cmd::kLinkReset && klass != kClassReset && klass != kClassLinkReset) {
    put_back();
    return;
  }
  if ((klass == kClassReset || klass == kClassLinkReset) && cmd != cmd::kLinkReset) {
    record = DropLostRecords(std::move(record), klass);
    if (!record) return;
  }
  last_answered_sequence_ = (klass == kClassReset || klass == kClassLinkReset) ? -1 : sequence;
  const CommandKind kind = record->Kind;
  const bool last = record->Last;
  const uint32_t flags = record->Flags;
  if (HandleResponse(record, header, record->Command()) != kSuccess) {
    RecountPending();
    return;
  }
  DecrementPending();
  if ((kind == CommandKind::Transaction && !last) || ((flags & kKeepAfterAnswer) && !(flags & kFlushRetryOnAnswer))) {
    (void)QueueRetryCommand(std::move(record));
  } else {
    if (flags & kFlushRetryOnAnswer) (void)FlushRetryQueue();  // held strips: no callers
    record.reset();
  }
}

std::size_t CPOSPrinter::ReceivingPass() {
  bool answered = false;
  for (int handled = 0; handled < 4; ++handled) {
    uint16_t header = 0;
    if (!NextAnswer(header)) break;
    waiting_kinds_ &= ~kWaitWindowDeadline;
    link_activity_ = tick_.Now();
    answered = true;
    TakeAnswer(header);
    // A failure found now leaves room for three more answers in this pass.
    if (CheckPowerFail() != kSuccess) handled = 0;
  }
  if (answered && answered_event_) answered_event_->set();
  return AnswerQueue.Count();
}

void CPOSPrinter::CheckDeadlines() {
  const uint64_t now = tick_.Now();
  if (waiting_kinds_ != 0) {
    if (now >= command_deadline_) {
      waiting_kinds_ = 0;
      const int32_t rc = CheckPowerFail();
      FailOldestCommand(rc != kSuccess ? rc : kTimeout);
    }
  } else if (pending_count_ >= kMaxInFlight) {
    // A printer that stops answering asynchronous output.
    waiting_kinds_ |= kWaitWindowDeadline;
    command_start_ = now;
    command_deadline_ = now + kWindowDeadlineMs;
  }
}

// ------------------------------------------------------------------------------------------
// The port thread

uint32_t CPOSPrinter::CommThreadBody() {
  std::shared_ptr<ps::Port> port = Port();
  auto comm_wait = std::make_unique<ps::Overlapped>(comm_event_.get());
  bool comm_pending = false;
  while (!comm_stop_) {
    if (std::shared_ptr<ps::Port> now = Port(); now != port) {
      // The port was opened again (its printer had been unplugged): the old one's wait is over.
      port = std::move(now);
      comm_wait = std::make_unique<ps::Overlapped>(comm_event_.get());
      comm_pending = false;
    }
    if (comm_pending && !comm_wait->pending()) {
      (void)port->get_overlapped_result(*comm_wait, false);  // the events themselves are not needed
      comm_pending = false;
    }
    bool reset_held = false;
    // A purge skips the turn's passes, and with them its look at the power; its end wakes the
    // thread.
    const bool looked = !purging_;
    if (looked) {
      if (reset_lock_.try_lock()) {
        SendingPass();
        reset_lock_.unlock();
      } else {
        reset_held = true;
      }
      ReceivingPass();
      if (const int32_t rc = CheckPowerFail(); rc != kSuccess) {
        waiting_kinds_ = 0;
        FailOldestCommand(rc);
      } else if (pending_count_ < kMaxInFlight) {
        waiting_kinds_ &= ~kWaitWindowDeadline;
      }
      CheckDeadlines();
      if (CountQueuedOutput() == 0) {
        if (async_mode_) SetState(kStateIdle);
        if (state_ == kStateIdle && device_enabled_ && flag_when_idle_.exchange(0) != 0)
          QueueStatusEvent(ptr::kSueIdle);
      }
    }
    if (comm_stop_) break;

    // How long nothing needs doing.
    uint64_t timeout = psync::kInfinite;
    const auto within = [&](uint64_t ms) { timeout = std::min(timeout, ms); };
    const uint64_t now = tick_.Now();
    const int phase = power_phase_;
    if (phase == kPowerFailed || phase == kPowerLineReset) {
      // Each turn fails one record of the link; what is held for a retry waits for the
      // application, not for this thread.
      if (looked && SendQueue.Count() + AnswerQueue.Count() > 0) within(0);
    } else if (phase == kPowerRecovering)
      within(startup_deadline_ > now ? startup_deadline_ - now : 0);
    if (waiting_kinds_ != 0) {
      const uint64_t deadline = command_deadline_;
      within(deadline > now ? deadline - now : 0);
    }
    if (!purging_ && !reset_held && phase == kPowerNormal && CanSend()) within(0);
    if (BytesWaiting() >= 2) within(0);
    if (!comm_pending && port) {
      const ps::IoResult r = port->wait_comm_event(comm_wait.get());
      if (r.pending())
        comm_pending = true;
      else if (r.ok())
        within(0);
      else if (r.error != ps::kErrorDeviceNotConnected)
        within(kPortLookMs);  // the port cannot wait for its events now: look again shortly
      // An unplugged printer's port waits for nothing: its reopening wakes the thread.
    }
    if (timeout == 0) continue;

    psync::Waitable* objects[3] = {comm_wake_.get()};
    std::size_t count = 1;
    if (comm_pending) objects[count++] = comm_event_.get();
    // The power's failure, or while it has failed its return (ready at once when it came since
    // this turn's look). During a line reset the thread that makes it wakes this one.
    if (phase == kPowerNormal || phase == kPowerRecovering)
      objects[count++] = power_fail_event_.get();
    else if (phase == kPowerFailed && looked)
      objects[count++] = &power_fail_event_->cleared();
    // Whatever ended the wait, the next turn looks at everything.
    (void)psync::wait_any(std::span(objects, count),
                          static_cast<uint32_t>(std::min<uint64_t>(timeout, psync::kInfinite)));
  }

  // The thread's end discards what is left; the callers learn of it.
  JobRefs dropped = DrainQueues();
  ReleaseWaiters(dropped, ptr::kExtDiscarded);
  pending_count_ = 0;
  waiting_kinds_ = 0;
  return 0;
}

// ------------------------------------------------------------------------------------------
// Port I/O

std::shared_ptr<ps::Port> CPOSPrinter::Port() const {
  std::lock_guard lk(port_lock_);
  return port_;
}

std::size_t CPOSPrinter::BytesWaiting() {
  const std::shared_ptr<ps::Port> port = Port();
  if (!port) return 0;
  const ps::CommErrors e = port->clear_comm_error();
  return e ? e.stat.cbInQue : 0;
}

int32_t CPOSPrinter::WritePortBytes(const uint8_t* bytes, std::size_t count) {
  const std::string_view out(reinterpret_cast<const char*>(bytes), count);
  trace_.TracePort(trace_ids_[kPortTrace], "PWrt", out);
  std::size_t written = 0;
  const auto done = [&](int32_t rc) {
    trace_.TraceLong(trace_ids_[kPortTrace], "pWrt", 2, rc, static_cast<int32_t>(written));
    return rc;
  };
  const std::shared_ptr<ps::Port> port = Port();
  if (!port || !write_ov_) return done(kFailure);
  ps::IoResult r = port->write(out, write_ov_.get());
  while (r.pending()) {
    r = port->get_overlapped_result(*write_ov_, true);
    if (r.ok()) break;
    if (r.error != ps::kErrorIoIncomplete) {
      (void)port->clear_comm_error();  // only its clearing of the line errors is wanted
      return done(kFailure);
    }
    if (comm_stop_) return done(kNoHardware);
    if (const int32_t rc = CheckPowerFail(); rc != kSuccess) return done(rc);
  }
  if (!r.ok()) {
    (void)port->clear_comm_error();
    return done(kFailure);
  }
  written = r.bytes;
  return done(r.bytes == count ? kSuccess : kFailure);
}

int32_t CPOSPrinter::ReadPortBytes(uint8_t* buffer, std::size_t count) {
  const std::shared_ptr<ps::Port> port = Port();
  if (!port || !read_ov_) return kFailure;
  // A read never waits for bytes that have not come.
  const ps::CommErrors e = port->clear_comm_error();
  if (!e || e.stat.cbInQue < count) return kFailure;
  trace_.TraceLong(trace_ids_[kPortTrace], "PRed", 1, static_cast<int32_t>(count));
  std::size_t got = 0;
  const auto done = [&](int32_t rc) {
    // The result and the byte count: what came stays out of the trace, as the trace's port
    // records keep only the length of the bytes they see.
    trace_.TraceLong(trace_ids_[kPortTrace], "pRed", 2, rc, static_cast<int32_t>(got));
    return rc;
  };
  ps::IoResult r = port->read(static_cast<uint32_t>(count), read_ov_.get());
  while (r.pending()) {
    r = port->get_overlapped_result(*read_ov_, true);
    if (r.ok()) break;
    if (r.error != ps::kErrorIoIncomplete) {
      (void)port->clear_comm_error();
      return done(kFailure);
    }
    if (comm_stop_) return done(kNoHardware);
  }
  if (!r.ok()) {
    (void)port->clear_comm_error();
    return done(kFailure);
  }
  got = r.data.size();
  if (r.data.size() < count) return done(kNoExist);
  std::memcpy(buffer, r.data.data(), count);
  return done(kSuccess);
}

}  // namespace opos::tqprtso
