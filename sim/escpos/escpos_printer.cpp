#include "sim/escpos/escpos_printer.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/cadno/cadno_line.h"

namespace sim {

namespace ps = platform::serial;

namespace {

constexpr uint8_t kDle = 0x10, kEsc = 0x1B, kFs = 0x1C, kGs = 0x1D;
// A command that claims more than this is taken as a broken one (its first two bytes).
constexpr std::size_t kLongestCommand = 4u << 20;

uint8_t at(std::string_view b, std::size_t i) { return static_cast<uint8_t>(b[i]); }

// '0'..'9' parameters count as 0..9, as the printer takes both forms.
int digit_or_value(uint8_t n) { return n >= '0' && n <= '9' ? n - '0' : n; }

}  // namespace

std::string PaperItem::text() const {
  std::string out;
  for (const TextRun& r : runs) out += r.text;
  return out;
}

// ---- Command lengths -----------------------------------------------------------------------------

std::size_t EscposPrinter::command_length(std::string_view b) {
  if (b.empty()) return 0;
  const auto need = [&](std::size_t n) -> std::size_t {
    if (n > kLongestCommand) return 2;
    return b.size() >= n ? n : 0;
  };
  const uint8_t first = at(b, 0);
  if (first != kDle && first != kEsc && first != kFs && first != kGs) return 1;
  if (b.size() < 2) return 0;
  const uint8_t second = at(b, 1);
  if (first == kDle) {
    switch (second) {
      case 0x04:
      case 0x05:
        return need(3);
      case 0x14:
        if (b.size() < 3) return 0;
        switch (at(b, 2)) {
          case 1:
          case 2:
          case 7:
            return need(5);
          case 8:
            return need(10);
          default:
            return need(3);
        }
      default:
        return 1;  // a DLE of its own
    }
  }
  if (first == kEsc) {
    switch (second) {
      case '@':
      case '2':
      case '<':
      case 'L':
      case 'S':
      case 'i':
      case 'm':
      case 'v':
        return 2;
      case '$':
      case '\\':
        return need(4);
      case 'c':
        return need(4);
      case 'p':
        return need(5);
      case 'W':
        return need(10);
      case '(': {
        if (b.size() < 5) return 0;
        return need(5 + at(b, 3) + 256u * at(b, 4));
      }
      case '*': {
        if (b.size() < 5) return 0;
        const std::size_t n = at(b, 3) + 256u * at(b, 4);
        return need(5 + n * (at(b, 2) >= 32 ? 3 : 1));
      }
      case 'D': {
        const std::size_t end = b.find('\0', 2);
        return end == std::string_view::npos ? 0 : end + 1;
      }
      case '&': {
        // ESC & y c1 c2, then for each character its width x and y * x bytes.
        if (b.size() < 5) return 0;
        const std::size_t y = at(b, 2);
        const int c1 = at(b, 3), c2 = at(b, 4);
        std::size_t pos = 5;
        for (int c = c1; c <= c2; ++c) {
          if (b.size() <= pos) return 0;
          pos += 1 + y * at(b, pos);
          if (pos > kLongestCommand) return 2;
        }
        return need(pos);
      }
      default:
        return need(3);
    }
  }
  if (first == kFs) {
    switch (second) {
      case '&':
      case '.':
        return 2;
      case '?':
      case 'S':
      case 'p':
        return need(4);
      case '(': {
        if (b.size() < 5) return 0;
        return need(5 + at(b, 3) + 256u * at(b, 4));
      }
      default:
        return need(3);
    }
  }
  // GS
  switch (second) {
    case ':':
    case 'c':
      return 2;
    case '$':
    case 'L':
    case 'P':
    case 'W':
    case '\\':
      return need(4);
    case '^':
      return need(5);
    case '(': {
      if (b.size() < 5) return 0;
      return need(5 + at(b, 3) + 256u * at(b, 4));
    }
    case '8': {
      if (b.size() < 7) return 0;
      const std::size_t p = at(b, 3) + (at(b, 4) << 8) + (at(b, 5) << 16) + (static_cast<std::size_t>(at(b, 6)) << 24);
      return need(7 + p);
    }
    case 'V': {
      if (b.size() < 3) return 0;
      const uint8_t m = at(b, 2);
      return m == 0 || m == 1 || m == '0' || m == '1' ? 3 : need(4);
    }
    case 'g': {
      if (b.size() < 3) return 0;
      const uint8_t fn = at(b, 2);
      return fn == '0' || fn == '2' ? need(6) : 3;
    }
    case 'k': {
      if (b.size() < 3) return 0;
      const uint8_t m = at(b, 2);
      if (m <= 6) {
        const std::size_t end = b.find('\0', 3);
        return end == std::string_view::npos ? 0 : end + 1;
      }
      if (b.size() < 4) return 0;
      return need(4 + at(b, 3));
    }
    case 'v': {
      if (b.size() < 8) return 0;
      const std::size_t x = at(b, 4) + 256u * at(b, 5), y = at(b, 6) + 256u * at(b, 7);
      return need(8 + x * y);
    }
    case '*': {
      if (b.size() < 4) return 0;
      return need(4 + static_cast<std::size_t>(at(b, 2)) * at(b, 3) * 8);
    }
    default:
      return need(3);
  }
}

// ---- The printer ---------------------------------------------------------------------------------

EscposPrinter::EscposPrinter() {
  ids_['1'] = "\x20";
  ids_['2'] = "\x02";
  ids_['3'] = "\x64";
  ids_['4'] = "\x21";
  ids_['A'] = "1.00 ESC/POS";
  ids_['B'] = "SIMULATED";
  ids_['C'] = "ESCPOS-SIM";
  ids_['D'] = "SIM00001";
  ids_['E'] = "PC437";
  ids_['p'] = "KPS9DPR11";
  for (int n : {20, 21, 50, 70, 148, 149, 178, 198}) counters_[n] = static_cast<uint64_t>(n) * 100 + 7;
}

void EscposPrinter::attach(Simulator* sim) {
  std::lock_guard lock(mutex_);
  sim_ = sim;
}

void EscposPrinter::on_stop() { attach(nullptr); }

void EscposPrinter::on_host_open(Simulator&) {
  std::lock_guard lock(mutex_);
  input_.clear();  // a new host starts at a command's beginning
}

void EscposPrinter::send(const std::vector<std::string>& answers) {
  Simulator* sim;
  {
    std::lock_guard lock(mutex_);
    sim = sim_;
  }
  if (!sim) return;
  for (const std::string& a : answers)
    if (!a.empty()) sim->respond(a);
}

void EscposPrinter::on_host_bytes(Simulator&, std::string_view bytes) {
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    input_ += bytes;
    std::size_t used = 0;
    while (used < input_.size()) {
      const std::size_t n = command_length(std::string_view(input_).substr(used));
      if (n == 0) break;
      const std::string command = input_.substr(used, n);
      used += n;
      const bool rt = at(command, 0) == kDle && command.size() >= 3;
      if (rt) {
        real_time(command, answers);
      } else if (online_locked() && held_.empty()) {
        execute(command, answers);
      } else {
        held_.push_back(command);
      }
    }
    input_.erase(0, used);
    after_change(answers);
  }
  cv_.notify_all();
  send(answers);
}

