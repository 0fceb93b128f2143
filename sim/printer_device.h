// The POS printer: a thermal (journal and receipt) or dot-impact (receipt, journal and slip)
// printer on a framed, sequenced serial link, played on the device end of a virtual port.
//
// What the host sends:
// - frames: N, a sequence number 0..15, a command byte, N - 3 parameter bytes, and a check byte
//   (the XOR of the N bytes before it); N + 1 bytes in all, N at least 3. Text commands carry
//   their data length in byte 3: N is that length + 4 for 0x81, 0x82, 0x84 (one station) and
//   0x99 (barcode), and 3 plus both length-prefixed texts for the two-station 0x83 and 0x86.
// - unframed raster blocks: 0x00, a station byte (0x80 plus the printer's station bits: 0x01
//   receipt, 0x02 journal, 0x04 slip), then one row as wide as that station's line width in
//   dots (300 counts as 400).
//
// The printer checks every frame: its length, its check byte and its sequence number, which must
// follow the frame before it modulo 16, and be 0 after a link reset (0xE1) or a character-set
// command (0xA7). The first frame after the host opened the port, after a reset and after a
// power cut may carry any number (the 0xE1 that starts a session does). A frame with a wrong
// number is refused, and the printer then follows the host's numbering from it.
//
// What the printer answers, two bytes for every frame and block: byte 0 is the answer class
// (bits 6..4) and the sequence number of the answered frame (bits 3..0; 0 for a block), byte 1 is
// 0x80 plus status or error bits.
// - class 0x70 to 0xE1 (link reset), with the status;
// - class 0x30 to the hardware-counter request 0xE8 01, when the printer keeps counters: byte 1
//   has bit 0 (five counters follow, three bytes each, most significant first) and bit 1 when a
//   16-byte text follows them; a printer without counters refuses the request (command error),
//   and so its write (0xE8 0x40 and the first four counters, three bytes each) and its clear
//   (0xE8 with bits 2 to 5 naming the first four counters), which a printer with counters keeps;
// - class 0x10 for a refused frame: bit 0 a check-byte error, bit 1 a command error (a bad
//   length or sequence number, an unframed block with no station, the narrow pitch, bit 1 of the
//   print-mode command 0xA6, on a printer set up without it);
// - class 0x00 with the status to everything else.
// Status bits, thermal: 0 journal empty, 1 receipt empty, 2 journal near end, 3 receipt near end,
// 5 cover open. Dot impact: bits 1..0 the slip (3 a slip in, 2 its end is near, 0 none), 5 cover.
//
// Faults on demand: an answer of any class with chosen bits for the next frames or for the frames
// of one command, a wrong sequence number in the next answers, withheld answers (kept until the
// test lets them go), a reset by a DTR pulse (DTR raised and dropped by the host: the printer
// drops what it was reading and is deaf for a while; each pulse is recorded with its times), a
// power cut (deaf and silent until the power returns), and the faults of one frame further on
// (fault_frame: refused while the frames behind it are taken, dropped, answered with the last
// answer again, silence until a link reset, stray bytes before or a lost byte in its answer). Every
// answer goes through the simulator's own faults too: a stray byte before it (inject_garbage),
// dropped bytes, pieces, silence, slow answers.
//
// Every frame and block is recorded as decoded, with its fault and its answer. A frame the
// printer takes lands on the paper of the station it addresses when its answer leaves, so that
// tests compare what would be printed: as a printer does, it drops the frames it took and had not
// answered yet (withheld, or taken in silence) when a link reset (0xE1) or a reset comes.
//
// Downloads are stored as received, so that tests compare the patterns: the user-defined
// characters of 0xC2 and 0xC4 (a size byte 0x24 or 0x16, a count of data bytes, records of a lead
// byte, a trail byte and 72 or 32 pattern bytes; 0xC4 ends a set), and the download font of 0xE8
// (a count of data bytes, 216 or 72 for the last packet of the ten, then slots of 36 bytes). A
// clear is a download of empty patterns. 0xC2 and 0xC4 without data are the slip's clamp and its
// close; 0x88 and 0x90 are only recorded and answered.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/dtr_pulse.h"
#include "sim/simulator.h"

