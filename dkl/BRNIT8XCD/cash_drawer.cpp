#include "dkl/BRNIT8XCD/cash_drawer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "dkl/BRNIT8XCD/kit.h"
#include "dkl/BRNIT8XCD/messages.h"
#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/sound/sound.h"

namespace brnit8xcd {

namespace psync = platform::sync;
using namespace opos;

namespace {

constexpr uint32_t kClaimWaitMs = 250;
constexpr uint32_t kStatusWaitMs = 300;

std::mutex& RememberedMutex() {
  static std::mutex mu;
  return mu;
}
std::optional<DrawerConfig>& Remembered() {
  static std::optional<DrawerConfig> config;
  return config;
}

std::string PulseMutexName(uint16_t port) {
  char name[48];
  std::snprintf(name, sizeof name, "BRNIT8XCD Pulse %04X", port);
  return name;
}

}  // namespace

void RememberConfig(const DrawerConfig& config) {
  std::lock_guard lk(RememberedMutex());
  Remembered() = config;
}

std::optional<DrawerConfig> RememberedConfig() {
  std::lock_guard lk(RememberedMutex());
  return Remembered();
}

void Pulse(const DrawerConfig& config, int drawer) {
  const Kit& kit = Kit::Get();
  // The writes of one pulse never interleave with another process's pulse of the same port.
  auto mutex = psync::Mutex::create(PulseMutexName(config.open_addr));
  const bool held = mutex && mutex->wait(psync::kInfinite).acquired();  // an abandoned pulse has ended
  if (config.gpio)
    for (const auto& [port, byte] : config.init.pairs) kit.Write(port, byte);
  kit.Write(config.open_addr, drawer == 2 ? config.open2 : config.open1);
  platform::clock::sleep_ms(config.sleep_ms);
  kit.Write(config.open_addr, config.close);
  if (held) mutex->release();
}

int32_t ReadStatus(const DrawerConfig& config) {
  const uint8_t b = Kit::Get().Read(config.status_addr);
  return (b & config.status_mask) == config.status_mask ? kDrawerOpen : kDrawerClosed;
}

BRNIT8XCDImpl::BRNIT8XCDImpl() : stop_(std::move(psync::Event::create("", true, false).object)) {
  kit_ready_ = Kit::Get().Open();
}

BRNIT8XCDImpl::~BRNIT8XCDImpl() {
  if (kit_ready_) Kit::Get().Close();
}

const pc::DispatchMap& BRNIT8XCDImpl::dispatch_map() const {
  using T = BRNIT8XCDImpl;
  static const pc::DispatchMap map{
      pc::method<&T::COFreezeEvents>("COFreezeEvents"),
      pc::method<&T::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&T::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&T::GetPropertyString>("GetPropertyString"),
      pc::method<&T::SetPropertyString>("SetPropertyString"),
      pc::method<&T::OpenService>("OpenService"),
      pc::method<&T::CheckHealth>("CheckHealth"),
      pc::method<&T::ClaimDevice>("ClaimDevice"),
      pc::method<&T::CloseService>("CloseService"),
      pc::method<&T::DirectIO>("DirectIO"),
      pc::method<&T::ReleaseDevice>("ReleaseDevice"),
      pc::method<&T::OpenDrawer>("OpenDrawer"),
      pc::method<&T::WaitForDrawerClose>("WaitForDrawerClose"),
  };
  return map;
}

DrawerConfig BRNIT8XCDImpl::Config() const {
  std::lock_guard lk(mu_);
  return config_;
}

int32_t BRNIT8XCDImpl::COFreezeEvents(bool) { return kSuccess; }

int32_t BRNIT8XCDImpl::Refusal() {
  if (!claimed_) return Result(kNotClaimed);
  if (!enabled_) return Result(kDisabled);
  return kSuccess;
}

int32_t BRNIT8XCDImpl::GetPropertyNumber(int32_t index) {
  switch (index) {
    case pidx::Claimed:
      return Ok(claimed_ ? 1 : 0);
    case pidx::DeviceEnabled:
      return Ok(enabled_ ? 1 : 0);
    case pidx::BinaryConversion:
      return Ok(binary_conversion_.load());
    case pidx::FreezeEvents:
      return Ok(Frozen() ? 1 : 0);
    case pidx::ResultCode:
      return ResultCode();
    case pidx::ResultCodeExtended:
      return ResultCodeExtended();
    case pidx::ServiceObjectVersion:
      return Ok(kServiceObjectVersion);
    case pidx::State:
      return Ok(kStateIdle);
    case pidx::CapPowerReporting:
    case pidx::cash::CapStatusMultiDrawerDetect:
      return Ok(0);
    case pidx::cash::CapStatus:
      return Ok(1);
    case pidx::cash::DrawerOpened: {
      if (Refusal() != kSuccess) return 0;
      platform::clock::sleep_ms(kStatusWaitMs);
      const int32_t status = ReadStatus(Config());
      Result(kSuccess);
      return status;
    }
    case pidx::DataEventEnabled:
    case pidx::OutputID:
    case pidx::AutoDisable:
    case pidx::DataCount:
    case pidx::PowerNotify:
    case pidx::PowerState:
      return Result(kIllegal, -1);
    default:
      return kIllegal;
  }
}

void BRNIT8XCDImpl::SetPropertyNumber(int32_t index, int32_t number) {
  SetCodes(kIllegal, -1);
  switch (index) {
    case pidx::DeviceEnabled:
      if (!claimed_) {
        Result(kNotClaimed);
        return;
      }
      enabled_ = number == 1;
      if (!enabled_) stop_->set();
      Result(kSuccess);
      return;
    case pidx::FreezeEvents:
      Result(kSuccess);
      SetFrozen(number);
      return;
    case pidx::BinaryConversion:
      binary_conversion_ = number == 1 ? 1 : 0;
      Result(kSuccess);
      return;
    default:
      return;
  }
}

pc::BStr BRNIT8XCDImpl::GetPropertyString(int32_t index) {
  switch (index) {
    case pidx::CheckHealthText:
      return HealthText();
    case pidx::DeviceDescription:
      return u"DKL Cash Drawer";
    case pidx::DeviceName:
      return u"IT8XCD";
    case pidx::ServiceObjectDescription:
      return u"DKL OPOS Super-I/O Cash Drawer Service Object";
    default:
      return {};
  }
}

void BRNIT8XCDImpl::SetPropertyString(int32_t, const pc::BStr&) {}

int32_t BRNIT8XCDImpl::OpenService(const pc::BStr&, const pc::BStr& device_name, pc::Dispatch* control) {
  if (!kit_ready_) return Answer(kNoService, kFailure, kFailure);
  BindControl(control, device_name);
  if (!OpenDeviceKey("CashDrawer", DeviceNameAnsi())) return Answer(kNoExist, kFailure, kFailure);
  DrawerConfig c = Config();
  if (auto n = ReadValueAsNumber("DrawerNumber"); n && (*n == 1 || *n == 2)) c.drawer = *n;
  if (auto n = ReadValueAsNumber("GPIO")) c.gpio = *n != 0;
  if (c.gpio) {
    const std::optional<std::string> list = ReadValueAsText("initGPIO");
    c.init = ParseInitGpio(list.value_or(""));
    if (!c.init.valid()) {
      Report(MSG_INIT_GPIO_INVALID, {DeviceNameAnsi(), list.value_or("<none>"), c.init.error});
      c.init.pairs.clear();
    }
  }
  if (auto n = ReadValueAsNumber("OpenAddr")) c.open_addr = static_cast<uint16_t>(*n);
  if (auto n = ReadValueAsNumber("Open1")) c.open1 = static_cast<uint8_t>(*n);
  if (auto n = ReadValueAsNumber("Open2")) c.open2 = static_cast<uint8_t>(*n);
  // A negative width would be a wait of 49 days.
  if (auto n = ReadValueAsNumber("Sleep")) c.sleep_ms = static_cast<uint32_t>(std::max(*n, 0));
  if (auto n = ReadValueAsNumber("Close")) c.close = static_cast<uint8_t>(*n);
  if (auto n = ReadValueAsNumber("StatusAddr")) c.status_addr = static_cast<uint16_t>(*n);
  if (auto n = ReadValueAsNumber("StatusMask")) c.status_mask = static_cast<uint8_t>(*n);
  CloseDeviceKey();
  {
    std::lock_guard lk(mu_);
    config_ = c;
  }
  RememberConfig(c);
  claimed_ = false;
  enabled_ = false;
  binary_conversion_ = 0;
  ResetEvents();
  SetHealthText("");
  direct_io_counter_ = 1;
  closed_ = false;
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::CheckHealth(int32_t level) {
  if (level != kHealthInternal) return Result(kIllegal);
  SetHealthText("Cash Drawer CHealth INTERNAL: Successful");
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::ClaimDevice(int32_t) {
  platform::clock::sleep_ms(kClaimWaitMs);
  {
    std::lock_guard lk(mu_);
    if (config_.drawer == 0) config_.drawer = 1;
  }
  claimed_ = true;
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::CloseService() {
  closed_ = true;
  enabled_ = false;
  claimed_ = false;
  stop_->set();
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::DirectIO(int32_t, int32_t* data, pc::BStr* text) {
  const DrawerConfig c = Config();
  Pulse(c, c.drawer);
  const int32_t number = direct_io_counter_++;
  if (Frozen()) {
    // The caller's data and text are gone once DirectIO returns: the queued event keeps copies.
    QueueOrFire({dkl::QueuedEvent::kDirectIO,
                 "SODirectIO",
                 {dkl::EventArg::I4(number), dkl::EventArg::RefI4(data ? *data : 0),
                  dkl::EventArg::RefBstr(text ? *text : pc::BStr())}});
  } else {
    int32_t data_copy = 0;
    pc::BStr text_copy;
    pc::Variant args[] = {pc::Variant(number), pc::Variant(data ? data : &data_copy),
                          pc::Variant(text ? text : &text_copy)};
    Fire("SODirectIO", args);
  }
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::ReleaseDevice() {
  enabled_ = false;
  claimed_ = false;
  stop_->set();
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::OpenDrawer() {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  const DrawerConfig c = Config();
  Pulse(c, c.drawer);
  platform::clock::sleep_ms(kStatusWaitMs);
  QueueOrFire({dkl::QueuedEvent::kStatusUpdate, "SOStatusUpdate", {dkl::EventArg::I4(ReadStatus(c))}});
  return Result(kSuccess);
}

int32_t BRNIT8XCDImpl::Interrupted() const {
  if (closed_) return kClosed;
  if (!claimed_) return kNotClaimed;
  if (!enabled_) return kDisabled;
  return kSuccess;
}

bool BRNIT8XCDImpl::Pause(uint32_t ms) {
  if (Interrupted() != kSuccess) return false;
  if (!stop_->wait(ms).acquired()) return true;
  // Set by something that left the object as it was (a stop seen by another wait): look again.
  stop_->reset();
  return Interrupted() == kSuccess;
}

int32_t BRNIT8XCDImpl::WaitForDrawerClose(int32_t beep_timeout, int32_t beep_frequency, int32_t beep_duration,
                                          int32_t beep_delay) {
  if (const int32_t r = Refusal(); r != kSuccess) return r;
  // A negative delay would be a wait of 49 days and a counter that falls.
  const int64_t delay = std::max(beep_delay, 0);
  const DrawerConfig c = Config();
  int64_t counter = 0;
  for (;;) {
    if (!Pause(kStatusWaitMs)) break;
    if (ReadStatus(c) == kDrawerClosed) return Result(kSuccess);
    if (counter < beep_timeout) {
      if (!Pause(1)) break;
      counter += 500;
    } else {
      if (!Pause(static_cast<uint32_t>(delay))) break;
      counter += delay;
    }
    counter += 1;
    if (counter >= beep_timeout)
      platform::sound::Beep(static_cast<uint32_t>(beep_frequency), static_cast<uint32_t>(beep_duration));
  }
  const int32_t why = Interrupted();
  return Result(why == kSuccess ? kFailure : why);
}

}  // namespace brnit8xcd
