#include "dkl/DKLOPOSKB/pos_keyboard.h"

#include <deque>
#include <string>

#include "dkl/DKLOPOSKB/messages.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"

namespace dkloposkb {

namespace pw = platform::window;
namespace pe = platform::eventlog;
using namespace opos;

namespace {

constexpr uint32_t kDeliverMessage = pw::WM_USER + 0x1D1;

}  // namespace

// What the installed hook reaches: the object, until the object lets go of it (under the lock,
// so that a hook call that already began is over once the object has let go).
struct DKLOPOSKBImpl::HookTarget {
  std::mutex mu;
  DKLOPOSKBImpl* object = nullptr;
};

DKLOPOSKBImpl::DKLOPOSKBImpl() = default;

DKLOPOSKBImpl::~DKLOPOSKBImpl() {
  RemoveHook();
  window_.reset();
}

const pc::DispatchMap& DKLOPOSKBImpl::dispatch_map() const {
  using T = DKLOPOSKBImpl;
  static const pc::DispatchMap map{
      pc::method<&T::OpenService>("OpenService"),
      pc::method<&T::CloseService>("CloseService"),
      pc::method<&T::CheckHealth>("CheckHealth"),
      pc::method<&T::SetPropertyString>("SetPropertyString"),
      pc::method<&T::GetPropertyString>("GetPropertyString"),
      pc::method<&T::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&T::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&T::COFreezeEvents>("COFreezeEvents"),
      pc::method<&T::DirectIO>("DirectIO"),
      pc::method<&T::ClaimDevice>("ClaimDevice"),
      pc::method<&T::ClearInput>("ClearInput"),
      pc::method<&T::ResetStatistics>("ResetStatistics"),
      pc::method<&T::RetrieveStatistics>("RetrieveStatistics"),
      pc::method<&T::UpdateFirmware>("UpdateFirmware"),
      pc::method<&T::UpdateStatistics>("UpdateStatistics"),
      pc::method<&T::CompareFirmwareVersion>("CompareFirmwareVersion"),
      pc::method<&T::ReleaseDevice>("ReleaseDevice"),
  };
  return map;
}

int32_t DKLOPOSKBImpl::OpenService(const pc::BStr&, const pc::BStr& device_name, pc::Dispatch* control) {
  BindControl(control, device_name);
  if (!OpenDeviceKey("POSKeyboard", DeviceNameAnsi())) return Answer(kNoExist, kFailure, kFailure);
  const std::optional<int32_t> cap = ReadValueAsNumber("CapKeyUp");
  cap_key_up_ = cap && *cap != 0;
  CloseDeviceKey();
  claimed_ = false;
  enabled_ = false;
  binary_conversion_ = 0;
  data_events_enabled_ = false;
  ResetEvents();
  event_types_ = kKbdEventDown;
  {
    std::lock_guard lk(mu_);
    seen_any_ = false;
    last_time_ = 0;
  }
  SetHealthText("");
  // The key queue, AutoDisable and POSKeyData stay as they were.
  return Result(kSuccess);
}

void DKLOPOSKBImpl::RemoveHook() {
  if (target_) {
    std::lock_guard lk(target_->mu);
    target_->object = nullptr;
  }
  target_.reset();
  if (hook_) pk::unhook_windows_hook_ex(hook_);
  hook_ = 0;
}

int32_t DKLOPOSKBImpl::CloseService() {
  // Claimed and enabled stay as they are; a later ClaimDevice installs a new hook.
  RemoveHook();
  return kSuccess;
}

int32_t DKLOPOSKBImpl::CheckHealth(int32_t level) {
  if (level != kHealthInternal) return Result(kIllegal);
  SetHealthText(hook_ever_installed_ ? "Keyboard CHealth INTERNAL: Successful" : "Keyboard CHealth INTERNAL: Failure");
  return Result(kSuccess);
}

void DKLOPOSKBImpl::SetPropertyString(int32_t, const pc::BStr&) {}

pc::BStr DKLOPOSKBImpl::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
      return HealthText();
    case pidx::DeviceDescription:
      return u"DKL OPOS Keyboard";
    case pidx::DeviceName:
      return u"DKLKB";
    case pidx::ServiceObjectDescription:
      return u"DKL OPOS POS Keyboard Service Object";
    default:
      return {};
  }
}

