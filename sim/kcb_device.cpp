#include "sim/kcb_device.h"

#include <algorithm>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

namespace {

constexpr uint8_t kCmdPowerOff = 0x01;
constexpr uint8_t kCmdPsuSetting = 0x02;
constexpr uint8_t kCmdInterruptMask = 0x04;
constexpr uint8_t kCmdSoftReset = 0x06;
constexpr uint8_t kCmdExecuteMode = 0x07;
constexpr uint8_t kCmdStatusMode = 0x08;
constexpr uint8_t kCmdOpenDrawer = 0x09;
constexpr uint8_t kCmdVersion = 0x0A;
constexpr uint8_t kCmdStatus = 0x0B;
constexpr uint8_t kCmdFanMode = 0x0E;

char byte(uint8_t b) { return static_cast<char>(b); }

uint8_t drawer_bit(int drawer) { return drawer == 0 ? kKcbDrawer1Open : kKcbDrawer2Open; }

bool valid_drawer(int drawer) { return drawer == 0 || drawer == 1; }

}  // namespace

std::string kcb_command(uint8_t command, uint8_t argument) { return {kKcbEsc, byte(command), byte(argument)}; }

std::string kcb_version_frame(uint8_t first, uint8_t second) { return {kKcbEsc, '\x00', byte(first), byte(second)}; }

std::string kcb_status_frame(uint8_t power, uint8_t drawers, uint8_t spare, uint8_t error) {
  return {kKcbEsc, '\x01', byte(power), byte(drawers), byte(spare), byte(error)};
}

std::string kcb_setting_frame(uint8_t kind, uint8_t value, uint8_t fifth) {
  return {kKcbEsc, '\x03', byte(kind), byte(value), byte(fifth)};
}

std::string kcb_odd_frame(uint8_t type, std::string_view payload) {
  return std::string{kKcbEsc, byte(type)} + std::string(payload);
}

// ---- KcbDevice -----------------------------------------------------------------------------------

KcbDevice::KcbDevice() {
  timer_thread_ = std::thread([this] { run_timers(); });
}

KcbDevice::~KcbDevice() { stop(); }

void KcbDevice::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  cv_.notify_all();
  if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}

void KcbDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

Simulator* KcbDevice::simulator() const {
  std::lock_guard lock(mutex_);
  return stopping_ ? nullptr : sim_;
}

bool KcbDevice::send(std::string bytes) {
  Simulator* sim = simulator();
  if (!sim) return false;
  if (!bytes.empty()) sim->respond(bytes);
  return true;
}

void KcbDevice::set_cts(bool on) {
  Simulator* sim = simulator();
  if (sim) sim->set_line(ps::kMsCtsOn, on);
}

// Timed steps run on the board's own thread, in the order they fall due, without the lock.
void KcbDevice::after(uint32_t ms, std::function<void()> action) {
  const auto due = SteadyClock::now() + platform::clock::clock().real_duration(ms);
  timers_.push_back({due, generation_, std::move(action)});
  cv_.notify_all();
}

void KcbDevice::run_timers() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next =
        std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (SteadyClock::now() < next->due) {
      cv_.wait_until(lock, next->due);
      continue;
    }
    Timer t = std::move(*next);
    timers_.erase(next);
    if (t.generation != 0 && t.generation != generation_) continue;
    lock.unlock();
    t.action();
    lock.lock();
  }
}

std::string KcbDevice::status_frame_locked() const {
  return kcb_status_frame(power_, static_cast<uint8_t>(drawers_ | (psu_present_ ? kKcbPsuPresent : 0)), spare_, error_);
}

std::string KcbDevice::changed_locked() { return auto_status_ && !cts_off_ ? status_frame_locked() : std::string(); }

void KcbDevice::set_firmware_version(uint8_t first, uint8_t second) {
  std::lock_guard lock(mutex_);
  version_first_ = first;
  version_second_ = second;
}

void KcbDevice::close_drawer(int drawer) {
  if (!valid_drawer(drawer)) return;
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    if (!(drawers_ & drawer_bit(drawer))) return;
    drawers_ = static_cast<uint8_t>(drawers_ & ~drawer_bit(drawer));
    frame = changed_locked();
  }
  cv_.notify_all();
  send(std::move(frame));
}

void KcbDevice::open_drawer(int drawer) {
  if (!valid_drawer(drawer)) return;
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    if (drawers_ & drawer_bit(drawer)) return;
    drawers_ = static_cast<uint8_t>(drawers_ | drawer_bit(drawer));
    frame = changed_locked();
    opened_locked(drawer, frame);
  }
  cv_.notify_all();
  send(std::move(frame));
}

