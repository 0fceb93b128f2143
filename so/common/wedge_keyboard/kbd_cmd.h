// CKbdCmd: the keyboard command path that the Keylock, POSKeyboard and MSR Service Objects of the
// PS/2 POS keyboard share. Each device object holds one; the three differ only where
// KbdCmdVariant names them.
//
// A command to the keyboard is the frame F3 7F F3 <code>: two set-typematic-rate commands, the
// first with 7F, the second with the code. It goes out by the path the system version selects:
// on the 9x family byte by byte to the keyboard controller's data port (platform/portio), on the
// NT family as two typematic requests of the keyboard device (platform/keyboard), each of which
// makes the keyboard class driver send F3 and one byte. The keyboard answers, where it answers,
// with key events that the Service Objects' hooks decode.
//
// Across processes: one command and its answer at a time under the mutex "TQKBDCMD.DLL Process";
// one firmware-version record, "Orvanta Keyboard FW Version", under "Shared Keylock FW Version",
// which is always taken first when both are held. A mutex whose holder died counts as taken.
// A holder can die in the middle of a frame, which would leave the keyboard waiting for the rest
// and take the next sender's bytes as that rest; so the frame under way is kept in
// "TQKBDCMD.DLL Frame", and a sender that finds the mutex abandoned first sends what the dead
// holder's frame still lacked, then its own.
//
// Unlike the original there is no global device name for the keyboard (the device is opened
// through the keyboard service) and the direct path does not disable interrupts (a user
// process cannot); the mutex is what keeps frames whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/keyboard/keyboard.h"
#include "platform/portio/portio.h"
#include "platform/sync/sync.h"

namespace opos::tqkbdcmd {

enum class KbdCmdVariant { Keylock, Msr, PosKeyboard };

inline constexpr std::string_view kKeyboardCommandMutexName = "TQKBDCMD.DLL Process";
inline constexpr std::string_view kFwVersionMutexName = "Shared Keylock FW Version";
inline constexpr std::string_view kFwVersionMappingName = "Orvanta Keyboard FW Version";
inline constexpr std::string_view kFrameInFlightName = "TQKBDCMD.DLL Frame";

// Command codes with a meaning of their own.
inline constexpr uint8_t kCodeKeyPosition = 0x01;
inline constexpr uint8_t kCodeFirmware = 0x02;
inline constexpr uint8_t kCodeFirst = 0x7F;  // the argument of the frame's first half

// Results of the direct path's byte writes (the POSKeyboard answers 111 instead).
inline constexpr long kControllerNotReady = -1;

// Holds a named mutex for a scope, waiting without a limit; an abandoned one (its holder died)
// counts as taken. held() is false only when there was no mutex or the wait failed.
class HeldMutex {
 public:
  explicit HeldMutex(platform::sync::Mutex* m) : m_(m), held_(m && m->wait(platform::sync::kInfinite).acquired()) {}
  ~HeldMutex() {
    if (held_) m_->release();
  }
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;
  bool held() const { return held_; }

 private:
  platform::sync::Mutex* m_;
  bool held_;
};

// The firmware-version record: the keyboard's type and firmware version; 0 = not yet known.
struct KbdFwVersion {
  uint32_t FwMajor = 0;
  uint32_t FwMinor = 0;
};

struct TypematicRow {
  uint8_t byte;
  uint16_t delay;  // ms
  uint16_t rate;   // characters per second
};

// The bytes the NT path can send for the Keylock (29 rows) and the MSR (34 rows), with the
// typematic request that makes the driver send each.
std::span<const TypematicRow> TypematicCodeTable(KbdCmdVariant variant);
// The POSKeyboard computes the request from the byte; nothing for a byte it cannot send.
std::optional<TypematicRow> PosKeyboardTypematic(uint8_t byte);

// Keylock commands 1..16 and MSR commands 1..4 as codes (-1 outside); the MSR's command 2 adds
// the track mask.
int KeylockCommandCode(int command);
int MsrCommandCode(int command, uint8_t track_mask);
// The track mask of the MSR's command 2 from its reader's tracks (ReaderTrackMask), the tracks
// asked for (TracksToRead: 1, 2, 4 = tracks 1, 2, 3) and the keyboard's firmware version.
uint8_t MsrTrackMask(uint8_t reader_track_mask, uint32_t tracks_to_read, uint32_t fw_minor);

// The fields of a Service Object's data section that the firmware answer fills: written by its
// hook without a lock, so reached atomically here.
struct FirmwareFields {
  uint32_t* number1 = nullptr;    // the section's copy of FwMajor
  uint32_t* number2 = nullptr;    // of FwMinor
  uint32_t* alt_state = nullptr;  // numbers still to collect
  uint32_t* pending = nullptr;    // a firmware answer is awaited
  uint32_t* complete = nullptr;   // both numbers have arrived
};

// One firmware query's particulars.
struct FirmwareQuery {
  FirmwareFields section;
  // From the device key (-1 when missing); both at least 1 replace the query (Keylock, MSR).
  int32_t keyboard_type = -1;
  int32_t firmware_version = -1;
  // The answer is waited for in rounds + 1 periods of 100 ms (Keylock and MSR:
  // Detect_Timeout / 100; POSKeyboard: 30).
  uint32_t rounds = 30;
  // Signalled when the answer is complete (by the hook, the reader thread or the input thread).
  platform::sync::Waitable* answer = nullptr;
  // Just before the request goes out: the Keylock marks itself the requester, the MSR and the
  // POSKeyboard reset their answer event. After the query: the Keylock clears its mark.
  std::function<void()> request_begins;
  std::function<void()> request_ends;
  // No answer (Keylock, MSR): event 0xC000006B through the device's event log.
  std::function<void()> no_answer;
};

struct KbdCmdOptions {
  KbdCmdVariant variant = KbdCmdVariant::Keylock;
  // The device object's trace; the tags are those of the Service Objects' traces.
  std::function<void(std::string_view tag, uint32_t a, uint32_t b)> trace;
  // The pause after each byte of the direct path: `rounds` empty loops of 65,536 iterations.
  // Tests replace it to see the pauses.
  std::function<void(int32_t rounds)> pause;
};

class CKbdCmd {
 public:
  explicit CKbdCmd(KbdCmdOptions options);
  ~CKbdCmd();
  CKbdCmd(const CKbdCmd&) = delete;
  CKbdCmd& operator=(const CKbdCmd&) = delete;

