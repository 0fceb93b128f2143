// The POS keyboard of the keyboard Port Object, on a serial line of its own: one part behind a
// router of host bytes (sim/cadno/line_router.h) whose framer cuts the keyboard link's frames.
//
// Every frame, both ways: STX 0x02, its length L (checksum included), slot, sequence number,
// command (host) or status / event code (keyboard), data, and a checksum that makes all L bytes
// sum to 0 modulo 256. Slots: 0 the link, 1 keys, 2 keylock, 3 card reader, 4 buzzer, 5 and 6
// sub-units. The keyboard answers a host frame with the host's sequence number in byte 3; what it
// sends on its own carries 0 there.
//
// What the keyboard does:
//   presence    CTS and DSR on (the simulator's lines)
//   00 on slot 0  (link reset) answered by nothing but the link-up frame 02 06 00 00 00 F8 (or,
//                 with a status queued, by an answer with that status)
//   07 on slot 0  (configuration request) the configuration reply of its model:
//                 12: 9 bytes, 13: 19, 16: 26, 32: 11, 48: 26, 128: 27 (35 with its sub-unit):
//                 byte 5 the model, 8 the card reader's kind, 9 the keylock's kind (255 none)
//   04 on slot 0  (keylock position request) 02 07 00 seq 00 <position> (model 128: position - 1)
//   0A..0D on slot 0  a 12-byte requester reply: 02 0C 00 seq 00 <command> and five data bytes;
//                 model 32 answers 0A with its unit record (34 bytes: serial number, manufacture
//                 date, firmware revision, hours powered) and 0C with its keylock record (11
//                 bytes: configuration character, lock position changes), kbd_unit_record() and
//                 kbd_lock_record() below; 0B and 0D its card reader's records and 17 (23) its
//                 counter writes, kbd_msr_model_record() and kbd_msr_counter_record()
//   20 on slot 0  (store data) 02 06 00 seq <store-data status> (0x00 unless set)
//   06 on slot 4  (tone) recorded with its time and acknowledged
//   04 on slot 6  (extension record, 15 bytes) recorded and acknowledged
//   anything else acknowledged: 02 06 <slot> seq <status>
// The status of acknowledgements is 0x00, or what the test queued for the next answers (0x96,
// 0x9A, 0x99, 0xC8, ...). A test also turns the keylock, presses keys, swipes cards (one frame
// per track, its block coded by the card reader's track coders) and sends whatever bytes it likes
// (wrong checksums, split frames, stray bytes, bad lengths) past the framing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cadno/line_router.h"
#include "sim/simulator.h"

namespace sim {

// The checksum byte of `frame` without it: the two's complement of the byte sum.
uint8_t kbd_checksum(std::string_view frame_without_checksum);
// A whole frame: 02, length, slot, sequence, code, data, checksum.
std::string kbd_frame(uint8_t slot, uint8_t sequence, uint8_t code, std::string_view data = {});

// What model 32 answers to the statistics requests: the data bytes of its unit record (serial
// number 6 characters, manufacture date 10, firmware revision 4, hours powered 32-bit
// little-endian, 4 zero bytes) and of its keylock record (configuration, lock position changes
// 32-bit little-endian).
inline constexpr const char* kKbdSerialNumber = "A12345";
inline constexpr const char* kKbdManufactureDate = "2025-06-30";
inline constexpr const char* kKbdFirmwareRevision = "0107";
inline constexpr uint32_t kKbdHoursPowered = 4660;
inline constexpr char kKbdConfiguration = 'B';
inline constexpr uint32_t kKbdLockChanges = 321;
std::string kbd_unit_record();
std::string kbd_lock_record();

// What model 32's card reader answers: command 11 (data byte 1) its model record (the model name,
// 12 characters, and 14 zero bytes), command 13 its counter record (the reader's configuration
// 1..4, then 32-bit little-endian: reads in all, reads since the last reset, failed reads,
// misreads since the last reset). Command 23 sets a counter since the last reset (data byte 1: 1
// reads, 2 misreads; bytes 2-5 the value, little-endian).
inline constexpr const char* kKbdMsrModelName = "KTP-MSR32-01";  // 12 characters
inline constexpr uint8_t kKbdMsrConfiguration = 4;
inline constexpr uint32_t kKbdMsrReadTotal = 1200;
inline constexpr uint32_t kKbdMsrFailedReads = 45;
inline constexpr uint32_t kKbdMsrReadsResettable = 300;
inline constexpr uint32_t kKbdMsrMissreadsResettable = 7;
std::string kbd_msr_model_record();
std::string kbd_msr_counter_record(uint32_t total_resettable, uint32_t missread_resettable);

// Cuts the host's bytes into frames: STX, a length byte of 6 to 125 and the rest; bytes that
// start no frame (and an STX followed by a bad length) are dropped.
class KbdFrameFramer final : public HostFramer {
 public:
  std::vector<std::string> feed(std::string_view bytes) override;
  void reset() override { pending_.clear(); }

 private:
  std::string pending_;
};

// A frame the host sent, as the keyboard recorded it.
struct KbdHostFrame {
  SteadyClock::time_point time{};
  std::string bytes;
  uint8_t slot() const { return bytes.size() > 2 ? static_cast<uint8_t>(bytes[2]) : 0; }
  uint8_t sequence() const { return bytes.size() > 3 ? static_cast<uint8_t>(bytes[3]) : 0; }
  uint8_t command() const { return bytes.size() > 4 ? static_cast<uint8_t>(bytes[4]) : 0; }
};

class PosKbdPart final : public LinePart {
 public:
  // 12, 13, 16, 32, 48 or 128.
  explicit PosKbdPart(int model) : model_(model) {}
  const char* name() const override { return "poskbd"; }
  bool take(LineRouter& line, std::string_view unit) override;