bool EscposPrinter::online_locked() const {
  return !(cover_ || paper_end_ || feed_ || offline_ || unrecoverable_ || recoverable_ || cutter_);
}

uint8_t EscposPrinter::drawer_bit_locked() const { return drawer_open_ == sensor_high_when_open_ ? 1 : 0; }

std::string EscposPrinter::asb_locked() const {
  std::string out(4, '\0');
  out[0] = static_cast<char>(0x10 | drawer_bit_locked() << 2 | (online_locked() ? 0 : 0x08) | (cover_ ? 0x20 : 0) |
                             (feed_ ? 0x40 : 0));
  out[1] = static_cast<char>((cutter_ ? 0x08 : 0) | (unrecoverable_ ? 0x20 : 0) | (recoverable_ ? 0x40 : 0));
  out[2] = static_cast<char>((near_end_ ? 0x03 : 0) | (paper_end_ ? 0x0C : 0));
  return out;
}

void EscposPrinter::after_change(std::vector<std::string>& answers) {
  // Commands held while offline run once the printer is online again.
  while (online_locked() && !held_.empty()) {
    const std::string command = std::move(held_.front());
    held_.pop_front();
    execute(command, answers);
  }
  const std::string now = asb_locked();
  if (asb_mask_ != 0 && now != last_asb_) {
    uint8_t groups = 0;
    if (last_asb_.size() != 4) {
      groups = 0xFF;
    } else {
      const uint8_t d0 = at(now, 0) ^ at(last_asb_, 0);
      if (d0 & 0x04) groups |= 0x01;
      if (d0 & 0x68) groups |= 0x02;
      if (now[1] != last_asb_[1]) groups |= 0x04;
      if (now[2] != last_asb_[2]) groups |= 0x08;
    }
    if (groups & asb_mask_) answers.push_back(now);
  }
  last_asb_ = now;
}