namespace sim {

// The models, as the device key's Model value names them.
enum class PrinterModel { Thermal, AsianThermal, VrxDot, AsianDot, JapaneseDot, HangulDot };

// The Model text of a model ("Thermal", "AsianThermal", "VRXDot", "AsianDot", "JapaneseDot",
// "HangulDot").
std::string_view printer_model_text(PrinterModel model);
// A short name: "thermal", "asian-thermal", "vrx-dot", "asian-dot", "japanese-dot", "hangul-dot".
std::string_view printer_model_name(PrinterModel model);
// The model named by a short name, or by a Model text as the device reads it (the first model
// name that the text begins with, letter case ignored; "JapaneseThermal" is the thermal printer).
std::optional<PrinterModel> parse_printer_model(std::string_view text);
bool is_dot_impact(PrinterModel model);

// The printer's station bits.
inline constexpr uint8_t kPrtReceipt = 0x01;
inline constexpr uint8_t kPrtJournal = 0x02;
inline constexpr uint8_t kPrtSlip = 0x04;

// Answer classes.
inline constexpr uint8_t kAnswerNormal = 0x00;
inline constexpr uint8_t kAnswerFailed = 0x10;
inline constexpr uint8_t kAnswerAccepted = 0x20;
inline constexpr uint8_t kAnswerData = 0x30;
inline constexpr uint8_t kAnswerError = 0x40;
inline constexpr uint8_t kAnswerWarning = 0x50;
inline constexpr uint8_t kAnswerReset = 0x60;
inline constexpr uint8_t kAnswerLinkReset = 0x70;

// The printer as the test's device key describes it.
struct PrinterSetup {
  PrinterModel model = PrinterModel::Thermal;
  bool journal = true, receipt = true, slip = false;
  // Line widths in dots: the length of a raster row on each station.
  int journal_width = 400, receipt_width = 400, slip_width = 400;
  bool hardware_counters = true;
  bool narrow_pitch = true;      // takes 32, 42 and 48 characters a line (bit 1 of 0xA6)
  uint32_t reset_deaf_ms = 500;  // system milliseconds of deafness after a reset
  // Thermal models: journal and receipt, hardware counters on the thermal model only. Dot-impact
  // models: receipt, journal and slip.
  static PrinterSetup for_model(PrinterModel model);
};

// One frame or block as the printer read it.
struct PrinterFrame {
  enum class Fault { None, Length, Check, Sequence };
  SteadyClock::time_point time{};
  uint32_t tick = 0;  // the process clock's tick as it arrived
  std::string bytes;  // as received
  bool framed = true;
  uint8_t sequence = 0;  // frames
  uint8_t command = 0;   // frames; 0 for a block
  std::string data;      // frames: the bytes between the command and the check byte; blocks: the row
  uint8_t stations = 0;  // blocks: the station bits
  Fault fault = Fault::None;
  std::string answer;  // what the printer answered, before the line's faults
};

// One DTR pulse of the host: raised, then dropped; times in real time and on the process clock.
struct DtrPulseRecord {
  SteadyClock::time_point raised{}, dropped{};
  uint32_t raised_tick = 0, dropped_tick = 0;
};

// What lands on the paper of one station, in order.
struct PaperItem {
  uint8_t command = 0;  // 0 for a raster row
  std::string data;     // the text with its attribute bytes, or the row, as received
};
// What a station printed, as a reader of the paper sees it: one entry per printed line, and one
// per piece of work between the lines ("[cut]", "[stamp 1]", "[image 0]", "[reverse feed]"; a
// fed line is an empty line). Thermal: a line ends at CR (when it holds text) or LF, CR LF ending
// one line; the attribute toggles show as tags, "<f>" the other font (bold), "<w>" double width,
// "<h>" double height, "<k>" the double-byte shift, "<t>" the Thai shift, each closed by "</f>"
// and so on. Dot impact: a text frame prints at the head's line, a second one over it (a
// character printed twice is bold, "<b>"), a line feed moves the paper on; a character with bit
// 7 is double width ("<w>"). The JapaneseDot and HangulDot printers print from three glyph sets:
// the bytes 0x0B, 0x0E and 0x0F open their set and close it again, 0x09 turns double width on
// and off, and a glyph of the second (0x0E) or third (0x0F) set shows as its byte between
// "<g2>" or "<g3>" tags. Every glyph takes one column here (the printer's font knows which glyphs
// are twice as wide).
//
// Thermal sideways printing: the rotated-mode toggle 0x1D shows as "<r>" and "</r>", and every
// column between two toggles is kept (its attribute toggles left out) in `columns`, so that
// sideways_lines turns them back into the grid lines they came from.
//
// Rendered lines (image strips 0xD0 whose byte 4 holds station bits: 0x20 receipt, 0x40
// journal, 0x80 slip, with the strip number 0..3 below them): the four strips of a line are the
// two halves of its upper and of its lower 8-dot band (bit 0 the top dot); once the fourth is in,
// its 16 rows join `picture`, '#' a dot and '.' none.
struct PaperStation {
  std::vector<PaperItem> items;
  std::vector<std::string> lines;
  std::vector<std::string> columns;
  std::vector<std::string> picture;
};
struct Paper {
  PaperStation journal, receipt, slip;
};

class PrinterDevice final : public Device {
 public:
  explicit PrinterDevice(PrinterSetup setup = {});
  const char* name() const override { return "printer"; }
  const PrinterSetup& setup() const { return setup_; }

