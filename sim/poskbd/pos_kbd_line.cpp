#include "sim/poskbd/pos_kbd_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/card_reader.h"
#include "sim/rkbdpo/rkbd_po_packets.h"

namespace sim {

namespace ps = platform::serial;

uint8_t kbd_checksum(std::string_view frame) {
  uint8_t sum = 0;
  for (char c : frame) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return static_cast<uint8_t>(0x100 - sum);
}

std::string kbd_frame(uint8_t slot, uint8_t sequence, uint8_t code, std::string_view data) {
  std::string f;
  f += '\x02';
  f += static_cast<char>(6 + data.size());
  f += static_cast<char>(slot);
  f += static_cast<char>(sequence);
  f += static_cast<char>(code);
  f += data;
  f += static_cast<char>(kbd_checksum(f));
  return f;
}

std::vector<std::string> KbdFrameFramer::feed(std::string_view bytes) {
  pending_ += bytes;
  std::vector<std::string> frames;
  for (;;) {
    const std::size_t stx = pending_.find('\x02');
    if (stx == std::string::npos) {
      pending_.clear();
      break;
    }
    pending_.erase(0, stx);
    if (pending_.size() < 2) break;
    const auto length = static_cast<uint8_t>(pending_[1]);
    if (length < 6 || length > 125) {
      pending_.erase(0, 1);
      continue;
    }
    if (pending_.size() < length) break;
    frames.push_back(pending_.substr(0, length));
    pending_.erase(0, length);
  }
  return frames;
}

// ---- The keyboard ------------------------------------------------------------------------------

namespace {

struct ModelShape {
  int model;
  int config_length;
  int reader_kind;
  int keylock_kind;
};
constexpr ModelShape kShapes[] = {
    {12, 9, 1, 1}, {13, 19, 3, 255}, {16, 26, 3, 255}, {32, 11, 3, 1}, {48, 26, 3, 255}, {128, 27, 128, 128},
};

const ModelShape& ShapeOf(int model) {
  for (const ModelShape& s : kShapes)
    if (s.model == model) return s;
  return kShapes[1];
}

}  // namespace

int PosKbdPart::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void PosKbdPart::set_config_length(int length) {
  std::lock_guard lock(mutex_);
  config_length_ = length;
}

int PosKbdPart::config_length() const {
  std::lock_guard lock(mutex_);
  return config_length_ ? config_length_ : ShapeOf(model_).config_length;
}

void PosKbdPart::set_reader_kind(int kind) {
  std::lock_guard lock(mutex_);
  reader_kind_ = kind;
}

void PosKbdPart::set_keylock_kind(int kind) {
  std::lock_guard lock(mutex_);
  keylock_kind_ = kind;
}

void PosKbdPart::queue_status(uint8_t status, int count) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i) statuses_.push_back(status);
}

void PosKbdPart::set_store_data_status(uint8_t status) {
  std::lock_guard lock(mutex_);
  store_data_status_ = status;
}

void PosKbdPart::set_link_up_on_reset(bool on) {
  std::lock_guard lock(mutex_);
  link_up_on_reset_ = on;
}

void PosKbdPart::set_keylock_position(int position) {
  std::lock_guard lock(mutex_);
  keylock_position_ = position;
}

int PosKbdPart::keylock_position() const {
  std::lock_guard lock(mutex_);
  return keylock_position_;
}

int PosKbdPart::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

std::vector<KbdHostFrame> PosKbdPart::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<KbdHostFrame> PosKbdPart::tones() const {
  std::vector<KbdHostFrame> out;
  for (const KbdHostFrame& f : frames())
    if (f.slot() == 4 && f.command() == 6) out.push_back(f);
  return out;
}

std::vector<KbdHostFrame> PosKbdPart::records() const {
  std::vector<KbdHostFrame> out;
  for (const KbdHostFrame& f : frames())
    if (f.slot() == 6 && f.command() == 4) out.push_back(f);
  return out;
}

std::optional<KbdHostFrame> PosKbdPart::wait_frame(uint8_t slot, uint8_t command, std::chrono::milliseconds timeout,
                                                   std::size_t after) const {
  std::unique_lock lock(mutex_);
  std::optional<KbdHostFrame> found;
  cv_.wait_for(lock, timeout, [&] {
    for (std::size_t i = after; i < frames_.size(); ++i)
      if (frames_[i].slot() == slot && frames_[i].command() == command) {
        found = frames_[i];
        return true;
      }
    return false;
  });
  return found;
}

bool PosKbdPart::wait_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void PosKbdPart::clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  resets_ = 0;
}

uint8_t PosKbdPart::next_status() {
  if (statuses_.empty()) return 0;
  const uint8_t s = statuses_.front();
  statuses_.pop_front();
  return s;
}

