// The SOIF members of a connection besides OpenService and Close: properties, enabling, the
// claim, the health check, the input and output queues, the scanner's programming (DirectIO),
// the scale's commands (WritePort) and replies (ReadPort). All run on the program's main thread.
#include <algorithm>
#include <array>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "platform/serial/serial.h"
#include "po/TqCadnoPO/cadno_doc.h"

namespace opos::tqcadnopo {

namespace pc = platform::com;
namespace psync = platform::sync;

namespace {

constexpr int32_t kVersion = 1003001;
constexpr int32_t kSlotKindUnknown = 255;

// The remote reply digit that a string property reads.
int RemoteDigit(int32_t index) {
  switch (index) {
    case 1000102:
      return 2;
    case 1000103:
      return 3;
    case 1000104:
      return 4;
    case 1000105:
      return 7;
    case 1000106:
      return 6;
    case 1000107:
      return 8;
    case 1000108:
      return 5;
    default:
      return 0;
  }
}

}  // namespace

int32_t CTqCadnoPODoc::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(trace_handle_, "MGpN", 1, index);
  CCadnoComm* engine = engine_;
  int32_t value = 0;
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
    case 12: {
      std::lock_guard q(queue_lock_);
      value = static_cast<int32_t>(queue_.size());
      break;
    }
    case 13:
      value = power_notify_;
      break;
    case 14:
      value = kPowerUnknown;
      break;
    case 101:
      value = kVersion;
      break;
    // The line's values need the engine, which only an open connection has.
    case 102:
      value = engine ? engine->SlotKind(slot_) : kSlotKindUnknown;
      break;
    case 103:
      value = engine && engine->SlotPresent(slot_) ? 1 : 0;
      break;
    case 104:
      value = 0;
      break;
    case 105: {
      uint32_t status = 0;
      if (engine && engine->GetModemStatus(&status) == 0) value = static_cast<int32_t>(status);
      break;
    }
    case 106:
      value = connection_number_;
      break;
    case 501:
      value = cap_power_reporting_;
      break;
    case 10001:
      value = property_10001_;
      break;
    default:
      value = 0;
      break;
  }
  trace_.TraceLong(trace_handle_, "mGpN", 1, value);
  return value;
}

int32_t CTqCadnoPODoc::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(trace_handle_, "MSpN", 2, index, value);
  result_code_extended_ = 0;
  int32_t result = kIllegal;
  switch (index) {
    case 2:
      result = opened_ ? SetDataEventEnabled(value) : kClosed;
      break;
    case 3:
      result = opened_ ? SetDeviceEnabled(value) : kClosed;
      break;
    case 4:
      freeze_events_ = value != 0 ? 1 : 0;
      result = 0;
      break;
    case 10:
      result = opened_ ? SetAutoDisable(value) : kClosed;
      break;
    case 11:
      if (value >= 0 && value <= 2) {
        binary_conversion_ = value;
        conv_.mode = value;
        result = 0;
      }
      break;
    case 13:
      result = device_enabled_ ? kIllegal : SetPowerNotify(value);
      break;
    case 10001:
      property_10001_ = value != 0 ? 1 : 0;
      result = 0;
      break;
    default:
      break;
  }
  SetResultCode(result, "SetPropertyNumber");
  trace_.TraceLong(trace_handle_, "mSpN", 1, result);
  return result;
}

pc::BStr CTqCadnoPODoc::GetPropertyString(int32_t index) {
  trace_.TraceLong(trace_handle_, "MGpS", 1, index);
  std::string text;
  if (index == 1000001) {
    text = CheckHealthText();
  } else if (index == 1000002 || index == 1000003 || index == 1000101 || index == 1010001 || index == 1010002) {
    text.clear();
  } else if (const int digit = RemoteDigit(index); digit != 0) {
    CCadnoComm* engine = engine_;
    std::lock_guard lk(string_lock_);
    text = engine ? engine->RemoteReply(digit) : std::string();
  } else {
    text = "[Error]";
  }
  trace_.TraceStr(trace_handle_, "mGpS", text);
  return gen1::AnsiToBstr(text);
}

int32_t CTqCadnoPODoc::SetPropertyString(int32_t, const pc::BStr&) { return result_code_; }

int32_t CTqCadnoPODoc::SetDeviceEnabled(int32_t enable) {
  std::lock_guard lk(enable_lock_);
  const bool on = enable != 0;
  if (on == (device_enabled_ != 0)) return 0;
  CCadnoComm* engine = engine_;
  if (!engine) return kClosed;
  if (on && !engine->SlotPresent(slot_)) return kNoHardware;
  if (engine->IsPowerFailed()) {
    engine->power_fail_latch = kNoHardware;
    engine->SetResetComplete(false);
    engine->PurgePort();
  } else if (engine->power_fail_latch == kNoHardware) {
    // Power has come back since: the unit answers the status request with its identification
    // line, whose reset a delivery thread runs; this waits for it.
    engine->PurgePort();
    engine->power_fail_latch = 0;
    engine->SetResetComplete(false);
    engine->SendStatusRequest(id_);
  }
  const int32_t result = engine->SetSlotEnabled(id_, on);
  device_enabled_ = on && result == 0 ? 1 : 0;
  exe_.SetEnabled(device_enabled_ != 0);
  return result;
}

