// The SOIF members of a connection besides OpenService and Close: properties, enabling, the
// claim, the health check, the input and output queues, the direct-I/O commands and records,
// raw frames (WritePort) and the hardware counters (GetHardwareRAS). All run on the program's
// main thread.
#include <algorithm>
#include <cstring>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "po/TqPKbdPO/kbd_doc.h"

namespace opos::tqpkbdpo {

namespace pc = platform::com;
namespace psync = platform::sync;

int32_t CTqPOSKbPODoc::GetPropertyNumber(int32_t index) {
  Trace("MGpN", 1, index);
  CRKbdComm* engine = engine_;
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
    case 13:
      value = power_notify_;
      break;
    case 14:
      value = kPowerUnknown;
      break;
    case 101:
      value = kVersion;
      break;
    case 102:
      if (engine) slot_kind_ = engine->SlotKind(kind_);
      value = slot_kind_;
      break;
    case 103:
      if (engine) slot_present_ = engine->SlotPresent(kind_) ? 1 : 0;
      value = slot_present_;
      break;
    case 104:
      value = response_enabled_;
      break;
    case 105: {
      uint32_t status = 0;
      if (engine && engine->GetModemStatus(&status) == 0) modem_status_ = static_cast<int32_t>(status);
      value = modem_status_;
      break;
    }
    case 106:
      value = id_ & 0xFFFF;
      break;
    case 501:
      value = cap_power_reporting_;
      break;
    case 4001:
      value = engine ? engine->KeylockPosition() : 255;
      break;
    case 7003:
      value = tracks_to_read_;
      break;
    case 14001:
    case 14002:
    case 14003:
    case 14004:
    case 14005:
    case 14006:
    case 14007:
    case 14008:
      value = GetToneProperty(index);
      break;
    default:
      value = 0;
      break;
  }
  Trace("mGpN", 1, value);
  return value;
}

int32_t CTqPOSKbPODoc::SetPropertyNumber(int32_t index, int32_t value) {
  Trace("MSpN", 2, index, value);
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
    case 104:
      result = opened_ ? SetResponseEnabled(value) : kClosed;
      break;
    case 7003:
      result = opened_ ? SetTracksToRead(value) : kClosed;
      break;
    case 14001:
    case 14002:
    case 14003:
    case 14004:
    case 14005:
    case 14006:
    case 14007:
    case 14008:
      result = opened_ ? SetToneProperty(index, value) : kClosed;
      break;
    default:
      result = kIllegal;
      break;
  }
  Trace("mSpN", 1, result);
  return SetResultCode(result, "SetPropertyNumber");
}

pc::BStr CTqPOSKbPODoc::GetPropertyString(int32_t index) {
  Trace("MGpS", 1, index);
  switch (index) {
    case 1000001:
      return gen1::AnsiToBstr(CheckHealthText());
    case 1000002:
    case 1000003:
    case 1000101:
      return pc::BStr();
    default:
      return gen1::AnsiToBstr("[Error]");
  }
}

int32_t CTqPOSKbPODoc::SetPropertyString(int32_t, const pc::BStr&) { return result_code_; }

// ---------------------------------------------------------------------------------------------
// Setters that go to the engine

int32_t CTqPOSKbPODoc::SetDeviceEnabled(int32_t value) {
  std::lock_guard lock(enable_lock_);
  const bool on = value != 0;
  if (on == (device_enabled_ != 0)) return 0;
  CRKbdComm* engine = engine_;
  if (!engine) return kClosed;
  if (on && !engine->IsLinkReady()) return kNoHardware;
  if (on && !engine->SlotPresent(kind_)) return kNoHardware;
  const int32_t r = engine->SetEnabled(id_, on);
  device_enabled_ = on && r == 0 ? 1 : 0;
  if (!device_enabled_) interrupt_->set();
  exe_.SetEnabled(device_enabled_ != 0);
  if (kind_ == kKindKeys && engine->model_kind == 12)
    (void)engine->SetKeyClick(device_enabled_ ? key_click_ != 0 : false, key_click_pitch_);
  return r;
}

