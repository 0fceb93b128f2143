#include "so/common/wedge_keyboard/kbd_cmd.h"

#include <array>
#include <atomic>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/window/window.h"

namespace opos::tqkbdcmd {

namespace pk = platform::keyboard;
namespace psync = platform::sync;
namespace pw = platform::window;
namespace pp = platform::portio;

namespace {

constexpr uint32_t kControllerPolls = 65535;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kAnswerRoundMs = 100;

constexpr TypematicRow kKeylockTable[] = {
    {0x01, 250, 27},  {0x02, 250, 24},  {0x03, 250, 22},  {0x04, 250, 20},  {0x11, 250, 7},   {0x12, 250, 6},
    {0x14, 250, 5},   {0x1C, 250, 2},   {0x1F, 250, 2},   {0x20, 500, 29},  {0x21, 500, 27},  {0x22, 500, 24},
    {0x24, 500, 20},  {0x25, 500, 18},  {0x26, 500, 17},  {0x28, 500, 15},  {0x29, 500, 14},  {0x2A, 500, 12},
    {0x2F, 500, 8},   {0x40, 750, 29},  {0x61, 1000, 27}, {0x62, 1000, 24}, {0x63, 1000, 22}, {0x64, 1000, 20},
    {0x66, 1000, 17}, {0x68, 1000, 15}, {0x6A, 1000, 12}, {0x7C, 1000, 2},  {0x7F, 1000, 2},
};
constexpr TypematicRow kMsrTable[] = {
    {0x01, 250, 27},  {0x02, 250, 24},  {0x03, 250, 22},  {0x04, 250, 20},  {0x05, 250, 18},  {0x06, 250, 17},
    {0x11, 250, 7},   {0x12, 250, 6},   {0x14, 250, 5},   {0x1C, 250, 2},   {0x1F, 250, 2},   {0x20, 500, 29},
    {0x21, 500, 27},  {0x22, 500, 24},  {0x24, 500, 20},  {0x25, 500, 18},  {0x26, 500, 17},  {0x28, 500, 15},
    {0x29, 500, 14},  {0x2A, 500, 12},  {0x2F, 500, 8},   {0x40, 750, 29},  {0x61, 1000, 27}, {0x62, 1000, 24},
    {0x63, 1000, 22}, {0x64, 1000, 20}, {0x65, 1000, 18}, {0x66, 1000, 17}, {0x67, 1000, 16}, {0x68, 1000, 15},
    {0x6A, 1000, 12}, {0x6B, 1000, 11}, {0x7C, 1000, 2},  {0x7F, 1000, 2},
};
static_assert(std::size(kKeylockTable) == 29 && std::size(kMsrTable) == 34);

// The POSKeyboard's rates by the low five bits of the byte; -1: a byte it cannot send.
constexpr int8_t kPosRates[32] = {28, 27, 24, 22, 20, 18, 17, 16, 15, 14, 12, 11, 10, 9,  -1, 8,
                                  -1, 7,  6,  -1, 5,  -1, -1, 4,  -1, -1, 3,  -1, 2,  -1, -1, 2};

constexpr uint8_t kKeylockCodes[16] = {0x02, 0x2F, 0x11, 0x12, 0x14, 0x1F, 0x20, 0x21,
                                       0x22, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x01};

std::atomic_ref<uint32_t> field(uint32_t* p) { return std::atomic_ref<uint32_t>(*p); }

void busy_rounds(int32_t rounds) {
  for (int32_t r = 0; r < rounds; ++r)
    for (uint32_t i = 0; i < 65536; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);  // kept empty loop
}

}  // namespace

std::span<const TypematicRow> TypematicCodeTable(KbdCmdVariant variant) {
  if (variant == KbdCmdVariant::Msr) return kMsrTable;
  return kKeylockTable;
}

std::optional<TypematicRow> PosKeyboardTypematic(uint8_t byte) {
  if (byte > 0x7F || kPosRates[byte & 0x1F] < 0) return std::nullopt;
  return TypematicRow{byte, static_cast<uint16_t>(250 * (1 + ((byte >> 5) & 3))),
                      static_cast<uint16_t>(kPosRates[byte & 0x1F])};
}

int KeylockCommandCode(int command) { return command >= 1 && command <= 16 ? kKeylockCodes[command - 1] : -1; }

int MsrCommandCode(int command, uint8_t track_mask) {
  switch (command) {
    case 1:
      return kCodeFirmware;
    case 2:
      return 0x60 + track_mask;
    case 3:
      return 0x40;
    case 4:
      return 0x06;
    default:
      return -1;
  }
}

uint8_t MsrTrackMask(uint8_t reader, uint32_t tracks, uint32_t fw_minor) {
  const bool t1 = tracks & 1, t2 = tracks & 2, t3 = tracks & 4;
  switch (reader) {
    case 3:
      return static_cast<uint8_t>((t1 ? 0x01 : 0) | (t2 ? 0x02 : 0));
    case 6:
      return static_cast<uint8_t>((t2 ? 0x02 : 0) | (t3 ? 0x04 : 0));
    case 7:
      return static_cast<uint8_t>((t1 ? 0x01 : 0) | (t2 ? 0x02 : 0) | (t3 ? 0x04 : 0));
    case 11:
      return static_cast<uint8_t>((t1 ? 0x01 : 0) | (t2 ? 0x02 : 0) | (t3 ? 0x08 : 0));
    default:
      return static_cast<uint8_t>((fw_minor < 3 || t1 ? 0x08 : 0) | (t2 ? 0x02 : 0));
  }
}

CKbdCmd::CKbdCmd(KbdCmdOptions options) : options_(std::move(options)) {}

CKbdCmd::~CKbdCmd() {
  CloseKeyboardDevice();
  CloseSharedObjects();
}

void CKbdCmd::Trace(std::string_view tag, uint32_t a, uint32_t b) const {
  if (options_.trace) options_.trace(tag, a, b);
}

void CKbdCmd::Pause(int32_t rounds) {
  if (options_.pause)
    options_.pause(rounds);
  else
    busy_rounds(rounds);
}

long CKbdCmd::ControllerFailure() const {
  return options_.variant == KbdCmdVariant::PosKeyboard ? kFailure : kControllerNotReady;
}

// ---- OpenService and CloseService ---------------------------------------------------------

bool CKbdCmd::GetVersionEx() { return pk::get_version_ex(version_); }

void CKbdCmd::KeyboardSetUp(bool ignore_numlock, int32_t command_byte_delay) {
  if (version_.platform_id == pk::VER_PLATFORM_WIN32_NT) {
    if (!(pk::get_key_state(pk::VK_NUMLOCK) & 1) && !ignore_numlock) {
      pk::keybd_event(pk::VK_NUMLOCK, pk::kScanNumLock, pk::KEYEVENTF_EXTENDEDKEY, 0);
      pk::keybd_event(pk::VK_NUMLOCK, pk::kScanNumLock, pk::KEYEVENTF_EXTENDEDKEY | pk::KEYEVENTF_KEYUP, 0);
    }
    return;
  }
  pk::KeyboardState state{};
  pk::get_keyboard_state(state);
  state[pk::VK_NUMLOCK] |= 0x01;
  pk::set_keyboard_state(state);
  command_byte_delay_ = command_byte_delay;
  if (options_.variant != KbdCmdVariant::PosKeyboard && command_byte_delay_ < 0 &&
      (version_.major > 4 || version_.minor > 0))
    command_byte_delay_ = 8;
}

long CKbdCmd::OpenKeyboardDevice() {
  if (version_.platform_id != pk::VER_PLATFORM_WIN32_NT) return kSuccess;
  pk::KeyboardDevice::Opened d = pk::KeyboardDevice::open();
  if (!d) return kFailure;
  device_ = std::move(d.device);
  return kSuccess;
}

void CKbdCmd::CloseKeyboardDevice() { device_.reset(); }

uint32_t CKbdCmd::OpenSharedObjects() {
  auto command = psync::Mutex::create(kKeyboardCommandMutexName);
  auto fw = psync::Mutex::create(kFwVersionMutexName);
  auto frame = psync::SharedMemory::create(kFrameInFlightName, 8);
  uint32_t error = !command ? command.error : !fw ? fw.error : !frame ? frame.error : 0;
  if (error) return error;
  psync::Opened<psync::SharedMemory> record;
  {
    HeldMutex lock(fw.object.get());
    if (!lock.held()) return psync::kErrorInvalidHandle;
    record = psync::SharedMemory::create(kFwVersionMappingName, sizeof(KbdFwVersion));  // zero when new
  }
  if (!record) return record.error;
  command_mutex_ = std::move(command.object);
  fw_mutex_ = std::move(fw.object);
  frame_ = std::move(frame.object);
  fw_record_ = std::move(record.object);
  return 0;
}

void CKbdCmd::CloseSharedObjects() {
  fw_record_.reset();
  frame_.reset();
  fw_mutex_.reset();
  command_mutex_.reset();
}

// ---- The frame under way ---------------------------------------------------------------------

// Bytes 0..3: the frame; 4..7: how many of them have gone out (0: none under way).
void CKbdCmd::FrameProgress(uint32_t sent) {
  if (frame_) field(reinterpret_cast<uint32_t*>(frame_->data() + 4)).store(sent);
}

void CKbdCmd::CompleteAbandonedFrame() {
  if (!frame_) return;
  const uint32_t sent = field(reinterpret_cast<uint32_t*>(frame_->data() + 4)).load();
  if (sent == 0 || sent >= 4) return;
  uint8_t frame[4];
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(std::atomic_ref<std::byte>(frame_->data()[i]).load());
  if (version_.platform_id == pk::VER_PLATFORM_WIN32_NT) {
    // The keyboard device sends whole pairs: only a missing second pair can be made up.
    if (sent == 2) SendTypematicPair(frame[3]);
  } else {
    WriteKbdControllerBytes(frame + sent, static_cast<int>(4 - sent));
  }
  FrameProgress(0);
}

CKbdCmd::CommandLock::CommandLock(CKbdCmd& cmd) : cmd_(cmd) {
  if (!cmd_.command_mutex_) return;
  const psync::WaitResult r = cmd_.command_mutex_->wait(psync::kInfinite);
  held_ = r.acquired();
  if (r.status == psync::WaitStatus::Abandoned) cmd_.CompleteAbandonedFrame();
}

CKbdCmd::CommandLock::~CommandLock() {
  if (held_) cmd_.command_mutex_->release();
}

// ---- Commands ---------------------------------------------------------------------------------

long CKbdCmd::SendKeyboardCommand(int command, uint8_t msr_track_mask) {
  int code = -1;
  switch (options_.variant) {
    case KbdCmdVariant::Keylock:
      code = KeylockCommandCode(command);
      if (code < 0) return kIllegal;
      Trace("PWrt", static_cast<uint32_t>(command), platform::clock::tick_count());
      break;
    case KbdCmdVariant::Msr:
      code = MsrCommandCode(command, msr_track_mask);
      if (code < 0) return 1;
      Trace("PWrt", static_cast<uint32_t>(command), msr_track_mask);
      break;
    case KbdCmdVariant::PosKeyboard:
      code = command;
      if (code < 0 || code > 0xFF) return kIllegal;
      if (version_.platform_id == pk::VER_PLATFORM_WIN32_NT && !PosKeyboardTypematic(static_cast<uint8_t>(code)))
        return kIllegal;
      Trace("PWrt", static_cast<uint32_t>(code), 0);
      break;
  }
  const long result = SendFrame(static_cast<uint8_t>(code));
  if (options_.variant == KbdCmdVariant::Keylock)
    Trace("pWrt", static_cast<uint32_t>(result), platform::clock::tick_count());
  return result;
}

long CKbdCmd::SendFrame(uint8_t code) {
  const uint8_t frame[4] = {0xF3, kCodeFirst, 0xF3, code};
  if (frame_)
    for (int i = 0; i < 4; ++i) std::atomic_ref<std::byte>(frame_->data()[i]).store(std::byte{frame[i]});
  long result;
  if (version_.platform_id == pk::VER_PLATFORM_WIN32_NT) {
    // Both requests always go out; their results are ORed.
    const long first = SendTypematicPair(kCodeFirst);
    FrameProgress(2);
    const long second = SendTypematicPair(code);
    result = first | second;
  } else {
    frame_base_ = 0;
    framing_ = true;
    result = WriteKbdControllerBytes(frame, 4);
    framing_ = false;
  }
  FrameProgress(0);  // done, or stopped where it failed
  return result;
}

long CKbdCmd::WriteKbdControllerByte(uint8_t byte) {
  if (!ports_) {
    pp::Opened io = pp::open_port_io();
    if (!io) return ControllerFailure();
    ports_ = std::move(io.io);
  }
  uint32_t i = 0;
  while (i < kControllerPolls && (ports_->read_port(pp::kI8042Status) & pp::kI8042InputFull)) ++i;
  if (i == kControllerPolls) return ControllerFailure();
  ports_->write_port(pp::kI8042Data, byte);
  for (i = 0; i < kControllerPolls; ++i) {
    for (int k = 0; k < 16; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!(ports_->read_port(pp::kI8042Status) & pp::kI8042InputFull)) return kSuccess;
  }
  return ControllerFailure();
}

long CKbdCmd::WriteKbdControllerBytes(const uint8_t* bytes, int count) {
  const bool pos = options_.variant == KbdCmdVariant::PosKeyboard;
  long result = pos ? kFailure : kSuccess;
  for (int i = 0; i < count; ++i) {
    result = WriteKbdControllerByte(bytes[i]);
    if (result != kSuccess) break;
    if (framing_) FrameProgress(frame_base_ + static_cast<uint32_t>(i) + 1);
    if (!pos && command_byte_delay_ > 0) Pause(command_byte_delay_);
  }
  return result;
}

long CKbdCmd::SendTypematicPair(uint8_t byte) { return SendTypematicByte(byte); }

long CKbdCmd::SendTypematicByte(uint8_t byte) {
  const bool pos = options_.variant == KbdCmdVariant::PosKeyboard;
  std::optional<TypematicRow> row;
  if (pos) {
    row = PosKeyboardTypematic(byte);
    if (!row) return kFailure;
  } else {
    for (const TypematicRow& r : TypematicCodeTable(options_.variant))
      if (r.byte == byte) {
        row = r;
        break;
      }
    if (!row) return 1;
  }
  if (!device_) return pos ? kFailure : static_cast<long>(kErrorInvalidHandle);
  if (options_.variant == KbdCmdVariant::Keylock) Trace("ICTL", byte, platform::clock::tick_count());
  const uint32_t error = device_->set_typematic(0, row->rate, row->delay);
  if (options_.variant == KbdCmdVariant::Keylock) Trace("iCTL", error, platform::clock::tick_count());
  if (pos) return error ? kFailure : kSuccess;
  return static_cast<long>(error);
}

long CKbdCmd::SendLockedCommand(int command, uint8_t msr_track_mask) {
  CommandLock lock(*this);
  return SendKeyboardCommand(command, msr_track_mask);
}

long CKbdCmd::SetTypematic(uint16_t rate, uint16_t delay_quarters) {
  CommandLock lock(*this);
  if (!device_) return kFailure;
  return device_->set_typematic(0, rate, static_cast<uint16_t>(delay_quarters * 250)) ? kFailure : kSuccess;
}

// ---- The firmware version --------------------------------------------------------------------

KbdFwVersion CKbdCmd::ReadRecord() const {
  if (!fw_record_) return {};
  auto* words = reinterpret_cast<uint32_t*>(fw_record_->data());
  return {field(&words[0]).load(), field(&words[1]).load()};
}

void CKbdCmd::WriteRecord(uint32_t major, uint32_t minor) {
  if (!fw_record_) return;
  auto* words = reinterpret_cast<uint32_t*>(fw_record_->data());
  field(&words[0]).store(major);
  field(&words[1]).store(minor);
}

KbdFwVersion CKbdCmd::FwVersion() {
  HeldMutex lock(fw_mutex_.get());
  return ReadRecord();
}

long CKbdCmd::QueryKeyboardFirmware(const FirmwareQuery& q) {
  HeldMutex fw_lock(fw_mutex_.get());
  if (!fw_lock.held()) return kFailure;
  const FirmwareFields& s = q.section;
  const KbdFwVersion record = ReadRecord();
  const bool registry_wins = options_.variant != KbdCmdVariant::PosKeyboard;
  if (registry_wins && q.keyboard_type >= 1 && q.firmware_version >= 1) {
    const auto type = static_cast<uint32_t>(q.keyboard_type);
    const auto version = static_cast<uint32_t>(q.firmware_version);
    Trace("IReg", version << 16 | type, record.FwMinor << 16 | record.FwMajor);
    field(s.number1).store(type);
    field(s.number2).store(version);
    WriteRecord(type, version);
    return kSuccess;
  }
  if (record.FwMajor != 0 && record.FwMinor != 0) {
    Trace("IShM", record.FwMajor, record.FwMinor);
    field(s.number1).store(record.FwMajor);
    field(s.number2).store(record.FwMinor);
    return kSuccess;
  }
  const uint32_t n1 = field(s.number1).load(), n2 = field(s.number2).load();
  if (n1 != 0 && n2 != 0) {
    Trace("IShL", n1, n2);
    WriteRecord(n1, n2);
    return kSuccess;
  }

  // Ask the keyboard. While the answer is awaited this thread pumps, so that hooks bound to it
  // run and decode the answer.
  CommandLock command_lock(*this);
  field(s.alt_state).store(0);
  field(s.pending).store(1);
  if (q.request_begins) q.request_begins();
  SendKeyboardCommand(options_.variant == KbdCmdVariant::PosKeyboard ? kCodeFirmware : 1);
  bool answered = false;
  psync::Waitable* objects[] = {q.answer};
  const std::span<psync::Waitable* const> wait_for(objects, q.answer ? 1 : 0);
  pw::Message m;
  for (uint32_t round = 0; round <= q.rounds && !answered; ++round) {
    pw::peek_message(m, pw::Remove::Yes, pw::WM_KEYFIRST, pw::WM_KEYLAST);
    const uint32_t start = platform::clock::tick_count();
    for (;;) {
      const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
      if (spent >= kAnswerRoundMs) break;
      const psync::WaitResult r = pw::msg_wait_any(wait_for, kAnswerRoundMs - spent);
      if (r.acquired() && r.index < wait_for.size()) {
        answered = true;
        break;
      }
      if (r.status != psync::WaitStatus::Signaled) break;                     // the round's time is up
      pw::peek_message(m, pw::Remove::Yes, pw::WM_KEYFIRST, pw::WM_KEYLAST);  // a message came
    }
  }
  const uint32_t a1 = field(s.number1).load(), a2 = field(s.number2).load();
  long result = kNoHardware;
  if (answered && a1 != 0 && a2 != 0) {
    WriteRecord(a1, a2);
    result = kSuccess;
  } else if (options_.variant != KbdCmdVariant::PosKeyboard && q.no_answer) {
    q.no_answer();
  }
  if (options_.variant != KbdCmdVariant::Keylock) Trace("FWVr", a1, a2);
  field(s.pending).store(0);
  field(s.complete).store(0);
  if (q.request_ends) q.request_ends();
  return result;
}

}  // namespace opos::tqkbdcmd
