#include "sim/pos_keyboard.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace sim {

namespace pk = platform::keyboard;

namespace {

// The break codes of the POS keys 1..50, each sent after E0.
constexpr uint8_t kPosKeyBreaks[kPosKeyCount] = {
    0x9E, 0xB0, 0xAE, 0xA0, 0x92, 0xA1, 0xA2, 0xA3, 0x97, 0xA4, 0xA5, 0xA6, 0xB2, 0xB1, 0x98, 0x99, 0x90,
    0x93, 0x9F, 0x94, 0x96, 0xAF, 0x91, 0xAD, 0x95, 0xAC, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2,
    0xC3, 0xC4, 0xD7, 0xD8, 0x8F, 0xA8, 0xB3, 0xB4, 0xB5, 0x8D, 0x8C, 0x9A, 0x9B, 0xA7, 0xAB, 0xA9};

}  // namespace

std::string keylock_event(int position) { return std::string{'\xE0', static_cast<char>(0x80 | (position + 1))}; }

std::string alt_number(uint32_t number) {
  std::string out(1, '\x38');
  for (char d : std::to_string(number)) out += keypad_release(d - '0');
  out += '\xB8';
  return out;
}

std::string pos_key_event(int number) {
  if (number < 1 || number > kPosKeyCount) return {};
  return std::string{'\xE0', static_cast<char>(kPosKeyBreaks[number - 1])};
}

// The keyboard end's thread may answer a command before create() has returned: it reaches the
// end through live_, which is set only once the end is kept.
PosKeyboard::PosKeyboard() {
  end_ = pk::InjectedKeyboard::create(this, error_);
  live_.store(end_.get());
}

PosKeyboard::~PosKeyboard() {
  live_.store(nullptr);
  end_.reset();  // no more calls after this
}

void PosKeyboard::set_key_position(int position) {
  std::lock_guard lk(mu_);
  position_ = position;
}

void PosKeyboard::turn_key(int position) {
  set_key_position(position);
  type(keylock_event(position));
}

int PosKeyboard::key_position() const {
  std::lock_guard lk(mu_);
  return position_;
}

void PosKeyboard::set_firmware(uint32_t type, uint32_t version) {
  std::lock_guard lk(mu_);
  fw_type_ = type;
  fw_version_ = version;
}

void PosKeyboard::set_silent(bool silent) {
  std::lock_guard lk(mu_);
  silent_ = silent;
}

void PosKeyboard::set_busy(bool busy) {
  if (end_) end_->set_busy(busy);
}

void PosKeyboard::type(std::string_view set1_bytes) {
  if (pk::InjectedKeyboard* end = live_.load()) end->type(set1_bytes);
}

bool PosKeyboard::reader_on() const {
  std::lock_guard lk(mu_);
  return reader_.on();
}

uint8_t PosKeyboard::reader_mask() const {
  std::lock_guard lk(mu_);
  return reader_.mask();
}

bool PosKeyboard::key_stream_mode() const {
  std::lock_guard lk(mu_);
  return reader_.key_stream_mode();
}

SwipeHeader PosKeyboard::header_of(SwipeHeader header) const {
  if (header != SwipeHeader::Keyboard) return header;
  return fw_type_ >= 5 ? SwipeHeader::E090 : SwipeHeader::E086;
}

std::size_t PosKeyboard::swipe(const Card& card, SwipeHeader header, bool all_tracks) {
  std::string record;
  {
    std::lock_guard lk(mu_);
    if (!reader_.reads(fw_type_)) return 0;
    record = card_record(card, all_tracks ? 0xFF : reader_.mask());
    header = header_of(header);
  }
  type(swipe_keys(record, header));
  return swipe_key_count(record, header);
}

std::size_t PosKeyboard::swipe_record(std::string_view record, SwipeHeader header) {
  {
    std::lock_guard lk(mu_);
    header = header_of(header);
  }
  type(swipe_keys(record, header));
  return swipe_key_count(record, header);
}

void PosKeyboard::press_pos_key(int number) { type(pos_key_event(number)); }

PosKeyboardSettings PosKeyboard::settings() const {
  std::lock_guard lk(mu_);
  return settings_;
}

void PosKeyboard::apply_setting(uint8_t code) {
  switch (code) {
    case 0x03:
    case 0x04:
      settings_.typematic = code == 0x03;
      break;
    case 0x05:
    case 0x06:
      settings_.mode = code == 0x06;
      break;
    case 0x11:
    case 0x12:
    case 0x14:
      settings_.click = true;
      settings_.click_tone_hz = code == 0x11 ? 600 : code == 0x12 ? 1200 : 2400;
      break;
    case 0x1F:
      settings_.click = false;
      break;
    default:
      break;
  }
}

void PosKeyboard::on_command(KeyboardPath path, std::string_view bytes) {
  std::string answer;
  {
    std::lock_guard lk(mu_);
    const auto now = SteadyClock::now();
    for (char c : bytes) take(path, static_cast<uint8_t>(c), now, answer);
  }
  cv_.notify_all();
  if (!answer.empty()) type(answer);
}

