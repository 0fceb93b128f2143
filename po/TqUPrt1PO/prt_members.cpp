// The SOIF members of a connection besides OpenService and Close: properties, the claim,
// enabling, the health check, the input and output lists, WritePort with its output gate,
// GetOutputResult, SOErrorResponse and OpenDrawer. All run on the program's main thread.
#include <algorithm>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "po/TqUPrt1PO/prt_doc.h"

namespace opos::tquprt1po {

namespace pc = platform::com;

namespace {

constexpr int32_t kSlotKindUnknown = 255;
constexpr int32_t kNoRecord = 199;

bool IsDrawer(int32_t kind) { return kind == kKindDrawer1 || kind == kKindDrawer2; }

bool AbortedByUrgent(const CEscpCmd& r) { return r.result == kFailure && r.extended == kExtWriteAborted; }
bool Succeeded(const CEscpCmd& r) { return r.result == 0 || AbortedByUrgent(r); }

// The records of one job: the same output id and station, the same mode but for the marker and
// job-end bits.
bool SameJob(const CEscpCmd& a, const CEscpCmd& b) {
  constexpr int32_t kJobBits = ~(kModeMarker | kModeJobEnd);
  return a.output_id == b.output_id && a.station == b.station && (a.mode & kJobBits) == (b.mode & kJobBits);
}

// Removes `job`'s records from `list`, up to and with its job-end record.
void RemoveJobFrom(EscpCmdQueue& list, const CEscpCmd& job) {
  for (auto it = list.begin(); it != list.end();) {
    if ((*it)->IsOutput() && SameJob(**it, job)) {
      const bool end = ((*it)->mode & kModeJobEnd) != 0;
      it = list.erase(it);
      if (end) return;
    } else {
      ++it;
    }
  }
}

bool IsAsyncDroppable(const CEscpCmd& r) {
  return r.record_class == kClassOutput && (r.mode & kModeAsync) && !(r.mode & kModeKeep);
}

}  // namespace

// ---- Small helpers --------------------------------------------------------------------------------

bool CTqUPrt1PODoc::ErrorHeld() const {
  std::lock_guard hold(hold_lock_);
  CEscpComm* engine = engine_;
  return error_hold_ || (engine && engine->ErrorHold());
}

void CTqUPrt1PODoc::SetErrorHold() {
  {
    std::lock_guard hold(hold_lock_);
    error_hold_ = true;
  }
  if (CEscpComm* engine = engine_) engine->SetErrorHold();
}

void CTqUPrt1PODoc::ClearErrorHold() {
  {
    std::lock_guard hold(hold_lock_);
    error_hold_ = false;
  }
  if (CEscpComm* engine = engine_) engine->ClearErrorHold();
}

void CTqUPrt1PODoc::SetConnectionEvent() {
  if (connection_event_) connection_event_->set();
}

void CTqUPrt1PODoc::ResetConnectionEventIfEmpty() {
  if (results_.empty() && connection_event_) connection_event_->reset();
}

void CTqUPrt1PODoc::LowerInFlight(int32_t count) {
  std::lock_guard hold(hold_lock_);
  in_flight_ = std::max(0, in_flight_ - count);
}

// ---- Properties -----------------------------------------------------------------------------------

int32_t CTqUPrt1PODoc::GetPropertyNumber(int32_t index) {
  CEscpComm* engine = engine_;
  int32_t value = 0;
  bool traced = true;
  switch (index) {
    case 1:
      value = claimed_;
      break;
    case 2:
      value = data_event_enabled_;
      break;
    case 3:
      value = device_enabled_;
      break;
    case 4:
      value = freeze_events_;
      break;
    case 6:
      value = result_code_;
      break;
    case 7:
      value = result_code_extended_;
      break;
    case 9:
      value = state_;
      break;
    case 10:
      value = auto_disable_;
      break;
    case 11:
      value = binary_conversion_;
      break;
    case 12:
      value = 0;
      break;
    case 13:
      value = power_notify_;
      break;
    case 14:
      value = power_state_;
      break;
    case 501:
      value = cap_power_reporting_;
      break;
    case 101:
      value = kVersion;
      break;
    case 102:
      value = engine ? engine->SlotKindValue(kind_) : kSlotKindUnknown;
      break;
    case 103:
      value = engine && engine->SlotActive(kind_) ? 1 : 0;
      break;
    case 104:
      value = response_enabled_;
      break;
    case 105: {
      uint32_t status = 0;
      if (engine) (void)engine->ReadModemStatus(&status);
      value = static_cast<int32_t>(status & (0x10 | 0x20));
      break;
    }
    case 106:
      value = connection_number_;
      break;
    case 107:
      value = command_timeout_;
      break;
    case 108:
      value = offline_timeout_;
      break;
    case 1101:
      value = drawer_no_;
      break;
    case 1102:
      value = on_timer_;
      break;
    case 1103:
      value = off_timer_;
      break;
    case 8101: {
      std::scoped_lock lists(errors_lock_, results_lock_, pending_lock_);
      std::lock_guard hold(hold_lock_);
      value = static_cast<int32_t>(pending_.size() + errors_.size() + results_.size()) + in_flight_;
      break;
    }
    case 8102: {
      const uint32_t word = engine ? engine->AsbWord() : 0;
      // A poll that reads what the last one read is not traced again.
      traced = !(last_was_8102_ && word == last_8102_);
      last_8102_ = word;
      value = static_cast<int32_t>(word);
      break;
    }
    case 8103:
    case 8104:
    case 8105:
    case 8106:
    case 8113:
    case 8114:
    case 8115:
    case 8116:
    case 8117:
    case 8118:
    case 8119:
    case 8120:
      value = engine ? static_cast<int32_t>(engine->ReplyNumber(index)) : 0;
      break;
    case 8107:
    case 8109:
    case 8111:
      value = engine ? static_cast<int32_t>(engine->RequestMask(index)) : 0;
      break;
    case 8108:
    case 8110:
    case 8112:
      value = engine ? static_cast<int32_t>(engine->ReceivedMask(index)) : 0;
      break;
    default:
      value = 0;
      break;
  }
  last_was_8102_ = index == 8102;
  if (traced) {
    trace_.TraceLong(trace_handle_, "MGpN", 1, index);
    trace_.TraceLong(trace_handle_, "mGpN", 1, value);
  }
  return value;
}

int32_t CTqUPrt1PODoc::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(trace_handle_, "MSpN", 2, index, value);
  result_code_ = 0;
  result_code_extended_ = 0;
  CEscpComm* engine = engine_;
  int32_t result = kIllegal;
  const auto when_open = [&](auto action) { result = opened_ ? action() : kClosed; };
  switch (index) {
    case 2:
      when_open([&] { return SetDataEventEnabled(value); });
      break;
    case 3:
      when_open([&] { return SetDeviceEnabled(value); });
      break;
    case 4:
      freeze_events_ = value != 0 ? 1 : 0;
      result = 0;
      break;
    case 10:
      when_open([&] { return SetAutoDisable(value); });
      break;
    case 104:
      when_open([&] { return SetResponseEnabled(value); });
      break;
    case 107:
      when_open([&] {
        command_timeout_ = value;
        if (claimed_ && engine) engine->SetCommandTimeout(value);
        return 0;
      });
      break;
    case 108:
      when_open([&] {
        offline_timeout_ = value;
        if (claimed_ && engine) engine->SetOfflineTimeout(value);
        return 0;
      });
      break;
    case 1101:
      drawer_no_ = value == 1 ? 1 : 2;
      PrepareKick();
      result = 0;
      break;
    case 1102:
      on_timer_ = std::clamp(value, 100, 500);
      PrepareKick();
      result = 0;
      break;
    case 1103:
      off_timer_ = std::clamp(value, 10, 510);
      result = 0;
      break;
    case 1104:
      result = 0;
      break;
    case 8107:
    case 8109:
    case 8111:
      when_open([&] { return engine->SetRequestMask(index, static_cast<uint32_t>(value)) ? 0 : kIllegal; });
      break;
    case 8108:
    case 8110:
    case 8112:
      when_open([&] {
        engine->SetReceivedMask(index, static_cast<uint32_t>(value));
        return 0;
      });
      break;
    default:
      result = kIllegal;
      break;
  }
  trace_.TraceLong(trace_handle_, "mSpN", 1, result);
  return SetResultCode(result, "SetPropertyNumber");
}