void EscposPrinter::real_time(std::string_view c, std::vector<std::string>& answers) {
  const uint8_t fn = at(c, 1);
  if (fn == 0x04) {
    uint8_t reply = 0x12;
    switch (at(c, 2)) {
      case 1:
        reply = static_cast<uint8_t>(reply | drawer_bit_locked() << 2 | (online_locked() ? 0 : 0x08));
        break;
      case 2:
        reply |= (cover_ ? 0x04 : 0) | (feed_ ? 0x08 : 0) | (paper_end_ ? 0x20 : 0) |
                 (unrecoverable_ || recoverable_ || cutter_ ? 0x40 : 0);
        break;
      case 3:
        reply |= (cutter_ ? 0x08 : 0) | (unrecoverable_ ? 0x20 : 0) | (recoverable_ ? 0x40 : 0);
        break;
      case 4:
        reply |= (near_end_ ? 0x0C : 0) | (paper_end_ ? 0x60 : 0);
        break;
      default:
        return;
    }
    answers.emplace_back(1, static_cast<char>(reply));
  } else if (fn == 0x05) {
    // Recovery from the errors that recover; 2 also drops what waits.
    if (at(c, 2) == 1 || at(c, 2) == 2) {
      recoverable_ = false;
      cutter_ = false;
      if (at(c, 2) == 2) held_.clear();
    }
  } else if (fn == 0x14) {
    if (at(c, 2) == 1 && c.size() >= 5) {
      kick(at(c, 3) & 1, at(c, 4) * 100u, true);
    } else if (at(c, 2) == 8 && c.size() >= 10) {
      held_.clear();  // clear the buffers
    }
  }
}

void EscposPrinter::kick(int pin, uint32_t on_ms, bool rt) {
  kicks_.push_back(DrawerKick{pin, on_ms, rt, SteadyClock::now()});
  drawer_open_ = true;
}

void EscposPrinter::flush_line() {
  if (line_.empty()) return;
  PaperItem item;
  item.kind = PaperItem::Kind::Text;
  item.runs = std::move(line_);
  line_.clear();
  paper_.push_back(std::move(item));
}

void EscposPrinter::add(PaperItem item) {
  flush_line();
  paper_.push_back(std::move(item));
}

