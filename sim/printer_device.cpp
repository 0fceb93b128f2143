#include "sim/printer_device.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

#include "platform/clock/clock.h"

namespace sim {

namespace {

constexpr uint8_t kCmdLinkReset = 0xE1;
constexpr uint8_t kCmdCharacterSet = 0xA7;
constexpr uint8_t kCmdCounters = 0xE8;
constexpr uint8_t kCmdPrintMode = 0xA6;

char byte(uint8_t b) { return static_cast<char>(b); }
uint8_t at(std::string_view s, std::size_t i) { return static_cast<uint8_t>(s[i]); }

bool equal_no_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr PrinterModel kModels[] = {PrinterModel::Thermal,  PrinterModel::AsianThermal, PrinterModel::VrxDot,
                                    PrinterModel::AsianDot, PrinterModel::JapaneseDot,  PrinterModel::HangulDot};

// Text commands whose byte 3 is the length of the data after it.
bool one_text(uint8_t command) { return command == 0x81 || command == 0x82 || command == 0x84 || command == 0x99; }
bool two_texts(uint8_t command) { return command == 0x83 || command == 0x86; }

bool lengths_fit(uint8_t command, std::string_view data) {
  if (one_text(command)) return !data.empty() && at(data, 0) + 1u == data.size();
  if (two_texts(command)) {
    if (data.empty()) return false;
    const std::size_t second = 1u + at(data, 0);
    return second < data.size() && second + 1u + at(data, second) == data.size();
  }
  return true;
}

}  // namespace

std::string_view printer_model_text(PrinterModel model) {
  switch (model) {
    case PrinterModel::Thermal:
      return "Thermal";
    case PrinterModel::AsianThermal:
      return "AsianThermal";
    case PrinterModel::VrxDot:
      return "VRXDot";
    case PrinterModel::AsianDot:
      return "AsianDot";
    case PrinterModel::JapaneseDot:
      return "JapaneseDot";
    case PrinterModel::HangulDot:
      return "HangulDot";
  }
  return {};
}

std::string_view printer_model_name(PrinterModel model) {
  switch (model) {
    case PrinterModel::Thermal:
      return "thermal";
    case PrinterModel::AsianThermal:
      return "asian-thermal";
    case PrinterModel::VrxDot:
      return "vrx-dot";
    case PrinterModel::AsianDot:
      return "asian-dot";
    case PrinterModel::JapaneseDot:
      return "japanese-dot";
    case PrinterModel::HangulDot:
      return "hangul-dot";
  }
  return {};
}

std::optional<PrinterModel> parse_printer_model(std::string_view text) {
  for (PrinterModel m : kModels)
    if (equal_no_case(text, printer_model_name(m))) return m;
  struct Prefix {
    std::string_view name;
    PrinterModel model;
  };
  static constexpr Prefix kPrefixes[] = {
      {"Thermal", PrinterModel::Thermal},           {"JapaneseThermal", PrinterModel::Thermal},
      {"AsianThermal", PrinterModel::AsianThermal}, {"VRXDot", PrinterModel::VrxDot},
      {"AsianDot", PrinterModel::AsianDot},         {"JapaneseDot", PrinterModel::JapaneseDot},
      {"HangulDot", PrinterModel::HangulDot},
  };
  for (const Prefix& p : kPrefixes)
    if (text.size() >= p.name.size() && equal_no_case(text.substr(0, p.name.size()), p.name)) return p.model;
  return std::nullopt;
}

bool is_dot_impact(PrinterModel model) { return model != PrinterModel::Thermal && model != PrinterModel::AsianThermal; }

PrinterSetup PrinterSetup::for_model(PrinterModel model) {
  PrinterSetup s;
  s.model = model;
  s.journal = true;
  s.receipt = true;
  s.slip = is_dot_impact(model);
  s.hardware_counters = model == PrinterModel::Thermal;
  return s;
}

std::string describe_frame(const PrinterFrame& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto hex = [](std::string& s, uint8_t b) {
    s += kHex[b >> 4];
    s += kHex[b & 0x0F];
  };
  std::string s;
  if (!frame.framed) {
    s = "block:";
    hex(s, frame.stations);
    return s;
  }
  hex(s, frame.command);
  if (!frame.data.empty()) s += ':';
  for (char c : frame.data) hex(s, static_cast<uint8_t>(c));
  return s;
}

uint8_t printer_check_byte(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

std::string printer_frame(uint8_t sequence, uint8_t command, std::string_view parameters) {
  std::string f{byte(static_cast<uint8_t>(3 + parameters.size())), byte(sequence), byte(command)};
  f += parameters;
  f += byte(printer_check_byte(f));
  return f;
}

// ---- PrinterDevice -------------------------------------------------------------------------------

PrinterDevice::PrinterDevice(PrinterSetup setup) : setup_(setup), narrow_pitch_(setup.narrow_pitch) {}

void PrinterDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

void PrinterDevice::set_cover_open(bool open) {
  std::lock_guard lock(mutex_);
  cover_open_ = open;
}

void PrinterDevice::set_journal_paper(bool empty, bool near_end) {
  std::lock_guard lock(mutex_);
  journal_empty_ = empty;
  journal_near_end_ = near_end;
}

void PrinterDevice::set_receipt_paper(bool empty, bool near_end) {
  std::lock_guard lock(mutex_);
  receipt_empty_ = empty;
  receipt_near_end_ = near_end;
}

void PrinterDevice::set_slip_status(uint8_t status) {
  std::lock_guard lock(mutex_);
  slip_status_ = status & 0x03;
}

uint8_t PrinterDevice::status_bits() const {
  std::lock_guard lock(mutex_);
  return status_bits_locked();
}

uint8_t PrinterDevice::status_bits_locked() const {
  uint8_t bits = cover_open_ ? 0x20 : 0;
  if (is_dot_impact(setup_.model)) return static_cast<uint8_t>(bits | slip_status_);
  if (journal_empty_) bits |= 0x01;
  if (receipt_empty_) bits |= 0x02;
  if (journal_near_end_) bits |= 0x04;
  if (receipt_near_end_) bits |= 0x08;
  return bits;
}

void PrinterDevice::set_hardware_counters(const std::array<uint32_t, 5>& counters) {
  std::lock_guard lock(mutex_);
  counters_ = counters;
}

void PrinterDevice::set_narrow_pitch(bool on) {
  std::lock_guard lock(mutex_);
  narrow_pitch_ = on;
}

std::array<uint32_t, 5> PrinterDevice::hardware_counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void PrinterDevice::set_counter_text(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) text->resize(16, ' ');
  counter_text_ = std::move(text);
}

void PrinterDevice::fail_next(uint8_t klass, uint8_t bits, int count) {
  std::lock_guard lock(mutex_);
  rules_.push_back({std::nullopt, klass, bits, count});
}

void PrinterDevice::fail_command(uint8_t command, uint8_t klass, uint8_t bits, int count) {
  std::lock_guard lock(mutex_);
  rules_.push_back({command, klass, bits, count});
}

void PrinterDevice::answer_wrong_sequence(int count) {
  std::lock_guard lock(mutex_);
  wrong_sequence_ += count;
}

void PrinterDevice::withhold_answers(bool on) {
  std::lock_guard lock(mutex_);
  withhold_ = on;
}

void PrinterDevice::fault_frame(std::size_t after, FrameFault fault, uint8_t klass, uint8_t bits) {
  std::lock_guard lock(mutex_);
  frame_rules_.push_back({heard_ + after, fault, klass, bits});
}

void PrinterDevice::answer_held_locked(std::vector<Unanswered>& held, std::vector<std::string>& answers) {
  for (Unanswered& u : held) {
    if (u.taken) put_on_paper_locked(u.frame);
    if (!u.answer.empty()) answers.push_back(std::move(u.answer));
  }
  held.clear();
  cv_.notify_all();
}

void PrinterDevice::release_answers() {
  // The answers of frames that come meanwhile go after these.
  std::lock_guard order(send_order_);
  Simulator* sim = nullptr;
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    sim = sim_;
    answer_held_locked(withheld_, answers);
  }
  if (sim) send(*sim, std::move(answers));
}

