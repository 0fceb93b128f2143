// The engine's port: opening and bringing the link up, closing, the write queue, the I/O thread
// and its answers to the port's events (received bytes, line errors, CTS and DSR, removal and
// arrival, the power-fail event).
#include <algorithm>
#include <cstring>
#include <span>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"
#include "po/TqPKbdPO/kbd_comm.h"

namespace opos::tqpkbdpo {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;

uint64_t KbdTicks::Now() {
  std::lock_guard lock(mutex_);
  const uint32_t t = pclock::tick_count();
  if (started_ && t < last_) high_ += uint64_t{1} << 32;
  started_ = true;
  last_ = t;
  return high_ | t;
}

CRKbdComm::CRKbdComm(std::string port_name, std::string line_settings)
    : port_name_(std::move(port_name)),
      line_settings_(std::move(line_settings)),
      suffix_(gen1::PortObjectSuffix(port_name_)) {
  port_.m_PortPath = port_name_;
  port_.m_InitString = line_settings_;
  port_.m_Trace = &trace_;
}

CRKbdComm::~CRKbdComm() {
  {
    std::lock_guard lock(slot_lock_);
    connection_count_ = 0;
  }
  (void)Close();
  CloseTrace();
  (void)DeleteSlots();
}

void CRKbdComm::OpenTrace(bool enable, bool tick) {
  if (trace_on_) return;
  trace_.SetTraceEnable(enable);
  trace_.SetTraceTick(tick);
  int32_t* handles[] = {&trace_handle_};
  trace_.Open("TqPOSKbPO" + port_name_, 1, "P", handles);
  port_.m_TraceHandle = trace_handle_;
  trace_on_ = true;
}

void CRKbdComm::CloseTrace() {
  if (!trace_on_) return;
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  port_.m_TraceHandle = gen1::kTraceNone;
  trace_on_ = false;
}

void CRKbdComm::Trace(gen1::TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  trace_.TraceLong(trace_handle_, tag, count, p1, p2, p3);
}

void CRKbdComm::SetDescription(std::string text) {
  std::lock_guard lock(settings_mu_);
  description_ = std::move(text);
}

std::string CRKbdComm::Description() const {
  std::lock_guard lock(settings_mu_);
  return description_;
}

void CRKbdComm::SetRestart(bool on, std::string hardware_id, int32_t count, uint32_t timeout_ms) {
  std::lock_guard lock(settings_mu_);
  port_.m_RestartType = on && !hardware_id.empty() ? gen2::kRestartPortDepend : gen2::kRestartNone;
  port_.m_RestartHardwareId = std::move(hardware_id);
  port_.m_RetryCount = count;
  port_.m_RetryInterval = timeout_ms;
}

void CRKbdComm::SetEventSource(std::string name) {
  std::lock_guard lock(settings_mu_);
  port_.m_OwnEventSource = gen2::CTqPnPComm::OwnEventSource{std::move(name), 2, {}};
}

void CRKbdComm::OpenPortEventSource() {
  if (!port_.m_OwnEventSource) return;
  // The 9x family has no event log to open: the layer then reports nothing.
  if (nine_x_) {
    port_.m_OwnEventSource->level = 0;
    return;
  }
  port_.m_OwnEventSource->description = Description();
  port_.OpenEventSource();
}

bool CRKbdComm::PowerFailed() const { return power_fail_ && power_fail_->wait(0).acquired(); }

int32_t CRKbdComm::IsPowerFail() const { return PowerFailed() ? opos::kNoHardware : 0; }

bool CRKbdComm::IsLinkDown() const {
  if (!link_up_) return true;
  if (busy_ && busy_->wait(0).acquired()) return true;
  return !cts_ || !cts_->wait(0).acquired();
}

bool CRKbdComm::IsResetPending() {
  const uint64_t deadline = reset_deadline_;
  return deadline != 0 && ticks_.Now() < deadline;
}

bool CRKbdComm::IsLinkReady() {
  // A pending reset is awaited: until the link comes up, its deadline passes or the power fails.
  for (;;) {
    const uint64_t deadline = reset_deadline_;
    const uint64_t now = ticks_.Now();
    if (deadline == 0 || now >= deadline || PowerFailed() || !link_ready_) break;
    const auto left = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 0xFFFFFFF0u));
    psync::Waitable* objects[] = {power_fail_.get(), link_ready_.get()};
    if (psync::wait_any(objects, left).acquired()) break;
  }
  if (PowerFailed()) return false;
  return link_up_ || configuration_known_ || (modem_status_ & presence_mask) != 0;
}

bool CRKbdComm::IsOffline() const {
  if (not_exist_ && not_exist_->wait(0).acquired()) return true;
  if (!pnp) return false;
  const bool cts = cts_ && cts_->wait(0).acquired();
  const bool busy = busy_ && busy_->wait(0).acquired();
  return !cts && busy;
}