std::string PosKbdPart::configuration_reply(uint8_t sequence) const {
  const ModelShape& shape = ShapeOf(model_);
  const int length = config_length_ ? config_length_ : shape.config_length;
  const int reader = reader_kind_ >= 0 ? reader_kind_ : shape.reader_kind;
  const int keylock = keylock_kind_ >= 0 ? keylock_kind_ : shape.keylock_kind;
  std::string data(static_cast<std::size_t>(length - 6), '\0');
  data[0] = static_cast<char>(model_ == 128 ? 128 : model_);
  if (length == 9) {
    // The nine-byte reply has no room for the reader's kind before its checksum: byte 7 (not
    // read) is chosen so that the checksum in byte 8 is the kind.
    std::string head = std::string("\x02\x09\x00", 3) + static_cast<char>(sequence) + '\0' + data[0] + '\0';
    const uint8_t sum = static_cast<uint8_t>(0x100 - kbd_checksum(head));
    const auto filler = static_cast<uint8_t>(0x100 - sum - reader);
    return head + static_cast<char>(filler) + static_cast<char>(reader);
  }
  if (data.size() > 3) data[3] = static_cast<char>(reader);
  if (data.size() > 4) data[4] = static_cast<char>(keylock);
  return kbd_frame(0, sequence, 0, data);
}

std::string kbd_unit_record() {
  std::string data = std::string(kKbdSerialNumber) + kKbdManufactureDate + kKbdFirmwareRevision;
  for (int i = 0; i < 4; ++i) data += static_cast<char>((kKbdHoursPowered >> (8 * i)) & 0xFF);
  return data + std::string(4, '\0');
}

std::string kbd_lock_record() {
  std::string data(1, kKbdConfiguration);
  for (int i = 0; i < 4; ++i) data += static_cast<char>((kKbdLockChanges >> (8 * i)) & 0xFF);
  return data;
}

std::string kbd_msr_model_record() {
  std::string data = kKbdMsrModelName;
  data.resize(12, ' ');
  return data + std::string(14, '\0');
}