void EscposPrinter::execute(std::string_view c, std::vector<std::string>& answers) {
  const uint8_t first = at(c, 0);
  if (first != kDle && first != kEsc && first != kFs && first != kGs) {
    if (first == 0x0A) {
      if (line_.empty()) {
        PaperItem feed;
        feed.kind = PaperItem::Kind::Feed;
        feed.lines = 1;
        paper_.push_back(std::move(feed));
      } else {
        flush_line();
      }
    } else if (first == 0x0C) {
      flush_line();
      page_mode_ = false;
    } else if (first == 0x18) {
      if (page_mode_) line_.clear();
    } else if (first >= 0x20 || first == 0x09) {
      if (line_.empty() || !(line_.back().style == style_)) line_.push_back(TextRun{{}, style_});
      line_.back().text += static_cast<char>(first);
    }
    return;
  }
  if (c.size() < 2) return;
  const uint8_t second = at(c, 1);
  const auto p = [&](std::size_t i) -> uint8_t { return i < c.size() ? at(c, i) : 0; };
  if (first == kEsc) {
    switch (second) {
      case '@':
        style_ = {};
        line_.clear();
        page_mode_ = false;
        break;
      case '!': {
        const uint8_t n = p(2);
        style_.font = n & 1;
        style_.bold = (n & 0x08) != 0;
        style_.height = n & 0x10 ? 2 : 1;
        style_.width = n & 0x20 ? 2 : 1;
        style_.underline = n & 0x80 ? 1 : 0;
        break;
      }
      case '-':
        style_.underline = digit_or_value(p(2)) & 3;
        break;
      case 'E':
        style_.bold = (p(2) & 1) != 0;
        break;
      case 'M':
        style_.font = digit_or_value(p(2));
        break;
      case 'a':
        style_.justify = std::min(digit_or_value(p(2)), 2);
        break;
      case '{':
        style_.upside_down = (p(2) & 1) != 0;
        break;
      case 'L':
        page_mode_ = true;
        break;
      case 'S':
        page_mode_ = false;
        break;
      case 'd': {
        PaperItem feed;
        feed.kind = PaperItem::Kind::Feed;
        feed.lines = p(2);
        add(std::move(feed));
        break;
      }
      case 'J': {
        PaperItem feed;
        feed.kind = PaperItem::Kind::Feed;
        feed.dots = p(2);
        add(std::move(feed));
        break;
      }
      case 'i':
      case 'm': {
        PaperItem cut;
        cut.kind = PaperItem::Kind::Cut;
        cut.mode = second == 'i' ? 0 : 1;
        add(std::move(cut));
        break;
      }
      case 'p':
        kick(digit_or_value(p(2)) & 1, p(3) * 2u, false);
        break;
      case '*': {
        PaperItem image;
        image.kind = PaperItem::Kind::BitImage;
        image.width = p(3) + 256 * p(4);
        image.height = p(2) >= 32 ? 24 : 8;
        add(std::move(image));
        break;
      }
      default:
        break;  // settings without a mark on the paper (ESC =, ESC t, ESC 3, ESC $ ...)
    }
    return;
  }
  if (first == kFs) return;  // kanji modes and fonts: nothing to show
  if (first == kDle) return;
  switch (second) {  // GS
    case '!': {
      const uint8_t n = p(2);
      style_.width = std::min((n >> 4) + 1, 8);
      style_.height = std::min((n & 0x0F) + 1, 8);
      break;
    }
    case 'B':
      style_.reverse = (p(2) & 1) != 0;
      break;
    case 'V': {
      PaperItem cut;
      cut.kind = PaperItem::Kind::Cut;
      const uint8_t m = p(2);
      cut.mode = m == 0 || m == '0' || m == 'A' || m == 'a' || m == 'g' ? 0 : 1;
      add(std::move(cut));
      break;
    }
    case 'v': {
      PaperItem image;
      image.kind = PaperItem::Kind::Raster;
      image.width = (p(4) + 256 * p(5)) * 8;
      image.height = p(6) + 256 * p(7);
      image.data = std::string(c.substr(8));
      add(std::move(image));
      break;
    }
    case '(': {
      const uint8_t kind = p(2);
      if (kind == 'L' && c.size() >= 9 && p(6) == 'E') {
        // Only a stored graphic prints.
        const auto it = graphics_.find(std::string(c.substr(7, 2)));
        if (it == graphics_.end()) break;
        PaperItem graphic;
        graphic.kind = PaperItem::Kind::Graphic;
        graphic.data = it->first;
        graphic.width = it->second.first;
        graphic.height = it->second.second;
        add(std::move(graphic));
      } else if (kind == 'L' && c.size() >= 9 && p(6) == 'B') {
        graphics_.erase(std::string(c.substr(7, 2)));
      } else if (kind == 'N' && c.size() >= 7 && p(5) == '0') {
        style_.red = p(6) == '2';
      }
      break;
    }
    case '8': {
      // GS 8 L p1..p4 m fn=C a kc1 kc2 b xL xH yL yH c data: define a graphic under its key.
      if (p(2) == 'L' && c.size() >= 18 && p(8) == 'C')
        graphics_[std::string(c.substr(10, 2))] = {p(13) + 256 * p(14), p(15) + 256 * p(16)};
      break;
    }
    case 'w':
      barcode_module_ = p(2);
      break;
    case 'h':
      barcode_height_ = p(2);
      break;
    case 'H':
      barcode_text_ = digit_or_value(p(2));
      break;
    case 'k': {
      PaperItem code;
      code.kind = PaperItem::Kind::BarCode;
      code.mode = p(2);
      code.width = barcode_module_;
      code.height = barcode_height_;
      code.lines = barcode_text_;
      code.data = p(2) <= 6 ? std::string(c.substr(3, c.size() - 4)) : std::string(c.substr(4));
      // A Code 128 symbol needs its code set and one character at least.
      if (p(2) == 73 && code.data.size() < 2) break;
      add(std::move(code));
      break;
    }
    case 'I': {
      char which = static_cast<char>(p(2));
      if (p(2) >= 1 && p(2) <= 4) which = static_cast<char>('0' + p(2));
      const auto it = ids_.find(which);
      if (it != ids_.end()) answers.push_back(std::string("\x5F") + it->second + std::string(1, '\0'));
      break;
    }
    case 'r': {
      const int n = digit_or_value(p(2));
      if (n == 1) answers.emplace_back(1, static_cast<char>((near_end_ ? 0x03 : 0) | (paper_end_ ? 0x0C : 0)));
      if (n == 2) answers.emplace_back(1, static_cast<char>(drawer_bit_locked()));
      break;
    }
    case 'a': {
      asb_mask_ = p(2);
      if (asb_mask_ != 0) {
        last_asb_ = asb_locked();
        answers.push_back(last_asb_);
      }
      break;
    }
    case 'g': {
      if (c.size() < 6) break;
      const int number = p(4) + 256 * p(5);
      if (p(2) == '0') {
        counters_[number] = 0;
      } else if (p(2) == '2') {
        const auto it = counters_.find(number);
        const uint64_t value = it == counters_.end() ? 0 : it->second;
        answers.push_back("\x5F" + std::to_string(value) + std::string(1, '\0'));
      }
      break;
    }
    default:
      break;
  }
}