void PrinterDevice::reset_locked() {
  ++resets_;
  pending_.clear();
  withheld_.clear();
  silenced_.clear();
  silence_ = false;
  expected_sequence_.reset();
  deaf_until_ = SteadyClock::now() + platform::clock::clock().real_duration(setup_.reset_deaf_ms);
  cv_.notify_all();
}

void PrinterDevice::reset() {
  std::lock_guard lock(mutex_);
  reset_locked();
}

void PrinterDevice::power_cut() {
  std::lock_guard lock(mutex_);
  powered_ = false;
  pending_.clear();
  withheld_.clear();
  silenced_.clear();
  silence_ = false;
}

void PrinterDevice::power_return() {
  std::lock_guard lock(mutex_);
  powered_ = true;
  pending_.clear();
  expected_sequence_.reset();
  cv_.notify_all();
}

bool PrinterDevice::powered() const {
  std::lock_guard lock(mutex_);
  return powered_;
}

int PrinterDevice::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int PrinterDevice::dtr_pulses() const {
  std::lock_guard lock(mutex_);
  return dtr_pulses_;
}

std::vector<DtrPulseRecord> PrinterDevice::dtr_pulse_records() const {
  std::lock_guard lock(mutex_);
  return pulse_records_;
}

bool PrinterDevice::wait_resets(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return resets_ >= count; });
}