pc::BStr CTqUPrt1PODoc::GetPropertyString(int32_t index) {
  trace_.TraceLong(trace_handle_, "MGpS", 1, index);
  std::string text;
  if (index == 1000001) {
    text = CheckHealthText();
  } else if (index == 1000002 || index == 1000003 || index == 1000101) {
    text.clear();
  } else if (index >= 1008101 && index <= 1008122) {
    CEscpComm* engine = engine_;
    text = engine ? engine->ReplyString(index) : std::string();
  } else {
    text = "[Error]";
  }
  trace_.TraceStr(trace_handle_, "mGpS", text);
  return gen1::AnsiToBstr(text);
}

int32_t CTqUPrt1PODoc::SetPropertyString(int32_t, const pc::BStr&) {
  result_code_extended_ = 0;
  return SetResultCode(kIllegal, "SetPropertyString");
}

// ---- Claim, enabling, health ------------------------------------------------------------------------

int32_t CTqUPrt1PODoc::SetDeviceEnabled(int32_t value) {
  const int32_t want = value != 0 ? 1 : 0;
  if (want == device_enabled_) return 0;
  CEscpComm* engine = engine_;
  if (want && !engine->SlotActive(kind_)) return kNoHardware;
  if (kind_ == kKindPrinter) engine->ClearNotice();
  const int32_t result = engine->SetEnabled(id_, want != 0);
  if (result == 0) {
    device_enabled_ = want;
    exe_.SetEnabled(want != 0);
  }
  return result;
}