#define OPOS_ESCPOS_SETTER(member, field) \
  void EscposPrinter::member(bool on) {   \
    std::vector<std::string> answers;     \
    {                                     \
      std::lock_guard lock(mutex_);       \
      field = on;                         \
      after_change(answers);              \
    }                                     \
    cv_.notify_all();                     \
    send(answers);                        \
  }
OPOS_ESCPOS_SETTER(set_cover_open, cover_)
OPOS_ESCPOS_SETTER(set_paper_near_end, near_end_)
OPOS_ESCPOS_SETTER(set_paper_end, paper_end_)
OPOS_ESCPOS_SETTER(set_feed_button, feed_)
OPOS_ESCPOS_SETTER(set_offline, offline_)
OPOS_ESCPOS_SETTER(set_unrecoverable_error, unrecoverable_)
OPOS_ESCPOS_SETTER(set_recoverable_error, recoverable_)
OPOS_ESCPOS_SETTER(set_cutter_error, cutter_)
OPOS_ESCPOS_SETTER(set_drawer_open, drawer_open_)
OPOS_ESCPOS_SETTER(set_sensor_high_when_open, sensor_high_when_open_)
#undef OPOS_ESCPOS_SETTER

void EscposPrinter::set_paper(bool near_end, bool end) {
  std::vector<std::string> answers;
  {
    std::lock_guard lock(mutex_);
    near_end_ = near_end;
    paper_end_ = end;
    after_change(answers);
  }
  cv_.notify_all();
  send(answers);
}

std::vector<std::string> EscposPrinter::graphics() const {
  std::lock_guard lk(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, size] : graphics_)
    out.push_back(key + " " + std::to_string(size.first) + "x" + std::to_string(size.second));
  return out;
}