int32_t CTqCadnoPODoc::Claim() {
  trace_.TraceLong(trace_handle_, "MClm", 0);
  result_code_extended_ = 0;
  int32_t result = 0;
  if (!opened_) {
    result = kClosed;
  } else if (!claimed_) {
    if (engine_.load()->ClaimSlot(id_) != 0)
      result = kTimeout;
    else
      claimed_ = 1;
  }
  trace_.TraceLong(trace_handle_, "mClm", 1, result);
  return SetResultCode(result, "Claim");
}

int32_t CTqCadnoPODoc::DoRelease() {
  if (!opened_) return kClosed;
  if (!claimed_) return kIllegal;
  (void)engine_.load()->ReleaseSlot(id_);
  claimed_ = 0;
  return 0;
}

int32_t CTqCadnoPODoc::Release() {
  trace_.TraceLong(trace_handle_, "MRls", 0);
  result_code_extended_ = 0;
  const int32_t result = DoRelease();
  trace_.TraceLong(trace_handle_, "mRls", 1, result);
  return SetResultCode(result, "Release");
}

int32_t CTqCadnoPODoc::CheckHealth(int32_t level) {
  trace_.TraceLong(trace_handle_, "MChk", 1, level);
  result_code_extended_ = 0;
  int32_t result;
  if (!opened_) {
    result = SetResultCode(kClosed, "CheckHealth");
  } else if (!claimed_) {
    result = SetResultCode(kNotClaimed, "CheckHealth");
  } else if (!device_enabled_) {
    result = SetResultCode(kDisabled, "CheckHealth");
  } else if (level == kHealthInternal) {
    uint32_t status = 0;
    const bool cts = engine_.load()->GetModemStatus(&status) == 0 && (status & platform::serial::kMsCtsOn);
    SetCheckHealthText(cts ? "Internal HCheck:Complete" : "Internal HCheck: No CTS");
    result = SetResultCode(0, "CheckHealth");
  } else if (level == kHealthExternal) {
    result = CheckHealthExternal();
  } else if (level == kHealthInteractive) {
    result = CheckHealthInteractive();
  } else {
    result = SetResultCode(kIllegal, "CheckHealth");
  }
  trace_.TraceLong(trace_handle_, "mChk", 1, result);
  return result;
}

int32_t CTqCadnoPODoc::ClearInput() {
  trace_.TraceLong(trace_handle_, "MCIn", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "ClearInput");
  CCadnoComm* engine = engine_;
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  engine->cts_flag = true;
  engine->write_error = false;
  engine->read_error = false;
  engine->reset_request = false;
  flush_done_->reset();
  {
    std::lock_guard q(queue_lock_);
    flush_request_ = true;
  }
  queue_event_->set();
  // The delivery thread confirms the flush; one that does not (it is stuck in a call to its
  // Service Object) must not hold every client of the program for ever.
  const bool flushed = flush_done_->wait(kFlushTimeoutMs).acquired();
  flush_done_->reset();
  const int32_t result = flushed ? 0 : kFailure;
  trace_.TraceLong(trace_handle_, "mCIn", 1, result);
  return SetResultCode(result, "ClearInput");
}

int32_t CTqCadnoPODoc::ClearOutput() {
  trace_.TraceLong(trace_handle_, "MCot", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "ClearOutput");
  (void)engine_.load()->RemoveQueuedWrites(id_);
  trace_.TraceLong(trace_handle_, "mCot", 1, 0);
  return SetResultCode(0, "ClearOutput");
}

int32_t CTqCadnoPODoc::DirectIO(int32_t command, const pc::Variant& data, const pc::Variant& text) {
  result_code_extended_ = 0;
  const int32_t* count_in = data.i4();
  trace_.TraceLong(trace_handle_, "MDio", 2, command, count_in ? *count_in : 0);
  if (!opened_) return SetResultCode(kClosed, "DirectIO");
  if (command >= 1 && command <= 5 && !count_in) return SetResultCode(kIllegal, "DirectIO");
  if ((command != 1 && command != 2) || slot_ != kSlotScanner) return SetResultCode(kIllegal, "DirectIO");
  const pc::BStr* wide = text.bstr();
  const std::string line = wide ? gen1::BstrToAnsi(*wide) : std::string();
  const int32_t count = *count_in;
  // A count beyond the text would send bytes that nobody gave.
  if (count < 0 || static_cast<std::size_t>(count) > line.size()) return SetResultCode(kIllegal, "DirectIO");
  CCadnoComm* engine = engine_;
  if (engine->WaitCtsReady() == 0) return SetResultCode(kNoHardware, "DirectIO");
  int32_t result = 0;
  if (device_enabled_) result = engine->SendRaw(id_, line, count);
  if (result == 0) {
    // The scanner's two-label configuration: kept, and sent again at each enabling and reset.
    const std::string kept = line.substr(0, static_cast<std::size_t>(count));
    if (kept.size() > 2 && kept[2] == '`' && count > 6) {
      const int32_t pair = engine->PairIndex();
      if (pair >= 1 && pair <= 4) engine->SetPairData(pair - 1, kept);
    } else if (kept.size() > 3 && kept[2] == 'p' && count == 6) {
      engine->SetPairIndex(static_cast<unsigned char>(kept[1]));
      if (kept[3] >= 'A' && kept[3] <= 'D') {
        engine->SetPairCommand(kept[3] - 'A', kept);
        engine->SetPairIndex(kept[3] - 'A' + 1);
      }
    }
  }
  trace_.TraceLong(trace_handle_, "mDio", 1, result);
  return SetResultCode(result, "DirectIO");
}