int32_t CTqUPrt1PODoc::SetResponseEnabled(int32_t value) {
  CEscpComm* engine = engine_;
  const int32_t want = value != 0 ? 1 : 0;
  if (want && (!engine->SlotActive(kind_) || !engine->WaitReady())) return kNoHardware;
  const int32_t result = engine->SetResponseEnabled(id_);
  if (result == 0) response_enabled_ = want;
  return result;
}

int32_t CTqUPrt1PODoc::Claim() {
  trace_.TraceLong(trace_handle_, "MClm", 0);
  result_code_extended_ = 0;
  int32_t result = 0;
  if (!opened_) {
    result = kClosed;
  } else if (!claimed_) {
    CEscpComm* engine = engine_;
    if (engine->Claim(id_) != 0) {
      result = kTimeout;
    } else {
      claimed_ = 1;
      (void)SetResponseEnabled(response_enabled_);
      if (kind_ == kKindPrinter) {
        engine->ClearNotice();
        engine->SetCommandTimeout(command_timeout_);
        engine->SetOfflineTimeout(offline_timeout_);
        engine->SetOfflineTryTime(settings_.Offline_TryTime);
      }
    }
  }
  trace_.TraceLong(trace_handle_, "mClm", 1, result);
  return SetResultCode(result, "Claim");
}

int32_t CTqUPrt1PODoc::DoRelease() {
  if (!claimed_) return kIllegal;
  CEscpComm* engine = engine_;
  if (!IsDrawer(kind_)) {
    (void)DoClearOutput();
    if (device_enabled_) (void)SetDeviceEnabled(0);
    (void)DoClearInput();
  }
  if (kind_ == kKindPrinter) engine->ClearNotice();
  (void)engine->Release(id_);
  claimed_ = 0;
  return 0;
}

int32_t CTqUPrt1PODoc::Release() {
  trace_.TraceLong(trace_handle_, "MRls", 0);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? DoRelease() : kClosed;
  trace_.TraceLong(trace_handle_, "mRls", 1, result);
  return SetResultCode(result, "Release");
}