namespace {

void put_le32(std::string& data, uint32_t v) {
  for (int i = 0; i < 4; ++i) data += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string kbd_msr_counter_record(uint32_t total_resettable, uint32_t missread_resettable) {
  std::string data(1, static_cast<char>(kKbdMsrConfiguration));
  put_le32(data, kKbdMsrReadTotal);
  put_le32(data, total_resettable);
  put_le32(data, kKbdMsrFailedReads);
  put_le32(data, missread_resettable);
  return data;
}

void PosKbdPart::answer(LineRouter& line, std::string frame) { (void)line.send(frame); }

bool PosKbdPart::take(LineRouter& line, std::string_view unit) {
  if (unit.size() < 6) return false;
  const auto slot = static_cast<uint8_t>(unit[2]);
  const auto sequence = static_cast<uint8_t>(unit[3]);
  const auto command = static_cast<uint8_t>(unit[4]);
  std::string reply;
  const auto heard = SteadyClock::now();
  {
    std::lock_guard lock(mutex_);
    if (slot == 0 && command == 0) {
      ++resets_;
      const uint8_t status = next_status();
      if (status != 0)
        reply = kbd_frame(0, sequence, status);
      else if (link_up_on_reset_)
        reply = kbd_frame(0, 0, 0);
    } else {
      const uint8_t status = next_status();
      if (status != 0) {
        reply = kbd_frame(slot, sequence, status);
      } else if (slot == 0 && command == 7) {
        reply = configuration_reply(sequence);
      } else if (slot == 0 && command == 4) {
        const int value = model_ == 128 ? keylock_position_ - 1 : keylock_position_;
        reply = kbd_frame(0, sequence, 0, std::string(1, static_cast<char>(value)));
      } else if (slot == 0 && model_ == 32 && command == 10) {
        reply = kbd_frame(0, sequence, 0, kbd_unit_record());
      } else if (slot == 0 && model_ == 32 && command == 12) {
        reply = kbd_frame(0, sequence, 0, kbd_lock_record());
      } else if (slot == 0 && model_ == 32 && command == 11) {
        reply = kbd_frame(0, sequence, 0, kbd_msr_model_record());
      } else if (slot == 0 && model_ == 32 && command == 13) {
        reply = kbd_frame(0, sequence, 0, kbd_msr_counter_record(msr_total_resettable_, msr_missread_resettable_));
      } else if (slot == 0 && model_ == 32 && command == 23 && unit.size() >= 11) {
        // The reader's resettable counters: data byte 1 names which (1 reads, 2 misreads).
        const uint32_t value = static_cast<uint8_t>(unit[6]) |
                               static_cast<uint32_t>(static_cast<uint8_t>(unit[7])) << 8 |
                               static_cast<uint32_t>(static_cast<uint8_t>(unit[8])) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(unit[9])) << 24;
        if (unit[5] == 1) msr_total_resettable_ = value;
        if (unit[5] == 2) msr_missread_resettable_ = value;
        reply = kbd_frame(0, sequence, 0);
      } else if (slot == 0 && command >= 10 && command <= 13) {
        reply = kbd_frame(0, sequence, 0, std::string{static_cast<char>(command), 1, 2, 3, 4, 5});
      } else if (slot == 0 && command == 0x20) {
        reply = kbd_frame(0, sequence, store_data_status_);
      } else {
        reply = kbd_frame(slot, sequence, 0);
      }
    }
  }
  if (!reply.empty()) answer(line, std::move(reply));
  // Counted once answered: a test that waits for the frame then finds the answer on the line
  // ahead of whatever it sends next.
  {
    std::lock_guard lock(mutex_);
    frames_.push_back({heard, std::string(unit)});
  }
  cv_.notify_all();
  return true;
}

bool PosKbdPart::send_link_up(LineRouter& line) { return line.send(kbd_frame(0, 0, 0)); }

bool PosKbdPart::send_turn(LineRouter& line, int position) {
  int value = position;
  {
    std::lock_guard lock(mutex_);
    keylock_position_ = position;
    if (model_ == 128) value = position - 1;
  }
  return line.send(kbd_frame(2, 0, 0, std::string(1, static_cast<char>(value))));
}

bool PosKbdPart::send_keys(LineRouter& line, std::string_view key_bytes) {
  return line.send(kbd_frame(1, 0, 0, key_bytes));
}

std::string PosKbdPart::track_frame(int track, std::string_view text, bool bare) {
  // The text as the keyboard simulator's cards take it: '_' for a blank, and "!parity", "!lrc",
  // "!start", "!end" or "!long" after it for a spoiled track.
  CardTrack t;
  const char tag = track == 4 ? 'j' : static_cast<char>('0' + track);
  if (!parse_card_track(std::string{tag, '='} + std::string(text), t)) t.text = std::string(text);
  std::string bytes;
  if (!bare) {
    bytes = track_bytes(t);
  } else if (track == 1) {
    bytes = IsoTrack1Characters(t.text);
  } else if (track == 4) {
    bytes = JisTrackCharacters(t.text);
  } else {
    bytes = IsoTrack23Characters(t.text);
  }
  bytes.resize(std::min<std::size_t>(bytes.size(), 0xFF));
  return kbd_frame(3, 0, 0, std::string{static_cast<char>(track), 0, static_cast<char>(bytes.size())} + bytes);
}

bool PosKbdPart::send_card(LineRouter& line, const std::vector<std::pair<int, std::string>>& tracks) {
  bool sent = !tracks.empty();
  const bool bare = model() == 128;
  for (const auto& [track, text] : tracks) sent = line.send(track_frame(track, text, bare)) && sent;
  return sent;
}

// ---- The simulator -----------------------------------------------------------------------------

PosKbdSimulator::PosKbdSimulator(std::string vport_name, int model, const SimulatorOptions& options) : part_(model) {
  auto router = std::make_unique<LineRouter>("poskbd", std::make_unique<KbdFrameFramer>());
  router_ = router.get();
  router_->add_part(part_);
  sim_ = std::make_unique<Simulator>(std::move(router), std::move(vport_name), options);
  router_->attach(*sim_);
}

PosKbdSimulator::~PosKbdSimulator() { sim_.reset(); }

bool PosKbdSimulator::wait_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  return part_.wait_frames(count, timeout);
}

std::optional<KbdHostFrame> PosKbdSimulator::wait_frame(uint8_t slot, uint8_t command,
                                                        std::chrono::milliseconds timeout, std::size_t after) const {
  return part_.wait_frame(slot, command, timeout, after);
}

namespace {

bool host_is_open(const std::vector<Record>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->kind == Record::Kind::HostOpen) return true;
    if (it->kind == Record::Kind::HostClose) return false;
  }
  return false;
}

}  // namespace

bool PosKbdSimulator::wait_host(bool open, std::chrono::milliseconds timeout) const {
  return sim_->recorder().wait_for([open](const std::vector<Record>& rs) { return host_is_open(rs) == open; }, timeout);
}