bool PrinterDevice::deaf_locked() const { return !powered_ || SteadyClock::now() < deaf_until_; }

bool PrinterDevice::wait_ready(std::chrono::milliseconds timeout) const {
  const auto end = SteadyClock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (deaf_locked()) {
    // Deafness after a reset ends by itself; a power cut ends when the test returns the power.
    const auto until = powered_ ? std::min(deaf_until_, end) : end;
    if (SteadyClock::now() >= end) return false;
    cv_.wait_until(lock, until);
  }
  return true;
}

std::vector<PrinterFrame> PrinterDevice::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool PrinterDevice::wait_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool PrinterDevice::wait_command(uint8_t command, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(frames_.begin(), frames_.end(),
                       [&](const PrinterFrame& f) { return f.framed && f.command == command; });
  });
}

std::size_t PrinterDevice::ignored_bytes() const {
  std::lock_guard lock(mutex_);
  return ignored_;
}

Paper PrinterDevice::paper() const {
  std::lock_guard lock(mutex_);
  return paper_;
}

void PrinterDevice::clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  paper_ = {};
  heads_ = {};
  end_of_job_ = 0;
  ignored_ = 0;
}

int PrinterDevice::row_width_locked(uint8_t station_byte) const {
  int width = setup_.slip_width;
  if (station_byte & kPrtReceipt)
    width = setup_.receipt_width;
  else if (station_byte & kPrtJournal)
    width = setup_.journal_width;
  return width == 300 ? 400 : std::max(width, 0);
}

std::size_t PrinterDevice::unit_length_locked() const {
  if (pending_.empty()) return 0;
  const uint8_t first = at(pending_, 0);
  if (first != 0) return pending_.size() >= first + 1u ? first + 1u : 0;
  if (pending_.size() < 2) return 0;
  const uint8_t station = at(pending_, 1);
  // A block without a station has no row length: only its two bytes are taken.
  if (!(station & 0x80) || (station & 0x07) == 0) return 2;
  const std::size_t n = 2 + static_cast<std::size_t>(row_width_locked(station));
  return pending_.size() >= n ? n : 0;
}

PrinterFrame PrinterDevice::decode_locked(std::string unit) {
  PrinterFrame f;
  f.time = SteadyClock::now();
  f.tick = platform::clock::tick_count();
  f.bytes = std::move(unit);
  const std::string_view u = f.bytes;
  if (at(u, 0) == 0) {
    f.framed = false;
    f.stations = at(u, 1) & 0x07;
    if (!(at(u, 1) & 0x80) || f.stations == 0)
      f.fault = PrinterFrame::Fault::Length;
    else
      f.data = std::string(u.substr(2));
    return f;
  }
  const std::size_t n = at(u, 0);
  if (n < 3) {
    f.fault = PrinterFrame::Fault::Length;
    return f;
  }
  f.sequence = at(u, 1);
  f.command = at(u, 2);
  f.data = std::string(u.substr(3, n - 3));
  if (printer_check_byte(u.substr(0, n)) != at(u, n)) {
    // What the frame says cannot be trusted, its number included.
    f.fault = PrinterFrame::Fault::Check;
    return f;
  }
  if (!lengths_fit(f.command, f.data)) {
    f.fault = PrinterFrame::Fault::Length;
  } else if (f.command != kCmdLinkReset &&
             ((f.sequence & 0xF0) != 0 || (expected_sequence_ && f.sequence != *expected_sequence_))) {
    // The link reset restarts the numbering whatever it carries.
    f.fault = PrinterFrame::Fault::Sequence;
  }
  const bool restart = f.command == kCmdLinkReset || f.command == kCmdCharacterSet;
  expected_sequence_ = restart ? 0 : static_cast<uint8_t>((f.sequence + 1) & 0x0F);
  return f;
}

