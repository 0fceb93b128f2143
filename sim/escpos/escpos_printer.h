// An ESC/POS receipt printer as its published command set describes it, played on the device end
// of a virtual port, with a paper model that shows what was printed.
//
// What it answers:
// - GS a n (n not 0): automatic status back (ASB) on; the four ASB bytes go out at once and again
//   whenever a group of them that n selects changes (bit 0 the drawer, bit 1 online/offline with
//   cover and feed button, bit 2 the errors, bit 3 the paper sensors); GS a 0 turns it off.
//     byte 1: 0x10 | drawer sensor << 2 | offline << 3 | cover open << 5 | feed button << 6
//     byte 2: autocutter error << 3 | unrecoverable << 5 | auto-recoverable << 6
//     byte 3: near end 0x03 | paper end 0x0C; byte 4: 0
// - DLE EOT 1..4 (real-time): one byte each, 0x12 plus
//     1 printer:      drawer sensor << 2 | offline << 3
//     2 offline cause: cover << 2 | feed button << 3 | paper end << 5 | any error << 6
//     3 error cause:  autocutter << 3 | unrecoverable << 5 | auto-recoverable << 6
//     4 paper sensor: near end 0x0C | paper end 0x60
// - GS r 1 (or '1'): the paper-sensor byte (near end 0x03 | end 0x0C); GS r 2 the drawer byte.
// - GS I n: 0x5F, the identification and 0x00: n 1..4 (or '1'..'4') one byte, 'A'..'E' and 'p'
//   a text; GS g 2 0 nL nH: 0x5F, the maintenance counter n in decimal and 0x00; GS g 0 0 nL nH
//   sets counter n to 0.
// - DLE DC4 1 m t (real-time) pulses drawer pin m (0 pin 2, 1 pin 5) for t x 100 ms, and ESC p m
//   t1 t2 pin m (0 or '0', 1 or '1') for t1 x 2 ms; either opens the drawer, which stays open
//   until the test closes it. The drawer sensor reads 1 while the drawer is open (high when
//   open), or by option 0 (low when open).
// - DLE ENQ 2 and DLE DC4 8 (real-time) drop the commands that wait and clear the errors that
//   recover.
// Real-time commands are carried out as they arrive, whatever the printer's state (the host
// sends them past its flow control). Every other command waits while the printer is offline (the
// cover open, the paper out, the feed button held, an error, or offline by the test) and runs in
// order once it is online again, answers included.
//
// The test sets the cover, the paper sensors, the feed button, offline, the three error classes,
// the drawer, the modem lines (CTS, DSR: the host's flow control follows them), sends XOFF and
// XON, and puts any bytes on the line (information blocks 0x37 ..., notices 0x3B ..., garbage,
// blocks cut in pieces or left without their 0x00) through the simulator's own faults or past
// them; it can also silence the printer.
//
// The paper: every text line (with the attributes of each run of it), feed, cut, raster image,
// bit image, stored-graphic print and bar code, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial.h"
#include "sim/simulator.h"

namespace sim {

// The print attributes in force for a run of text.
struct EscposStyle {
  bool bold = false;
  int underline = 0;  // 0, 1 or 2 dots
  bool reverse = false;
  bool upside_down = false;
  bool red = false;
  int width = 1;  // character size factors, 1..8
  int height = 1;
  int justify = 0;  // 0 left, 1 centre, 2 right
  int font = 0;
  bool operator==(const EscposStyle&) const = default;
};

struct TextRun {
  std::string text;
  EscposStyle style;
};

// One thing on the paper.
struct PaperItem {
  enum class Kind { Text, Feed, Cut, Raster, BitImage, Graphic, BarCode };
  Kind kind = Kind::Text;
  std::vector<TextRun> runs;  // Text: the line's runs
  // Feed: lines (ESC d, an empty LF) and dots (ESC J). Cut: the GS V mode (0 full, 1 partial).
  // Raster, BitImage: width and height in dots. Graphic: the key's two bytes in `data`. BarCode:
  // the symbology m of GS k in `mode`, the module width (GS w) in `width`, the height (GS h) in
  // `height`, the text position (GS H) in `lines` and the data.
  int lines = 0;
  int dots = 0;
  int mode = 0;
  int width = 0;
  int height = 0;
  std::string data;
  // Text: the runs joined.
  std::string text() const;
};

// A drawer pulse as the printer carried it out.
struct DrawerKick {
  int pin = 0;             // 0: pin 2 (drawer 1), 1: pin 5 (drawer 2)
  uint32_t on_ms = 0;      // the pulse's length
  bool real_time = false;  // DLE DC4 (true) or ESC p
  SteadyClock::time_point time{};
};

class EscposPrinter final : public Device {
 public:
  EscposPrinter();
  const char* name() const override { return "escpos"; }
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;
  void on_stop() override;

  // The simulator that answers for the printer; set by EscposSimulator.
  void attach(Simulator* sim);

  // --- The test's state changes (each sends ASB when it is on and a chosen group changed).
  void set_cover_open(bool open);
  void set_paper_near_end(bool near_end);
  void set_paper_end(bool end);
  // Both paper sensors at once (one ASB for the change).
  void set_paper(bool near_end, bool end);
  void set_feed_button(bool held);
  void set_offline(bool offline);  // offline by a cause the test does not name
  void set_unrecoverable_error(bool on);
  void set_recoverable_error(bool on);
  void set_cutter_error(bool on);
  void set_drawer_open(bool open);
  // The drawer sensor's wiring: high (1) while open (the default) or low (0) while open.
  void set_sensor_high_when_open(bool high);
  void set_identification(char which, std::string text);  // '1'..'4' (one byte), 'A'..'E', 'p'
  void set_counter(int number, uint64_t value);