  // The simulator this printer sends through (PrinterSimulator attaches it; the line's calls
  // attach it too).
  void attach(Simulator& sim);

  // ---- State the test sets ----
  void set_cover_open(bool open);
  void set_journal_paper(bool empty, bool near_end);
  void set_receipt_paper(bool empty, bool near_end);
  // Dot impact: 3 a slip in, 2 a slip near its end, 0 (or 1) none.
  void set_slip_status(uint8_t status);
  uint8_t status_bits() const;
  void set_hardware_counters(const std::array<uint32_t, 5>& counters);
  // As the printer keeps them (its write and clear commands change the first four).
  std::array<uint32_t, 5> hardware_counters() const;
  // The 16-byte text sent after the counters (padded with blanks), or none.
  void set_counter_text(std::optional<std::string> text);
  // Whether the printer takes the narrow pitch (the setup's narrow_pitch until changed).
  void set_narrow_pitch(bool on);
  // Whether a slip leaves when the printer ejects it (0xC8) or has fed it `feed_out_lines` lines
  // (bare 0xA4); on by default, with 16 lines.
  void set_slip_leaves(bool on, int feed_out_lines = 16);
  // The end-of-job frames the printer took (0xF0, and the bare 0xE8 of the VRXDot model).
  int end_of_job_frames() const;
  // Waits until `station` (kPrtReceipt, kPrtJournal, kPrtSlip) has printed `count` entries.
  bool wait_printed(uint8_t station, std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // ---- Downloads, as stored ----
  // The pattern of user-defined character `code` (lead byte << 8 | trail byte) of the 24-dot or
  // 16-dot set, or none when never stored.
  std::optional<std::string> user_character(int dots, uint16_t code) const;
  // How many codes of the 24-dot or 16-dot set have been stored, and how many sets ended (0xC4).
  std::size_t user_character_count(int dots) const;
  int user_character_sets() const;
  // The download font's 56 slots of 36 bytes as the last complete set of packets stored them;
  // empty before one.
  std::vector<std::string> dot_font() const;
  int dot_font_sets() const;

  // ---- Faults ----
  // The next `count` frames, or the next `count` frames of `command`, are answered with `klass`
  // (0x10, 0x40, 0x50, 0x60, ...) and error bits `bits`.
  void fail_next(uint8_t klass, uint8_t bits, int count = 1);
  void fail_command(uint8_t command, uint8_t klass, uint8_t bits, int count = 1);
  // The next `count` answers carry the sequence number after the right one.
  void answer_wrong_sequence(int count = 1);
  // While on, answers are kept; release_answers sends those kept, in order, and their frames
  // land on the paper then. A link reset that comes meanwhile drops the frames kept before it.
  void withhold_answers(bool on);
  void release_answers();
  // What the printer does to one frame further on, `after` frames from now (0: the next).
  enum class FrameFault {
    kRefused,         // answered with `klass` and `bits`, not taken; the frames behind it are taken
    kDropped,         // read and dropped: no answer, nothing printed; the numbering goes on from it
    kRepeated,        // not taken, and answered with the printer's last answer once more
    kSilence,         // it and every frame after it are kept unanswered until a link reset drops them
    kStrayByte,       // taken; a stray byte (0xFF) goes ahead of its answer
    kStrayAnswer,     // taken; two stray bytes that read as another frame's answer go ahead of it
    kFirstByteLost,   // taken; the first byte of its answer is lost on the line
    kStatusByteLost,  // taken; the second byte of its answer is lost on the line
  };
  void fault_frame(std::size_t after, FrameFault fault, uint8_t klass = kAnswerFailed, uint8_t bits = 0x01);
  // A reset as a DTR pulse makes it.
  void reset();
  void power_cut();
  void power_return();
  bool powered() const;
  int resets() const;
  int dtr_pulses() const;
  std::vector<DtrPulseRecord> dtr_pulse_records() const;
  bool wait_resets(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until the printer listens again after a reset.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // ---- What the printer got ----
  std::vector<PrinterFrame> frames() const;
  bool wait_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_command(uint8_t command, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Bytes the printer did not hear (deaf or without power).
  std::size_t ignored_bytes() const;
  Paper paper() const;
  void clear();

  // Device, called on the line's thread.
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;
  void on_host_lines(Simulator& sim, bool dtr, bool rts) override;

 private:
  struct Rule {
    std::optional<uint8_t> command;
    uint8_t klass;
    uint8_t bits;
    int count;
  };

  bool deaf_locked() const;
  uint8_t status_bits_locked() const;
  void reset_locked();
  // The length of the unit at the start of `pending_`, once enough of it is there; 0 while more
  // is needed.
  std::size_t unit_length_locked() const;
  int row_width_locked(uint8_t station_byte) const;
  PrinterFrame decode_locked(std::string unit);
  void answer_locked(PrinterFrame& f);
  void put_on_paper_locked(const PrinterFrame& f);
  // What the frame does to the slip (an eject, a feed), before it is answered.
  void move_slip_locked(const PrinterFrame& f);
  // The printed lines of the frames that reach the paper.
  void print_text_locked(uint8_t station, std::string_view text);
  void print_dot_text_locked(uint8_t station, std::string_view text);
  void print_strip_locked(std::string_view data);
  void feed_locked(uint8_t station, int lines);
  void mark_locked(uint8_t station, const std::string& what);
  PaperStation& paper_of_locked(uint8_t station);
  // The downloads of an answered frame.
  void store_download_locked(const PrinterFrame& f);
  // The counter commands: true when `f` was one, with its answer's class and bits set.
  bool counter_command_locked(const PrinterFrame& f, uint8_t& klass, uint8_t& bits, std::string& extra);
  void send(Simulator& sim, std::vector<std::string> answers);

  const PrinterSetup setup_;
  // Answers leave in the order the printer made them, withheld ones released among them too.
  std::mutex send_order_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Simulator* sim_ = nullptr;

  bool cover_open_ = false;
  bool journal_empty_ = false, journal_near_end_ = false, receipt_empty_ = false, receipt_near_end_ = false;
  uint8_t slip_status_ = 0;
  std::array<uint32_t, 5> counters_{};
  std::optional<std::string> counter_text_;
  bool narrow_pitch_ = true;

  struct FrameRule {
    std::size_t frame;  // counted in heard_
    FrameFault fault;
    uint8_t klass, bits;
  };
  // A frame taken whose answer has not left yet.
  struct Unanswered {
    std::string answer;
    PrinterFrame frame;
    bool taken = true;  // it lands on the paper when its answer leaves
  };
  // Lands the frames of `held` on the paper and hands their answers to `answers`.
  void answer_held_locked(std::vector<Unanswered>& held, std::vector<std::string>& answers);

  std::vector<Rule> rules_;
  std::vector<FrameRule> frame_rules_;
  std::size_t heard_ = 0;  // frames and blocks decoded since the printer was made
  int wrong_sequence_ = 0;
  bool withhold_ = false;
  std::vector<Unanswered> withheld_;
  bool silence_ = false;              // kSilence: frames are kept without an answer
  std::vector<Unanswered> silenced_;  // those frames, dropped by the next link reset
  std::string last_answer_;
  bool powered_ = true;
  SteadyClock::time_point deaf_until_{};
  int resets_ = 0, dtr_pulses_ = 0;
  DtrPulse dtr_;
  bool dtr_high_ = false;
  DtrPulseRecord rising_{};
  std::vector<DtrPulseRecord> pulse_records_;

  std::string pending_;
  std::optional<uint8_t> expected_sequence_;  // none: any number is taken
  std::vector<PrinterFrame> frames_;
  std::size_t ignored_ = 0;
  Paper paper_;
  // The line each station is printing: thermal text with its tags, and the toggles that are on;
  // dot impact the characters at the head with their bold and double-width marks.
  struct Head {
    std::string text;
    bool font = false, wide = false, high = false, dbcs = false, thai = false;
    bool cr_ended = false;              // the last line ended by CR: an LF right after it ends no other
    bool rotated = false;               // between the toggles of a sideways column
    std::string column;                 // the sideways column being read
    std::array<std::string, 4> strips;  // the image strips of the rendered line being read
    std::string dots;                   // dot impact: the characters (bit 7 cleared)
    std::vector<uint8_t> marks;         // per character: 1 bold, 2 double width, 4 and 8 the glyph sets
  };
  std::array<Head, 3> heads_{};  // receipt, journal, slip
  bool slip_leaves_ = true;
  int slip_feed_out_lines_ = 16, slip_fed_ = 0;
  int end_of_job_ = 0;
  // Downloads: user characters by size (24, 16) and code; the font's slots of the set under way
  // and of the last complete one.
  std::map<std::pair<int, uint16_t>, std::string> user_characters_;
  int user_character_sets_ = 0;
  std::vector<std::string> font_pending_, dot_font_;
  int dot_font_sets_ = 0;
};

// A printer plugged in as the device end of "vport:<vport_name>". Check sim().error() afterwards.
class PrinterSimulator {
 public:
  explicit PrinterSimulator(std::string vport_name, PrinterSetup setup = {}, const SimulatorOptions& options = {});
  ~PrinterSimulator();
  PrinterDevice& printer() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  PrinterDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

// The grid lines of sideways columns: line i is the i-th pair of bytes of every column in turn.
std::vector<std::string> sideways_lines(const std::vector<std::string>& columns);

// A frame as tests compare it: its command and data bytes in hex ("E1", "A4:80"); a block as
// "block:" and its station bits.
std::string describe_frame(const PrinterFrame& frame);

// Frame builders for tests: a frame with its length and check byte, and the check byte itself.
std::string printer_frame(uint8_t sequence, uint8_t command, std::string_view parameters = {});
uint8_t printer_check_byte(std::string_view bytes);

}  // namespace sim