void KcbDevice::opened_locked(int drawer, std::string& frame) {
  if (close_after_open_ms_ < 0) return;
  if (close_after_open_ms_ == 0) {
    drawers_ = static_cast<uint8_t>(drawers_ & ~drawer_bit(drawer));
    frame += changed_locked();
    return;
  }
  // Like the opening, the spring outlives a reset.
  after(static_cast<uint32_t>(close_after_open_ms_), [this, drawer] { close_drawer(drawer); });
  timers_.back().generation = 0;
}

void KcbDevice::set_drawer_close_after_open(int32_t ms) {
  std::lock_guard lock(mutex_);
  close_after_open_ms_ = ms;
}

bool KcbDevice::drawer_open(int drawer) const {
  std::lock_guard lock(mutex_);
  return valid_drawer(drawer) && (drawers_ & drawer_bit(drawer)) != 0;
}

void KcbDevice::set_drawer_stuck(int drawer, bool stuck) {
  if (!valid_drawer(drawer)) return;
  std::lock_guard lock(mutex_);
  stuck_[drawer] = stuck;
}

void KcbDevice::set_drawer_open_delay(uint32_t ms) {
  std::lock_guard lock(mutex_);
  open_delay_ms_ = ms;
}

void KcbDevice::set_psu_present(bool present) {
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    if (psu_present_ == present) return;
    psu_present_ = present;
    frame = changed_locked();
  }
  send(std::move(frame));
}

void KcbDevice::set_power(uint8_t power) {
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    if (power_ == power) return;
    power_ = power;
    frame = changed_locked();
  }
  send(std::move(frame));
}

uint8_t KcbDevice::power() const {
  std::lock_guard lock(mutex_);
  return power_;
}

void KcbDevice::set_power_bits(uint8_t bits, bool on) {
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    const uint8_t p = on ? static_cast<uint8_t>(power_ | bits) : static_cast<uint8_t>(power_ & ~bits);
    if (power_ == p) return;
    power_ = p;
    frame = changed_locked();
  }
  send(std::move(frame));
}

void KcbDevice::set_spare_byte(uint8_t x) {
  std::lock_guard lock(mutex_);
  spare_ = x;
}

void KcbDevice::set_error_byte(uint8_t e) {
  std::lock_guard lock(mutex_);
  error_ = e;
}

void KcbDevice::set_auto_status(bool on) {
  std::lock_guard lock(mutex_);
  auto_status_ = on;
}

void KcbDevice::set_report_settings(bool on) {
  std::lock_guard lock(mutex_);
  report_settings_ = on;
}

uint8_t KcbDevice::psu_setting() const {
  std::lock_guard lock(mutex_);
  return psu_setting_;
}

uint8_t KcbDevice::interrupt_mask() const {
  std::lock_guard lock(mutex_);
  return interrupt_mask_;
}

uint8_t KcbDevice::status_mode() const {
  std::lock_guard lock(mutex_);
  return status_mode_;
}

uint8_t KcbDevice::execute_mode() const {
  std::lock_guard lock(mutex_);
  return execute_mode_;
}

uint8_t KcbDevice::fan_mode() const {
  std::lock_guard lock(mutex_);
  return fan_mode_;
}

std::string KcbDevice::status_frame() const {
  std::lock_guard lock(mutex_);
  return status_frame_locked();
}

bool KcbDevice::send_status() {
  std::lock_guard order(send_order_);
  return send(status_frame());
}

bool KcbDevice::send_setting_report(uint8_t kind, uint8_t value, uint8_t fifth) {
  std::lock_guard order(send_order_);
  return send(kcb_setting_frame(kind, value, fifth));
}

bool KcbDevice::send_raw(std::string_view bytes) {
  std::lock_guard order(send_order_);
  return send(std::string(bytes));
}

bool KcbDevice::send_frames(const std::vector<std::string>& frames, const Split& split) {
  std::lock_guard order(send_order_);
  Simulator* sim = simulator();
  return sim && respond_in_pieces(*sim, frames, split);
}

void KcbDevice::set_reset_timing(const KcbResetTiming& timing) {
  std::lock_guard lock(mutex_);
  reset_timing_ = timing;
}

int KcbDevice::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int KcbDevice::dtr_pulses() const {
  std::lock_guard lock(mutex_);
  return dtr_pulses_;
}

bool KcbDevice::in_reset() const {
  std::lock_guard lock(mutex_);
  return in_reset_;
}

bool KcbDevice::wait_resets(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return resets_ >= count; });
}

bool KcbDevice::wait_ready(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return !in_reset_; });
}