int32_t CTqUPrt1PODoc::CheckHealth(int32_t level) {
  trace_.TraceLong(trace_handle_, "MChk", 1, level);
  result_code_extended_ = 0;
  int32_t result;
  if (!opened_) {
    result = kClosed;
  } else if (!claimed_) {
    result = kNotClaimed;
  } else if (!device_enabled_) {
    result = kDisabled;
  } else if (level == 1) {
    SetCheckHealthText("Internal HCheck: Successful");
    result = 0;
  } else if (level == 2) {
    result = CheckHealthExternal();
  } else if (level == 3) {
    result = CheckHealthInteractive();
  } else {
    result = kIllegal;
  }
  trace_.TraceLong(trace_handle_, "mChk", 1, result);
  return SetResultCode(result, "CheckHealth");
}

// ---- The lists ---------------------------------------------------------------------------------------

int32_t CTqUPrt1PODoc::DoClearInput() {
  {
    std::lock_guard errors(errors_lock_);
    errors_.clear();
  }
  {
    std::lock_guard incoming(incoming_lock_);
    incoming_.clear();
  }
  ClearErrorHold();
  if (error_cleared_) error_cleared_->reset();
  if (CEscpComm* engine = engine_) (void)engine->CancelConnection(id_);
  std::lock_guard hold(hold_lock_);
  in_flight_ = 0;
  return 0;
}

int32_t CTqUPrt1PODoc::DoClearOutput() {
  if (kind_ <= kKindDisplay) {
    std::scoped_lock lists(errors_lock_, results_lock_, pending_lock_, transactions_lock_);
    pending_.clear();
    std::erase_if(results_, [](const EscpCmdPtr& r) { return (r->mode & kModeAsync) && r->result != 0; });
    errors_.clear();
    transactions_.clear();
    ResetConnectionEventIfEmpty();
  }
  ClearErrorHold();
  if (error_cleared_) error_cleared_->reset();
  CEscpComm* engine = engine_;
  if (engine) (void)engine->CancelConnection(id_);
  {
    std::lock_guard hold(hold_lock_);
    in_flight_ = 0;
  }
  if (kind_ == kKindPrinter && device_enabled_ && engine && engine->NoticeFlag()) SetConnectionEvent();
  return 0;
}

int32_t CTqUPrt1PODoc::ClearInput() {
  trace_.TraceLong(trace_handle_, "MCIn", 0);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? DoClearInput() : kClosed;
  trace_.TraceLong(trace_handle_, "mCIn", 1, result);
  return SetResultCode(result, "ClearInput");
}

int32_t CTqUPrt1PODoc::ClearOutput() {
  trace_.TraceLong(trace_handle_, "MCot", 0);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? DoClearOutput() : kClosed;
  trace_.TraceLong(trace_handle_, "mCot", 1, result);
  return SetResultCode(result, "ClearOutput");
}

int32_t CTqUPrt1PODoc::DirectIO(int32_t command, const pc::Variant&, const pc::Variant&) {
  trace_.TraceLong(trace_handle_, "MDio", 1, command);
  result_code_extended_ = 0;
  int32_t result;
  if (!opened_)
    result = kClosed;
  else if (command == 100)
    result = engine_.load()->ResetLine();
  else
    result = kIllegal;
  trace_.TraceLong(trace_handle_, "mDio", 1, result);
  return SetResultCode(result, "DirectIO");
}

int32_t CTqUPrt1PODoc::LogicalReset() {
  trace_.TraceLong(trace_handle_, "MLRs", 0);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? engine_.load()->LogicalReset(id_) : kClosed;
  trace_.TraceLong(trace_handle_, "mLRs", 1, result);
  return SetResultCode(result, "LogicalReset");
}

// ---- Output ------------------------------------------------------------------------------------------

int32_t CTqUPrt1PODoc::OutputGate(int32_t station, int32_t mode) {
  CEscpComm* engine = engine_;
  if (!engine || engine->CheckHardware() != 0) return kNoHardware;
  const uint32_t c = engine->ConditionWord();
  if (c & kCondUnrecoverable) return 100003;
  if (kind_ == kKindPrinter) {
    if (c & kCondRecoverable) return 100006;
    if (c & kCondCutter) return 100004;
    if ((station & 1) && (c & kCondJournalEmpty)) return 202;
    if ((station & 2) && (c & kCondReceiptEmpty)) return 203;
    if ((station & 4) && (c & kCondSlipEmpty)) return 204;
    if (c & kCondCoverOpen) return 201;
  }
  if (engine->IsNotReady() || (c & kCondOffline)) {
    trace_.TraceLong(trace_handle_, "iCOS", 1, static_cast<int32_t>(c));
    return kOffline;
  }
  if (kind_ == kKindPrinter && engine->NoticeFlag() &&
      !(mode & (kModeImmediate | kModeUrgentCommand | kModeCommand | kModeForced | kModeKeep)))
    return kBusy;
  if ((mode & (kModeSync | kModeCommand)) && ErrorHeld()) return kBusy;
  return 0;
}

