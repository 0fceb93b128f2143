// The scanner device: a serial bar-code scanner of any of the supported kinds, on the device end
// of a virtual port.
//
// What the scanner sends, each frame ending with the end sentinel byte (CR unless configured):
// - labels: identifier characters that name the symbology, then the label data (tables below);
// - composite reads: two labels in one frame, in the kind's own layout (composite_frame);
// - status replies: a short bracketed text, "[0]" motor alarm, "[2]" laser alarm, "[3]"
//   ROM/EEPROM error, "[4]" RAM error, "[F]" ASIC error, "[W]" dual bar-code setting error;
// - announcements, after the scanner's own power came back: "[K8317" + six characters of model
//   text + the model answer "N]" or "P]" (table-top scanners), or "[48261";
// - the identification reply, answering "?" CR: "[9" and 14 more characters (16 in all);
// - the scanning-time answer of the table-top kind, answering "e" CR: the seconds scanned as a
//   16-bit count, high byte first (sent as it is, even when one of its bytes is the sentinel).
//
// What the host sends: commands, each ending with CR (0x0D) whatever the end sentinel is. The
// scanner keeps every one it gets, with the time it arrived, and follows these:
// - enable 0x88 CR and disable 0x86 CR (default, table-top, OEM, VRX table-top kinds);
// - enable "R" CR and disable "Z" CR (VRX handheld kind);
// - "?" CR: the identification reply (every kind; none while the identification text is empty);
// - "e" CR: the scanning-time answer; "U" CR: the scanning time starts again from 0 (table-top).
// Other commands are kept and otherwise ignored: power return 0x00 CR, set-up "j" CR and "f" CR,
// pre-enable 0xB6 CR, "J" CR, "L" CR, mode letters ("A", "I", "M", "N", "O" + CR), dual bar-code
// commands ("p" + type letter + 0xE4 ... CR) and single-byte extras.
// The VRX presentation kind has no enable command: it scans while the host holds DTR and RTS up.
// The multi reader and the custom kind have none either: they always scan.
//
// Identifiers per kind (the data follows them):
//
// | Symbology         | default, table-top, VRX presentation, custom | OEM  | VRX handheld | VRX table-top | multi
// reader |
// |-------------------|-----------------------------------------------|------|--------------|---------------|--------------|
// | UPC-A (+ suppl.)  | A                                             | A    | A            | A             | F | |
// UPC-E (+ suppl.)  | E0                                            | E0   | E            | E0            | F | | EAN-8
// (+ suppl.)  | FF                                            | FF   | FF           | FF            | F            | |
// EAN-13 (+ suppl.) | F                                             | F    | F            | F             | F | |
// UPC-D1 .. D5      | D1 .. D5                                      | D1.. | D1..         | D1..          | - | |
// Standard 2 of 5   | O                                             | O    | O            | H00           | - | |
// Interleaved 2 of 5| P                                             | T    | P            | I00           | - | |
// Codabar           | N                                             | S    | N            | N00           | - | | Code
// 39           | M                                             | L    | M            | M             | -            |
// | Code 93           | -                                             | -    | -            | L00           | - | |
// Code 128          | Q                                             | Q    | Q            | Q             | - | |
// EAN-128           | W                                             | -    | -            | -             | - | |
// RSS-14            | R                                             | -    | -            | -             | - | | RSS
// Expanded      | RZ                                            | -    | -            | -             | -            |
// | OCR-B             | -                                             | -    | -            | -             | a |
//
// A supplement is part of the data (UPC-A with a 2-digit supplement: "A" + 12 + 2 digits); the
// scanner sends UPC-E without its check digit. The VRX table-top scanner follows its H, I, L and N
// identifiers with two option characters, sent here as "00".
//
// Everything the scanner sends goes through the simulator's faults (garbage, dropped bytes,
// pieces, silence, delay): Simulator::send_raw is the way past them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_log.h"
#include "sim/simulator.h"

namespace sim {

// The kinds, with the texts that name them in a device's `ScannerType` setting.
enum class ScannerKind {
  Default,          // handheld; any other or no text
  TableTop,         // "TQ TABLETOP"
  Oem,              // "TQ OEM"
  VrxHand,          // "VRX HAND"
  VrxTableTop,      // "VRX TABLETOP"
  VrxPresentation,  // "VRX KORVEN"
  MultiReader,      // "SEI MULTI"
  Custom,           // "CUSTOM"
};

// The `ScannerType` text of a kind ("" for the default kind).
std::string_view scanner_type_text(ScannerKind kind);
// A short name for a kind: "default", "tabletop", "oem", "vrx-hand", "vrx-tabletop",
// "vrx-korven", "sei-multi", "custom".
std::string_view scanner_kind_name(ScannerKind kind);
// The kind named by a short name or by its `ScannerType` text, letter case ignored.
std::optional<ScannerKind> parse_scanner_kind(std::string_view text);

// Symbologies, numbered by their OPOS `ScanDataType` codes.
enum class Symbology : uint32_t {
  UpcA = 101,
  UpcE = 102,
  Ean8 = 103,
  Ean13 = 104,
  Tf = 105,  // Standard 2 of 5
  Itf = 106,
  Codabar = 107,
  Code39 = 108,
  Code93 = 109,
  Code128 = 110,
  UpcAS = 111,
  UpcES = 112,
  UpcD1 = 113,
  UpcD2 = 114,
  UpcD3 = 115,
  UpcD4 = 116,
  UpcD5 = 117,
  Ean8S = 118,
  Ean13S = 119,
  Ean128 = 120,
  OcrB = 122,
  Rss14 = 131,
  RssExpanded = 132,
};

// The identifier characters a scanner of `kind` puts before a label of `symbology`; nullopt when
// that kind does not read it.
std::optional<std::string> label_identifier(ScannerKind kind, Symbology symbology);

// The status replies.
enum class StatusReply { MotorAlarm, LaserAlarm, RomError, RamError, AsicError, DualBarcodeSettingError };
// "[0]", "[2]", "[3]", "[4]", "[F]", "[W]".
std::string_view status_reply_text(StatusReply reply);

// The table-top announcement with the given model answer ("N]" or "P]").
std::string tabletop_announcement(std::string_view model_answer);

struct Label {
  Symbology symbology = Symbology::Ean13;
  std::string data{};
};

// One command the host sent: its bytes with the ending CR, and when its last byte arrived.
using ScannerCommand = ReceivedCommand;

class ScannerDevice final : public Device {
 public:
  static constexpr char kCr = '\r';
  static constexpr std::string_view kDefaultIdentification = "[9611-01020300A]";