void EscposPrinter::set_identification(char which, std::string text) {
  std::lock_guard lock(mutex_);
  ids_[which] = std::move(text);
}

void EscposPrinter::set_counter(int number, uint64_t value) {
  std::lock_guard lock(mutex_);
  counters_[number] = value;
}

bool EscposPrinter::online() const {
  std::lock_guard lock(mutex_);
  return online_locked();
}

bool EscposPrinter::asb_enabled() const {
  std::lock_guard lock(mutex_);
  return asb_mask_ != 0;
}

std::string EscposPrinter::asb() const {
  std::lock_guard lock(mutex_);
  return asb_locked();
}

bool EscposPrinter::drawer_open() const {
  std::lock_guard lock(mutex_);
  return drawer_open_;
}

std::vector<DrawerKick> EscposPrinter::kicks() const {
  std::lock_guard lock(mutex_);
  return kicks_;
}

bool EscposPrinter::wait_kicks(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return kicks_.size() >= count; });
}

std::vector<PaperItem> EscposPrinter::paper() const {
  std::lock_guard lock(mutex_);
  return paper_;
}

std::vector<std::string> EscposPrinter::printed_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const PaperItem& i : paper_)
    if (i.kind == PaperItem::Kind::Text) out.push_back(i.text());
  return out;
}

bool EscposPrinter::wait_printed(std::string_view line, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return std::any_of(paper_.begin(), paper_.end(),
                       [&](const PaperItem& i) { return i.kind == PaperItem::Kind::Text && i.text() == line; });
  });
}

std::size_t EscposPrinter::held_commands() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

uint64_t EscposPrinter::counter(int number) const {
  std::lock_guard lock(mutex_);
  const auto it = counters_.find(number);
  return it == counters_.end() ? 0 : it->second;
}

void EscposPrinter::clear_paper() {
  std::lock_guard lock(mutex_);
  paper_.clear();
  line_.clear();
  kicks_.clear();
}

// ---- The simulator -------------------------------------------------------------------------------

EscposSimulator::EscposSimulator(std::string vport_name, const SimulatorOptions& options) {
  auto printer = std::make_unique<EscposPrinter>();
  printer_ = printer.get();
  sim_ = std::make_unique<Simulator>(std::move(printer), std::move(vport_name), options);
  printer_->attach(sim_.get());
}

EscposSimulator::~EscposSimulator() {
  printer_->attach(nullptr);
  sim_.reset();
}

std::string EscposSimulator::host_bytes() const {
  const std::string all = sim_->recorder().bytes(Record::Kind::HostData);
  std::lock_guard lock(mark_mutex_);
  return mark_ <= all.size() ? all.substr(mark_) : std::string();
}

void EscposSimulator::clear_host_bytes() {
  const std::size_t n = sim_->recorder().bytes(Record::Kind::HostData).size();
  std::lock_guard lock(mark_mutex_);
  mark_ = n;
}

bool EscposSimulator::wait_host_bytes(std::string_view bytes, std::chrono::milliseconds timeout) const {
  std::size_t mark;
  {
    std::lock_guard lock(mark_mutex_);
    mark = mark_;
  }
  return sim_->recorder().wait_for(
      [&](const std::vector<Record>& rs) {
        std::string all;
        for (const Record& r : rs)
          if (r.kind == Record::Kind::HostData) all += r.bytes;
        return all.size() > mark && all.find(bytes, mark) != std::string::npos;
      },
      timeout);
}

std::size_t EscposSimulator::count_host_bytes(std::string_view bytes) const {
  const std::string all = host_bytes();
  if (bytes.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = all.find(bytes); at != std::string::npos; at = all.find(bytes, at + bytes.size())) ++n;
  return n;
}

bool EscposSimulator::wait_host(bool open, std::chrono::milliseconds timeout) const {
  return sim_->recorder().wait_for(
      [open](const std::vector<Record>& rs) {
        for (auto it = rs.rbegin(); it != rs.rend(); ++it) {
          if (it->kind == Record::Kind::HostOpen) return open;
          if (it->kind == Record::Kind::HostClose) return !open;
        }
        return !open;
      },
      timeout);
}