int32_t CTqPOSKbPODoc::SetResponseEnabled(int32_t value) {
  CRKbdComm* engine = engine_;
  const bool on = value != 0;
  if (on && !engine->IsLinkReady()) return kNoHardware;
  if (on && !engine->SlotPresent(kind_)) return kNoHardware;
  const int32_t r = engine->SetResponseEnabled(id_, on);
  response_enabled_ = on && r == 0 ? 1 : 0;
  return r;
}

int32_t CTqPOSKbPODoc::SetTracksToRead(int32_t value) {
  tracks_to_read_ = value;
  if (kind_ != kKindMsr) return kIllegal;
  if (!claimed_) return 0;
  CRKbdComm* engine = engine_;
  if (!engine->IsLinkReady()) return kNoHardware;
  if (engine->model_kind == 128) {
    engine->SetTracks(value);
    return 0;
  }
  const int32_t reader = engine->ReaderKind();
  int32_t v = value;
  if (reader == 3 && (v & 1)) v = (v & ~1) | 8;
  const int32_t mask = reader == 1 ? 3 : reader == 2 ? 6 : reader == 3 ? 10 : reader == 4 ? 7 : 0;
  return engine->SetTracksToRead(v & mask);
}

// ---------------------------------------------------------------------------------------------
// Claim, release, health

int32_t CTqPOSKbPODoc::Claim() {
  Trace("MClm", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "Claim");
  if (claimed_) return SetResultCode(0, "Claim");
  CRKbdComm* engine = engine_;
  if (engine->Claim(id_) != 0) return SetResultCode(kClaimed, "Claim");
  claimed_ = 1;
  (void)SetResponseEnabled(response_enabled_);
  if (kind_ == kKindMsr) (void)SetTracksToRead(tracks_to_read_);
  const int32_t model = engine->model_kind;
  if (kind_ == kKindKeys && (model == 16 || model == 32 || model == 48)) {
    int32_t mask = record_mask_;
    if (engine->ExchangeRecords(false, &mask, records_) == 0) (void)engine->SendRecords(record_mask_);
  }
  Trace("mClm", 1, 0);
  return SetResultCode(0, "Claim");
}

int32_t CTqPOSKbPODoc::DoRelease() {
  CRKbdComm* engine = engine_;
  if (kind_ != kKindTone) {
    platform::clock::sleep_ms(50);
    (void)ClearOutput();
    if (device_enabled_) (void)SetDeviceEnabled(0);
    (void)ClearInput();
  }
  (void)engine->Release(id_);
  claimed_ = 0;
  return 0;
}

int32_t CTqPOSKbPODoc::Release() {
  Trace("MRls", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "Release");
  if (!claimed_) return SetResultCode(kIllegal, "Release");
  const int32_t r = DoRelease();
  Trace("mRls", 1, r);
  return SetResultCode(r, "Release");
}

int32_t CTqPOSKbPODoc::CheckHealth(int32_t level) {
  Trace("MChk", 1, level);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "CheckHealth");
  if (!claimed_) return SetResultCode(kNotClaimed, "CheckHealth");
  if (!device_enabled_) return SetResultCode(kDisabled, "CheckHealth");
  switch (level) {
    case 1:
      SetCheckHealthText("Internal HCheck: Not Supported");
      break;
    case 2:
      SetCheckHealthText("External HCheck: Not Supported");
      break;
    case 3:
      SetCheckHealthText("Interactive HCheck: Not Supported");
      break;
    default:
      break;
  }
  return SetResultCode(kIllegal, "CheckHealth");
}

// ---------------------------------------------------------------------------------------------
// Input and output

int32_t CTqPOSKbPODoc::ClearInput() {
  Trace("MCIn", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "ClearInput");
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  flush_done_->reset();
  flush_ = true;
  interrupt_->set();
  // The delivery thread drops what it holds (a card's tracks) and says so.
  for (int i = 0; i < 101; ++i) {
    queue_event_->set();
    if (flush_done_->wait(100).acquired()) break;
  }
  flush_done_->reset();
  Trace("mCIn", 1, 0);
  return SetResultCode(0, "ClearInput");
}