  explicit ScannerDevice(ScannerKind kind = ScannerKind::Default, char end_sentinel = kCr);

  const char* name() const override { return "scanner"; }
  ScannerKind kind() const { return kind_; }
  char end_sentinel() const { return sentinel_; }

  // The simulator this device sends through (ScannerSimulator attaches it; the line's calls
  // attach it too). The send members below answer false while none is attached.
  void attach(Simulator& sim);

  // ---- Frames as this kind's scanner builds them ----
  // Identifier + data + sentinel; nullopt when the kind does not read the symbology.
  std::optional<std::string> label_frame(Symbology symbology, std::string_view data) const;
  // Two labels in one frame, ending with one sentinel; nullopt when the kind sends no such pair:
  // - table-top: "C" + the digits of both, for EAN-13 + EAN-13, EAN-13 + EAN-8, EAN-8 + EAN-8;
  // - OEM: both labels with their identifiers, for EAN-13 or EAN-8 (exact digit counts) followed
  //   by any label whose identifier starts with "F";
  // - multi reader: "F" + the digits of both, for EAN-13 + EAN-13 and EAN-8 + EAN-8.
  std::optional<std::string> composite_frame(const Label& first, const Label& second) const;
  // `text` + sentinel.
  std::string frame(std::string_view text) const;

  // ---- Sending (false when nothing was sent: no simulator, powered off, or no such frame) ----
  bool send_label(Symbology symbology, std::string_view data);
  bool send_composite(const Label& first, const Label& second);
  bool send_status(StatusReply reply);
  // The announcement set by set_announcement (by default "[K8317H11-00P]" for the table-top
  // kind, "[48261" for the others) + sentinel.
  bool send_announcement();
  // `text` + sentinel: any reply the scanner might send ("[X]", an identification...).
  bool send_frame(std::string_view text);
  // Bytes exactly as given, in one write.
  bool send_raw(std::string_view bytes);
  // The frames (complete, as the members above build them) joined, in one write, or in pieces
  // as `split` cuts them. Returns once the last piece is handed to the line (it waits the gaps).
  bool send_frames(const std::vector<std::string>& frames, const Split& split = {});

  // ---- Answers ----
  // The identification reply text (sent + sentinel on "?" CR); "" makes the scanner not answer.
  void set_identification(std::string text);
  // The table-top scanner's scanning-time count; "U" CR sets it back to 0.
  void set_scanning_time(uint16_t seconds);
  uint16_t scanning_time() const;
  void set_announcement(std::string text);

  // ---- Lines and power ----
  void set_cts(bool on);
  // Power off: CTS and DSR drop, the scanner ignores commands, sends nothing and is disabled.
  // Power on: CTS and DSR come back and the scanner announces itself (send_announcement).
  void power_off();
  void power_on();
  bool powered() const;

  // ---- What the scanner saw ----
  // Enabled by the commands it got (or by DTR and RTS for the presentation kind; always for the
  // multi reader and custom kinds). Command-driven kinds start disabled.
  bool enabled() const;
  bool wait_enabled(bool enabled, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<ScannerCommand> commands() const;
  // Just the bytes of each command, in order.
  std::vector<std::string> command_bytes() const;
  // Waits until at least `count` commands came / until a command with exactly these bytes came.
  bool wait_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_command(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_commands();

  // Device, called on the line's thread.
  void on_host_open(Simulator& sim) override;
  void on_host_bytes(Simulator& sim, std::string_view bytes) override;
  void on_host_lines(Simulator& sim, bool dtr, bool rts) override;

 private:
  Simulator* simulator() const;
  bool send(std::string bytes);
  void handle_command(const std::string& command, std::vector<std::string>& replies);

  const ScannerKind kind_;
  const char sentinel_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Simulator* sim_ = nullptr;
  bool powered_ = true;
  bool enabled_ = false;
  std::string pending_;  // command bytes before their CR
  CommandLog log_;
  std::string identification_{kDefaultIdentification};
  std::string announcement_;
  uint16_t scanning_time_ = 0;
};

// A scanner plugged in as the device end of "vport:<vport_name>", attached and ready to send.
// Check sim().error() afterwards.
class ScannerSimulator {
 public:
  explicit ScannerSimulator(ScannerKind kind, std::string vport_name, char end_sentinel = ScannerDevice::kCr,
                            const SimulatorOptions& options = {});
  ScannerDevice& scanner() { return *device_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

 private:
  ScannerDevice* device_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

}  // namespace sim