int32_t CTqUPrt1PODoc::WritePort(int32_t slot, int32_t length, const pc::Variant& data, int32_t output_id, int32_t mode,
                                 int32_t station) {
  trace_.TraceLong(trace_handle_, "MWpt", 3, slot, length, mode);
  result_code_extended_ = 0;
  const auto done = [&](int32_t result) {
    trace_.TraceLong(trace_handle_, "mWpt", 2, result, result_code_extended_);
    return SetResultCode(result, "WritePort");
  };
  if (!opened_) return done(kClosed);
  const pc::Bytes* bytes = data.bytes();
  // The bytes must all be there: a length beyond the array copies nothing.
  if (slot < 0 || slot > kKindDrawer2 || length < 0) return done(kIllegal);
  if (!bytes) return done(kFailure);  // no byte array to read
  if (bytes->size() < static_cast<std::size_t>(length)) return done(kIllegal);
  if (mode & (kModeSync | kModeCommand)) {
    const int32_t gate = OutputGate(station, mode);
    if (gate >= 100003) {
      result_code_extended_ = gate;
      return done(kFailure);
    }
    if (gate >= 201 && gate <= 204) {
      result_code_extended_ = gate;
      return done(kExtended);
    }
    const bool accepted = gate == 0 || (gate == kOffline && !(not_exist_ && not_exist_->wait(0).acquired()));
    if (!accepted) return done(gate);
  }
  auto record = std::make_unique<CEscpCmd>();
  const bool marker = !settings_.NoCompletionStatus && NeedsCompletionMarker(mode);
  record->record_class = kClassOutput;
  record->kind = slot;
  record->connection = connection_number_;
  record->mode = mode | (marker ? kModeMarker : 0);
  record->data.assign(bytes->begin(), bytes->begin() + length);
  if (marker) record->data += CEscpComm::kCompletionMarker;
  record->output_id = output_id;
  record->station = station;
  record->remaining = record->length();
  trace_.TracePort(trace_handle_, "iWpt", record->data);
  {
    std::lock_guard pending(pending_lock_);
    if (mode & (kModeImmediate | kModeUrgentCommand | kModeForced))
      pending_.push_front(std::move(record));
    else
      pending_.push_back(std::move(record));
  }
  output_wake_->set();
  return done(0);
}

int32_t CTqUPrt1PODoc::ReadPort(int32_t, const pc::Variant&, const pc::Variant&, int32_t* out1, int32_t* out2) {
  trace_.TraceLong(trace_handle_, "MRpt", 0);
  result_code_extended_ = 0;
  int32_t result = kClosed;
  if (opened_) {
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
    result = 0;
  }
  trace_.TraceLong(trace_handle_, "mRpt", 1, result);
  return SetResultCode(result, "ReadPort");
}

int32_t CTqUPrt1PODoc::OpenDrawer(int32_t value) {
  trace_.TraceLong(trace_handle_, "MOpD", 1, value);
  result_code_extended_ = 0;
  const auto done = [&](int32_t result) {
    trace_.TraceLong(trace_handle_, "mOpD", 1, result);
    return SetResultCode(result, "OpenDrawer");
  };
  if (!opened_) return done(kClosed);
  if (!device_enabled_) return done(kDisabled);
  const int32_t gate = OutputGate(value, kModeSync);
  auto record = std::make_unique<CEscpCmd>();
  {
    std::lock_guard kick(kick_lock_);
    *record = kick_;
  }
  record->kind = kind_;
  record->connection = connection_number_;
  // A printer that is not ready still gets the kick: it goes past flow control.
  if (gate != 0) record->mode = kModeForced;
  (void)engine_.load()->Enqueue(std::move(record));
  return done(0);
}