int32_t CTqPOSKbPODoc::ClearOutput() {
  Trace("MCot", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "ClearOutput");
  if (kind_ == kKindTone) return SetResultCode(ClearToneOutput(), "ClearOutput");
  if (kind_ == kKindKeylock || kind_ == kKindCdp || kind_ == kKindMdp) (void)engine_.load()->CancelOutput(id_);
  Trace("mCot", 1, 0);
  return SetResultCode(0, "ClearOutput");
}

int32_t CTqPOSKbPODoc::LogicalReset() {
  Trace("MLRs", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "LogicalReset");
  const int32_t r = engine_.load()->LogicalReset(id_);
  Trace("mLRs", 1, r);
  return SetResultCode(r, "LogicalReset");
}

int32_t CTqPOSKbPODoc::WritePort(int32_t slot, int32_t length, const pc::Variant& data, int32_t, int32_t, int32_t) {
  Trace("MWpt", 2, slot, length);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "WritePort");
  const pc::Bytes* bytes = data.bytes();
  // The bytes must be there: an array that holds fewer than `length` sends nothing.
  if (slot < 0 || slot > 6 || length < 1 || !bytes || bytes->size() < static_cast<std::size_t>(length))
    return SetResultCode(kIllegal, "WritePort");
  std::string frame(bytes->begin(), bytes->begin() + length);
  CRKbdComm* engine = engine_;
  if (frame.size() > 4 && frame[2] == 0 && static_cast<uint8_t>(frame[4]) >= 10 &&
      static_cast<uint8_t>(frame[4]) <= 13) {
    // The keyboard's answer goes to this connection.
    engine->requester_slot = slot;
    engine->requester_connection = id_ & 0xFFFF;
  }
  const int32_t r = engine->Write(id_, std::move(frame));
  Trace("mWpt", 1, r);
  return SetResultCode(r, "WritePort");
}

int32_t CTqPOSKbPODoc::ReadPort(int32_t, int32_t, const pc::Variant&, int32_t* a, int32_t* b, int32_t*) {
  Trace("MRpt", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "ReadPort");
  *a = 0;
  *b = 0;
  Trace("mRpt", 1, 0);
  return SetResultCode(0, "ReadPort");
}

// ---------------------------------------------------------------------------------------------
// Direct I/O

int32_t CTqPOSKbPODoc::DirectIO(int32_t command, const pc::Variant& data, const pc::Variant& text) {
  result_code_extended_ = 0;
  const int32_t* in = data.i4();
  Trace("MDio", 2, command, in ? *in : 0);
  if (!opened_) return SetResultCode(kClosed, "DirectIO");
  if (command >= 1 && command <= 9 && !in) return SetResultCode(kIllegal, "DirectIO");
  CRKbdComm* engine = engine_;
  const bool extension = engine->extension_kind != 255;
  int32_t r = kIllegal;
  switch (command) {
    case 0:
      r = engine->ResetKeyboard();
      break;
    case 1:
    case 2: {
      if (kind_ != kKindKeys) break;
      if (command == 1) {
        key_click_ = *in != 0 ? 1 : 0;
        if (engine->model_kind != 12) engine->StoreKeyClick(key_click_ != 0, key_click_pitch_);
      } else {
        key_click_pitch_ = *in;
        engine->StoreKeyClick(key_click_ != 0, key_click_pitch_);
      }
      if (!engine->IsLinkReady()) {
        r = kNoHardware;
        break;
      }
      if (command == 2 && key_click_ == 0) {
        r = 0;
        break;
      }
      const bool on = engine->model_kind == 12 && !device_enabled_ ? false : key_click_ != 0;
      r = engine->SetKeyClick(on, key_click_pitch_);
      break;
    }
    case 5:
      if (kind_ != kKindKeylock) break;
      r = engine->IsLinkReady() ? engine->RequestKeylockPosition() : kNoHardware;
      break;
    case 6:
    case 9:
      if (kind_ != kKindKeys || !extension) break;
      if (command == 6)
        option6_ = *in;
      else
        option9_ = *in;
      if (!claimed_) {
        r = 0;
        break;
      }
      if (!engine->IsLinkReady()) {
        r = kNoHardware;
        break;
      }
      r = command == 6 ? engine->SetSlot4Option(option6_) : engine->SetSlot6Option(option9_);
      break;
    case 7:
    case 8:
      if (kind_ != kKindKeys || !extension) break;
      r = DirectIORecords(command, *in, text);
      break;
    default:
      break;
  }
  Trace("mDio", 1, r);
  return SetResultCode(r, "DirectIO");
}

