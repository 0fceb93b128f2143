#include "sim/vfd_device.h"

#include <algorithm>
#include <utility>

#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

namespace {

constexpr char kStart = '\x02';
constexpr std::size_t kShortest = 6;

uint8_t u8(char c) { return static_cast<uint8_t>(c); }

bool is_query(uint8_t command) {
  return command == kVfdFirmware || command == kVfdPowerOnTime || command == kVfdSerialNumber ||
         command == kVfdManufactureDate || command == kVfdModel;
}

// A complete packet with a right checksum starts at `at`.
bool whole_packet_at(const std::string& s, std::size_t at) {
  if (s[at] != kStart || at + 2 > s.size()) return false;
  const std::size_t length = u8(s[at + 1]);
  return length >= kShortest && at + length <= s.size() &&
         vfd_checksum(std::string_view(s).substr(at, length - 1)) == u8(s[at + length - 1]);
}

}  // namespace

std::optional<VfdGeometry> parse_vfd_geometry(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> int {
    if (s.empty() || s.size() > 3) return 0;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return v <= 255 ? v : 0;
  };
  const int rows = number(text.substr(0, x));
  const int columns = number(text.substr(x + 1));
  if (rows == 0 || columns == 0) return std::nullopt;
  return VfdGeometry{rows, columns};
}

uint8_t vfd_checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += u8(c);
  return static_cast<uint8_t>(0x100u - (sum & 0xFFu));
}

std::string vfd_packet(uint8_t unit, uint8_t sequence, uint8_t command, uint8_t parameter, std::string_view data) {
  std::string p{kStart, '\0', static_cast<char>(unit), static_cast<char>(sequence), static_cast<char>(command)};
  // The six-byte control forms have no parameter byte.
  const bool bare = unit == kVfdUnitControl && command != kVfdDownload;
  if (!bare) p += static_cast<char>(parameter);
  p += data;
  p += '\0';
  p[1] = static_cast<char>(p.size());
  p.back() = static_cast<char>(vfd_checksum(std::string_view(p).substr(0, p.size() - 1)));
  return p;
}

std::string vfd_reply(uint8_t sequence, uint8_t status, std::string_view text) {
  std::string r{kStart, '\0', '\0', static_cast<char>(sequence), static_cast<char>(status)};
  r += text;
  r += '\0';
  r[1] = static_cast<char>(r.size());
  r.back() = static_cast<char>(vfd_checksum(std::string_view(r).substr(0, r.size() - 1)));
  return r;
}

std::array<uint8_t, 9> vfd_glyph_rows(std::string_view pattern) {
  uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | (i < pattern.size() ? u8(pattern[i]) : 0u);
  std::array<uint8_t, 9> rows{};
  // Row 0 occupies bits 14..18 counted from the most significant bit.
  for (std::size_t r = 0; r < 9; ++r) rows[r] = static_cast<uint8_t>((bits >> (64 - 19 - 5 * r)) & 0x1Fu);
  return rows;
}

// ---- VfdDevice -----------------------------------------------------------------------------------

VfdDevice::VfdDevice(VfdGeometry geometry)
    : geometry_{std::max(geometry.rows, 1), std::max(geometry.columns, 1)},
      text_(static_cast<std::size_t>(geometry_.rows), std::string(static_cast<std::size_t>(geometry_.columns), ' ')),
      attributes_(static_cast<std::size_t>(geometry_.rows),
                  std::string(static_cast<std::size_t>(geometry_.columns), '\0')),
      info_{{kVfdFirmware, "1.05"},
            {kVfdPowerOnTime, "000000"},
            {kVfdSerialNumber, "00000001"},
            {kVfdManufactureDate, "2026/01/15"},
            {kVfdModel, "VQ40"}} {}

void VfdDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

void VfdDevice::on_stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

Simulator* VfdDevice::simulator() const {
  std::lock_guard lock(mutex_);
  return stopping_ ? nullptr : sim_;
}