void DKLOPOSKBImpl::SetPropertyNumber(int32_t index, int32_t number) {
  SetCodes(kIllegal, -1);
  switch (index) {
    case pidx::DataEventEnabled:
      Result(kSuccess);
      if (number == 1) {
        data_events_enabled_ = true;
        Replay();
      } else {
        data_events_enabled_ = false;
      }
      return;
    case pidx::DeviceEnabled:
      if (!claimed_) {
        Result(kNotClaimed);
        return;
      }
      enabled_ = number == 1;
      Result(kSuccess);
      return;
    case pidx::FreezeEvents:
      Result(kSuccess);
      SetFrozen(number);
      return;
    case pidx::AutoDisable:
      auto_disable_ = number == 1;
      Result(kSuccess);
      return;
    case pidx::BinaryConversion:
      binary_conversion_ = number;
      Result(kSuccess);
      return;
    case pidx::kbd::EventTypes:
      // Key-up events need a keyboard that reports them; the codes stay 106 either way.
      event_types_ = cap_key_up_ ? number : kKbdEventDown;
      return;
    default:
      return;
  }
}

int32_t DKLOPOSKBImpl::GetPropertyNumber(int32_t index) {
  auto ok = [this](int32_t v) {
    SetCodes(kSuccess, 0);
    return v;
  };
  switch (index) {
    case pidx::Claimed:
      return ok(claimed_ ? 1 : 0);
    case pidx::DataEventEnabled:
      return ok(data_events_enabled_ ? 1 : 0);
    case pidx::DeviceEnabled:
      return ok(enabled_ ? 1 : 0);
    case pidx::FreezeEvents:
      return ok(Frozen() ? 1 : 0);
    case pidx::AutoDisable:
      return ok(auto_disable_ ? 1 : 0);
    case pidx::OutputID:
      return Result(kIllegal, -1);
    case pidx::ResultCode:
      return ResultCode();
    case pidx::ResultCodeExtended:
      return ResultCodeExtended();
    case pidx::ServiceObjectVersion:
      return ok(kServiceObjectVersion);
    case pidx::State:
      return ok(kStateIdle);
    case pidx::BinaryConversion:
      return ok(binary_conversion_);
    case pidx::DataCount: {
      std::lock_guard lk(mu_);
      SetCodes(kSuccess, 0);
      return static_cast<int32_t>(keys_.size());
    }
    case pidx::PowerNotify:
      return Answer(kPowerOnline, kIllegal, -1);
    case pidx::PowerState:
      return Answer(1, kIllegal, -1);
    case pidx::CapPowerReporting:
      return ok(1);
    case pidx::CapStatisticsReporting:
    case pidx::kbd::CapKeyUp:
      return ok(cap_key_up_ ? 1 : 0);
    // The MSR class's indexes (7000 + n), answered with fixed values.
    case 7001:
    case 7002:
    case 7005:
    case 7501:
    case 7502:
    case 7503:
      return ok(0);
    case 7003:
      return ok(3);
    case 7004:
    case 7504:
      return ok(1);
    case pidx::kbd::POSKeyData: {
      std::lock_guard lk(mu_);
      SetCodes(kSuccess, 0);
      return pos_key_data_;
    }
    case pidx::kbd::EventTypes:
      return ok(event_types_);
    case pidx::kbd::POSKeyEventType: {
      std::lock_guard lk(mu_);
      SetCodes(kSuccess, 0);
      return pos_key_event_type_;
    }
    default:
      return kIllegal;
  }
}

int32_t DKLOPOSKBImpl::COFreezeEvents(bool) { return kSuccess; }

int32_t DKLOPOSKBImpl::DirectIO(int32_t, int32_t*, pc::BStr*) { return kSuccess; }

int32_t DKLOPOSKBImpl::ClaimDevice(int32_t) {
  if (!hook_) {
    if (!window_.hwnd()) {
      // The data events go out from here, on the claiming thread, which is the hook's thread.
      pw::Created w = pw::create_window([this](uint32_t message, pw::WParam, pw::LParam) -> uint32_t {
        if (message == kDeliverMessage) Deliver();
        return 0;
      });
      if (!w) return Answer(kNoService, kFailure, kFailure);
      window_.reset(w.hwnd);
    }
    auto target = std::make_shared<HookTarget>();
    target->object = this;
    const pk::Installed installed =
        pk::set_windows_hook_ex(pk::WH_JOURNALRECORD, [target](int code, pk::WParam wparam, pk::LParam lparam) {
          std::lock_guard lk(target->mu);
          if (!target->object) return pk::call_next_hook_ex(0, code, wparam, lparam);
          return target->object->OnJournalRecord(code, wparam, lparam);
        });
    if (!installed) return Answer(kNoService, kFailure, kFailure);
    hook_ = installed.hook;
    target_ = std::move(target);
  }
  claimed_ = true;
  hook_ever_installed_ = true;
  return Result(kSuccess);
}

int32_t DKLOPOSKBImpl::ClearInput() {
  {
    std::lock_guard lk(mu_);
    keys_.Clear();
    overflowing_ = false;
  }
  return Result(kSuccess);
}