void PosKeyboard::take(KeyboardPath path, uint8_t byte, SteadyClock::time_point now, std::string& answer) {
  bytes_.push_back({now, path, byte});
  if (!awaiting_argument_) {
    if (byte != 0xF3) {
      broken_.push_back(run_ + static_cast<char>(byte));
      run_.clear();
      first_half_ = false;
      return;
    }
    awaiting_argument_ = true;
    if (!first_half_) frame_mixed_ = false;
    if (first_half_ && path != pair_path_) frame_mixed_ = true;
    pair_path_ = path;
    run_ += static_cast<char>(byte);
    return;
  }
  awaiting_argument_ = false;
  if (byte > 0x7F) {
    // A command byte where the argument belongs: the pair under way is lost.
    broken_.push_back(run_ + static_cast<char>(byte));
    run_.clear();
    first_half_ = false;
    if (byte == 0xF3) {
      awaiting_argument_ = true;
      frame_mixed_ = false;
      pair_path_ = path;
      run_ += static_cast<char>(byte);
    }
    return;
  }
  if (path != pair_path_) frame_mixed_ = true;
  run_ += static_cast<char>(byte);
  if (!first_half_) {
    if (byte == 0x7F) {
      first_half_ = true;
      return;
    }
    run_.clear();  // a typematic setting of its own, no POS command
    settings_.typematic_byte = byte;
    return;
  }
  first_half_ = false;
  run_.clear();
  commands_.push_back({now, byte, path, frame_mixed_});
  reader_.command(byte);
  apply_setting(byte);
  if (silent_) return;
  if (byte == 0x01) answer += keylock_event(position_);
  if (byte == 0x02) answer += alt_number(fw_type_) + alt_number(fw_version_);
}

void PosKeyboard::on_key(const pk::KeyReport& report) {
  {
    std::lock_guard lk(mu_);
    reports_.push_back(report);
  }
  cv_.notify_all();
}

std::vector<KeyboardByte> PosKeyboard::bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

std::vector<PosKeyboardCommand> PosKeyboard::commands() const {
  std::lock_guard lk(mu_);
  return commands_;
}

std::vector<uint8_t> PosKeyboard::codes() const {
  std::lock_guard lk(mu_);
  std::vector<uint8_t> out;
  for (const auto& c : commands_) out.push_back(c.code);
  return out;
}

std::vector<std::string> PosKeyboard::broken() const {
  std::lock_guard lk(mu_);
  return broken_;
}

bool PosKeyboard::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return commands_.size() >= count; });
}

void PosKeyboard::clear() {
  std::lock_guard lk(mu_);
  bytes_.clear();
  commands_.clear();
  broken_.clear();
  reports_.clear();
}

std::vector<pk::KeyReport> PosKeyboard::reports() const {
  std::lock_guard lk(mu_);
  return reports_;
}

bool PosKeyboard::wait_reports(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return reports_.size() >= count; });
}

bool PosKeyboard::wait_reading(std::chrono::milliseconds timeout) const {
  const auto until = SteadyClock::now() + timeout;
  while (end_ && !end_->reading()) {
    if (SteadyClock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return end_ != nullptr;
}

uint32_t PosKeyboard::readers_seen() const { return end_ ? end_->readers_seen() : 0; }

namespace {

// One line of the program's standard input; false for a line it does not know.
bool obey(PosKeyboard& kb, const std::string& line) {
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return true;
  if (word == "turn") {
    int p = 0;
    if (!(in >> p) || p < 1 || p > 4) return false;
    kb.turn_key(p);
    return true;
  }
  if (word == "type") {
    std::string bytes;
    unsigned b = 0;
    while (in >> std::hex >> b) bytes += static_cast<char>(b & 0xFF);
    kb.type(bytes);
    return true;
  }
  if (word == "pos") {
    int n = 0;
    if (!(in >> n) || n < 1 || n > kPosKeyCount) return false;
    kb.press_pos_key(n);
    return true;
  }
  if (word == "settings?") {
    const PosKeyboardSettings s = kb.settings();
    std::printf("settings click %s %u typematic %s mode %s rate %d\n", s.click ? "on" : "off", s.click_tone_hz,
                s.typematic ? "on" : "off", s.mode ? "on" : "off", s.typematic_byte);
    std::fflush(stdout);
    return true;
  }
  if (word == "codes?") {
    std::string out = "codes";
    for (const uint8_t code : kb.codes()) out += " " + std::to_string(code);
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
    return true;
  }
  if (word == "firmware") {
    uint32_t t = 0, v = 0;
    if (!(in >> t >> v)) return false;
    kb.set_firmware(t, v);
    return true;
  }
  if (word == "reading?") {
    std::printf("reading %s\n", kb.wait_reading() ? "yes" : "no");
    std::fflush(stdout);
    return true;
  }
  if (word == "swipe") {
    Card card;
    SwipeHeader header = SwipeHeader::Keyboard;
    bool all = false;
    while (in >> word) {
      CardTrack track;
      if (word == "e090")
        header = SwipeHeader::E090;
      else if (word == "e086")
        header = SwipeHeader::E086;
      else if (word == "alt")
        header = SwipeHeader::Alt;
      else if (word == "all")
        all = true;
      else if (parse_card_track(word, track))
        card.push_back(track);
      else
        return false;
    }
    std::printf("swiped %zu\n", kb.swipe(card, header, all));
    std::fflush(stdout);
    return true;
  }
  if (word == "silent" || word == "busy") {
    std::string on;
    in >> on;
    if (word == "silent") kb.set_silent(on == "on");
    if (word == "busy") kb.set_busy(on == "on");
    return true;
  }
  return false;
}

}  // namespace

int run_keyboard_main(int, char**) {
  auto kb = std::make_unique<PosKeyboard>();
  if (kb->error()) {
    std::fprintf(stderr, "opos-sim: cannot plug the keyboard in (error %u)\n", kb->error());
    return 1;
  }
  std::printf("ready keyboard\n");
  std::fflush(stdout);
  // Reads until the end of its input; the program ends with a signal.
  PosKeyboard* live = kb.get();
  serve_commands([live](const std::string& line) { return obey(*live, line); },
                 [&] {
                   kb.reset();  // unplugs
                 });
}

}  // namespace sim
