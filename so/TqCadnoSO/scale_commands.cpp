// The Scale's command protocol: one command at a time, its reply matched by kind, length and CR,
// its deadline, its cancellation, and the weight reading built on it.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/eventlog/eventlog.h"
#include "so/TqCadnoSO/messages.h"
#include "so/TqCadnoSO/scale.h"

namespace opos::tqcadnoso {

namespace pclock = platform::clock;
namespace g1 = opos::gen1;

namespace {

constexpr char kCR = '\r';
constexpr uint64_t kWrap = uint64_t{1} << 32;

}  // namespace

// ------------------------------------------------------------------------------------------
// Deadlines

void CommandDeadline::Set(int32_t timeout_ms) {
  active_ = true;
  unlimited_ = timeout_ms == -1;
  start_ = pclock::tick_count();
  end_ = start_ + static_cast<uint64_t>(std::max(timeout_ms, 0));
}

uint64_t CommandDeadline::Now() const {
  uint64_t now = pclock::tick_count();
  if (now < start_) now += kWrap;  // the tick wrapped since the start
  return now;
}

bool CommandDeadline::CheckPassed() {
  if (!active_ || unlimited_) return false;
  // Passed once its time has come: a time-out of 0 allows one attempt.
  if (Now() < end_) return false;
  active_ = false;
  return true;
}

std::optional<uint32_t> CommandDeadline::Remaining() const {
  if (!active_ || unlimited_) return std::nullopt;
  const uint64_t now = Now();
  return now >= end_ ? 0u : static_cast<uint32_t>(end_ - now);
}

// ------------------------------------------------------------------------------------------
// Sending a command and waiting for its end

int32_t CScale::SendCommand(char command, int32_t mode, g1::CPODriver& po, const uint64_t* read_cancels) {
  if (line_.CheckLine() != kSuccess) return kNoHardware;
  state_ = kStateBusy;
  std::unique_lock locked(command_mu_);
  // Looked at under the lock that a cancel takes: a cancel either finds this command pending or
  // is seen here before it goes out.
  if (read_cancels && *read_cancels != cancels_) {
    locked.unlock();
    result_code_extended_ = kExtendedCancelled;
    state_ = kStateIdle;
    return kFailure;
  }
  if (pending_ != 0) return kBusy;
  std::unique_lock synchronous(sync_request_mu_, std::defer_lock);
  // A second synchronous caller does not wait for the first.
  if (mode == kSynchronous && !synchronous.try_lock()) return kBusy;
  (mode == kEnableCheck ? enable_reply_ : sync_reply_)->reset();
  const std::string frame = {'1', command, kCR};
  const int32_t written = po.WritePort(kSlotScale, static_cast<int32_t>(frame.size()), frame, 0, mode, 0);
  if (written == kSuccess) {
    pending_ = command;
    pending_mode_ = mode;
    deadline_.Set(command_timeout_);
    command_sent_->set();
  }
  locked.unlock();
  return WaitCommandResult(written, mode);
}

int32_t CScale::WaitCommandResult(int32_t written, int32_t mode) {
  if (written != kSuccess) {
    state_ = kStateError;
    return written;
  }
  if (mode == kAsynchronous) return kSuccess;
  platform::sync::Event& reply = *(mode == kEnableCheck ? enable_reply_ : sync_reply_);
  int32_t result, extended;
  if (reply.wait(platform::sync::kInfinite).acquired()) {
    std::lock_guard lk(command_mu_);
    result = command_result_;
    extended = command_extended_;
  } else {
    reply.reset();
    result = kFailure;
    extended = 0;
  }
  result_code_extended_ = extended;
  const bool good = result == kSuccess || result == kTimeout || result == kBusy ||
                    (result == kFailure && extended == kExtendedCancelled);
  state_ = good ? kStateIdle : kStateError;
  return result;
}

void CScale::EndWaiting(int32_t mode, int32_t result, int32_t extended) {
  command_result_ = result;
  command_extended_ = extended;
  (mode == kEnableCheck ? enable_reply_ : sync_reply_)->set();
}

CScale::Reply CScale::LastReply() {
  std::lock_guard lk(command_mu_);
  return last_reply_;
}

// ------------------------------------------------------------------------------------------
// How a command ends: its reply, the Port Object's error, its deadline, a cancel

std::unique_ptr<g1::CDataEventRec> CScale::ProcessReply(std::string_view bytes) {
  // The reply buffers hold 10 bytes, as much as a reply of the scale has: anything longer is no
  // reply and is never copied.
  if (bytes.size() > last_reply_.size()) return nullptr;
  std::unique_lock locked(command_mu_);
  if (pending_ == 0 || bytes.size() < 2 || bytes[0] != '1') return nullptr;
  char command = pending_;
  const std::size_t n = bytes.size();
  const auto copy = [&](Reply& into) {
    into.fill(0);
    std::copy(bytes.begin(), bytes.end(), into.begin());
  };
  bool matches = false;
  switch (command) {
    case '1':
      copy(previous_weight_reply_);
      matches = bytes[1] == '1' && ((n == 8 && bytes[7] == kCR) || (n == 9 && bytes[8] == kCR));
      break;
    case '3':
      matches = bytes[1] == '3' && n == 8 && bytes[7] == kCR;
      break;
    case 'Z':
      matches = bytes[1] == '1' && n == 4 && bytes[3] == kCR;
      break;
    default:
      break;
  }
  // Anything else is not this command's reply: the command ends by its deadline.
  if (!matches) return nullptr;
  copy(last_reply_);
  const int32_t mode = pending_mode_;
  pending_ = 0;
  pending_mode_ = 0;
  deadline_.Clear();

  int32_t result = kSuccess, extended = 0;
  bool stable = false;
  if (mode == kAsynchronous) {
    if (command == '3') {
      switch (last_reply_[6]) {
        case '0':
        case '1':
          result = kTimeout;
          extended = 1;
          break;
        case '2':
          result = kExtended;
          extended = kExtendedOverweight;
          break;
        case '4':
          stable = true;
          break;
        case '5':
          // The weight is the one of the last weight reply.
          command = '1';
          last_reply_ = previous_weight_reply_;
          break;
        default:
          break;
      }
    } else if (command == 'Z' && last_reply_[2] != '0') {
      result = kFailure;
    }
  }
  const Reply reply = last_reply_;
  if (result != kSuccess) LogScaleError(command, &reply, result, extended);
  if (mode != kAsynchronous) {
    EndWaiting(mode, result, extended);
    return nullptr;
  }
  locked.unlock();
  if (command == '1') {
    state_ = kStateIdle;
    auto record = std::make_unique<g1::CDataEventRec>();
    record->Type = g1::kDataEvent;
    record->Value = ParseWeight(reply, weight_unit_);
    return record;
  }
  if (command == '3') {
    std::unique_lock next(next_mu_);
    const bool passed = read_deadline_.CheckPassed();
    // A stable weight is read whatever the read's deadline: the weight is there.
    if (stable || ((result == kSuccess || result == kTimeout) && !passed)) {
      next_command_ = stable ? '1' : '3';
      next.unlock();
      async_request_->set();
      return nullptr;
    }
    next.unlock();
    if (passed && result == kSuccess) result = kTimeout;
    state_ = kStateError;
    InsertInputDataError();
    QueueErrorEvent(result, extended);
  }
  return nullptr;
}

void CScale::OnPortError(const g1::CErrorEventRec& error) {
  std::unique_lock locked(command_mu_);
  if (pending_ == 0) return;
  const char command = pending_;
  const int32_t mode = pending_mode_;
  pending_ = 0;
  pending_mode_ = 0;
  deadline_.Clear();
  if (error.Value != kSuccess) LogScaleError(command, nullptr, error.Value, error.ResultCodeExtended);
  if (mode == kAsynchronous) {
    locked.unlock();
    if (command == '1' || command == '3') {
      state_ = kStateError;
      QueueErrorEvent(error.Value, error.ResultCodeExtended);
    }
    return;
  }
  EndWaiting(mode, error.Value, error.ResultCodeExtended);
}

void CScale::OnCommandTimeout() {
  std::unique_lock locked(command_mu_);
  if (pending_ == 0 || !deadline_.CheckPassed()) return;
  const char command = pending_;
  const int32_t mode = pending_mode_;
  pending_ = 0;
  pending_mode_ = 0;
  if (command != '1') LogScaleError(command, nullptr, kTimeout, 0);
  if (mode != kAsynchronous) {
    EndWaiting(mode, kTimeout, 0);
    return;
  }
  locked.unlock();
  if (command == '1') {
    // A weight that did not come: the status again.
    {
      std::lock_guard next(next_mu_);
      next_command_ = '3';
    }
    async_request_->set();
    return;
  }
  state_ = kStateError;
  InsertInputDataError();
  QueueErrorEvent(kTimeout, 0);
}

void CScale::CancelCommand() {
  {
    // The next command of an asynchronous read goes with it.
    std::lock_guard next(next_mu_);
    async_request_->reset();
  }
  std::lock_guard locked(command_mu_);
  if (pending_mode_ == kSynchronous || pending_mode_ == kEnableCheck)
    EndWaiting(pending_mode_, kFailure, kExtendedCancelled);
  pending_ = 0;
  pending_mode_ = 0;
  deadline_.Clear();
  // A synchronous read between two of its commands sends no further one.
  ++cancels_;
}

uint64_t CScale::CancelCount() {
  std::lock_guard locked(command_mu_);
  return cancels_;
}

// ------------------------------------------------------------------------------------------
// The event log

void CScale::LogScaleError(char command, const Reply* reply, int32_t result, int32_t extended) {
  namespace pe = platform::eventlog;
  uint32_t id = 0;
  int32_t level = 1;
  pe::EventType type = pe::EventType::error;
  std::vector<std::string> strings;
  switch (result) {
    case kNoHardware:
      id = MSG_NOT_CONNECTED;
      break;
    case kFailure:
      id = MSG_EXECUTION_FAILURE;
      // "request to Scale", in Shift JIS under code page 932.
      strings.push_back(japanese_ ? "\x83\x58\x83\x50\x81\x5B\x83\x8B\x82\xD6\x82\xCC\x88\xCB\x97\x8A"
                                  : "request to Scale");
      break;
    case kTimeout:
      id = MSG_STATUS_TIMEOUT;
      break;
    case kExtended:
      if (extended != kExtendedOverweight) return;
      id = MSG_OVERWEIGHT;
      level = 2;
      type = pe::EventType::information;
      break;
    default:
      return;
  }
  // The command, then the reply's bytes from its third up to its CR: 16 bytes at most.
  std::string data;
  if (command != 0) {
    data.push_back(command);
    if (reply) {
      for (std::size_t i = 2; i < reply->size() && (*reply)[i] != kCR && (*reply)[i] != 0 && data.size() < 16; ++i)
        data.push_back((*reply)[i]);
    }
  }
  (void)ras_.Report(level, static_cast<uint16_t>(type), id, data, strings);
}

// ------------------------------------------------------------------------------------------
// Weights

int32_t CScale::ParseWeight(const Reply& reply, int32_t weight_unit) {
  Reply r = reply;
  if (r[7] == kCR) {
    // Five digits: pounds gain a trailing zero.
    if (weight_unit == 4) {
      r[7] = '0';
      r[8] = 0;
    } else {
      r[7] = 0;
    }
  } else if (weight_unit == 2) {
    r[7] = 0;  // six digits in kilograms: the last one goes
  } else {
    r[8] = 0;
  }
  const char* first = r.data() + 2;
  const char* last = r.data() + r.size();
  while (first < last && *first == ' ') ++first;
  if (first < last && *first == '+') ++first;
  int32_t value = 0;
  (void)std::from_chars(first, last, value);
  return value;
}

int32_t CScale::ReadWeight(int32_t* weight, int32_t timeout) {
  {
    std::lock_guard lk(reads_mu_);
    ++reads_;
  }
  const int32_t rc = ReadWeightCounted(weight, timeout);
  // Under the lock: a CloseService that waits for this end may go on, and destroy the object,
  // as soon as it is released.
  std::lock_guard lk(reads_mu_);
  --reads_;
  reads_cv_.notify_all();
  return rc;
}

void CScale::EndReads() {
  CancelCommand();
  std::unique_lock lk(reads_mu_);
  reads_cv_.wait(lk, [this] { return reads_ == 0; });
}

int32_t CScale::ReadWeightCounted(int32_t* weight, int32_t timeout) {
  trace_.TraceLong(trace_ids_[0], "MRdw", 1, timeout);
  result_code_extended_ = 0;
  // Before the state is looked at: a disabling that this read does not see as such is a cancel
  // that it does.
  const uint64_t cancels = CancelCount();
  if (const int32_t rc = CheckState(); rc != kSuccess) return SetResultCode(rc);
  if (state_ == kStateBusy) return SetResultCode(kBusy);
  if (timeout < -1) return SetResultCode(kIllegal);
  g1::CPODriver& po = link_.Driver();
  if (weight) *weight = 0;
  {
    std::lock_guard next(next_mu_);
    read_deadline_.Set(timeout);
  }
  if (async_mode_) return SetResultCode(SendCommand('3', kAsynchronous, po));
  int32_t result, extended = 0;
  for (;;) {
    result = SendCommand('3', kSynchronous, po, &cancels);
    extended = result_code_extended_;
    if (result == kSuccess) {
      const Reply reply = LastReply();
      switch (reply[6]) {
        case '0':
        case '1':
          result = kTimeout;
          extended = 1;
          break;
        case '2':
          result = kExtended;
          extended = kExtendedOverweight;
          LogScaleError('3', &reply, result, extended);
          break;
        case '3':
          result = kTimeout;
          extended = 0;
          last_weight_ = 0;
          break;
        case '4': {
          const int32_t weighed = SendCommand('1', kSynchronous, po, &cancels);
          if (weighed == kSuccess) {
            const int32_t w = ParseWeight(LastReply(), weight_unit_);
            if (weight) *weight = w;
            last_weight_ = w;
            extended = 0;
          } else if (CancelCount() != cancels) {
            // Cancelled: the read ends as a cancelled command does; it does not ask again.
            result = kFailure;
            extended = kExtendedCancelled;
          } else {
            result = kTimeout;
            extended = result_code_extended_;
          }
          break;
        }
        case '5':
          if (weight) *weight = last_weight_;
          break;
        default:
          result = kFailure;
          break;
      }
    }
    bool passed;
    {
      std::lock_guard next(next_mu_);
      passed = read_deadline_.CheckPassed();
    }
    if (result != kTimeout || passed) break;
  }
  result_code_extended_ = extended;
  trace_.TraceLong(trace_ids_[0], "mRdw", 3, result, extended, weight ? *weight : 0);
  return SetResultCode(result);
}

int32_t CScale::ZeroScale() {
  trace_.TraceLong(trace_ids_[0], "MZsc", 0);
  result_code_extended_ = 0;
  int32_t rc = CheckState();
  if (rc == kSuccess) {
    if (state_ == kStateBusy) {
      rc = kBusy;
    } else {
      rc = SendCommand('Z', kSynchronous, link_.Driver());
      if (rc == kSuccess && LastReply()[2] != '0') rc = kFailure;
    }
  }
  trace_.TraceLong(trace_ids_[0], "mZsc", 1, rc);
  return SetResultCode(rc);
}

}  // namespace opos::tqcadnoso
