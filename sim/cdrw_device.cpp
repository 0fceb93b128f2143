#include "sim/cdrw_device.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

namespace {

constexpr uint8_t kCmdOpenDrawer = 0x01;
constexpr uint8_t kCmdStatus = 0x02;

char byte(uint8_t b) { return static_cast<char>(b); }

uint8_t drawer_bit(int d) { return d == 0 ? kCdrwDrawer1Open : kCdrwDrawer2Open; }

bool valid_drawer(int d) { return d == 0 || d == 1; }

// "1" or "2" as a drawer index.
int drawer_arg(std::string_view word) {
  if (word == "1") return 0;
  if (word == "2") return 1;
  return -1;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool on_off(std::string_view word, bool& out) {
  if (word == "on") return out = true, true;
  if (word == "off") return out = false, true;
  return false;
}

bool hex_bytes(std::string_view hex, std::string& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
    out += static_cast<char>(value);
  }
  return true;
}

}  // namespace

std::string cdrw_command(uint8_t command, uint8_t argument) { return {kCdrwEsc, byte(command), byte(argument)}; }

std::string cdrw_frame(uint8_t type, uint8_t status) { return {kCdrwEsc, byte(type), byte(status), kCdrwCr}; }

// ---- CdrwDevice ----------------------------------------------------------------------------------

CdrwDevice::CdrwDevice() {
  timer_thread_ = std::thread([this] { run_timers(); });
}

CdrwDevice::~CdrwDevice() { stop(); }

void CdrwDevice::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  cv_.notify_all();
  if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}

void CdrwDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

Simulator* CdrwDevice::simulator() const {
  std::lock_guard lock(mutex_);
  return stopping_ ? nullptr : sim_;
}

bool CdrwDevice::send(std::string bytes) {
  Simulator* sim = simulator();
  if (!sim) return false;
  if (!bytes.empty()) sim->respond(bytes);
  return true;
}

// Timed steps run on the unit's own thread, in the order they fall due, without the lock.
void CdrwDevice::after(uint32_t ms, std::function<void()> action) {
  const auto due = SteadyClock::now() + platform::clock::clock().real_duration(ms);
  timers_.push_back({due, std::move(action)});
  cv_.notify_all();
}

void CdrwDevice::run_timers() {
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
    lock.unlock();
    t.action();
    lock.lock();
  }
}

std::string CdrwDevice::change_locked(int d, bool open) {
  const uint8_t before = drawers_;
  drawers_ = open ? static_cast<uint8_t>(drawers_ | drawer_bit(d)) : static_cast<uint8_t>(drawers_ & ~drawer_bit(d));
  if (drawers_ == before) return {};
  if (open && close_after_open_ms_ >= 0)
    after(static_cast<uint32_t>(close_after_open_ms_), [this, d] { close_drawer(d); });
  return auto_report_ ? cdrw_frame(kCdrwChange, drawers_) : std::string();
}

void CdrwDevice::open_drawer(int d) {
  if (!valid_drawer(d)) return;
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    frame = change_locked(d, true);
  }
  send(std::move(frame));
}

void CdrwDevice::close_drawer(int d) {
  if (!valid_drawer(d)) return;
  std::lock_guard order(send_order_);
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    frame = change_locked(d, false);
  }
  send(std::move(frame));
}

bool CdrwDevice::drawer_open(int d) const {
  std::lock_guard lock(mutex_);
  return valid_drawer(d) && (drawers_ & drawer_bit(d)) != 0;
}

uint8_t CdrwDevice::status() const {
  std::lock_guard lock(mutex_);
  return drawers_;
}

void CdrwDevice::set_open_delay(uint32_t ms) {
  std::lock_guard lock(mutex_);
  open_delay_ms_ = ms;
}

void CdrwDevice::set_drawer_stuck(int d, bool stuck) {
  if (!valid_drawer(d)) return;
  std::lock_guard lock(mutex_);
  stuck_[d] = stuck;
}

void CdrwDevice::set_close_after_open(int32_t ms) {
  std::lock_guard lock(mutex_);
  close_after_open_ms_ = ms;
}

void CdrwDevice::set_auto_report(bool on) {
  std::lock_guard lock(mutex_);
  auto_report_ = on;
}

int CdrwDevice::openings() const {
  std::lock_guard lock(mutex_);
  return openings_;
}

bool CdrwDevice::send_status(uint8_t type) {
  std::lock_guard order(send_order_);
  return send(cdrw_frame(type, status()));
}

bool CdrwDevice::send_raw(std::string_view bytes) {
  std::lock_guard order(send_order_);
  return send(std::string(bytes));
}

bool CdrwDevice::send_frames(const std::vector<std::string>& frames, const Split& split) {
  std::lock_guard order(send_order_);
  Simulator* sim = simulator();
  return sim && respond_in_pieces(*sim, frames, split);
}