void PrinterDevice::answer_locked(PrinterFrame& f) {
  uint8_t klass = kAnswerNormal;
  uint8_t bits = 0;
  std::string extra;
  bool status = true;
  if (f.fault != PrinterFrame::Fault::None) {
    klass = kAnswerFailed;
    bits = f.fault == PrinterFrame::Fault::Check ? 0x01 : 0x02;
    status = false;
  } else if (auto rule =
                 std::find_if(rules_.begin(), rules_.end(),
                              [&](const Rule& r) { return !r.command || (f.framed && *r.command == f.command); });
             rule != rules_.end()) {
    klass = rule->klass;
    bits = rule->bits;
    status = false;
    if (--rule->count <= 0) rules_.erase(rule);
  } else if (f.framed && f.command == kCmdLinkReset) {
    klass = kAnswerLinkReset;
  } else if (counter_command_locked(f, klass, bits, extra)) {
    status = false;
  } else if (f.framed && f.command == kCmdPrintMode && !narrow_pitch_ && !f.data.empty() && (at(f.data, 0) & 0x02)) {
    klass = kAnswerFailed;
    bits = 0x02;
    status = false;
  }
  if (status) bits = status_bits_locked();
  // The printer says it has been reset: it takes any number next.
  if (klass == kAnswerReset) expected_sequence_.reset();
  uint8_t sequence = f.framed ? static_cast<uint8_t>(f.sequence & 0x0F) : 0;
  if (wrong_sequence_ > 0) {
    --wrong_sequence_;
    sequence = static_cast<uint8_t>((sequence + 1) & 0x0F);
  }
  f.answer =
      std::string{byte(static_cast<uint8_t>(klass | sequence)), byte(static_cast<uint8_t>(0x80 | (bits & 0x7F)))} +
      extra;
}

bool PrinterDevice::counter_command_locked(const PrinterFrame& f, uint8_t& klass, uint8_t& bits, std::string& extra) {
  if (!f.framed || f.command != kCmdCounters || f.data.empty()) return false;
  const uint8_t what = at(f.data, 0);
  const bool request = f.data.size() == 1 && what == 0x01;
  const bool write = f.data.size() == 13 && what == 0x40;
  const bool clear = f.data.size() == 1 && what != 0 && (what & ~0x3Cu) == 0;
  if (!request && !write && !clear) return false;
  if (!setup_.hardware_counters) {
    klass = kAnswerFailed;
    bits = 0x02;
    return true;
  }
  klass = kAnswerNormal;
  bits = status_bits_locked();
  if (request) {
    klass = kAnswerData;
    bits = counter_text_ ? 0x03 : 0x01;
    // Three bytes each, most significant first.
    for (uint32_t c : counters_)
      extra += {byte(static_cast<uint8_t>(c >> 16)), byte(static_cast<uint8_t>(c >> 8)), byte(static_cast<uint8_t>(c))};
    if (counter_text_) extra += *counter_text_;
  } else if (write) {
    for (std::size_t i = 0; i < 4; ++i)
      counters_[i] =
          (uint32_t{at(f.data, 1 + 3 * i)} << 16) | (uint32_t{at(f.data, 2 + 3 * i)} << 8) | at(f.data, 3 + 3 * i);
  } else {
    for (std::size_t i = 0; i < 4; ++i)
      if (what & (0x04u << i)) counters_[i] = 0;
  }
  return true;
}