std::vector<KcbCommand> KcbDevice::commands() const { return log_.all(); }

std::vector<std::string> KcbDevice::command_bytes() const { return log_.bytes(); }

bool KcbDevice::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  return log_.wait_count(count, timeout);
}

bool KcbDevice::wait_command(std::string_view bytes, std::chrono::milliseconds timeout) const {
  return log_.wait_for(bytes, timeout);
}

void KcbDevice::clear_commands() { log_.clear(); }

// Under the lock. A reset asked for while one runs is part of it.
void KcbDevice::begin_reset_locked() {
  ++resets_;
  if (in_reset_ || stopping_) return;
  if (reset_timing_.answer == KcbResetAnswer::CtsStaysOn) return;
  in_reset_ = true;
  ++generation_;
  const KcbResetTiming timing = reset_timing_;
  after(timing.drop_after_ms, [this, timing] {
    {
      std::lock_guard lock(mutex_);
      cts_off_ = true;
      pending_.clear();
    }
    set_cts(false);
    if (timing.answer == KcbResetAnswer::CtsStaysOff) return;
    std::lock_guard lock(mutex_);
    after(timing.down_for_ms, [this] {
      {
        std::lock_guard inner(mutex_);
        psu_setting_ = interrupt_mask_ = status_mode_ = execute_mode_ = fan_mode_ = 0;
        cts_off_ = false;
      }
      set_cts(true);
      {
        std::lock_guard inner(mutex_);
        in_reset_ = false;
      }
      cv_.notify_all();
    });
  });
}

void KcbDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new command
  dtr_.on_open();
}

// Under the lock: what one whole command does, and the replies it asks for.
void KcbDevice::handle_command(const std::string& command, std::vector<std::string>& replies) {
  if (cts_off_) return;  // in reset: heard, not followed
  const auto code = static_cast<uint8_t>(command[1]);
  const auto arg = static_cast<uint8_t>(command[2]);
  switch (code) {
    case kCmdPowerOff:
      break;
    case kCmdPsuSetting:
      psu_setting_ = arg;
      if (report_settings_) replies.push_back(kcb_setting_frame(2, arg));
      break;
    case kCmdInterruptMask:
      interrupt_mask_ = arg;
      break;
    case kCmdSoftReset:
      if (arg == 3) begin_reset_locked();
      break;
    case kCmdExecuteMode:
      execute_mode_ = arg;
      break;
    case kCmdStatusMode:
      status_mode_ = arg;
      break;
    case kCmdOpenDrawer: {
      if (arg > 1 || stuck_[arg]) break;
      const int drawer = arg;
      if (open_delay_ms_ == 0) {
        if (!(drawers_ & drawer_bit(drawer))) {
          drawers_ = static_cast<uint8_t>(drawers_ | drawer_bit(drawer));
          std::string frame = auto_status_ ? status_frame_locked() : std::string();
          opened_locked(drawer, frame);
          if (!frame.empty()) replies.push_back(std::move(frame));
        }
      } else {
        // Drawer timers outlive a reset: the drawer is a mechanism, not a setting.
        after(open_delay_ms_, [this, drawer] { open_drawer(drawer); });
        timers_.back().generation = 0;
      }
      break;
    }
    case kCmdVersion:
      replies.push_back(kcb_version_frame(version_first_, version_second_));
      break;
    case kCmdStatus:
      replies.push_back(status_frame_locked());
      break;
    case kCmdFanMode:
      fan_mode_ = arg;
      break;
    default:
      break;
  }
}

void KcbDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::lock_guard order(send_order_);
  std::vector<std::string> replies;
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    const auto now = SteadyClock::now();
    for (char c : bytes) {
      if (pending_.empty() && c != kKcbEsc) continue;  // out of step: wait for the next ESC
      pending_ += c;
      if (pending_.size() < 3) continue;
      std::string command = std::exchange(pending_, {});
      handle_command(command, replies);
      log_.add(now, std::move(command));
    }
  }
  cv_.notify_all();
  for (const auto& r : replies) sim.respond(r);
}

void KcbDevice::on_host_lines(Simulator& sim, bool dtr, bool rts) {
  (void)rts;
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    if (dtr_.on_lines(dtr)) {
      ++dtr_pulses_;
      begin_reset_locked();
    }
  }
  cv_.notify_all();
}

// ---- KcbSimulator --------------------------------------------------------------------------------

KcbSimulator::KcbSimulator(std::string vport_name, const SimulatorOptions& options) {
  auto device = std::make_unique<KcbDevice>();
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

KcbSimulator::~KcbSimulator() = default;  // the simulator stops the board's timers first

}  // namespace sim