int32_t CRKbdComm::GetModemStatus(uint32_t* status) {
  uint32_t s = 0;
  if (status) *status = 0;
  if (!port_.IsOpen()) return opos::kNoHardware;
  if (port_.GetModemStatus(&s) != 0) return opos::kNoHardware;
  modem_status_ = s;
  if (cts_) {
    if (s & presence_mask)
      cts_->set();
    else
      cts_->reset();
  }
  if (status) *status = s;
  return 0;
}

void CRKbdComm::SetRtsControl(uint32_t mode, bool cts_flow) {
  port_.m_Dcb.set_flag(ps::kDcbOutxCtsFlow, cts_flow);
  port_.m_Dcb.set_rts_control(mode);
}

uint8_t CRKbdComm::Checksum(std::string_view bytes) {
  uint8_t sum = 0;
  for (char c : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return static_cast<uint8_t>(0x100 - sum);
}

std::string CRKbdComm::MakeFrame(int32_t length, int32_t slot, int32_t command, uint8_t data1, uint8_t data2) {
  if (length < 6 || length > 125) return {};
  std::string f(static_cast<std::size_t>(length), '\0');
  f[0] = '\x02';
  f[1] = static_cast<char>(length);
  f[2] = static_cast<char>(slot);
  f[4] = static_cast<char>(command);
  if (length > 6) f[5] = static_cast<char>(data1);
  if (length > 7) f[6] = static_cast<char>(data2);
  return f;
}

int32_t CRKbdComm::SendFrame(std::string& frame, int32_t length) {
  if (length < 6 || static_cast<std::size_t>(length) > frame.size()) return opos::kIllegal;
  uint32_t error = 0;
  {
    // Number, checksum, write and the number's return on failure are one step for every
    // writer (the I/O thread, Open, the dispatcher, a document's direct reset).
    std::unique_lock lock(send_lock_);
    // The keyboard wants the inter-command delay between two frames. The I/O thread comes only
    // once it has passed (and reads the link meanwhile); another writer waits for it here.
    for (uint32_t left = WriteSpacingLeft(); left > 0; left = WriteSpacingLeft()) {
      lock.unlock();
      pclock::sleep_ms(left);
      lock.lock();
    }
    const uint8_t number = sequence_;
    sequence_ = number == 255 ? 1 : static_cast<uint8_t>(number + 1);
    frame[3] = static_cast<char>(number);
    frame[static_cast<std::size_t>(length) - 1] =
        static_cast<char>(Checksum(std::string_view(frame).substr(0, static_cast<std::size_t>(length) - 1)));
    const auto command = static_cast<uint8_t>(frame[4]);
    if (command == 20 || command == 23) ras_ack_pending_ = true;
    std::string out;
    uint32_t count = static_cast<uint32_t>(length);
    if (!opc_) {
      out = frame.substr(0, static_cast<std::size_t>(length));
    } else {
      out.assign(128, '\0');
      std::memcpy(out.data(), frame.data(), static_cast<std::size_t>(length));
      // A PnP keyboard takes its link reset with four zero bytes after it.
      if (pnp && length == 6 && frame[2] == 0 && frame[4] == 0) count = 10;
    }
    uint32_t written = 0;
    error = port_.Write(reinterpret_cast<const uint8_t*>(out.data()), count, &written, true);
    if (error == 0 && written < count) error = 29;  // ERROR_WRITE_FAULT: a write that moved fewer bytes than asked
    if (error != 0) sequence_ = number;             // the same number goes out again
  }
  if (error != 0) {
    const auto slot = static_cast<int32_t>(static_cast<uint8_t>(frame[2]));
    if (slot >= 1 && slot <= 4)
      CountError(slot);
    else if (slot == 0)
      CountErrorOnUsedSlots();
    uint32_t errors = 0;
    (void)port_.GetErrors(&errors, nullptr);
    (void)port_.Purge(ps::kPurgeTxAbort | ps::kPurgeTxClear);
    // CTS flow control off and on again ends a write held by it.
    port_.m_Dcb.set_flag(ps::kDcbOutxCtsFlow, false);
    (void)port_.SetState(nullptr);
    port_.m_Dcb.set_flag(ps::kDcbOutxCtsFlow, true);
    (void)port_.SetState(nullptr);
  }
  // After success and failure alike.
  next_write_at_ = inter_command_delay_ > 0 ? ticks_.Now() + inter_command_delay_ : 0;
  return static_cast<int32_t>(error);
}

uint32_t CRKbdComm::WriteSpacingLeft() {
  const uint64_t at = next_write_at_;
  if (at == 0) return 0;
  const uint64_t now = ticks_.Now();
  return now >= at ? 0 : static_cast<uint32_t>(std::min<uint64_t>(at - now, 0xFFFFFFF0u));
}

void CRKbdComm::CountError(int32_t slot) {
  std::lock_guard lock(slot_lock_);
  if (slot < 0 || static_cast<std::size_t>(slot) >= slots_.size()) return;
  KbdSlot& s = slots_[static_cast<std::size_t>(slot)];
  s.error_counter = s.error_counter >= 0x7FFFFFFFFFFFFFFFull ? 0 : s.error_counter + 1;
  s.wrap = s.error_counter == 0;
}

void CRKbdComm::CountErrorOnUsedSlots() {
  std::lock_guard lock(slot_lock_);
  for (int32_t slot = 1; slot <= 4 && static_cast<std::size_t>(slot) < slots_.size(); ++slot)
    if (slots_[static_cast<std::size_t>(slot)].connection_count > 0) CountError(slot);
}

int32_t CRKbdComm::ResetKeyboard() {
  if ((modem_status_ & presence_mask) == 0) return opos::kNoHardware;
  std::string frame = MakeFrame(6, kSlotLink, 0);
  if (frame.empty()) return opos::kFailure;
  if (opc_) {
    SetRtsControl(port_.m_Dcb.rts_control(), false);
    (void)port_.SetState(nullptr);
    (void)port_.Escape(ps::kClrRts);
    pclock::sleep_ms(100);
    SetRtsControl(ps::kRtsControlHandshake, true);
    (void)port_.SetState(nullptr);
  }
  if (link_ready_) link_ready_->reset();
  {
    // The timer starts before the frame goes: the keyboard's link-up frame may be dispatched
    // (and end the timer) before SendFrame has returned.
    std::lock_guard lock(link_mu_);
    reset_sent_ = true;
    link_up_ = false;
    const uint64_t now = ticks_.Now();
    reset_start_ = now;
    reset_deadline_ = now + link_timeout_;
  }
  const int32_t rc = SendFrame(frame, 6);
  if (rc != 0) {
    std::lock_guard lock(link_mu_);
    reset_sent_ = false;
    reset_start_ = 0;
    reset_deadline_ = 0;
  }
  pclock::sleep_ms(200);
  return rc;
}

int32_t CRKbdComm::RequestConfiguration() {
  if (IsLinkDown()) return opos::kNoHardware;
  std::string frame = MakeFrame(6, kSlotLink, 7);
  configuration_requested_ = true;
  configuration_known_ = false;
  if (config_event_) config_event_->reset();
  const int32_t rc = SendFrame(frame, 6);
  if (rc != 0) configuration_requested_ = false;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool CRKbdComm::CreateObjects() {
  auto unnamed = [] { return std::move(psync::Event::create("", true, false).object); };
  thread_started_ = unnamed();
  write_queued_ = unnamed();
  io_stop_event_ = unnamed();
  link_ready_ = unnamed();
  config_event_ = unnamed();
  tone_queued_ = unnamed();
  tone_stop_event_ = unnamed();
  tone_clear_ = unnamed();
  tone_immediate_ = unnamed();
  tone_inserted_ = unnamed();
  tone_reset_ = unnamed();
  power_fail_ = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  not_exist_ = std::move(psync::Event::create("RurIvuPO_NotExist_" + suffix_, true, false).object);
  busy_ = std::move(psync::Event::create("RurIvuPO_Busy_" + suffix_, true, false).object);
  cts_ = std::move(psync::Event::create("RurIvuPO_CTS_" + suffix_, true, false).object);
  key_lock_ = std::move(psync::Event::create("RurIvuPO_KeyLock_" + suffix_, true, false).object);
  buzzer_busy_ = std::move(psync::Event::create("RurIvuPO_BuzzerBusy_" + suffix_, true, false).object);
  set_ras_ = std::move(psync::Event::create("KestaPosPO_SetRAS_" + suffix_, true, false).object);
  key_position_ = std::move(psync::SharedMemory::create("RurIvuPO_KeyPosition_" + suffix_, 4).object);
  queue_count_ = std::move(psync::SharedMemory::create("RurIvuPO_QueueCount_" + suffix_, 4).object);
  if (!thread_started_ || !write_queued_ || !io_stop_event_ || !link_ready_ || !config_event_ || !tone_queued_ ||
      !tone_stop_event_ || !tone_clear_ || !tone_immediate_ || !tone_inserted_ || !tone_reset_ || !power_fail_ ||
      !not_exist_ || !busy_ || !cts_ || !key_lock_ || !buzzer_busy_ || !set_ras_ || !key_position_ || !queue_count_)
    return false;
  SetQueueCount(0);
  return true;
}

void CRKbdComm::CloseObjects() {
  thread_started_.reset();
  write_queued_.reset();
  io_stop_event_.reset();
  link_ready_.reset();
  config_event_.reset();
  tone_queued_.reset();
  tone_stop_event_.reset();
  tone_clear_.reset();
  tone_immediate_.reset();
  tone_inserted_.reset();
  tone_reset_.reset();
  power_fail_.reset();
  not_exist_.reset();
  busy_.reset();
  cts_.reset();
  key_lock_.reset();
  buzzer_busy_.reset();
  set_ras_.reset();
  key_position_.reset();
  queue_count_.reset();
}

void CRKbdComm::SetQueueCount(std::size_t n) {
  if (!queue_count_) return;
  const auto v = static_cast<int32_t>(n);
  std::memcpy(queue_count_->data(), &v, 4);
}

void CRKbdComm::StopThreads() {
  if (tone_thread_) {
    tone_stop_ = true;
    tone_stop_event_->set();
    gen1::StopWorkerThread(tone_thread_);
  }
  if (io_thread_) {
    io_stop_ = true;
    io_stop_event_->set();
    gen1::StopWorkerThread(io_thread_);
  }
}

void CRKbdComm::CloseDown() {
  StopThreads();
  (void)port_.Purge(ps::kPurgeAll);
  (void)port_.Escape(ps::kClrRts);
  port_.CloseEventSource();
  port_.Close();
  CloseObjects();
  open_ = false;
}

bool CRKbdComm::WaitFor(psync::Event& event, uint32_t ms) {
  psync::Waitable* objects[] = {&event, power_fail_.get()};
  const psync::WaitResult r = psync::wait_any(objects, ms);
  return r.acquired() && r.index == 0;
}

int32_t CRKbdComm::Open(int32_t inter_command_delay) {
  std::lock_guard open_lock(open_lock_);
  std::unique_lock state(state_lock_);
  if (open_ || opening_) return 0;
  opc_ = port_name_.find("OPC") == std::string::npos;

  platform::keyboard::OsVersionInfo version;
  const bool have_version = platform::keyboard::get_version_ex(version);
  nine_x_ = have_version && version.platform_id == platform::keyboard::VER_PLATFORM_WIN32_WINDOWS;
  int64_t delay = inter_command_delay;
  if (delay < 0 && have_version && (version.major > 4 || (nine_x_ && version.minor != 0))) delay = 30;
  inter_command_delay_ = delay < 0 ? 0 : static_cast<uint64_t>(delay);

  opening_ = true;
  port_.m_Timeouts = {15, 5, 10, 20, 20};
  port_.m_InQueueSize = 8192;
  port_.m_OutQueueSize = opc_ ? 512 : 124;
  port_.m_EventMask = ps::kEvRxChar | ps::kEvCts | ps::kEvErr | (detection_mode == 2 ? ps::kEvDsr : 0u);
  port_.m_Dcb = ps::Dcb{};
  port_.m_UsbFlag = pnp;
  if (pnp) {
    OpenPortEventSource();
    (void)port_.StartWatch(this, "TqPOSKbPO" + port_name_);
  }
  port_.m_Active = true;
  const int32_t opened = port_.Open();
  if (opened != 0 && !pnp) {
    port_.Close();
    port_.CloseEventSource();
    opening_ = false;
    return opos::kIllegal;
  }
  if (opc_) {
    port_.m_Dcb.set_flag(ps::kDcbOutxCtsFlow, false);
    (void)port_.SetState(nullptr);
    (void)port_.Escape(ps::kClrRts);
    pclock::sleep_ms(100);
  }
  ps::Dcb& d = port_.m_Dcb;
  (void)ps::build_comm_dcb(line_settings_, d);
  d.set_flag(ps::kDcbBinary, true);
  d.set_rts_control(ps::kRtsControlHandshake);
  d.set_flag(ps::kDcbOutxCtsFlow, true);
  d.set_flag(ps::kDcbOutxDsrFlow, false);
  d.set_dtr_control(ps::kDtrControlDisable);
  d.set_flag(ps::kDcbOutX, false);
  d.set_flag(ps::kDcbInX, false);
  d.set_flag(ps::kDcbNull, false);
  d.set_flag(ps::kDcbDsrSensitivity, false);
  d.EvtChar = 0;
  (void)port_.ApplyState();

  if (!CreateObjects()) {
    port_.Close();
    port_.CloseEventSource();
    CloseObjects();
    opening_ = false;
    return opos::kFailure;
  }
  not_exist_->set();
  buzzer_busy_->reset();
  io_stop_ = false;
  sequence_ = 1;
  repeat_9a_ = 0;
  reset_sent_ = false;
  configuration_requested_ = false;
  link_up_ = false;
  configuration_known_ = false;
  reset_start_ = 0;
  reset_deadline_ = 0;
  open_ = true;
  link_ready_->reset();
  state.unlock();

  uint32_t status = 0;
  (void)GetModemStatus(&status);
  thread_started_->reset();
  io_thread_ = std::make_unique<platform::thread::Thread>([this] { return IoThread(); },
                                                          platform::thread::Priority::AboveNormal);
  io_thread_->resume();
  (void)thread_started_->wait(psync::kInfinite);
  thread_started_->reset();
  tone_stop_ = false;
  tone_thread_ = std::make_unique<platform::thread::Thread>([this] { return ToneThread(); },
                                                            platform::thread::Priority::AboveNormal);
  tone_thread_->resume();
  (void)thread_started_->wait(psync::kInfinite);

  link_timeout_ = model_kind == 128 ? kLinkTimeout128Ms : kLinkTimeoutMs;
  int32_t result = 0;
  if (pnp && !port_.IsOpen()) {
    // The keyboard is unplugged: the connections open on the model's layout and learn the
    // keyboard's state from the named events.
    not_exist_->reset();
    busy_->set();
    cts_->reset();
    link_up_ = true;
    configuration_known_ = true;
    ApplyModelLayout();
  } else {
    uint64_t second_deadline = 0;
    const uint64_t deadline = ticks_.Now() + link_timeout_;
    // Presence: CTS (or DSR) on, as the I/O thread or this read finds it.
    for (;;) {
      (void)GetModemStatus(&status);
      if (PowerFailed()) {
        result = opos::kNoHardware;
        break;
      }
      if (status & presence_mask) {
        bool reset = false;
        {
          std::lock_guard lock(link_mu_);
          reset = !reset_sent_ && !link_up_;
        }
        if (reset) {
          not_exist_->set();
          result = ResetKeyboard();
          second_deadline = ticks_.Now() + link_timeout_;
        }
        break;
      }
      const uint64_t now = ticks_.Now();
      if (now >= deadline) {
        result = opos::kNoHardware;
        break;
      }
      psync::Waitable* objects[] = {cts_.get(), power_fail_.get()};
      (void)psync::wait_any(objects, static_cast<uint32_t>(deadline - now));
    }
    if (result == 0) {
      if (!WaitFor(*link_ready_, link_timeout_) || !link_up_) {
        not_exist_->set();
        result = opos::kNoHardware;
      }
    }
    if (result == 0 && !configuration_requested_ && !configuration_known_) {
      if (model_kind == 128) {
        // The keyboard of model 128 wants the whole link time-out after its reset.
        for (uint64_t now = ticks_.Now(); now < second_deadline; now = ticks_.Now()) {
          psync::Waitable* objects[] = {power_fail_.get()};
          if (psync::wait_any(objects, static_cast<uint32_t>(second_deadline - now)).acquired()) break;
        }
        if (PowerFailed()) result = opos::kNoHardware;
      }
      if (result == 0) (void)RequestConfiguration();
    }
    if (result == 0 && !configuration_known_) {
      if (!WaitFor(*config_event_, link_timeout_) || !configuration_known_) result = opos::kFailure;
    }
    if (result != 0) {
      state.lock();
      CloseDown();
      state.unlock();
    } else if (model_kind != 128 && ReaderKind() != 255) {
      // Card frames take their time: a long write time-out per byte.
      port_.m_Timeouts.WriteTotalTimeoutMultiplier = 1500;
      port_.m_Timeouts.WriteTotalTimeoutConstant = 2000;
      (void)port_.SetTimeouts();
    }
  }
  {
    std::lock_guard lock(slot_lock_);
    record_mask_ = 0;
    slot6_option_ = 0;
    std::memset(records_, 0, sizeof records_);
  }
  opening_ = false;
  return result;
}

int32_t CRKbdComm::Close() {
  std::lock_guard open_lock(open_lock_);
  std::lock_guard state(state_lock_);
  if (!open_) return 0;
  if (ConnectionCount() > 0) return 0;
  CloseDown();
  // The keyboard's store-data command, in its sequence, through the helper program.
  uint8_t number = 0;
  {
    std::lock_guard lock(send_lock_);
    number = sequence_;
    sequence_ = number == 255 ? 1 : static_cast<uint8_t>(number + 1);
  }
  uint32_t value = 0;
  const uint32_t result = RequestStoreData(port_name_, number, &value);
  Trace("PRAS", 2, static_cast<int32_t>(result), static_cast<int32_t>(value));
  if ((result >> 24) == 0xFF) {
    // The helper could not write to the port: the port layer reports it and may restart the
    // port's device.
    OpenPortEventSource();
    (void)port_.RestartOnError("PWPT", result & 0xFFFFFF);
    port_.CloseEventSource();
  }
  {
    std::lock_guard lock(link_mu_);
    link_up_ = false;
    reset_sent_ = false;
    configuration_known_ = false;
    configuration_requested_ = false;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The write queue

int32_t CRKbdComm::Write(int32_t id, std::string frame) {
  if (frame.size() < 6 || frame.size() > 125) return opos::kIllegal;
  const auto slot = static_cast<uint8_t>(frame[2]);
  const auto length = static_cast<uint8_t>(frame[1]);
  if (slot > 6 || length < 6 || length > 125) return opos::kIllegal;
  if (!open_ || !port_.IsOpen()) return 0;
  auto request = std::make_unique<KbdWriteRequest>();
  request->slot = ConnectionSlot(id);
  request->index = ConnectionIndex(id);
  request->length = static_cast<int32_t>(frame.size());
  request->frame = std::move(frame);
  std::lock_guard lock(write_queue_lock_);
  write_queue_.push_back(std::move(request));
  SetQueueCount(write_queue_.size());
  if (write_queued_) write_queued_->set();
  return 0;
}

int32_t CRKbdComm::CancelOutput(int32_t id) {
  std::lock_guard lock(write_queue_lock_);
  const int32_t slot = ConnectionSlot(id), index = ConnectionIndex(id);
  std::erase_if(write_queue_,
                [&](const std::unique_ptr<KbdWriteRequest>& r) { return r->slot == slot && r->index == index; });
  SetQueueCount(write_queue_.size());
  return 0;
}

int32_t CRKbdComm::QueueLength() const {
  std::lock_guard lock(write_queue_lock_);
  return static_cast<int32_t>(write_queue_.size());
}

void CRKbdComm::DropWrites() {
  std::lock_guard lock(write_queue_lock_);
  write_queue_.clear();
  SetQueueCount(0);
  if (write_queued_) write_queued_->reset();
}

void CRKbdComm::WriteNext() {
  std::unique_ptr<KbdWriteRequest> request;
  {
    std::lock_guard lock(write_queue_lock_);
    SetQueueCount(write_queue_.size());
    if (write_queue_.empty() || IsResetPending() || IsLinkDown()) {
      write_queued_->reset();
      return;
    }
    request = std::move(write_queue_.front());
    write_queue_.pop_front();
    SetQueueCount(write_queue_.size());
  }
  const bool valid = request->length >= 6 && request->length <= 125 && request->slot >= 0 && request->slot <= 6 &&
                     request->frame.size() >= static_cast<std::size_t>(request->length) &&
                     static_cast<uint8_t>(request->frame[1]) >= 6 && static_cast<uint8_t>(request->frame[1]) <= 125;
  if (!valid) return;
  uint32_t status = 0;
  (void)GetModemStatus(&status);
  const bool cts_on = (status & ps::kMsCtsOn) != 0;
  const int32_t rc = cts_on ? SendFrame(request->frame, request->length) : opos::kIllegal;
  if (rc != 0) {
    if (!port_.IsOpen() || cts_on || IsOffline()) return;
    // CTS is off while the keyboard is there: the frame waits at the head of the queue until
    // CTS returns (the CTS change sets the write event again).
    std::lock_guard lock(write_queue_lock_);
    write_queue_.push_front(std::move(request));
    SetQueueCount(write_queue_.size());
    return;
  }
  if (link_up_ && configuration_known_) ApplyOnUpLink();
}

void CRKbdComm::ApplyOnUpLink() {
  if (restore_needed_) {
    if (RestoreSettings() == 0) restore_needed_ = false;
  } else {
    (void)ApplyPendingSettings();
  }
}

// ---------------------------------------------------------------------------------------------
// The I/O thread

void CRKbdComm::PurgeReceive(bool traced) {
  std::size_t had = 0;
  {
    std::lock_guard lock(receive_mu_);
    had = receive_.size();
    receive_.clear();
    read_passes_ = 0;
  }
  (void)port_.Purge(ps::kPurgeRxAbort | ps::kPurgeRxClear);
  if (traced && had > 0) Trace("PPRG", 1, static_cast<int32_t>(had));
}

void CRKbdComm::ReadQueued() {
  uint32_t errors = 0;
  ps::ComStat stat{};
  if (port_.GetErrors(&errors, &stat) != 0) return;
  if (stat.cbInQue == 0) {
    more_queued_ = false;
    return;
  }
  std::size_t room = 0;
  {
    std::lock_guard lock(receive_mu_);
    room = kReceiveBufferSize - std::min(receive_.size(), kReceiveBufferSize);
  }
  const uint32_t want = std::min<uint32_t>({stat.cbInQue, kMaxRead, static_cast<uint32_t>(room)});
  if (want == 0) {
    // A full buffer: the bytes it holds can never make a frame.
    PurgeReceive(true);
    more_queued_ = false;
    return;
  }
  std::string buffer(want, '\0');
  uint32_t got = 0;
  const uint32_t rc = port_.Read(reinterpret_cast<uint8_t*>(buffer.data()), want, &got, true);
  if (rc != 0) CountErrorOnUsedSlots();
  if (rc != 0 || got < want) {
    if (got > 0 && rc == 0) (void)Receive(std::string_view(buffer.data(), got), false);
    PurgeReceive(true);
    more_queued_ = false;
    return;
  }
  uint32_t after = 0;
  ps::ComStat left{};
  (void)port_.GetErrors(&after, &left);
  more_queued_ = left.cbInQue > 0;
  if (Receive(std::string_view(buffer.data(), got), more_queued_)) {
    (void)port_.Purge(ps::kPurgeRxAbort | ps::kPurgeRxClear);
    more_queued_ = false;
  }
  if (more_queued_) pclock::sleep_ms(10);
}

void CRKbdComm::OnCommEvent() {
  const uint32_t word = port_.EventWord();
  Trace("PCOM", 1, static_cast<int32_t>(word));
  if (word & ps::kEvRxChar) ReadQueued();
  bool modem_change = (word & (ps::kEvCts | ps::kEvDsr)) != 0;
  if (word & (ps::kEvErr | ps::kEvBreak)) {
    uint32_t errors = 0;
    (void)port_.GetErrors(&errors, nullptr);
    if (port_.RestartOnError("PEEV", word) == 0 && port_.RetryThreadRunning()) port_.ArmEvent().set();
    PurgeReceive(false);
    (void)port_.Purge(ps::kPurgeAll);
    line_error_ = true;
    return;
  }
  if (modem_change) {
    OnModemChange(false);
  } else if (link_up_ && configuration_known_) {
    ApplyOnUpLink();
  }
}

void CRKbdComm::OnModemChange(bool removed) {
  const uint32_t previous = modem_status_;
  uint32_t status = 0;
  (void)GetModemStatus(&status);
  const bool power = PowerFailed();
  const bool dsr_now = (status & ps::kMsDsrOn) != 0;
  const bool dsr_before = (previous & ps::kMsDsrOn) != 0;
  if ((!dsr_now || line_error_ || removed) && !power) {
    // The keyboard is off-line.
    PurgeReceive(false);
    (void)port_.Purge(ps::kPurgeAll);
    {
      std::lock_guard lock(link_mu_);
      repeat_9a_ = 0;
      link_up_ = true;
      configuration_known_ = true;
    }
    // The queue is gone before Busy tells of the keyboard's absence.
    DropWrites();
    not_exist_->reset();
    busy_->set();
    cts_->reset();
    tone_reset_->set();
    if (line_error_) modem_status_ = modem_status_ & ~ps::kMsDsrOn;
    line_error_ = false;
    return;
  }
  if (dsr_now && !dsr_before && !power) {
    // The keyboard is back: the link starts again from its reset.
    {
      std::lock_guard lock(slot_lock_);
      SetAllPending();
    }
    tone_reset_->set();
    PurgeReceive(false);
    (void)port_.Purge(ps::kPurgeAll);
    std::lock_guard lock(link_mu_);
    reset_start_ = 0;
    reset_deadline_ = 0;
    restore_needed_ = true;
    link_up_ = false;
    reset_sent_ = false;
  }
  if ((status & presence_mask) != 0 && !power) {
    cts_->set();
    bool call_reset = false, request_config = false, restore = false, came_up = false;
    {
      std::lock_guard lock(link_mu_);
      if (reset_sent_ && !link_up_) {
        Trace("pRst", 0);
        came_up = LinkCameUp();
      } else if (!reset_sent_ && !link_up_ && reset_deadline_ == 0) {
        Trace("PRst", 0);
        call_reset = true;
      }
    }
    if (came_up) (void)RestoreSettings();
    if (call_reset) (void)ResetKeyboard();
    if (link_up_ && model_kind != 128 && !configuration_requested_ && !configuration_known_) request_config = true;
    if (request_config) (void)RequestConfiguration();
    if (link_up_ && busy_->wait(0).acquired()) {
      busy_->reset();
      restore = true;
    }
    if (restore) ApplyOnUpLink();
    std::lock_guard lock(write_queue_lock_);
    if (link_up_) {
      SetQueueCount(write_queue_.size());
      if (!write_queue_.empty()) write_queued_->set();
    }
  } else if ((status & ps::kMsCtsOn) == 0) {
    cts_->reset();
  }
}

// Under the link lock: the link is up (the link-up frame, or CTS while a reset was sent). True
// when the settings are to be restored (the caller does it outside the link lock).
bool CRKbdComm::LinkCameUp() {
  sequence_ = 1;
  repeat_9a_ = 0;
  link_up_ = true;
  reset_start_ = 0;
  reset_deadline_ = 0;
  not_exist_->reset();
  // A keyboard that brings its link up is on-line again: Busy would otherwise stay set from its
  // time away (no answer of another status comes while the settings wait for it).
  busy_->reset();
  link_ready_->set();
  {
    std::lock_guard lock(write_queue_lock_);
    if (!write_queue_.empty()) write_queued_->set();
  }
  return configuration_known_;
}

void CRKbdComm::OnPowerFail() {
  Trace("PPFl", 0);
  PurgeReceive(false);
  (void)port_.Purge(ps::kPurgeAll);
  {
    std::lock_guard lock(link_mu_);
    repeat_9a_ = 0;
    link_up_ = false;
    reset_sent_ = false;
  }
  {
    std::lock_guard lock(slot_lock_);
    SetAllPending();
  }
  // The queue is gone before NotExist tells of the failure.
  DropWrites();
  not_exist_->set();
}

void CRKbdComm::OnPowerBack() {
  Trace("pPFl", 0);
  PurgeReceive(false);
  (void)port_.Purge(ps::kPurgeAll);
  reset_start_ = 0;
  reset_deadline_ = 0;
  restore_needed_ = true;
  OnModemChange(false);
}

void CRKbdComm::OnArrival() {
  Trace("PAtc", 0);
  port_.DisarmEvent().set();
  tone_reset_->set();
  port_.ArrivalEvent().reset();
  pclock::sleep_ms(200);
  PurgeReceive(false);
  (void)port_.Purge(ps::kPurgeAll);
  {
    std::lock_guard lock(link_mu_);
    reset_start_ = 0;
    reset_deadline_ = 0;
    link_up_ = false;
    reset_sent_ = false;
  }
  restore_needed_ = true;
  (void)port_.SetMask(ps::kEvRxChar | ps::kEvCts | ps::kEvBreak | ps::kEvErr | (detection_mode == 2 ? ps::kEvDsr : 0u));
  (void)port_.WaitEvent(&comm_events_);
  OnModemChange(false);
}

uint32_t CRKbdComm::IoThread() {
  const bool retry = port_.StartRetryThread();
  {
    std::lock_guard lock(receive_mu_);
    receive_.clear();
  }
  power_seen_ = PowerFailed();
  thread_started_->set();
  (void)port_.SetMask(ps::kEvRxChar | ps::kEvCts | ps::kEvBreak | ps::kEvErr | (detection_mode == 2 ? ps::kEvDsr : 0u));
  (void)port_.WaitEvent(&comm_events_);
  while (!io_stop_) {
    // The idle time-out only drops an incomplete frame: with none buffered the thread sleeps
    // until something happens.
    uint32_t timeout = Buffered() > 0 ? static_cast<uint32_t>(io_wait) : psync::kInfinite;
    if (more_queued_) timeout = 0;
    // While the inter-command delay after the last frame runs, the queued writes wait for its
    // end and everything else is taken as it comes: a keylock turn or a card that arrives then
    // is not held up by the delay.
    const uint32_t spacing = WriteSpacingLeft();
    const bool spacing_ends_wait = spacing > 0 && spacing < timeout;
    if (spacing_ends_wait) timeout = spacing;
    psync::Waitable* objects[] = {io_stop_event_.get(),
                                  &port_.WaitEventHandle(),
                                  &port_.RemovalEvent(),
                                  &port_.ArrivalEvent(),
                                  &power_fail_->change_from(power_seen_),
                                  write_queued_.get()};
    const std::size_t watched = spacing > 0 ? std::size(objects) - 1 : std::size(objects);
    const psync::WaitResult r = psync::wait_any(std::span(objects, watched), timeout);
    if (io_stop_) break;
    if (r.status == psync::WaitStatus::Failed) break;
    if (r.status == psync::WaitStatus::Timeout) {
      if (more_queued_) {
        ReadQueued();
      } else if (!spacing_ends_wait) {
        DropPartial();
      }
      continue;
    }
    const bool power_now = PowerFailed();
    if (power_now != power_seen_) {
      power_seen_ = power_now;
      if (power_now) {
        OnPowerFail();
      } else {
        OnPowerBack();
      }
      if (r.index == 1) (void)port_.WaitEvent(&comm_events_);
      continue;
    }
    if (power_now) {
      // While the power is off nothing but the stop and the power's return counts.
      if (r.index == 1) (void)port_.WaitEvent(&comm_events_);
      if (r.index == 2) port_.RemovalEvent().reset();
      if (r.index == 3) port_.ArrivalEvent().reset();
      if (r.index == 5) write_queued_->reset();
      continue;
    }
    switch (r.index) {
      case 0:
        break;
      case 1:
        OnCommEvent();
        (void)port_.WaitEvent(&comm_events_);
        break;
      case 2:
        Trace("PDtc", 0);
        port_.RemovalEvent().reset();
        OnModemChange(true);
        break;
      case 3:
        OnArrival();
        break;
      case 5:
        WriteNext();
        break;
      default:
        break;
    }
  }
  (void)port_.SetMask(0);
  DropWrites();
  if (retry) port_.StopRetryThread();
  return 0;
}

}  // namespace opos::tqpkbdpo