void PrinterDevice::put_on_paper_locked(const PrinterFrame& f) {
  if (f.fault != PrinterFrame::Fault::None || f.answer.empty()) return;
  const uint8_t klass = at(f.answer, 0) & 0x70;
  if (klass != kAnswerNormal && klass != kAnswerAccepted && klass != kAnswerData && klass != kAnswerLinkReset) return;
  uint8_t stations = 0;
  PaperItem item;
  if (!f.framed) {
    stations = f.stations;
    item.data = f.data;
  } else if (f.command == 0x81 || f.command == 0x82 || f.command == 0x84) {
    stations = f.command & 0x07;
    item.command = f.command;
    item.data = f.data.substr(1);
  }
  if (stations & kPrtReceipt) paper_.receipt.items.push_back(item);
  if (stations & kPrtJournal) paper_.journal.items.push_back(item);
  if (stations & kPrtSlip) paper_.slip.items.push_back(item);
  if (!f.framed) return;

  const bool dot = is_dot_impact(setup_.model);
  const std::string_view data = f.data;
  const auto text = [&](uint8_t station, std::string_view t) {
    if (dot)
      print_dot_text_locked(station, t);
    else
      print_text_locked(station, t);
  };
  switch (f.command) {
    case 0x81:
    case 0x82:
    case 0x84:
      text(f.command & 0x07, data.substr(1));
      break;
    case 0x83:
    case 0x86: {
      // The first block is the receipt's (or the slip's), the second the journal's.
      const std::size_t n1 = at(data, 0);
      text(f.command == 0x83 ? kPrtReceipt : kPrtSlip, data.substr(1, n1));
      text(kPrtJournal, data.substr(2 + n1, at(data, 1 + n1)));
      break;
    }
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA6: {
      const uint8_t station_bits = f.command & 0x07;
      if (dot && data.empty()) {
        // 0xA3 the journal and the receipt, 0xA6 the journal and the slip.
        const uint8_t bits = f.command == 0xA3   ? (kPrtJournal | kPrtReceipt)
                             : f.command == 0xA6 ? (kPrtJournal | kPrtSlip)
                                                 : station_bits;
        for (uint8_t b : {kPrtReceipt, kPrtJournal, kPrtSlip})
          if (bits & b) feed_locked(b, 1);
      } else if (!dot && data.size() == 1 && f.command <= 0xA3) {
        for (uint8_t b : {kPrtReceipt, kPrtJournal})
          if (station_bits & b) feed_locked(b, at(data, 0));
      }
      break;
    }
    case 0xB0:
      mark_locked(kPrtReceipt, "[cut]");
      break;
    case 0xA8:
      mark_locked(kPrtReceipt, data.empty() ? "[stamp]" : "[stamp " + std::to_string(at(data, 0)) + "]");
      break;
    case 0xC1:
      mark_locked(kPrtReceipt, data.empty() ? "[image]" : "[image " + std::to_string(at(data, 0)) + "]");
      break;
    case 0xB9:
      mark_locked(kPrtReceipt, "[reverse feed]");
      break;
    case 0xBA:
      mark_locked(kPrtJournal, "[reverse feed]");
      break;
    case 0xF0:
      ++end_of_job_;
      break;
    case 0xD0:
      if (dot && data.size() > 1 && (at(data, 1) & 0xE0) != 0) print_strip_locked(data);
      break;
    case kCmdCounters:
      if (data.empty()) ++end_of_job_;
      break;
    default:
      break;
  }
}

void PrinterDevice::store_download_locked(const PrinterFrame& f) {
  if (!f.framed || f.fault != PrinterFrame::Fault::None || f.answer.empty()) return;
  if ((at(f.answer, 0) & 0x70) != kAnswerNormal) return;
  const std::string_view d = f.data;
  if ((f.command == 0xC2 || f.command == 0xC4) && d.size() >= 2) {
    const int dots = at(d, 0) == 0x24 ? 24 : at(d, 0) == 0x16 ? 16 : 0;
    const std::size_t record = dots == 24 ? 74 : 34;
    const std::size_t count = at(d, 1);
    if (dots == 0 || count != d.size() - 2 || count % record != 0) return;
    for (std::size_t i = 2; i < d.size(); i += record)
      user_characters_[{dots, static_cast<uint16_t>((at(d, i) << 8) | at(d, i + 1))}] =
          std::string(d.substr(i + 2, record - 2));
    if (f.command == 0xC4) ++user_character_sets_;
    cv_.notify_all();
    return;
  }
  if (f.command == kCmdCounters && d.size() >= 1 && at(d, 0) + 1u == d.size() && at(d, 0) % 36 == 0 && at(d, 0) >= 72) {
    for (std::size_t i = 1; i < d.size(); i += 36) font_pending_.emplace_back(d.substr(i, 36));
    if (at(d, 0) == 72) {
      // The tenth packet, two slots, ends the font.
      dot_font_ = std::exchange(font_pending_, {});
      ++dot_font_sets_;
    }
    cv_.notify_all();
  }
}