VfdScreen VfdDevice::screen_locked() const {
  VfdScreen s;
  s.text = text_;
  s.attributes = attributes_;
  s.on = on_;
  s.blink = blink_;
  s.off = off_;
  s.answering = answering_;
  return s;
}

VfdScreen VfdDevice::screen() const {
  std::lock_guard lock(mutex_);
  return screen_locked();
}

std::string VfdDevice::row_text(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && row < geometry_.rows ? text_[static_cast<std::size_t>(row)] : std::string();
}

std::string VfdDevice::row_attributes(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && row < geometry_.rows ? attributes_[static_cast<std::size_t>(row)] : std::string();
}

std::optional<std::string> VfdDevice::glyph(int code) const {
  std::lock_guard lock(mutex_);
  const auto it = glyphs_.find(code);
  if (it == glyphs_.end()) return std::nullopt;
  return it->second;
}

bool VfdDevice::wait_screen(const std::function<bool(const VfdScreen&)>& pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return pred(screen_locked()); });
}

std::vector<VfdPacket> VfdDevice::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::vector<VfdPacket> VfdDevice::good_packets() const {
  std::lock_guard lock(mutex_);
  std::vector<VfdPacket> out;
  for (const auto& p : packets_)
    if (p.valid) out.push_back(p);
  return out;
}

std::vector<VfdPacket> VfdDevice::bad_packets() const {
  std::lock_guard lock(mutex_);
  std::vector<VfdPacket> out;
  for (const auto& p : packets_)
    if (!p.valid) out.push_back(p);
  return out;
}

bool VfdDevice::wait_packets(std::size_t good, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(packets_.begin(), packets_.end(), [](const VfdPacket& p) { return p.valid; })) >= good;
  });
}

bool VfdDevice::wait_packet(const std::function<bool(const VfdPacket&)>& pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(packets_.begin(), packets_.end(), [&](const VfdPacket& p) { return p.valid && pred(p); });
  });
}

void VfdDevice::clear_packets() {
  std::lock_guard lock(mutex_);
  packets_.clear();
}

void VfdDevice::set_info(uint8_t query, std::string text) {
  std::lock_guard lock(mutex_);
  info_[query] = std::move(text);
}

void VfdDevice::set_status(uint8_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void VfdDevice::script_status(std::vector<uint8_t> statuses) {
  std::lock_guard lock(mutex_);
  script_.assign(statuses.begin(), statuses.end());
}

void VfdDevice::set_cts(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (on) cts_drop_in_.reset();
  }
  if (Simulator* sim = simulator()) sim->set_line(ps::kMsCtsOn, on);
}

void VfdDevice::drop_cts_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  cts_drop_in_ = bytes;
}

void VfdDevice::set_wrong_echo(bool on) {
  std::lock_guard lock(mutex_);
  wrong_echo_ = on;
}

void VfdDevice::set_short_answer(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  short_answer_ = bytes;
}

void VfdDevice::set_length_excess(uint8_t extra) {
  std::lock_guard lock(mutex_);
  length_excess_ = extra;
}

void VfdDevice::stray_after(uint8_t command, std::string bytes) {
  std::lock_guard lock(mutex_);
  stray_after_[command] = std::move(bytes);
}

bool VfdDevice::send_stray(std::string_view bytes) {
  Simulator* sim = simulator();
  if (!sim) return false;
  sim->respond(bytes);
  return true;
}

void VfdDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new packet
}

void VfdDevice::on_row_change(std::function<void(int row, const std::string& text)> observer) {
  std::lock_guard lock(mutex_);
  row_observer_ = std::move(observer);
}

void VfdDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::vector<std::string> out;
  std::vector<std::pair<int, std::string>> changed;
  std::function<void(int, const std::string&)> observer;
  bool drop_cts = false;
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    if (cts_drop_in_) {
      if (bytes.size() >= *cts_drop_in_) {
        drop_cts = true;
        cts_drop_in_.reset();
      } else {
        *cts_drop_in_ -= bytes.size();
      }
    }
    pending_ += bytes;
    take(out, changed);
    observer = row_observer_;
  }
  cv_.notify_all();
  if (observer)
    for (const auto& [row, text] : changed) observer(row, text);
  if (drop_cts) sim.set_line(ps::kMsCtsOn, false);
  for (const auto& o : out) sim.respond(o);
}

// Under the lock.
void VfdDevice::take(std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed) {
  const auto now = SteadyClock::now();
  auto bad = [&](std::size_t n, const char* problem) {
    VfdPacket p;
    p.time = now;
    p.bytes = pending_.substr(0, n);
    p.problem = problem;
    packets_.push_back(std::move(p));
  };
  while (!pending_.empty()) {
    if (pending_[0] != kStart) {
      const std::size_t next = pending_.find(kStart);
      const std::size_t n = next == std::string::npos ? pending_.size() : next;
      bad(n, "start");
      pending_.erase(0, n);
      continue;
    }
    if (pending_.size() < 2) return;
    const std::size_t length = u8(pending_[1]);
    if (length < kShortest) {
      const std::size_t next = pending_.find(kStart, 1);
      const std::size_t n = next == std::string::npos ? pending_.size() : next;
      bad(n, "length");
      pending_.erase(0, n);
      continue;
    }
    if (pending_.size() < length) {
      // A packet cut short (its sender gave up) shows when a whole packet follows it.
      for (std::size_t at = 1; at < pending_.size(); ++at) {
        if (whole_packet_at(pending_, at)) {
          bad(at, "length");
          pending_.erase(0, at);
          break;
        }
      }
      if (!pending_.empty() && pending_[0] == kStart && pending_.size() < static_cast<std::size_t>(u8(pending_[1])))
        return;
      continue;
    }
    VfdPacket p;
    p.time = now;
    p.bytes = pending_.substr(0, length);
    if (vfd_checksum(std::string_view(p.bytes).substr(0, length - 1)) != u8(p.bytes[length - 1])) {
      // A whole packet inside this one means that this one was cut short; a packet begun inside
      // it that is still coming may turn out to be one.
      bool cut_short = false, undecided = false;
      for (std::size_t at = 1; at < length && !cut_short && !undecided; ++at) {
        if (pending_[at] != kStart) continue;
        if (whole_packet_at(pending_, at)) {
          bad(at, "length");
          pending_.erase(0, at);
          cut_short = true;
        } else {
          undecided = at + 1 >= pending_.size() ||
                      (u8(pending_[at + 1]) >= kShortest && at + u8(pending_[at + 1]) > pending_.size());
        }
      }
      if (cut_short) continue;
      if (undecided) return;
      p.problem = "checksum";
      packets_.push_back(std::move(p));
      const std::size_t next = pending_.find(kStart, 1);
      pending_.erase(0, next == std::string::npos ? pending_.size() : next);
      continue;
    }
    pending_.erase(0, length);
    p.unit = u8(p.bytes[2]);
    p.sequence = u8(p.bytes[3]);
    p.command = u8(p.bytes[4]);
    if (length > kShortest) p.parameter = u8(p.bytes[5]);
    if (length > kShortest + 1) p.data = p.bytes.substr(6, length - 7);
    p.valid = check(p);
    if (p.valid) handle(p, out, changed);
    packets_.push_back(std::move(p));
  }
}

