#include "sim/power_board/power_board.h"

#include <charconv>
#include <utility>

namespace sim {

namespace {

constexpr char kEsc = '\x1B';
constexpr char kCr = '\x0D';
constexpr uint8_t kStatus = 0x05;
constexpr uint8_t kRecord = 0x06;
constexpr uint8_t kWrite = 0x07;

constexpr int kWidths[kBoardFieldCount] = {6, 5, 12, 6, 6, 6, 5, 12, 6, 6, 6, 5, 12, 6, 6, 6, 5, 12, 6, 6, 10, 10, 10};
constexpr int kRecordOf[kBoardFieldCount] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5};
constexpr int kItemFields[7] = {5, 10, 15, 20, 21, 22, 23};

// A board as it leaves the factory: serial numbers, dates, types and zero counts.
constexpr const char* kDefaults[kBoardFieldCount] = {
    "PS0001",     "2007X",      "TQ-PSU-100  ", "000120", "000010",  // power supply
    "MB0001",     "20075",      "TQ-MB-200   ", "000300", "000020",  // main board
    "LL0001",     "20081",      "TQ-LCD-L    ", "000400", "000030",  // left display
    "LR0001",     "2008Z",      "TQ-LCD-R    ", "000500", "000040",  // right display
    "0000000000", "0000000000", "0000000000",                        // battery time, AC failures, battery alarms
};

char byte(uint32_t v) { return static_cast<char>(v & 0xFF); }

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

std::string fit(std::string_view text, int width) {
  std::string out(text.substr(0, static_cast<std::size_t>(width)));
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

}  // namespace

std::string board_status_request() { return {kEsc, static_cast<char>(kStatus), '\x01'}; }

std::string board_record_request(uint8_t n) { return {kEsc, static_cast<char>(kRecord), static_cast<char>(n)}; }

std::string board_item_write(uint8_t item, std::string_view digits) {
  std::string out{kEsc, static_cast<char>(kWrite), static_cast<char>(item)};
  out.append(digits);
  return out;
}

std::string board_status_reply(uint32_t word) {
  return {kEsc, static_cast<char>(kStatus), '\x01', byte(word >> 24), byte(word >> 16), byte(word >> 8), byte(word),
          kCr};
}

std::string board_record_reply(uint8_t n, std::string_view body) {
  std::string out{kEsc, static_cast<char>(kRecord), static_cast<char>(n)};
  out.append(body);
  out += kCr;
  return out;
}

std::string board_write_reply(uint8_t item, bool accepted) {
  return {kEsc, static_cast<char>(kWrite), static_cast<char>(item), accepted ? '\x01' : '\x00', kCr};
}

int board_field_width(int field) { return field >= 1 && field <= kBoardFieldCount ? kWidths[field - 1] : 0; }

int board_field_record(int field) { return field >= 1 && field <= kBoardFieldCount ? kRecordOf[field - 1] : 0; }

int board_item_field(int item) { return item >= 1 && item <= 7 ? kItemFields[item - 1] : 0; }

// ---- PowerBoardDevice ----------------------------------------------------------------------------

PowerBoardDevice::PowerBoardDevice() {
  for (int f = 1; f <= kBoardFieldCount; ++f) fields_[static_cast<std::size_t>(f - 1)] = kDefaults[f - 1];
}

void PowerBoardDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

Simulator* PowerBoardDevice::simulator() const {
  std::lock_guard lock(mutex_);
  return sim_;
}

void PowerBoardDevice::set_status(uint32_t word) {
  std::lock_guard order(send_order_);
  std::string reply;
  Simulator* sim = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (word == status_) return;
    status_ = word;
    if (auto_report_) reply = board_status_reply(status_);
    sim = sim_;
  }
  if (sim && !reply.empty()) sim->respond(reply);
}

void PowerBoardDevice::set_bits(uint32_t bits, bool on) {
  uint32_t word = 0;
  {
    std::lock_guard lock(mutex_);
    word = on ? (status_ | bits) : (status_ & ~bits);
  }
  set_status(word);
}

uint32_t PowerBoardDevice::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void PowerBoardDevice::set_auto_report(bool on) {
  std::lock_guard lock(mutex_);
  auto_report_ = on;
}

void PowerBoardDevice::set_field(int field, std::string_view text) {
  if (field < 1 || field > kBoardFieldCount) return;
  std::lock_guard lock(mutex_);
  fields_[static_cast<std::size_t>(field - 1)] = fit(text, kWidths[field - 1]);
}

std::string PowerBoardDevice::field(int field) const {
  if (field < 1 || field > kBoardFieldCount) return {};
  std::lock_guard lock(mutex_);
  return fields_[static_cast<std::size_t>(field - 1)];
}

std::string PowerBoardDevice::record_locked(int n) const {
  std::string out;
  for (int f = 1; f <= kBoardFieldCount; ++f)
    if (kRecordOf[f - 1] == n) out += fit(fields_[static_cast<std::size_t>(f - 1)], kWidths[f - 1]);
  return out;
}

std::string PowerBoardDevice::record(int n) const {
  std::lock_guard lock(mutex_);
  return record_locked(n);
}