std::optional<std::string> PrinterDevice::user_character(int dots, uint16_t code) const {
  std::lock_guard lock(mutex_);
  const auto it = user_characters_.find({dots, code});
  if (it == user_characters_.end()) return std::nullopt;
  return it->second;
}

std::size_t PrinterDevice::user_character_count(int dots) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(user_characters_.begin(), user_characters_.end(),
                                                [&](const auto& e) { return e.first.first == dots; }));
}

int PrinterDevice::user_character_sets() const {
  std::lock_guard lock(mutex_);
  return user_character_sets_;
}

std::vector<std::string> PrinterDevice::dot_font() const {
  std::lock_guard lock(mutex_);
  return dot_font_;
}

int PrinterDevice::dot_font_sets() const {
  std::lock_guard lock(mutex_);
  return dot_font_sets_;
}

void PrinterDevice::move_slip_locked(const PrinterFrame& f) {
  if (!f.framed || f.fault != PrinterFrame::Fault::None || !is_dot_impact(setup_.model)) return;
  if (slip_status_ < 2 || !slip_leaves_) return;
  if (f.command == 0xC8) {
    slip_status_ = 0;
    slip_fed_ = 0;
  } else if (f.command == 0xA4 && f.data.empty() && ++slip_fed_ >= slip_feed_out_lines_) {
    slip_status_ = 0;
    slip_fed_ = 0;
  }
}

PaperStation& PrinterDevice::paper_of_locked(uint8_t station) {
  return station == kPrtReceipt ? paper_.receipt : station == kPrtJournal ? paper_.journal : paper_.slip;
}

void PrinterDevice::print_text_locked(uint8_t station, std::string_view t) {
  Head& h = heads_[station == kPrtReceipt ? 0 : station == kPrtJournal ? 1 : 2];
  PaperStation& paper = paper_of_locked(station);
  const auto toggle = [&](bool& on, const char* tag) {
    on = !on;
    h.text += on ? std::string("<") + tag + ">" : std::string("</") + tag + ">";
  };
  bool has_text = false;
  for (char ch : t) {
    const uint8_t b = static_cast<uint8_t>(ch);
    switch (b) {
      case 0x1E:
        toggle(h.font, "f");
        break;
      case 0x0F:
        toggle(h.wide, "w");
        break;
      case 0x1B:
        toggle(h.high, "h");
        break;
      case 0x0E:
        toggle(h.dbcs, "k");
        break;
      case 0x07:
        toggle(h.thai, "t");
        break;
      case 0x1D:
        toggle(h.rotated, "r");
        if (!h.rotated) paper.columns.push_back(std::exchange(h.column, {}));
        break;
      case '\r':
        if (has_text || !h.text.empty()) {
          paper.lines.push_back(std::exchange(h.text, {}));
          h.cr_ended = true;
        }
        has_text = false;
        break;
      case '\n':
        if (!h.cr_ended || has_text || !h.text.empty()) paper.lines.push_back(std::exchange(h.text, {}));
        h.cr_ended = false;
        has_text = false;
        break;
      default:
        h.text += ch;
        if (h.rotated) h.column += ch;
        has_text = true;
        h.cr_ended = false;
        break;
    }
  }
}

void PrinterDevice::print_strip_locked(std::string_view data) {
  // data: the length byte, the strip number with the station bits, 0x02, the band's half.
  if (data.size() < 3) return;
  const uint8_t stations = static_cast<uint8_t>(at(data, 1) >> 5);
  const std::size_t strip = at(data, 1) & 0x03;
  for (uint8_t station : {kPrtReceipt, kPrtJournal, kPrtSlip}) {
    if (!(stations & station)) continue;
    Head& h = heads_[station == kPrtReceipt ? 0 : station == kPrtJournal ? 1 : 2];
    h.strips[strip] = std::string(data.substr(3));
    if (strip != 3) continue;
    PaperStation& paper = paper_of_locked(station);
    for (int row = 0; row < 16; ++row) {
      const std::string band = row < 8 ? h.strips[0] + h.strips[1] : h.strips[2] + h.strips[3];
      std::string line;
      for (char column : band) line += (static_cast<uint8_t>(column) >> (row % 8)) & 1 ? '#' : '.';
      paper.picture.push_back(std::move(line));
    }
    h.strips = {};
  }
}