  // --- What the printer holds.
  bool online() const;
  bool asb_enabled() const;
  // The four ASB bytes as they would go now.
  std::string asb() const;
  bool drawer_open() const;
  std::vector<DrawerKick> kicks() const;
  bool wait_kicks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<PaperItem> paper() const;
  // The graphics GS 8 L stored: "<key> <width>x<height>" each.
  std::vector<std::string> graphics() const;
  // The text lines on the paper, in order.
  std::vector<std::string> printed_lines() const;
  bool wait_printed(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Commands that wait for the printer to be online.
  std::size_t held_commands() const;
  uint64_t counter(int number) const;
  void clear_paper();

  // A whole command's length at the front of `bytes` (0: not all there yet). Unknown ESC, FS
  // and GS commands count as two bytes.
  static std::size_t command_length(std::string_view bytes);

 private:
  void handle(Simulator& sim, std::string_view command);
  void execute(std::string_view command, std::vector<std::string>& answers);
  void real_time(std::string_view command, std::vector<std::string>& answers);
  // After a state change, under the lock: what must go out now (ASB, held commands' answers).
  void after_change(std::vector<std::string>& answers);
  std::string asb_locked() const;
  bool online_locked() const;
  uint8_t drawer_bit_locked() const;
  void kick(int pin, uint32_t on_ms, bool real_time);
  void flush_line();
  void add(PaperItem item);
  void send(const std::vector<std::string>& answers);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Simulator* sim_ = nullptr;
  std::string input_;             // bytes not yet a whole command
  std::deque<std::string> held_;  // commands waiting for the printer to be online
  bool cover_ = false, near_end_ = false, paper_end_ = false, feed_ = false, offline_ = false;
  bool unrecoverable_ = false, recoverable_ = false, cutter_ = false;
  bool drawer_open_ = false, sensor_high_when_open_ = true;
  uint8_t asb_mask_ = 0;
  std::string last_asb_;
  bool page_mode_ = false;
  std::map<std::string, std::pair<int, int>> graphics_;               // GS 8 L: key -> width, height in dots
  int barcode_module_ = 3, barcode_height_ = 162, barcode_text_ = 0;  // GS w, GS h, GS H
  EscposStyle style_;
  std::vector<TextRun> line_;
  std::vector<PaperItem> paper_;
  std::vector<DrawerKick> kicks_;
  std::map<char, std::string> ids_;
  std::map<int, uint64_t> counters_;
};

// The printer with its simulator, plugged in as the device end of "vport:<vport_name>".
class EscposSimulator {
 public:
  explicit EscposSimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~EscposSimulator();
  EscposPrinter& printer() { return *printer_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

  void set_cts(bool on) { sim_->set_line(platform::serial::kMsCtsOn, on); }
  void set_dsr(bool on) { sim_->set_line(platform::serial::kMsDsrOn, on); }
  void send_xoff() { sim_->send_raw("\x13"); }
  void send_xon() { sim_->send_raw("\x11"); }
  // Everything the host sent since the start or the last clear_host_bytes, joined.
  std::string host_bytes() const;
  void clear_host_bytes();
  // Waits until the host's bytes contain `bytes`.
  bool wait_host_bytes(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // How often the host's bytes contain `bytes`.
  std::size_t count_host_bytes(std::string_view bytes) const;
  bool wait_host(bool open, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  EscposPrinter* printer_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
  mutable std::mutex mark_mutex_;
  std::size_t mark_ = 0;  // host bytes before the last clear
};

// Hexadecimal text ("1B40", blanks allowed) to bytes and back; false for text that is not.
bool parse_hex(std::string_view text, std::string* out);
std::string to_hex(std::string_view bytes);

// `opos-sim escpos <port> [--pace] [--usb]`: the printer on a virtual port (or a COM name mapped to
// one). Prints "ready <vport>", then takes commands on its standard input, one a line:
//   cover open|closed, paper ok|near|end, feed on|off, offline on|off,
//   error unrecoverable|recoverable|cutter on|off, drawer open|closed, wiring high|low,
//   cts on|off, dsr on|off, xoff, xon,
//   send <hex>        bytes straight onto the line (past the faults)
//   respond <hex>     bytes as the printer's answer (through the faults)
//   garbage <hex>     bytes ahead of the next answer; split <piece> <gap ms> (0 ends it);
//   silent on|off, drop <n> (the next n answer bytes are lost), unplug, replug
//   id <which> <text>, counter <number> <value>
//   kicks?            prints "kicks" and "<pin>:<ms>" for each pulse so far
//   wait-kicks <n> <ms>  prints "kicks yes" once n pulses came, or "kicks no"
//   printed?          prints "printed" and each text line, escaped as escape_line does
//   wait-printed <line> <ms>  prints "printed yes" or "printed no"
//   wait-bytes <hex> <ms>     prints "seen yes" once the host sent those bytes, or "seen no"
//   count-bytes <hex> prints "count <n>": how often the host sent them
//   asb?              prints "asb <hex>"; online? prints "online yes|no"
//   wait-host open|closed <ms>  prints "host open" or "host closed"
//   clear             forgets the paper and the host's bytes so far
int run_escpos_main(int argc, char** argv);

}  // namespace sim