// ---- Results and errors ------------------------------------------------------------------------------

void CTqUPrt1PODoc::DropRestOfJob(const CEscpCmd& failed) {
  CEscpComm* engine = engine_;
  {
    std::lock_guard results(results_lock_);
    RemoveJobFrom(results_, failed);
    {
      std::lock_guard incoming(incoming_lock_);
      RemoveJobFrom(incoming_, failed);
    }
    if (engine)
      LowerInFlight(
          engine->CancelJob(failed.kind, failed.connection, failed.output_id, failed.station, failed.mode, results_));
    ResetConnectionEventIfEmpty();
    if (!results_.empty()) SetConnectionEvent();
  }
  std::lock_guard pending(pending_lock_);
  RemoveJobFrom(pending_, failed);
}

int32_t CTqUPrt1PODoc::GetOutputResult(int32_t* mode, int32_t* result, int32_t* extended, int32_t* output_id,
                                       int32_t* station) {
  trace_.TraceLong(trace_handle_, "MGOR", 0);
  result_code_extended_ = 0;
  for (int32_t* p : {mode, result, extended, output_id, station})
    if (p) *p = 0;
  const auto set = [](int32_t* p, int32_t v) {
    if (p) *p = v;
  };
  CEscpComm* engine = engine_;
  int32_t ret = kNoRecord;
  EscpCmdPtr record;
  {
    std::lock_guard results(results_lock_);
    if (!results_.empty()) {
      record = std::move(results_.front());
      results_.pop_front();
    }
    ResetConnectionEventIfEmpty();
  }
  if (record && record->IsOutput()) {
    bool held_again = false;
    {
      std::lock_guard errors(errors_lock_);
      held_again = !Succeeded(*record) && ErrorHeld() && !errors_.empty() && (record->mode & kModeAsync) &&
                   record->record_class == kClassOutput;
    }
    if (!held_again) {
      set(mode, record->mode & ~kModeMarker);
      set(result, record->result);
      set(extended, record->extended);
      set(output_id, record->output_id);
      set(station, record->station);
      ret = 0;
      if (kind_ == kKindPrinter && device_enabled_ && record->result == 0 && record->mode == 0x8204 && engine)
        engine->ClearNotice();
    }
    if (Succeeded(*record)) {
      // The parts of an asynchronous sideways or transaction job wait for its last record, in case
      // the job has to be written again.
      if ((record->mode & kModeAsync) && (record->mode & (kModeSideways | kModeTransaction))) {
        std::lock_guard transactions(transactions_lock_);
        const bool end = (record->mode & kModeJobEnd) != 0;
        transactions_.push_back(std::move(record));
        if (end) transactions_.clear();
      }
    } else if (record->mode & kModeAsync) {
      const int32_t failed_result = record->result, failed_extended = record->extended;
      const int32_t kind = record->kind, connection = record->connection;
      std::lock_guard errors(errors_lock_);
      errors_.push_back(std::move(record));
      std::lock_guard results(results_lock_);
      if (engine) LowerInFlight(engine->TakeFailedRecord(kind, connection, failed_result, failed_extended, results_));
      const auto waiting = [](const EscpCmdPtr& r) { return r->IsOutput() && (r->mode & (kModeSync | kModeCommand)); };
      const auto take_last = [&](EscpCmdQueue& list) {
        auto it = std::find_if(list.rbegin(), list.rend(), waiting);
        if (it == list.rend()) return;
        (*it)->result = failed_result;
        (*it)->extended = failed_extended;
        results_.push_back(std::move(*it));
        list.erase(std::next(it).base());
      };
      {
        std::lock_guard incoming(incoming_lock_);
        take_last(incoming_);
      }
      {
        std::lock_guard pending(pending_lock_);
        take_last(pending_);
      }
      if (!results_.empty()) SetConnectionEvent();
    } else if (!(record->mode & kModeJobEnd)) {
      DropRestOfJob(*record);
    }
  } else if (record) {
    if (record->record_class >= 1 && record->record_class <= 5) {
      {
        std::lock_guard events(events_lock_);
        events_.push_back(std::move(record));
      }
      event_wake_->set();
    } else if (record->record_class == kClassNotice) {
      ret = record->value;
      if (engine) engine->SetNoticeFlag();
    }
  } else if (kind_ == kKindPrinter && device_enabled_ && engine && engine->NoticeFlag()) {
    ret = engine->NoticeCode();
  }
  trace_.TraceLong(trace_handle_, "mGOR", 2, ret, result ? *result : 0);
  return SetResultCode(ret, "GetOutputResult");
}