std::vector<std::string> sideways_lines(const std::vector<std::string>& columns) {
  std::vector<std::string> lines;
  for (const std::string& column : columns)
    for (std::size_t i = 0; 2 * i < column.size(); ++i) {
      if (lines.size() <= i) lines.resize(i + 1);
      lines[i] += column.substr(2 * i, 2);
    }
  return lines;
}

void PrinterDevice::print_dot_text_locked(uint8_t station, std::string_view t) {
  Head& h = heads_[station == kPrtReceipt ? 0 : station == kPrtJournal ? 1 : 2];
  const bool over = !h.dots.empty();
  // The characters of the text with their marks: bit 7 is double width, except on the glyph-set
  // models, where 0x09 toggles double width and the set bytes open and close their sets.
  std::string chars;
  std::vector<uint8_t> marks;
  const bool glyph_sets = setup_.model == PrinterModel::JapaneseDot || setup_.model == PrinterModel::HangulDot;
  bool wide = false;
  uint8_t set = 0;
  for (char ch : t) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (!glyph_sets) {
      chars += static_cast<char>(b & 0x7F);
      marks.push_back((b & 0x80) ? 2 : 0);
    } else if (b == 0x09) {
      wide = !wide;
    } else if (b == 0x0B || b == 0x0E || b == 0x0F) {
      set = set == b ? 0 : b;
    } else {
      chars += ch;
      marks.push_back(static_cast<uint8_t>((wide ? 2 : 0) | (set == 0x0E ? 4 : set == 0x0F ? 8 : 0)));
    }
  }
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char c = chars[i];
    if (i >= h.dots.size()) {
      h.dots += c;
      h.marks.push_back(marks[i]);
    } else if (c != ' ') {
      // A character printed over itself is bold.
      if (over && h.dots[i] == c) h.marks[i] |= 1;
      if (h.dots[i] == ' ') h.dots[i] = c;
      h.marks[i] |= marks[i];
    }
  }
}

void PrinterDevice::feed_locked(uint8_t station, int lines) {
  Head& h = heads_[station == kPrtReceipt ? 0 : station == kPrtJournal ? 1 : 2];
  PaperStation& paper = paper_of_locked(station);
  if (is_dot_impact(setup_.model)) {
    for (int n = 0; n < lines; ++n) {
      std::string line;
      uint8_t on = 0;
      for (std::size_t i = 0; i < h.dots.size(); ++i) {
        const uint8_t m = h.marks[i];
        if ((on & 8) && !(m & 8)) line += "</g3>";
        if ((on & 4) && !(m & 4)) line += "</g2>";
        if ((on & 2) && !(m & 2)) line += "</w>";
        if ((on & 1) && !(m & 1)) line += "</b>";
        if (!(on & 1) && (m & 1)) line += "<b>";
        if (!(on & 2) && (m & 2)) line += "<w>";
        if (!(on & 4) && (m & 4)) line += "<g2>";
        if (!(on & 8) && (m & 8)) line += "<g3>";
        on = m;
        line += h.dots[i];
      }
      if (on & 8) line += "</g3>";
      if (on & 4) line += "</g2>";
      if (on & 2) line += "</w>";
      if (on & 1) line += "</b>";
      paper.lines.push_back(std::move(line));
      h.dots.clear();
      h.marks.clear();
    }
    return;
  }
  if (!h.text.empty()) paper.lines.push_back(std::exchange(h.text, {}));
  h.cr_ended = false;
  for (int n = 0; n < lines; ++n) paper.lines.emplace_back();
}

void PrinterDevice::mark_locked(uint8_t station, const std::string& what) {
  Head& h = heads_[station == kPrtReceipt ? 0 : station == kPrtJournal ? 1 : 2];
  PaperStation& paper = paper_of_locked(station);
  if (!h.text.empty()) paper.lines.push_back(std::exchange(h.text, {}));
  h.cr_ended = false;
  paper.lines.push_back(what);
}

void PrinterDevice::set_slip_leaves(bool on, int feed_out_lines) {
  std::lock_guard lock(mutex_);
  slip_leaves_ = on;
  slip_feed_out_lines_ = feed_out_lines;
}