bool parse_hex(std::string_view text, std::string* out) {
  std::string bytes;
  int high = -1;
  for (char ch : text) {
    if (ch == ' ') continue;
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) return false;
  *out = std::move(bytes);
  return true;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// ---- The program ---------------------------------------------------------------------------------

namespace {

bool on_off(const std::string& word, bool* out) {
  if (word == "on") return *out = true, true;
  if (word == "off") return *out = false, true;
  return false;
}

bool obey(EscposSimulator& s, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  std::istringstream args(rest);
  auto say = [](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  EscposPrinter& p = s.printer();
  bool flag = false;
  std::string bytes;
  if (verb == "cover") {
    if (rest != "open" && rest != "closed") return false;
    return p.set_cover_open(rest == "open"), true;
  }
  if (verb == "paper") {
    if (rest == "ok") return p.set_paper(false, false), true;
    if (rest == "near") return p.set_paper(true, false), true;
    if (rest == "end") return p.set_paper(true, true), true;
    return false;
  }
  if (verb == "feed" && on_off(rest, &flag)) return p.set_feed_button(flag), true;
  if (verb == "offline" && on_off(rest, &flag)) return p.set_offline(flag), true;
  if (verb == "error") {
    std::string kind, state;
    if (!(args >> kind >> state) || !on_off(state, &flag)) return false;
    if (kind == "unrecoverable") return p.set_unrecoverable_error(flag), true;
    if (kind == "recoverable") return p.set_recoverable_error(flag), true;
    if (kind == "cutter") return p.set_cutter_error(flag), true;
    return false;
  }
  if (verb == "drawer") {
    if (rest != "open" && rest != "closed") return false;
    return p.set_drawer_open(rest == "open"), true;
  }
  if (verb == "wiring") {
    if (rest != "high" && rest != "low") return false;
    return p.set_sensor_high_when_open(rest == "high"), true;
  }
  if (verb == "cts" && on_off(rest, &flag)) return s.set_cts(flag), true;
  if (verb == "dsr" && on_off(rest, &flag)) return s.set_dsr(flag), true;
  if (verb == "xoff") return s.send_xoff(), true;
  if (verb == "xon") return s.send_xon(), true;
  if (verb == "send" && parse_hex(rest, &bytes)) return s.sim().send_raw(bytes), true;
  if (verb == "respond" && parse_hex(rest, &bytes)) return s.sim().respond(bytes), true;
  if (verb == "garbage" && parse_hex(rest, &bytes)) return s.sim().inject_garbage(bytes), true;
  if (verb == "split") {
    std::size_t piece = 0;
    uint32_t gap = 0;
    if (!(args >> piece >> gap)) return false;
    return s.sim().split_answers(piece, gap), true;
  }
  if (verb == "silent" && on_off(rest, &flag)) return s.sim().set_silent(flag), true;
  if (verb == "drop") {
    std::size_t n = 0;
    if (!(args >> n)) return false;
    return s.sim().drop_next(n), true;
  }
  if (verb == "unplug") return s.sim().unplug(), true;
  if (verb == "replug") return s.sim().replug(), true;
  if (verb == "id") {
    std::string which, text;
    if (!(args >> which) || which.size() != 1) return false;
    std::getline(args >> std::ws, text);
    return p.set_identification(which[0], unescape_line(text)), true;
  }
  if (verb == "counter") {
    int number = 0;
    uint64_t value = 0;
    if (!(args >> number >> value)) return false;
    return p.set_counter(number, value), true;
  }
  if (verb == "graphics?") {
    std::string text = "graphics";
    for (const std::string& g : p.graphics()) text += " " + g;
    return say(text), true;
  }
  if (verb == "images?") {
    std::string text = "images";
    for (const PaperItem& item : p.paper())
      if (item.kind == PaperItem::Kind::Raster || item.kind == PaperItem::Kind::Graphic)
        text += " " + (item.kind == PaperItem::Kind::Graphic ? item.data + ":" : std::string()) +
                std::to_string(item.width) + "x" + std::to_string(item.height);
    return say(text), true;
  }
  if (verb == "codes?") {
    std::string text = "codes";
    for (const PaperItem& item : p.paper())
      if (item.kind == PaperItem::Kind::BarCode)
        text += " " + std::to_string(item.mode) + "/" + std::to_string(item.width) + "/" + std::to_string(item.height) +
                "/" + std::to_string(item.lines) + "/" + to_hex(item.data);
    return say(text), true;
  }
  if (verb == "counter?") {
    int number = 0;
    if (!(args >> number)) return false;
    return say("counter " + std::to_string(p.counter(number))), true;
  }
  if (verb == "kicks?") {
    std::string text = "kicks";
    for (const DrawerKick& k : p.kicks()) text += " " + std::to_string(k.pin) + ":" + std::to_string(k.on_ms);
    return say(text), true;
  }
  if (verb == "wait-kicks") {
    std::size_t n = 0;
    long ms = 0;
    if (!(args >> n >> ms) || ms < 0) return false;
    return say(p.wait_kicks(n, std::chrono::milliseconds(ms)) ? "kicks yes" : "kicks no"), true;
  }
  if (verb == "printed?") {
    std::string text = "printed";
    for (const std::string& l : p.printed_lines()) text += " " + escape_line(l);
    return say(text), true;
  }
  if (verb == "wait-printed") {
    std::string line;
    long ms = 0;
    if (!(args >> line >> ms) || ms < 0) return false;
    return say(p.wait_printed(unescape_line(line), std::chrono::milliseconds(ms)) ? "printed yes" : "printed no"), true;
  }
  if (verb == "wait-bytes") {
    std::string hex;
    long ms = 0;
    if (!(args >> hex >> ms) || ms < 0 || !parse_hex(hex, &bytes)) return false;
    return say(s.wait_host_bytes(bytes, std::chrono::milliseconds(ms)) ? "seen yes" : "seen no"), true;
  }
  if (verb == "host-bytes?") return say("host-bytes " + std::to_string(s.host_bytes().size())), true;
  if (verb == "count-bytes" && parse_hex(rest, &bytes))
    return say("count " + std::to_string(s.count_host_bytes(bytes))), true;
  if (verb == "asb?") return say("asb " + to_hex(p.asb())), true;
  if (verb == "online?") return say(p.online() ? "online yes" : "online no"), true;
  if (verb == "wait-host") {
    std::string state;
    long ms = 0;
    if (!(args >> state >> ms) || ms < 0 || (state != "open" && state != "closed")) return false;
    const bool open = state == "open";
    const bool reached = s.wait_host(open, std::chrono::milliseconds(ms));
    return say(reached == open ? "host open" : "host closed"), true;
  }
  if (verb == "clear") return p.clear_paper(), s.clear_host_bytes(), true;
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: opos-sim escpos <port> [--pace] [--usb]\n");
  return 2;
}

}  // namespace

int run_escpos_main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string port = argv[2];
  SimulatorOptions options;
  bool usb = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--pace")
      options.vport.pace = true;
    else if (flag == "--usb")
      usb = true;
    else
      return usage();
  }
  const std::optional<ServedPort> served = served_port(port);
  if (!served) return 2;
  const std::string vport = served->vport;
  const bool mapped = served->mapped;
  auto printer = std::make_unique<EscposSimulator>(vport, options);
  if (printer->sim().error()) {
    std::fprintf(stderr, "opos-sim: cannot serve %s (error %u)\n", vport.c_str(), printer->sim().error());
    return 1;
  }
  if (mapped) ps::publish_vport_presence(vport, usb, true);
  std::printf("ready %s\n", vport.c_str());
  std::fflush(stdout);
  // Reads until the end of its input; the program ends with a signal.
  EscposSimulator* live = printer.get();
  serve_commands([live](const std::string& line) { return obey(*live, line); },
                 [&] {
                   printer->sim().unplug();
                   if (mapped) ps::publish_vport_presence(vport, usb, false);
                   printer.reset();
                 });
}

}  // namespace sim
