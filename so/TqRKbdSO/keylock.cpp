#include "so/TqRKbdSO/keylock.h"

#include <array>

#include "framework/gen1/core/so_module.h"
#include "opos/keylock.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/codepage/codepage.h"

namespace opos::tqrkbdso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace g1 = opos::gen1;

namespace {

const CRKbdDevice::ClassTraits kTraits{
    .DeviceClass = "Keylock",
    .ModelDefault = "61RKeyLock",
    .Peek = {1, 1000, 100},
    .ModelCodeOf = ModelCode,
    .Description = "",
    // Shift JIS "keylock".
    .DescriptionJapanese = "\x83\x4c\x81\x5b\x83\x8d\x83\x62\x83\x4e",
    .Counters = {},
    .EventMask = g1::CDllToCO::kNoDataMask,
    .Kind = rkbdpo::kKindKeylock,
    .DeviceDescription = "Orvanta Talmaro Remote POSKeyboard KeyLock",
    .DeviceName = "Talmaro Remote POSKBD KeyLock",
    .DeviceDescription128 = "Orvanta 61R/M/U POSKeyboard KeyLock",
    .DeviceName128 = "61R/M/U POSKeyboard KeyLock",
};

}  // namespace

CKeylock::CKeylock()
    : CRKbdDevice({kServiceObjectVersion, kStandardProperties,
                   "OPOS Keylock Service Object for the Talmaro remote POS keyboard"},
                  kTraits) {}

CKeylock::~CKeylock() {
  if (opened_) CloseService();
}

const pc::DispatchMap& CKeylock::dispatch_map() const {
  static const pc::DispatchMap map =
      StandardDispatchMap<CKeylock>({pc::method<&CKeylock::WaitForKeylockChange>("WaitForKeylockChange")});
  return map;
}

// ------------------------------------------------------------------------------------------
// Properties of the class's own

std::optional<int32_t> CKeylock::ClassPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::lock::KeyPosition: {
      std::lock_guard lk(key_mu_);
      return key_position_;
    }
    case pidx::lock::PositionCount:
      return position_count_;
    default:
      return std::nullopt;
  }
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

void CKeylock::ReadClassSettings(const platform::registry::CRegUty& key) {
  const int32_t count = key.ReadLong("KeyPositionCount");
  position_count_ = count <= 0 ? 5 : count;
}

int32_t CKeylock::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  if (const int32_t rc = OpenDevice(device_class, device_name, control); rc != kSuccess) return SetResultCode(rc);
  waiter_wake_ = g1::NewUnnamedEvent();
  status_start_ = g1::NewUnnamedEvent();
  if (!waiter_wake_ || !status_start_) {
    Teardown();
    return SetResultCode(kFailure);
  }
  status_stop_ = false;
  status_ = std::make_unique<platform::thread::Thread>([this] { return StatusMain(); });

  if (const int32_t opened = OpenPortObject(device_class, device_name); opened != kSuccess) {
    Teardown();
    return SetResultCode(opened);
  }

  int32_t data = 0;
  BStr text;
  po_.DirectIO(rkbdpo::kDirectIOKeylockRefresh, &data, &text);
  platform::thread::sleep_ms(10);

  const std::string suffix = g1::PortSuffix(settings_.Port);
  keylock_event_ = std::move(psync::Event::create("RurIvuPO_KeyLock_" + suffix, true, false).object);
  key_position_map_ = std::move(
      psync::SharedMemory::create("RurIvuPO_KeyPosition_" + suffix, 4, psync::SharedMemory::View::ReadOnly).object);
  if (!keylock_event_ || !key_position_map_ || key_position_map_->size() < 4) {
    Teardown();
    return SetResultCode(kFailure);
  }

  {
    std::lock_guard lk(key_mu_);
    key_position_ = 0;
  }
  ResetCommonProperties();
  opened_ = true;
  status_->resume();
  status_start_->set();

  BindTraceToDelivery();
  BStr none;
  RetrieveStatistics(&none);
  StartSaver();
  return SetResultCode(kSuccess);
}

void CKeylock::CloseClassObjects() {
  if (status_) {
    status_stop_ = true;
    if (status_start_) status_start_->set();
    if (po_wake_) po_wake_->set();
    g1::StopWorkerThread(status_);
  }
  key_position_map_.reset();
  keylock_event_.reset();
  waiter_wake_.reset();
  status_start_.reset();
}

// ------------------------------------------------------------------------------------------
// Health

int32_t CKeylock::CheckHealth(int32_t level) {
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  return HealthCheckNotSupported(level);
}

// ------------------------------------------------------------------------------------------
// DeviceEnabled