int PrinterDevice::end_of_job_frames() const {
  std::lock_guard lock(mutex_);
  return end_of_job_;
}

bool PrinterDevice::wait_printed(uint8_t station, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    const PaperStation& p = station == kPrtReceipt   ? paper_.receipt
                            : station == kPrtJournal ? paper_.journal
                                                     : paper_.slip;
    return p.lines.size() >= count;
  });
}

void PrinterDevice::send(Simulator& sim, std::vector<std::string> answers) {
  for (const std::string& a : answers) sim.respond(a);
}

void PrinterDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new frame and a new numbering
  expected_sequence_.reset();
  dtr_.on_open();
}

void PrinterDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::lock_guard order(send_order_);
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    if (deaf_locked()) {
      ignored_ += bytes.size();
      return;
    }
    pending_ += bytes;
    while (const std::size_t n = unit_length_locked()) {
      PrinterFrame f = decode_locked(pending_.substr(0, n));
      pending_.erase(0, n);
      const auto rule =
          std::find_if(frame_rules_.begin(), frame_rules_.end(), [&](const FrameRule& r) { return r.frame == heard_; });
      ++heard_;
      std::optional<FrameRule> fault;
      if (rule != frame_rules_.end()) {
        fault = *rule;
        frame_rules_.erase(rule);
      }
      const bool link_reset = f.framed && f.fault == PrinterFrame::Fault::None && f.command == kCmdLinkReset;
      if (link_reset) {
        // What was taken and not answered is dropped: the host writes it again.
        withheld_.clear();
        silenced_.clear();
        silence_ = false;
      }
      if (fault && fault->fault == FrameFault::kSilence) silence_ = true;
      if (fault && fault->fault == FrameFault::kRefused)
        rules_.insert(rules_.begin(), {std::nullopt, fault->klass, fault->bits, 1});
      move_slip_locked(f);
      answer_locked(f);
      std::string answer = f.answer;
      bool taken = true;
      if (fault) {
        switch (fault->fault) {
          case FrameFault::kDropped:
            answer.clear();
            taken = false;
            f.answer.clear();
            break;
          case FrameFault::kRepeated:
            answer = last_answer_;
            taken = false;
            break;
          case FrameFault::kStrayByte:
            answer.insert(0, 1, '\xFF');
            break;
          case FrameFault::kStrayAnswer:
            // A warning for the frame five numbers on.
            answer.insert(0, {byte(static_cast<uint8_t>(kAnswerWarning | ((f.sequence + 5) & 0x0F))), '\xAA'});
            break;
          case FrameFault::kFirstByteLost:
            answer.erase(0, 1);
            break;
          case FrameFault::kStatusByteLost:
            answer.erase(1, 1);
            break;
          default:
            break;
        }
      }
      if (taken) store_download_locked(f);
      if (taken && !f.answer.empty()) last_answer_ = f.answer;
      if (silence_) {
        silenced_.push_back({std::move(answer), f, taken});
      } else if (withhold_) {
        withheld_.push_back({std::move(answer), f, taken});
      } else {
        if (taken) put_on_paper_locked(f);
        if (!answer.empty()) answers.push_back(std::move(answer));
      }
      frames_.push_back(std::move(f));
    }
  }
  cv_.notify_all();
  send(sim, std::move(answers));
}

void PrinterDevice::on_host_lines(Simulator& sim, bool dtr, bool rts) {
  (void)rts;
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  if (dtr && !dtr_high_) {
    rising_.raised = SteadyClock::now();
    rising_.raised_tick = platform::clock::tick_count();
  }
  dtr_high_ = dtr;
  if (dtr_.on_lines(dtr)) {
    rising_.dropped = SteadyClock::now();
    rising_.dropped_tick = platform::clock::tick_count();
    pulse_records_.push_back(rising_);
    if (powered_) {
      ++dtr_pulses_;
      reset_locked();
    }
  }
}

// ---- PrinterSimulator ----------------------------------------------------------------------------

PrinterSimulator::PrinterSimulator(std::string vport_name, PrinterSetup setup, const SimulatorOptions& options) {
  auto device = std::make_unique<PrinterDevice>(setup);
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

PrinterSimulator::~PrinterSimulator() = default;

}  // namespace sim