void DKLOPOSKBImpl::ResetStatistics(const pc::BStr&) {}
int32_t DKLOPOSKBImpl::RetrieveStatistics(pc::BStr*) { return kSuccess; }
void DKLOPOSKBImpl::UpdateFirmware(const pc::BStr&) {}
void DKLOPOSKBImpl::UpdateStatistics(const pc::BStr&) {}
int32_t DKLOPOSKBImpl::CompareFirmwareVersion(const pc::BStr&) { return kSuccess; }

int32_t DKLOPOSKBImpl::ReleaseDevice() {
  // The hook stays installed.
  enabled_ = false;
  claimed_ = false;
  return kSuccess;
}

pk::LResult DKLOPOSKBImpl::OnJournalRecord(int code, pk::WParam wparam, pk::LParam lparam) {
  const pk::Hhook hook = hook_;
  if (!enabled_ || code != pk::HC_ACTION || lparam == 0) return pk::call_next_hook_ex(hook, code, wparam, lparam);
  const auto& msg = *reinterpret_cast<const pk::EventMsg*>(lparam);
  int32_t type;
  if (msg.message == pk::WM_KEYDOWN)
    type = kKbdKeyDown;
  else if (msg.message == pk::WM_KEYUP)
    type = kKbdKeyUp;
  else
    return pk::call_next_hook_ex(hook, code, wparam, lparam);
  const auto vk = static_cast<uint8_t>(msg.paramL & 0xFF);
  bool overflow = false;
  {
    std::lock_guard lk(mu_);
    // The same record seen twice; a press and its release, or two fast keys, may share a
    // millisecond and are two records.
    if (seen_any_ && msg.time == last_time_ && msg.message == last_message_ && vk == last_vk_)
      return pk::call_next_hook_ex(hook, code, wparam, lparam);
    seen_any_ = true;
    last_time_ = msg.time;
    last_message_ = msg.message;
    last_vk_ = vk;
    pos_key_event_type_ = type;
    if (type == event_types_) {
      pos_key_data_ = vk;
      const bool held = auto_disable_;
      if (held) data_events_enabled_ = false;
      if (keys_.Append({vk, type, held ? QueuedKey::State::Held : QueuedKey::State::Posted})) {
        overflowing_ = false;
        if (!held) PostDelivery();
      } else if (!overflowing_) {
        overflowing_ = true;
        overflow = true;
      }
    }
  }
  if (overflow) {
    pe::EventSource source;
    if (source.register_source(kEventSource) == 0) {
      pe::Report r;
      r.type = pe::EventType::warning;
      r.id = MSG_KEY_QUEUE_FULL;
      r.strings = {DeviceNameAnsi(), std::to_string(KeyQueue::kCapacity)};
      (void)source.report(r);
    }
  }
  return pk::call_next_hook_ex(hook, code, wparam, lparam);
}

void DKLOPOSKBImpl::PostDelivery() {
  if (delivery_posted_ || delivering_ || !window_.hwnd()) return;
  delivery_posted_ = pw::post(window_.hwnd(), kDeliverMessage, 0, 0) == 0;
}

void DKLOPOSKBImpl::Deliver() {
  QueuedKey k;
  {
    std::lock_guard lk(mu_);
    delivery_posted_ = false;
    if (delivering_) return;  // a handler pumps: it goes on once that event is over
    std::optional<QueuedKey> next = keys_.TakePosted();
    if (!next) return;
    k = *next;
    delivering_ = true;
    pos_key_data_ = k.key;
    pos_key_event_type_ = k.type;
  }
  pc::Variant args[] = {pc::Variant(k.type)};
  Fire("SOData", args);
  std::lock_guard lk(mu_);
  delivering_ = false;
  if (keys_.HasPosted()) PostDelivery();  // one event a message, so that other messages get their turn
}

void DKLOPOSKBImpl::Replay() {
  std::deque<QueuedKey> keys;
  bool outer;
  {
    std::lock_guard lk(mu_);
    keys = keys_.TakeAll();
    overflowing_ = false;
    outer = !delivering_;
    delivering_ = true;
  }
  // Taken out before the first event: a handler that enables data events again replays only
  // what came since.
  for (const QueuedKey& k : keys) {
    if (k.state == QueuedKey::State::Delivered) continue;
    {
      std::lock_guard lk(mu_);
      pos_key_data_ = k.key;
    }
    pc::Variant args[] = {pc::Variant(k.type)};
    Fire("SOData", args);
  }
  std::lock_guard lk(mu_);
  if (outer) {
    delivering_ = false;
    if (keys_.HasPosted()) PostDelivery();
  }
}

}  // namespace dkloposkb