// Under the lock: whether the packet's unit, length and parameter fit its command.
bool VfdDevice::check(VfdPacket& p) const {
  const std::size_t length = p.bytes.size();
  auto fail = [&](const char* problem) {
    p.problem = problem;
    return false;
  };
  switch (p.command) {
    case kVfdText:
    case kVfdAttributes:
      if (p.unit != kVfdUnitDisplay) return fail("unit");
      if (p.parameter == kVfdDescriptors && p.data.size() == 3) return true;
      if (p.parameter < 1 || p.parameter > geometry_.rows) return fail("parameter");
      return p.data.size() == static_cast<std::size_t>(geometry_.columns) ? true : fail("length");
    case kVfdAnsweringMode:
      if (p.unit != kVfdUnitDisplay) return fail("unit");
      if (length != 7) return fail("length");
      return p.parameter <= 1 ? true : fail("parameter");
    case kVfdDownload: {
      if (p.unit != kVfdUnitControl) return fail("unit");
      if (p.data.empty()) return fail("length");
      const std::size_t count = u8(p.data[0]);
      if (count < 1 || p.parameter + count > 256) return fail("parameter");
      return length == 8 * count + 8 ? true : fail("length");
    }
    case kVfdDisplayOff:
      if (p.unit != kVfdUnitControl) return fail("unit");
      return length == kShortest ? true : fail("length");
    default:
      if (!is_query(p.command)) return fail("command");
      if (p.unit != kVfdUnitControl) return fail("unit");
      return length == kShortest ? true : fail("length");
  }
}

// Under the lock: what a good packet does to the display, and what the display answers.
void VfdDevice::handle(VfdPacket& p, std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed) {
  bool answer = is_query(p.command) || p.command == kVfdAnsweringMode || p.command == kVfdDownload || answering_;
  switch (p.command) {
    case kVfdText:
    case kVfdAttributes:
      if (p.parameter == kVfdDescriptors && p.data.size() == 3) {
        auto& bits = p.command == kVfdText ? on_ : blink_;
        for (std::size_t i = 0; i < 3; ++i) bits[i] = u8(p.data[i]);
      } else {
        auto& rows = p.command == kVfdText ? text_ : attributes_;
        std::string& row = rows[p.parameter - 1u];
        if (p.command == kVfdText && row != p.data) changed.emplace_back(p.parameter - 1, p.data);
        row = p.data;
        off_ = false;
      }
      break;
    case kVfdAnsweringMode:
      answering_ = p.parameter == 1;
      break;
    case kVfdDisplayOff:
      for (auto& r : text_) r.assign(r.size(), ' ');
      for (auto& r : attributes_) r.assign(r.size(), '\0');
      on_ = blink_ = {};
      off_ = true;
      break;
    case kVfdDownload: {
      const std::size_t count = u8(p.data[0]);
      for (std::size_t i = 0; i < count; ++i) glyphs_[p.parameter + static_cast<int>(i)] = p.data.substr(1 + 8 * i, 8);
      break;
    }
    default:
      break;
  }
  if (answer) out.push_back(answer_locked(p));
  const auto stray = stray_after_.find(p.command);
  if (stray != stray_after_.end()) {
    out.push_back(std::move(stray->second));
    stray_after_.erase(stray);
  }
}

std::string VfdDevice::answer_locked(const VfdPacket& p) {
  uint8_t status = status_;
  if (!script_.empty()) {
    status = script_.front();
    script_.pop_front();
  }
  const uint8_t echo = wrong_echo_ ? static_cast<uint8_t>(p.sequence + 1) : p.sequence;
  const auto info = info_.find(p.command);
  std::string r = vfd_reply(echo, status, is_query(p.command) && info != info_.end() ? info->second : std::string());
  if (length_excess_ != 0) {
    r[1] = static_cast<char>(u8(r[1]) + length_excess_);
    r.back() = static_cast<char>(vfd_checksum(std::string_view(r).substr(0, r.size() - 1)));
  }
  if (short_answer_ != 0 && short_answer_ < r.size()) r.resize(short_answer_);
  return r;
}

// ---- VfdSimulator --------------------------------------------------------------------------------

VfdSimulator::VfdSimulator(std::string vport_name, VfdGeometry geometry, const SimulatorOptions& options) {
  auto device = std::make_unique<VfdDevice>(geometry);
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

VfdSimulator::~VfdSimulator() = default;

}  // namespace sim