void CTqUPrt1PODoc::DropAsyncOutput() {
  CEscpComm* engine = engine_;
  const auto droppable = [](const EscpCmdPtr& r) { return IsAsyncDroppable(*r); };
  std::erase_if(errors_, droppable);
  std::erase_if(results_, droppable);
  {
    std::lock_guard incoming(incoming_lock_);
    std::erase_if(incoming_, droppable);
    // What output is left in the incoming list counts as come back.
    for (auto it = incoming_.begin(); it != incoming_.end();) {
      if ((*it)->IsOutput()) {
        if (IsHoldingFailure(**it)) {
          std::lock_guard hold(hold_lock_);
          error_hold_ = true;
        }
        results_.push_back(std::move(*it));
        it = incoming_.erase(it);
      } else {
        ++it;
      }
    }
  }
  SetConnectionEvent();
  if (engine) LowerInFlight(engine->CancelAsyncOutput(kind_, connection_number_));
  std::erase_if(pending_, droppable);
}

void CTqUPrt1PODoc::DropJob(const CEscpCmd& failed) {
  CEscpComm* engine = engine_;
  RemoveJobFrom(errors_, failed);
  RemoveJobFrom(results_, failed);
  {
    std::lock_guard incoming(incoming_lock_);
    RemoveJobFrom(incoming_, failed);
  }
  if (engine)
    LowerInFlight(
        engine->CancelJob(failed.kind, failed.connection, failed.output_id, failed.station, failed.mode, results_));
  RemoveJobFrom(pending_, failed);
  if (!results_.empty()) SetConnectionEvent();
}

int32_t CTqUPrt1PODoc::SOErrorResponse(int32_t response, int32_t) {
  trace_.TraceLong(trace_handle_, "MERs", 1, response);
  result_code_extended_ = 0;
  if (!opened_) {
    trace_.TraceLong(trace_handle_, "mERs", 1, kClosed);
    return SetResultCode(kClosed, "SOErrorResponse");
  }
  {
    std::scoped_lock lists(errors_lock_, results_lock_, pending_lock_, transactions_lock_);
    std::erase_if(errors_, [](const EscpCmdPtr& r) { return !r; });
    if (!errors_.empty()) {
      const CEscpCmd failed = *errors_.front();
      if (response == 12 || response == 524) {
        transactions_.clear();
        if (response == 12)
          DropAsyncOutput();
        else
          DropJob(failed);
        // What is left of the failed output comes back first.
        while (!errors_.empty()) {
          results_.push_front(std::move(errors_.back()));
          errors_.pop_back();
        }
        if (!results_.empty()) SetConnectionEvent();
      } else {
        // Written again from the job's first record: its parts that succeeded, then what failed.
        for (auto& r : errors_) transactions_.push_back(std::move(r));
        errors_.clear();
        for (auto it = results_.begin(); it != results_.end();) {
          if ((*it)->record_class == kClassOutput && ((*it)->mode & kModeAsync)) {
            transactions_.push_back(std::move(*it));
            it = results_.erase(it);
          } else {
            ++it;
          }
        }
        while (!transactions_.empty()) {
          pending_.push_front(std::move(transactions_.back()));
          transactions_.pop_back();
        }
        ResetConnectionEventIfEmpty();
      }
    }
  }
  ClearErrorHold();
  error_cleared_->set();
  {
    std::lock_guard hold(hold_lock_);
    in_flight_ = 0;
  }
  output_wake_->set();
  trace_.TraceLong(trace_handle_, "mERs", 1, 0);
  return SetResultCode(0, "SOErrorResponse");
}

}  // namespace opos::tquprt1po