void PowerBoardDevice::set_refuse_writes(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

std::vector<std::string> PowerBoardDevice::accepted_writes() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool PowerBoardDevice::send_raw(std::string_view bytes) {
  std::lock_guard order(send_order_);
  Simulator* sim = simulator();
  if (!sim) return false;
  if (!bytes.empty()) sim->respond(bytes);
  return true;
}

bool PowerBoardDevice::send_frames(const std::vector<std::string>& frames, const Split& split) {
  std::lock_guard order(send_order_);
  Simulator* sim = simulator();
  return sim && respond_in_pieces(*sim, frames, split);
}

std::vector<std::string> PowerBoardDevice::command_bytes() const { return log_.bytes(); }

bool PowerBoardDevice::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  return log_.wait_count(count, timeout);
}

bool PowerBoardDevice::wait_command(std::string_view bytes, std::chrono::milliseconds timeout) const {
  return log_.wait_for(bytes, timeout);
}

void PowerBoardDevice::clear_commands() {
  // A command is logged after its answer has gone: one whose answer the host already has is
  // logged before this clear, never after it.
  std::lock_guard order(send_order_);
  log_.clear();
}

bool PowerBoardDevice::obey(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.empty()) return true;
  const std::string_view verb = w[0];
  bool on = false;
  if (verb == "status" && w.size() == 2) {
    uint32_t word = 0;
    const auto r = std::from_chars(w[1].data(), w[1].data() + w[1].size(), word, 16);
    if (r.ec != std::errc() || r.ptr != w[1].data() + w[1].size()) return false;
    set_status(word);
    return true;
  }
  static constexpr std::pair<std::string_view, uint32_t> kBits[] = {{"dump", kBoardDumpSwitch},
                                                                    {"acfail", kBoardAcFail},
                                                                    {"batterylow", kBoardBatteryLow},
                                                                    {"chargelow", kBoardChargeLow},
                                                                    {"fullbackup", kBoardFullBackup}};
  for (const auto& [name, bit] : kBits) {
    if (verb == name && w.size() == 2 && on_off(w[1], on)) {
      set_bits(bit, on);
      return true;
    }
  }
  if (verb == "field" && w.size() >= 2) {
    int f = 0;
    const auto r = std::from_chars(w[1].data(), w[1].data() + w[1].size(), f);
    if (r.ec != std::errc() || f < 1 || f > kBoardFieldCount) return false;
    // The text is the rest of the line after the number (it may hold blanks).
    const std::size_t at = line.find(w[1]) + w[1].size();
    std::string_view text = line.substr(at);
    if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    set_field(f, text);
    return true;
  }
  if (verb == "refuse" && w.size() == 2 && on_off(w[1], on)) {
    set_refuse_writes(on);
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
  if (verb == "unplug" && w.size() == 1) return sim->unplug() == 0;
  if (verb == "replug" && w.size() == 1) return sim->replug() == 0;
  return false;
}

void PowerBoardDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new command
}

std::size_t PowerBoardDevice::command_length(std::string_view pending) {
  if (pending.size() < 3) return 0;
  if (static_cast<uint8_t>(pending[1]) != kWrite) return 3;
  const auto item = static_cast<uint8_t>(pending[2]);
  if (item >= 1 && item <= 4) return 3 + 6;
  if (item >= 5 && item <= 7) return 3 + 10;
  return 3;  // an item the board does not have: refused at once
}

std::string PowerBoardDevice::handle_command(const std::string& command) {
  const auto code = static_cast<uint8_t>(command[1]);
  const auto arg = static_cast<uint8_t>(command[2]);
  if (code == kStatus && arg == 0x01) return board_status_reply(status_);
  if (code == kRecord) {
    if (arg >= 1 && arg <= 5) return board_record_reply(arg, record_locked(arg));
    if (arg == 6) {
      std::string body;
      for (int n = 1; n <= 5; ++n) body += record_locked(n) + kCr;
      body.pop_back();  // board_record_reply adds the last CR
      return board_record_reply(6, body);
    }
    return {};
  }
  if (code != kWrite) return {};
  const int field = board_item_field(arg);
  const std::string digits = command.substr(3);
  bool ok = field != 0 && !refuse_ && !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    fields_[static_cast<std::size_t>(field - 1)] = digits;
    accepted_.push_back(std::to_string(arg) + "=" + digits);
  }
  return board_write_reply(arg, ok);
}

void PowerBoardDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::lock_guard order(send_order_);
  std::vector<std::string> replies, commands;
  const auto now = SteadyClock::now();
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    for (char c : bytes) {
      if (pending_.empty() && c != kEsc) continue;  // out of step: wait for the next ESC
      pending_ += c;
      const std::size_t length = command_length(pending_);
      if (length == 0 || pending_.size() < length) continue;
      commands.push_back(std::exchange(pending_, {}));
      if (std::string reply = handle_command(commands.back()); !reply.empty()) replies.push_back(std::move(reply));
    }
  }
  for (const auto& r : replies) sim.respond(r);
  // Kept once answered: a test that has seen a command sends what it sends behind the answer.
  for (auto& c : commands) log_.add(now, std::move(c));
}

// ---- PowerBoardSimulator -------------------------------------------------------------------------

PowerBoardSimulator::PowerBoardSimulator(std::string vport_name, const SimulatorOptions& options) {
  auto device = std::make_unique<PowerBoardDevice>();
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

PowerBoardSimulator::~PowerBoardSimulator() = default;

}  // namespace sim
