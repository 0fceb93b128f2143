// The PS/2 POS keyboard (keylock, POS keys, card reader), played as the injected keyboard of
// platform/keyboard: in a test's own process, or as the program "opos-sim keyboard".
//
// What the host sends: keyboard command bytes, either written one at a time to the keyboard
// controller's data port (the direct path) or as the pairs F3 <byte> of the keyboard device's
// typematic requests (the device path). The keyboard reads one stream, whatever the path: each
// F3 takes one argument byte (0x00..0x7F); the pair F3 7F followed by the pair F3 <code> is one
// POS command with that code. It keeps every byte with its path and time, every command, and
// every run of bytes that was no command (a stray byte, an F3 whose argument is a command byte).
//
// What it answers:
//   01  the keylock position: one release alone of the E0 key 2..5 (positions 1..4)
//   02  the firmware numbers, type then version, each typed as Alt down, the keypad digits of the
//       decimal number (one event each: a release alone, as its POS keys come), Alt up
// A silent keyboard answers neither. Other codes are kept and answered with nothing; those of
// its settings change them whether it answers or not: 03/04 typematic on/off, 05/06 its mode
// off/on, 11/12/14 the key click on with a tone of 600/1200/2400 Hz, 1F the click off; so do
// those of the card reader (card_reader.h). A lone F3 <byte> that starts no command (a typematic
// request of the keyboard device) is its typematic rate and delay.
//
// The POS keys (1..50) each send the release alone of their E0 key, which the system maps to no
// key of its own (virtual key 0xFF) for most of them; ten of their E0 codes double as media keys
// in the system's US mapping (POS keys 2, 3, 4, 6, 7, 10, 13, 16, 17, 43).
//
// The test turns the key (the keyboard sends the new position on its own), types any set-1
// bytes, and sees what became of every key: swallowed by a hook or passed to the applications.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard/injected_keyboard.h"
#include "sim/card_reader.h"
#include "sim/simulator.h"

namespace sim {

using KeyboardPath = platform::keyboard::CommandPath;

struct KeyboardByte {
  SteadyClock::time_point time{};
  KeyboardPath path = KeyboardPath::Controller;
  uint8_t byte = 0;
};

struct PosKeyboardCommand {
  SteadyClock::time_point time{};  // of its last byte
  uint8_t code = 0;
  KeyboardPath path = KeyboardPath::Controller;  // of its last byte
  bool mixed_paths = false;                      // its bytes came by both paths
};

// The keylock's key event for a position 1..4 (E0 and the break of scan code position + 1).
std::string keylock_event(int position);
// A decimal number as the keyboard types it: Alt down, keypad digits (releases alone), Alt up.
std::string alt_number(uint32_t number);
// POS key `number` (1..50): E0 and the break of its code; empty outside.
inline constexpr int kPosKeyCount = 50;
std::string pos_key_event(int number);

// The settings the keyboard's commands leave.
struct PosKeyboardSettings {
  bool click = false;
  uint32_t click_tone_hz = 1200;
  bool typematic = false;
  bool mode = false;
  int typematic_byte = -1;  // the last typematic rate and delay asked for; -1: none yet
  bool operator==(const PosKeyboardSettings&) const = default;
};

class PosKeyboard final : public platform::keyboard::InjectedKeyboardListener {
 public:
  // Plugs the keyboard into the test's name space; check error() afterwards.
  PosKeyboard();
  ~PosKeyboard() override;
  PosKeyboard(const PosKeyboard&) = delete;
  PosKeyboard& operator=(const PosKeyboard&) = delete;

  uint32_t error() const { return error_; }

  // The keylock: set quietly, or turned (which sends the new position).
  void set_key_position(int position);
  void turn_key(int position);
  int key_position() const;
  // The numbers of the firmware answer (50 and 12 unless set).
  void set_firmware(uint32_t type, uint32_t version);
  // A silent keyboard answers no command.
  void set_silent(bool silent);
  // A busy keyboard takes no command byte: the controller's input buffer stays full.
  void set_busy(bool busy);
  // Any set-1 bytes.
  void type(std::string_view set1_bytes);
  // POS key `number` (1..50).
  void press_pos_key(int number);
  PosKeyboardSettings settings() const;

  // The card reader, as the host's commands left it.
  bool reader_on() const;
  uint8_t reader_mask() const;
  bool key_stream_mode() const;
  // A swipe of `card` while the reader reads: the header, the record of the tracks the reader is
  // on for (all of the card's with `all_tracks`) and Enter. The number of key events typed; 0
  // (nothing typed) while the reader does not read.
  std::size_t swipe(const Card& card, SwipeHeader header = SwipeHeader::Keyboard, bool all_tracks = false);
  // A swipe carrying `record` as it is, whatever the reader's state (a record no card gives).
  std::size_t swipe_record(std::string_view record, SwipeHeader header = SwipeHeader::Keyboard);

  std::vector<KeyboardByte> bytes() const;
  std::vector<PosKeyboardCommand> commands() const;
  std::vector<uint8_t> codes() const;
  std::vector<std::string> broken() const;
  bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

  std::vector<platform::keyboard::KeyReport> reports() const;
  bool wait_reports(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // A host reads the keys for its hooks; how many times one began to.
  bool wait_reading(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  uint32_t readers_seen() const;

  void on_command(KeyboardPath path, std::string_view bytes) override;
  void on_key(const platform::keyboard::KeyReport& report) override;

 private:
  void take(KeyboardPath path, uint8_t byte, SteadyClock::time_point now, std::string& answer);
  SwipeHeader header_of(SwipeHeader header) const;  // under mu_
  void apply_setting(uint8_t code);

  uint32_t error_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int position_ = 2;
  uint32_t fw_type_ = 50;
  uint32_t fw_version_ = 12;
  bool silent_ = false;
  CardReader reader_;
  PosKeyboardSettings settings_;
  // The command stream.
  bool awaiting_argument_ = false;
  bool first_half_ = false;  // F3 7F seen: the next pair is a command
  KeyboardPath pair_path_ = KeyboardPath::Controller;
  bool frame_mixed_ = false;
  std::string run_;  // bytes of the frame under way
  std::vector<KeyboardByte> bytes_;
  std::vector<PosKeyboardCommand> commands_;
  std::vector<std::string> broken_;
  std::vector<platform::keyboard::KeyReport> reports_;
  std::unique_ptr<platform::keyboard::InjectedKeyboard> end_;
  std::atomic<platform::keyboard::InjectedKeyboard*> live_{nullptr};
};

// The program's keyboard: `opos-sim keyboard` reads lines on its standard input, "turn <p>",
// The program's keyboard: `opos-sim keyboard` reads lines on its standard input, "turn <p>",
// "type <hex bytes>", "pos <n>" (POS key n), "firmware <type> <version>", "silent on|off",
// "busy on|off", "swipe [e090|e086|alt] [all] <track>..." (tracks as parse_card_track takes
// them; it prints "swiped <key events>", 0 while the reader is off), "reading?", which waits up
// to 10 s for a host to read the keys and prints "reading yes" or "reading no", and "settings?",
// which prints "settings click on|off <tone> typematic on|off mode on|off rate <typematic byte or
// -1>", and "codes?", which prints "codes" and the code of every command it received, in
// decimal, in order. Called by run_main, which has blocked the stop signals already.
int run_keyboard_main(int argc, char** argv);

}  // namespace sim