std::vector<ReceivedCommand> CdrwDevice::commands() const { return log_.all(); }

std::vector<std::string> CdrwDevice::command_bytes() const { return log_.bytes(); }

bool CdrwDevice::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  return log_.wait_count(count, timeout);
}

bool CdrwDevice::wait_command(std::string_view bytes, std::chrono::milliseconds timeout) const {
  return log_.wait_for(bytes, timeout);
}

void CdrwDevice::clear_commands() { log_.clear(); }

bool CdrwDevice::obey(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.empty()) return true;
  const std::string_view verb = w[0];
  bool on = false;
  uint32_t ms = 0;
  const auto number = [&](std::string_view word) {
    const auto r = std::from_chars(word.data(), word.data() + word.size(), ms);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
  };
  if ((verb == "open" || verb == "close") && w.size() == 2) {
    const int d = drawer_arg(w[1]);
    if (d < 0) return false;
    if (verb == "open")
      open_drawer(d);
    else
      close_drawer(d);
    return true;
  }
  if (verb == "delay" && w.size() == 2 && number(w[1])) {
    set_open_delay(ms);
    return true;
  }
  if (verb == "stuck" && w.size() == 3 && drawer_arg(w[1]) >= 0 && on_off(w[2], on)) {
    set_drawer_stuck(drawer_arg(w[1]), on);
    return true;
  }
  if (verb == "autoclose" && w.size() == 2) {
    if (w[1] == "off") {
      set_close_after_open(-1);
      return true;
    }
    if (!number(w[1])) return false;
    set_close_after_open(static_cast<int32_t>(std::min<uint32_t>(ms, 0x7FFFFFFF)));
    return true;
  }
  if (verb == "report" && w.size() == 2 && on_off(w[1], on)) {
    set_auto_report(on);
    return true;
  }
  if (verb == "frame" && w.size() == 2) {
    std::string bytes;
    return hex_bytes(w[1], bytes) && send_raw(bytes);
  }
  Simulator* sim = simulator();
  if (!sim) return false;
  if (verb == "silent" && w.size() == 2 && on_off(w[1], on)) {
    sim->set_silent(on);
    return true;
  }
  if (verb == "cts" && w.size() == 2 && on_off(w[1], on)) {
    sim->set_line(ps::kMsCtsOn, on);
    return true;
  }
  if (verb == "unplug" && w.size() == 1) return sim->unplug() == 0;
  if (verb == "replug" && w.size() == 1) return sim->replug() == 0;
  return false;
}

void CdrwDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new command
}

// Under the lock: what one whole command does, and the replies it asks for.
void CdrwDevice::handle_command(const std::string& command, std::vector<std::string>& replies) {
  const auto code = static_cast<uint8_t>(command[1]);
  const auto arg = static_cast<uint8_t>(command[2]);
  if (code == kCmdStatus && arg == 0x01) {
    replies.push_back(cdrw_frame(kCdrwReply, drawers_));
    return;
  }
  if (code != kCmdOpenDrawer || arg > 1 || stuck_[arg]) return;
  const int d = arg;
  const auto opened = [this, d] {
    std::lock_guard order(send_order_);
    std::string frame;
    {
      std::lock_guard lock(mutex_);
      if (!(drawers_ & drawer_bit(d))) ++openings_;
      frame = change_locked(d, true);
    }
    send(std::move(frame));
  };
  if (open_delay_ms_ != 0) {
    after(open_delay_ms_, opened);
    return;
  }
  if (drawers_ & drawer_bit(d)) return;
  ++openings_;
  if (std::string frame = change_locked(d, true); !frame.empty()) replies.push_back(std::move(frame));
}

void CdrwDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::lock_guard order(send_order_);
  std::vector<std::string> replies, commands;
  const auto now = SteadyClock::now();
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    for (char c : bytes) {
      if (pending_.empty() && c != kCdrwEsc) continue;  // out of step: wait for the next ESC
      pending_ += c;
      if (pending_.size() < 3) continue;
      commands.push_back(std::exchange(pending_, {}));
      handle_command(commands.back(), replies);
    }
  }
  for (const auto& r : replies) sim.respond(r);
  // Kept once answered: a test that has seen a command sends what it sends behind the answer.
  for (auto& c : commands) log_.add(now, std::move(c));
}

// ---- CdrwSimulator -------------------------------------------------------------------------------

CdrwSimulator::CdrwSimulator(std::string vport_name, const SimulatorOptions& options) {
  auto device = std::make_unique<CdrwDevice>();
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

CdrwSimulator::~CdrwSimulator() = default;  // the simulator stops the unit's timers first

}  // namespace sim