std::string to_spaced_hex(std::string_view bytes) {
  std::string out;
  char hex[4];
  for (char c : bytes) {
    std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", static_cast<unsigned char>(c));
    out += hex;
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    char* end = nullptr;
    const long v = std::strtol(pair.c_str(), &end, 16);
    if (!end || *end != '\0') return std::nullopt;
    out += static_cast<char>(v);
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

bool obey(PosKbdSimulator& kbd, const std::string& command) {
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
  bool flag = false;
  if (verb == "keys") {
    const auto bytes = from_hex(rest);
    return bytes && kbd.send_keys(*bytes);
  }
  if (verb == "card") {
    std::vector<std::pair<int, std::string>> tracks;
    int track = 0;
    std::string text;
    while (args >> track >> text) {
      if (track < 1 || track > 4) return false;
      tracks.emplace_back(track, text);
    }
    return !tracks.empty() && kbd.send_card(tracks);
  }
  if (verb == "turn") {
    int position = 0;
    return (args >> position) && position >= 1 && position <= 6 && kbd.send_turn(position);
  }
  if (verb == "linkup") return kbd.send_link_up();
  if (verb == "status" || verb == "storedata") {
    std::string hex;
    int count = 1;
    if (!(args >> hex)) return false;
    args >> count;
    const auto b = from_hex(hex);
    if (!b || b->size() != 1) return false;
    if (verb == "status")
      kbd.keyboard().queue_status(static_cast<uint8_t>((*b)[0]), count);
    else
      kbd.keyboard().set_store_data_status(static_cast<uint8_t>((*b)[0]));
    return true;
  }
  if (verb == "reader-kind") {
    int n = 0;
    return (args >> n) && n >= 0 && n <= 255 && (kbd.keyboard().set_reader_kind(n), true);
  }
  if (verb == "config-length") {
    int n = 0;
    return (args >> n) && n >= 6 && (kbd.keyboard().set_config_length(n), true);
  }
  if (verb == "raw") {
    const auto bytes = from_hex(rest);
    return bytes && kbd.send_raw(*bytes);
  }
  if (verb == "cts" && on_off(rest, &flag)) return kbd.sim().set_line(ps::kMsCtsOn, flag), true;
  if (verb == "dsr" && on_off(rest, &flag)) return kbd.sim().set_line(ps::kMsDsrOn, flag), true;
  if (verb == "unplug") return kbd.sim().unplug(), true;
  if (verb == "replug") return kbd.sim().replug(), true;
  if (verb == "silent" && on_off(rest, &flag)) return kbd.sim().set_silent(flag), true;
  if (verb == "split") {
    std::size_t piece = 0;
    uint32_t gap = 0;
    if (!(args >> piece >> gap)) return false;
    kbd.sim().split_answers(piece, gap);
    return true;
  }
  if (verb == "frames?") {
    say("frames");
    for (const KbdHostFrame& f : kbd.keyboard().frames()) say(to_spaced_hex(f.bytes));
    say("");
    return true;
  }
  if (verb == "tones?") {
    say("tones");
    const std::vector<KbdHostFrame> tones = kbd.keyboard().tones();
    for (const KbdHostFrame& f : tones) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f.time - tones.front().time).count();
      say(std::to_string(ms) + " " + to_spaced_hex(f.bytes));
    }
    say("");
    return true;
  }
  if (verb == "wait-host") {
    std::string state;
    long ms = 0;
    if (!(args >> state >> ms) || ms < 0 || (state != "open" && state != "closed")) return false;
    const bool open = state == "open";
    const bool reached = kbd.wait_host(open, std::chrono::milliseconds(ms));
    say(reached == open ? "host open" : "host closed");
    return true;
  }
  if (verb == "clear") return kbd.keyboard().clear(), true;
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: opos-sim poskbd[:<model>] <port> [--pace]   (models 12, 13, 16, 32, 48, 128)\n");
  return 2;
}

}  // namespace

int run_poskbd_main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view device = argv[1];
  int model = 13;
  if (device.size() > 7) {
    model = std::atoi(std::string(device.substr(7)).c_str());
    bool known = false;
    for (const ModelShape& s : kShapes) known = known || s.model == model;
    if (!known) return usage();
  }
  const std::string port = argv[2];
  SimulatorOptions options;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--pace") return usage();
    options.vport.pace = true;
  }
  const std::optional<ServedPort> served = served_port(port);
  if (!served) return 2;
  const std::string vport = served->vport;
  const bool mapped = served->mapped;
  auto kbd = std::make_unique<PosKbdSimulator>(vport, model, options);
  if (kbd->sim().error()) {
    std::fprintf(stderr, "opos-sim: cannot serve %s (error %u)\n", vport.c_str(), kbd->sim().error());
    return 1;
  }
  if (mapped) ps::publish_vport_presence(vport, false, true);
  std::printf("ready %s\n", vport.c_str());
  std::fflush(stdout);
  // Reads until the end of its input; the program ends with a signal.
  PosKbdSimulator* live = kbd.get();
  serve_commands([live](const std::string& line) { return obey(*live, line); },
                 [&] {
                   kbd->sim().unplug();
                   if (mapped) ps::publish_vport_presence(vport, false, false);
                   kbd.reset();
                 });
}

}  // namespace sim