int32_t CTqPOSKbPODoc::DirectIORecords(int32_t command, int32_t data, const pc::Variant& text) {
  CRKbdComm* engine = engine_;
  const std::string bytes = conv_.BstrToBytes(text.bstr(), 1);
  const std::size_t count = bytes.size() / 9;
  auto store = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      const auto* r = reinterpret_cast<const uint8_t*>(bytes.data()) + 9 * i;
      for (int n = 0; n < 8; ++n)
        if (r[0] & (1u << n)) {
          std::memcpy(records_[n], r, 9);
          break;
        }
    }
  };
  if (command == 7) {
    if (count == 0) return kFailure;
    record_mask_ |= data;
    store();
    if (!claimed_) return 0;
    if (!engine->IsLinkReady()) return kNoHardware;
    return engine->MergeRecords(data, static_cast<int32_t>(count), reinterpret_cast<const uint8_t*>(bytes.data()));
  }
  std::memset(records_, 0, sizeof records_);
  if (count == 0) {
    if ((data & 0xFF) != 0) return kFailure;
    record_mask_ = data;
    return 0;
  }
  record_mask_ = data;
  store();
  int32_t mask = record_mask_;
  return engine->ExchangeRecords(false, &mask, records_);
}

// ---------------------------------------------------------------------------------------------
// The hardware counters and the latest reply

namespace {

// The decimal text of at most 19 digits at the start of `text` (a zero-filled copy of 20 bytes);
// false for a longer run of digits.
bool ParseCounter(std::string_view text, uint64_t* value) {
  std::array<char, 20> copy{};
  const std::size_t n = std::min<std::size_t>(text.size(), copy.size());
  std::copy_n(text.begin(), n, copy.begin());
  uint64_t v = 0;
  int digits = 0;
  for (char c : copy) {
    if (c < '0' || c > '9') break;
    if (++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

int32_t CTqPOSKbPODoc::GetHardwareRAS(int32_t slot, const pc::Variant& data, int32_t operation, int32_t* length) {
  // Before OpenService there is no engine and no reply to read.
  if (!opened_) return kClosed;
  pc::Variant* holder = data.ref_variant();
  pc::Bytes* array = data.ref_bytes();
  pc::Bytes from_holder;
  if (!array && holder && holder->bytes()) {
    from_holder = *holder->bytes();
    array = &from_holder;
  }
  if (!array || !length) return kIllegal;
  CRKbdComm* engine = engine_;
  if (slot < 0 || slot >= kSlotCount) return kIllegal;
  const auto put_back = [&] {
    if (array == &from_holder) *holder = pc::Variant(std::move(from_holder));
  };
  switch (operation) {
    case 0: {
      if (*length < 0 || static_cast<std::size_t>(*length) > array->size() ||
          static_cast<std::size_t>(*length) > kReplySize)
        return kIllegal;
      std::lock_guard lock(reply_lock_);
      std::copy_n(reply_.begin(), *length, array->begin());
      put_back();
      return 0;
    }
    case 1: {
      uint64_t counter = 0;
      bool wrap = false;
      engine->GetErrorCounter(slot, &counter, &wrap);
      const std::string text = std::to_string(counter);
      if (array->size() < text.size()) array->resize(text.size());
      std::copy(text.begin(), text.end(), array->begin());
      *length = static_cast<int32_t>(text.size());
      put_back();
      return 0;
    }
    case 2:
    case 3: {
      if (*length < 0 || static_cast<std::size_t>(*length) > array->size()) return kIllegal;
      uint64_t value = 0;
      const std::string text(array->begin(), array->begin() + *length);
      if (!ParseCounter(text, &value)) return kIllegal;
      uint64_t counter = 0;
      bool wrap = false;
      engine->GetErrorCounter(slot, &counter, &wrap);
      if (operation == 3 || (counter == 0 && !wrap)) engine->SetErrorCounter(slot, value);
      return 0;
    }
    default:
      return kIllegal;
  }
}

}  // namespace opos::tqpkbdpo