  // ---- OpenService and CloseService

  // Keeps the system version; false when it cannot be had (OpenService then answers 111).
  bool GetVersionEx();
  const platform::keyboard::OsVersionInfo& Version() const { return version_; }
  uint32_t PlatformId() const { return version_.platform_id; }
  // NumLock on, so that the keypad digits of the answers arrive as the keypad's virtual keys:
  // on the 9x family through the keyboard state (and the default CommandByte_Delay of the
  // Keylock and the MSR: a negative value becomes 8 unless the version is exactly 4.0); on the
  // NT family with a synthesized NumLock press and release unless `ignore_numlock`.
  void KeyboardSetUp(bool ignore_numlock, int32_t command_byte_delay = -1);
  int32_t CommandByte_Delay() const { return command_byte_delay_; }
  // The keyboard device (NT family; nothing on the 9x family): 0, or 111 when it cannot be opened.
  long OpenKeyboardDevice();
  void CloseKeyboardDevice();
  bool KeyboardDeviceOpen() const { return device_ != nullptr; }
  // The mutexes and the record (created and zeroed by the first opener): 0 or the system error.
  uint32_t OpenSharedObjects();
  void CloseSharedObjects();

  // ---- Commands; the caller holds KeyboardCommandMutex (a CommandLock)

  // Keylock: commands 1..16, 106 outside; MSR: commands 1..4, 1 outside; POSKeyboard: the code,
  // 106 on the NT path for a code above 7F or one it cannot send. Otherwise 0 or the path's result
  // (the NT path ORs the two requests' results). Nothing is sent for a refused command.
  long SendKeyboardCommand(int command, uint8_t msr_track_mask = 0);
  // Direct path: 0, or kControllerNotReady (POSKeyboard: 111) when the controller's input
  // buffer never emptied.
  long WriteKbdControllerByte(uint8_t byte);
  // Each byte in order up to the first failure, pausing CommandByte_Delay rounds after each
  // (Keylock, MSR); the last byte's result (POSKeyboard: 111 when no byte was written).
  long WriteKbdControllerBytes(const uint8_t* bytes, int count);
  // NT path: Keylock and MSR 0, the request's error, or 1 for a byte not in the table;
  // POSKeyboard 0 or 111.
  long SendTypematicByte(uint8_t byte);

  // SendKeyboardCommand under KeyboardCommandMutex.
  long SendLockedCommand(int command, uint8_t msr_track_mask = 0);
  // The POSKeyboard's typematic setting (rate 2..30, delay 1..4 in 250 ms) as a request of the
  // keyboard device under KeyboardCommandMutex: 0, or 111 (also on the 9x family, which has no
  // keyboard device).
  long SetTypematic(uint16_t rate, uint16_t delay_quarters);

  // The firmware-version query: 0 with the record and the section's numbers filled, 107 without
  // an answer (the record unchanged), 111 when "Shared Keylock FW Version" cannot be waited for.
  long QueryKeyboardFirmware(const FirmwareQuery& query);
  // The record, read under its mutex.
  KbdFwVersion FwVersion();

  // Holds KeyboardCommandMutex for a scope. Finding it abandoned, it first completes the frame
  // its dead holder left unfinished.
  class CommandLock {
   public:
    explicit CommandLock(CKbdCmd& cmd);
    ~CommandLock();
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;
    bool held() const { return held_; }

   private:
    CKbdCmd& cmd_;
    bool held_ = false;
  };

 private:
  long SendFrame(uint8_t code);
  long SendTypematicPair(uint8_t byte);
  void CompleteAbandonedFrame();
  void FrameProgress(uint32_t sent);
  void Pause(int32_t rounds);
  void Trace(std::string_view tag, uint32_t a, uint32_t b) const;
  long ControllerFailure() const;
  KbdFwVersion ReadRecord() const;
  void WriteRecord(uint32_t major, uint32_t minor);

  KbdCmdOptions options_;
  platform::keyboard::OsVersionInfo version_{};
  int32_t command_byte_delay_ = -1;
  std::unique_ptr<platform::keyboard::KeyboardDevice> device_;
  std::unique_ptr<platform::portio::PortIo> ports_;
  std::unique_ptr<platform::sync::Mutex> command_mutex_;
  std::unique_ptr<platform::sync::Mutex> fw_mutex_;
  std::unique_ptr<platform::sync::SharedMemory> fw_record_;
  std::unique_ptr<platform::sync::SharedMemory> frame_;
  bool framing_ = false;     // the direct path's bytes are those of the frame under way
  uint32_t frame_base_ = 0;  // how many of them went out before
};

}  // namespace opos::tqkbdcmd