  int model() const;
  // The length of the configuration reply (9, 11, 19, 26, 27 or 35); the model's unless set.
  void set_config_length(int length);
  int config_length() const;
  // Whether the reply names a card reader (its kind) and a keylock (its kind); 255 = none.
  void set_reader_kind(int kind);
  void set_keylock_kind(int kind);
  // The next `count` answers carry `status` (acknowledgements and the configuration request).
  void queue_status(uint8_t status, int count = 1);
  // The store-data command's answer status.
  void set_store_data_status(uint8_t status);
  // Whether the keyboard answers the link reset with its link-up frame (on unless set off).
  void set_link_up_on_reset(bool on);
  // The keylock's position (1..6), as the position request's reply gives it.
  void set_keylock_position(int position);
  int keylock_position() const;

  int resets() const;
  // Every frame the host sent, in order, and the tone and extension-record frames among them.
  std::vector<KbdHostFrame> frames() const;
  std::vector<KbdHostFrame> tones() const;
  std::vector<KbdHostFrame> records() const;
  void clear();
  // Waits until the host has sent a frame of `slot` and `command` after the first `after` frames.
  std::optional<KbdHostFrame> wait_frame(uint8_t slot, uint8_t command, std::chrono::milliseconds timeout,
                                         std::size_t after = 0) const;
  bool wait_frames(std::size_t count, std::chrono::milliseconds timeout) const;

  // Frames the keyboard sends on its own (through the line's faults).
  bool send_link_up(LineRouter& line);
  bool send_turn(LineRouter& line, int position);
  bool send_keys(LineRouter& line, std::string_view key_bytes);
  // One frame per track: 02 L 03 00 00 <track> 00 <n> <n bytes> cs, the n bytes the track as the
  // reader head read it (start sentinel, coded characters, end sentinel, LRC; card_reader.h);
  // model 128's reader sends the coded characters alone. Tracks 1 to 3 are coded as the ISO
  // tracks, 4 as the JIS-II track. A text takes '_' for a blank and may end in "!parity",
  // "!lrc", "!start", "!end" or "!long" for a spoiled track.
  bool send_card(LineRouter& line, const std::vector<std::pair<int, std::string>>& tracks);
  // The frame of one track (`bare`: model 128's), for the tests that cut or bend it.
  static std::string track_frame(int track, std::string_view text, bool bare = false);

 private:
  std::string configuration_reply(uint8_t sequence) const;
  uint8_t next_status();
  void answer(LineRouter& line, std::string frame);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  int model_;
  int config_length_ = 0;  // 0: the model's
  int reader_kind_ = -1;   // -1: the model's
  int keylock_kind_ = -1;
  std::deque<uint8_t> statuses_;
  uint8_t store_data_status_ = 0;
  bool link_up_on_reset_ = true;
  int keylock_position_ = 1;
  uint32_t msr_total_resettable_ = kKbdMsrReadsResettable;
  uint32_t msr_missread_resettable_ = kKbdMsrMissreadsResettable;
  int resets_ = 0;
  std::vector<KbdHostFrame> frames_;
};

// The keyboard on "vport:<vport_name>". Check sim().error() afterwards.
class PosKbdSimulator {
 public:
  explicit PosKbdSimulator(std::string vport_name, int model = 13, const SimulatorOptions& options = {});
  ~PosKbdSimulator();

  PosKbdPart& keyboard() { return part_; }
  LineRouter& line() { return *router_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

  bool send_link_up() { return part_.send_link_up(*router_); }
  bool send_turn(int position) { return part_.send_turn(*router_, position); }
  bool send_keys(std::string_view key_bytes) { return part_.send_keys(*router_, key_bytes); }
  bool send_card(const std::vector<std::pair<int, std::string>>& tracks) { return part_.send_card(*router_, tracks); }
  // Bytes straight onto the line, past the faults and the framing.
  bool send_raw(std::string_view bytes) { return router_->send_raw(bytes); }

  // Waits until the host has sent `count` frames in all, or a frame that `match` takes.
  bool wait_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::optional<KbdHostFrame> wait_frame(uint8_t slot, uint8_t command,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                         std::size_t after = 0) const;
  bool wait_host(bool open, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  PosKbdPart part_;
  LineRouter* router_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

// Hex text ("02 06 00 00 00 F8" or "020600"), and back; nullopt for text that is not hex.
std::string to_spaced_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view text);

// `opos-sim poskbd[:<model>] <port> [--pace]`: the keyboard (model 13 unless named) on a virtual
// port or a COM name mapped to one. Prints "ready <vport>", then takes commands on its standard
// input, one a line:
//   keys <hex>               a key frame with these data bytes
//   card <track> <text> ...  one frame per track (tracks 1 to 4; text as send_card takes it)
//   turn <position>          the keylock turned (1..6)
//   linkup                   the link-up frame
//   status <hex> [<count>]   the next answers carry this status
//   storedata <hex>          the store-data answer's status
//   config-length <n>        the configuration reply's length
//   reader-kind <n>          the card reader's kind in the configuration reply (255: none)
//   raw <hex>                bytes straight onto the line
//   cts|dsr on|off, unplug, replug, silent on|off, split <piece> <gap ms>
//   frames?                  prints "frames" and every host frame so far in hex, one a line
//   tones?                   prints "tones" and each tone frame as "<ms since the first> <hex>"
//   wait-host open|closed <ms>  as the single cable's
//   clear                    forgets the host frames so far
int run_poskbd_main(int argc, char** argv);

}  // namespace sim