int32_t CTqCadnoPODoc::LogicalReset() {
  trace_.TraceLong(trace_handle_, "MLRs", 0);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? 0 : kClosed;
  trace_.TraceLong(trace_handle_, "mLRs", 1, result);
  return SetResultCode(result, "LogicalReset");
}

int32_t CTqCadnoPODoc::WritePort(int32_t slot, int32_t length, const pc::Variant& data, int32_t, int32_t, int32_t) {
  result_code_extended_ = 0;
  if (!opened_) {
    trace_.TraceLong(trace_handle_, "MWpt", 0);
    trace_.TraceLong(trace_handle_, "mWpt", 1, kClosed);
    return SetResultCode(kClosed, "WritePort");
  }
  const pc::Bytes* bytes = data.bytes();
  // The bytes must be there: an array that holds fewer than `length`, or none, sends nothing.
  if (slot < 0 || slot > kSlotScale || length <= 0 || !bytes || bytes->size() < static_cast<std::size_t>(length))
    return SetResultCode(kIllegal, "WritePort");
  std::string buffer(bytes->begin(), bytes->begin() + length);
  trace_.TracePort(trace_handle_, "MWpt", buffer);
  // Always under the connection's own id, whatever slot was passed.
  const int32_t result = engine_.load()->QueueWrite(id_, std::move(buffer));
  trace_.TraceLong(trace_handle_, "mWpt", 1, result);
  return SetResultCode(result, "WritePort");
}

int32_t CTqCadnoPODoc::ReadPort(int32_t slot, int32_t maximum, const pc::Variant& data, int32_t* result,
                                int32_t* length) {
  trace_.TraceLong(trace_handle_, "MRpt", 2, slot, maximum);
  result_code_extended_ = 0;
  if (!opened_) {
    trace_.TraceLong(trace_handle_, "mRpt", 1, kClosed);
    return SetResultCode(kClosed, "ReadPort");
  }
  *result = 0;
  *length = 0;
  if (slot == kSlotScale) {
    std::unique_ptr<CadnoMessage> reply;
    {
      std::lock_guard r(reply_lock_);
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (reply) {
      const int32_t n = std::min<int32_t>(static_cast<int32_t>(reply->bytes.size()), maximum);
      if (n > 0) {
        const pc::Bytes copy(reply->bytes.begin(), reply->bytes.begin() + n);
        // Into the caller's array, which is made to hold the bytes when it is too short.
        if (pc::Bytes* array = data.ref_bytes()) {
          if (array->size() < copy.size()) array->resize(copy.size());
          std::copy(copy.begin(), copy.end(), array->begin());
        } else if (pc::Variant* v = data.ref_variant()) {
          pc::Bytes into = v->bytes() ? *v->bytes() : pc::Bytes();
          if (into.size() < copy.size()) into.resize(copy.size());
          std::copy(copy.begin(), copy.end(), into.begin());
          *v = pc::Variant(std::move(into));
        }
        *length = n;
      } else {
        *result = reply->label_type != 0 ? kNoHardware : kFailure;
      }
    }
    std::lock_guard r(reply_lock_);
    if (replies_.empty() && connection_event_) connection_event_->reset();
  }
  trace_.TraceLong(trace_handle_, "mRpt", 2, *result, *length);
  return SetResultCode(0, "ReadPort");
}

int32_t CTqCadnoPODoc::GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) {
  trace_.TraceLong(trace_handle_, "MGOR", 0);
  result_code_extended_ = 0;
  for (int32_t* p : {a, b, c, d, e}) *p = 0;
  trace_.TraceLong(trace_handle_, "mGOR", 1, 0);
  return SetResultCode(0, "GetOutputResult");
}

int32_t CTqCadnoPODoc::SOErrorResponse(int32_t response, int32_t) {
  trace_.TraceLong(trace_handle_, "MERs", 1, response);
  result_code_extended_ = 0;
  const int32_t result = opened_ ? 0 : kClosed;
  trace_.TraceLong(trace_handle_, "mERs", 1, result);
  return SetResultCode(result, "SOErrorResponse");
}

}  // namespace opos::tqcadnopo