int32_t CKeylock::SetDeviceEnabled(bool on) {
  if (!opened_) return kClosed;
  if (on == device_enabled_) return kSuccess;
  if (on) {
    if (const int32_t rc = EnableGate(); rc != kSuccess) return rc;
  }
  {
    const int32_t position = po_.GetPropertyNumber(rkbdpo::kKeyPosition);
    std::lock_guard lk(key_mu_);
    key_position_ = position;
  }
  int32_t data = 0;
  BStr text;
  po_.DirectIO(rkbdpo::kDirectIOKeylockRefresh, &data, &text);
  platform::thread::sleep_ms(10);
  const int32_t r = SwitchPortObject(on);
  platform::thread::sleep_ms(50);
  int32_t position = 0;
  {
    std::lock_guard lk(key_mu_);
    position = key_position_;
  }
  if (on && position != 0) {
    device_enabled_ = r == kSuccess;
    co_.SetEventsEnabled(device_enabled_);
    if (device_enabled_) queue_.Wake();
  } else {
    device_enabled_ = false;
    co_.SetEventsEnabled(false);
  }
  PowerStateAfterEnable();
  return r;
}

// ------------------------------------------------------------------------------------------
// WaitForKeylockChange

int32_t CKeylock::WaitForKeylockChange(int32_t position, int32_t timeout) {
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed);
  if (!device_enabled_) return SetResultCode(kDisabled);
  if (position < 0 || position > position_count_) return SetResultCode(kIllegal);
  {
    std::lock_guard lk(key_mu_);
    if (position == key_position_) return SetResultCode(kSuccess);
    wait_target_ = position;
    waiter_wake_->reset();
    waiting_ = true;
  }
  psync::Waitable* objects[] = {objects_.PowerFail.get(), waiter_wake_.get()};
  const psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(timeout));
  waiting_ = false;
  if (w.status == psync::WaitStatus::Timeout) return SetResultCode(kTimeout);
  if (!w.acquired()) return SetResultCode(kFailure);
  return SetResultCode(w.index == 1 ? kSuccess : kNoHardware);
}

// ------------------------------------------------------------------------------------------
// Statistics

void CKeylock::ClassStatistics(g1::CPODriver& po, StatisticsInput& in) {
  in.ClassPairs = "LockPositionChangeCount," + GetPortObjectNumberText(po, rkbdpo::kClassCounter) + ",";
}

// ------------------------------------------------------------------------------------------
// The status thread

// The Port Object pulses "RurIvuPO_KeyLock_" after it writes a new position. The thread notes the
// event's change count before it reads the mapping and waits for a change since then, so a pulse
// that comes while it is busy elsewhere ends the next wait at once: nothing is left for a poll.
uint32_t CKeylock::StatusMain() {
  (void)status_start_->wait(psync::kInfinite);  // set by OpenService, or by the close that stops us
  std::unique_lock run(status_run_mu_);
  uint32_t keylock_changes = 0;
  RKbdObjects::PowerReading power = objects_.ReadPower();
  if (!status_stop_) {
    keylock_changes = keylock_event_->change_count();
    ReadMapping();
  }
  while (!status_stop_) {
    run.unlock();
    psync::Event::Change keylock_changed = keylock_event_->changed_since(keylock_changes);
    const RKbdObjects::PowerWatch changed = objects_.WatchPowerChange(power);
    psync::Waitable* objects[] = {po_wake_.get(), &keylock_changed, changed.objects[0], changed.objects[1]};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (status_stop_) {
      run.lock();
      break;
    }
    power = objects_.ReadPower();
    WatchPower(power.lost());
    keylock_changes = keylock_event_->change_count();
    ReadMapping();
    if (w.acquired() && w.index == 0) TakeRecord();
    run.lock();
  }
  run.unlock();
  DeletePORecords();
  return 0;
}

void CKeylock::ReadMapping() {
  if (!key_position_map_ || key_position_map_->size() < 4) return;
  const int32_t position = std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(key_position_map_->data())).load();
  NewPosition(position);
}

void CKeylock::TakeRecord() {
  std::unique_ptr<g1::CEventRec> record = TakePORecord();
  if (!record) return;
  if (auto* data = dynamic_cast<g1::CPODataEventRec*>(record.get())) {
    // A frame: byte 1 is its length, key positions from offset 5 up to the last byte but one.
    // Only what arrived is read, whatever the frame claims.
    const std::string& bytes = data->PortBytes;
    const std::size_t arrived =
        std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(data->Length, 0)));
    if (arrived < 2) return;
    const int claimed = static_cast<unsigned char>(bytes[1]) - 6;
    for (int i = 0; i < claimed; ++i) {
      const std::size_t at = 5 + static_cast<std::size_t>(i);
      if (at >= arrived) break;
      NewPosition(static_cast<unsigned char>(bytes[at]));
    }
    return;
  }
  queue_.Queue(std::move(record));
}

void CKeylock::NewPosition(int32_t position) {
  bool report = false;
  {
    std::lock_guard lk(key_mu_);
    if (position == key_position_) return;
    key_position_ = position;
    report = !waiting_;
    if (waiting_ && (wait_target_ == 0 || wait_target_ == position)) {
      waiting_ = false;
      waiter_wake_->set();
    }
  }
  if (report) QueueStatusWhileEnabled(position);
}

}  // namespace opos::tqrkbdso
