// The engine's port: opening and setting it up, the monitor thread that writes and reads it, the
// engine's own writes past flow control, and the timers that watch the printer.
//
// One round of the monitor thread, as a record goes out:
//  1. A connection's output thread hands the record to Enqueue, which appends it to the pending
//     queue and sets the wake-writer event.
//  2. The monitor thread wakes on it (or on the port's comm event, the write's completion, the
//     power-fail event changing, the port's arrival or removal, or the next of its deadlines).
//  3. The writer makes the first pending record the write in progress once CTS and DSR are on
//     and the printer is ready, and starts an overlapped write; the port's flow control holds
//     it while DSR is off. An urgent record (mode 0x01, 0x08, 0x80) for a printer that is not
//     ready instead aborts the write in progress and goes out at once, past flow control.
//  4. When the write completes, *Finish command* (escp_slots.cpp) hands the record back, or,
//     when it carries the completion marker, lets it wait for the printer's reply to GS r 1,
//     which the receive parser (escp_receive.cpp) takes out of the bytes read on the comm event.
#include <algorithm>
#include <array>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "po/TqUPrt1PO/escp_comm.h"

namespace opos::tquprt1po {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;
using platform::eventlog::EventType;

namespace {

constexpr uint32_t kFlagsCleared = 0x1B60;     // RTS bit 0, null, XON/XOFF both ways, DSR sensitivity, DTR bit 1
constexpr uint32_t kFlagsSet = 0x201D;         // binary, CTS and DSR output flow, DTR enabled, RTS handshake
constexpr uint32_t kRealTimeCleared = 0x202C;  // CTS and DSR output flow, the upper bits of DTR and RTS
constexpr uint32_t kRealTimeSet = 0x1010;      // DTR and RTS enabled

void Set(const std::unique_ptr<psync::Event>& e) {
  if (e) e->set();
}
void Reset(const std::unique_ptr<psync::Event>& e) {
  if (e) e->reset();
}
void Pulse(const std::unique_ptr<psync::Event>& e) {
  if (e) e->pulse();
}
bool IsSet(const std::unique_ptr<psync::Event>& e) { return e && e->wait(0).acquired(); }

}  // namespace

// ---- Timers -------------------------------------------------------------------------------------

uint64_t EscpTimer::Now(uint64_t start) {
  uint64_t now = pclock::tick_count();
  if (now < start) now += uint64_t{1} << 32;  // one wrap of the tick
  return now;
}

void EscpTimer::Start(uint32_t interval_ms) {
  start = pclock::tick_count();
  deadline = start + interval_ms;
  running = true;
}

bool EscpTimer::Passed() const { return running && Now(start) > deadline; }

uint32_t EscpTimer::Left() const {
  if (!running) return psync::kInfinite;
  const uint64_t now = Now(start);
  if (now > deadline) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(deadline - now + 1, psync::kInfinite - 1));
}

// ---- The engine's life --------------------------------------------------------------------------

CEscpComm::CEscpComm(std::string port_name, std::string init_string)
    : port_name_(std::move(port_name)),
      init_string_(std::move(init_string)),
      suffix_(gen1::PortObjectSuffix(port_name_)) {}

CEscpComm::~CEscpComm() {
  (void)Close();
  CloseTrace();
  (void)DeleteSlots();
}

void CEscpComm::SetDescription(std::string text) { description_ = std::move(text); }
void CEscpComm::SetEventLogLevel(int32_t level) {
  event_log_level_ = level;
  if (comm_.m_OwnEventSource) comm_.m_OwnEventSource->level = level;
}
void CEscpComm::SetPnP(bool pnp) { pnp_ = pnp; }
void CEscpComm::SetRestart(bool on, std::string hardware_id) {
  restart_ = on && !hardware_id.empty();
  restart_id_ = std::move(hardware_id);
}

void CEscpComm::OpenTrace(bool enable, bool tick) {
  if (trace_on_) return;
  trace_.SetTraceEnable(enable);
  trace_.SetTraceTick(tick);
  int32_t* handles[] = {&trace_handle_};
  trace_.Open("TqUPrt1PO" + port_name_, 1, "P", handles);
  comm_.m_TraceHandle = trace_handle_;
  comm_.m_Trace = &trace_;
  trace_on_ = true;
}

void CEscpComm::CloseTrace() {
  if (!trace_on_) return;
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  comm_.m_TraceHandle = gen1::kTraceNone;
  trace_on_ = false;
}

void CEscpComm::Trace(gen1::TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  trace_.TraceLong(trace_handle_, tag, count, p1, p2, p3);
}

void CEscpComm::Report(uint32_t id, std::string_view tag, std::initializer_list<uint32_t> words, std::size_t size) {
  std::string data(tag.substr(0, 4));
  data.resize(4, ' ');
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) data += static_cast<char>((w >> (8 * i)) & 0xFF);
  if (data.size() < size) data.resize(size, '\0');
  (void)comm_.ReportEvent(1, EventType::error, id, data);
}

bool CEscpComm::CreateEvents() {
  if (busy_) return true;
  const auto named = [&](std::string_view prefix) {
    return std::move(psync::Event::create(std::string(prefix) + suffix_, true, false).object);
  };
  const auto unnamed = [] { return std::move(psync::Event::create("", true, false).object); };
  power_fail_ = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  not_exist_ = named("RurIvuPO_NotExist_");
  resume_ = named("RurIvuPO_Resume_");
  busy_ = named("RurIvuPO_Busy_");
  cts_ = named("RurIvuPO_CTS_");
  prt_change_ = named("RurIvuPO_PrtChange_");
  dr1_status_ = named("RurIvuPO_DR1Status_");
  dr1_change_ = named("RurIvuPO_DR1Change_");
  dr2_status_ = named("RurIvuPO_DR2Status_");
  dr2_change_ = named("RurIvuPO_DR2Change_");
  wake_writer_ = unnamed();
  stop_event_ = unnamed();
  never_ = unnamed();
  timer_change_ = unnamed();
  if (power_fail_ && not_exist_ && resume_ && busy_ && cts_ && prt_change_ && dr1_status_ && dr1_change_ &&
      dr2_status_ && dr2_change_ && wake_writer_ && stop_event_ && never_ && timer_change_)
    return true;
  CloseEvents();
  return false;
}

void CEscpComm::CloseEvents() {
  for (auto* e : {&power_fail_, &not_exist_, &resume_, &busy_, &cts_, &prt_change_, &dr1_status_, &dr1_change_,
                  &dr2_status_, &dr2_change_, &wake_writer_, &stop_event_, &never_, &timer_change_})
    e->reset();
}

bool CEscpComm::PowerFailed() const { return IsSet(power_fail_); }
bool CEscpComm::NotExistSet() const { return IsSet(not_exist_); }
void CEscpComm::WakeWriter() { Set(wake_writer_); }

void CEscpComm::SetWatchdog(bool start) {
  std::lock_guard timers(timer_lock_);
  if (start)
    watchdog_.Start(kWatchdogMs);
  else
    watchdog_.Clear();
  Set(timer_change_);
}

void CEscpComm::StartDsrTimer() {
  std::lock_guard timers(timer_lock_);
  dsr_timer_.Start(static_cast<uint32_t>(std::max<int32_t>(offline_timeout_, 0)));
}

int32_t CEscpComm::Open() {
  std::lock_guard open(open_lock_);
  if (open_) return 0;
  std::lock_guard port(port_lock_);
  comm_.m_PortPath = port_name_;
  comm_.m_InitString = init_string_;
  comm_.m_UsbFlag = pnp_;
  comm_.m_RestartType = restart_ ? gen2::kRestartPortDepend : gen2::kRestartNone;
  comm_.m_RestartHardwareId = restart_id_;
  comm_.m_Timeouts = {15, 5, 10, 20, 20};
  comm_.m_InQueueSize = kQueueSize;
  comm_.m_OutQueueSize = kQueueSize;
  comm_.m_EventMask = kCommMask;
  comm_.m_Dcb = ps::Dcb{};
  comm_.m_TraceHandle = trace_handle_;
  comm_.m_Trace = &trace_;
  comm_.m_OwnEventSource = gen2::CTqPnPComm::OwnEventSource{"TqUPrt1SO", event_log_level_, description_};
  comm_.m_TimedModemStatus = true;
  comm_.OpenEventSource();
  if (pnp_) (void)comm_.StartWatch(this, "TqUPrt1PO" + port_name_);
  comm_.m_Active = true;
  if (comm_.Open() != 0 && !pnp_) {
    comm_.m_Active = false;
    (void)comm_.Close();
    comm_.CloseEventSource();
    return kIllegal;
  }
  // A PnP port whose device is absent is set up all the same: its arrival reopens it so.
  ps::Dcb dcb = comm_.m_Dcb;
  dcb.set_flag(ps::kDcbOutxCtsFlow, false);
  (void)comm_.SetState(&dcb);
  (void)comm_.Escape(ps::kClrRts);
  pclock::sleep_ms(100);
  dcb = comm_.m_Dcb;
  (void)ps::build_comm_dcb(init_string_, dcb);
  dcb.EvtChar = 0;
  dcb.flags = (dcb.flags & ~kFlagsCleared) | kFlagsSet;
  comm_.m_Dcb = dcb;
  dcb_ = dcb;
  comm_.m_EventMask = kCommMask;
  (void)comm_.ApplyState();
  awaiting_first_status_ = true;

  if (!CreateEvents()) {
    comm_.m_Active = false;
    (void)comm_.Close();
    comm_.CloseEventSource();
    return kIllegal;
  }
  int32_t modem_rc = 0;
  uint32_t status = 0;
  bool cts = false;
  for (int i = 0; i < 3 && !cts; ++i) {
    if (i > 0) pclock::sleep_ms(10);
    modem_rc = ReadModemStatus(&status);
    cts = (status & ps::kMsCtsOn) != 0;
  }
  busy_->set();
  stop_ = false;
  stop_event_->reset();
  notice_code_ = 0;
  {
    std::lock_guard awaiting(awaiting_lock_);
    marker_count_ = 0;
    stray_count_ = 0;
  }
  open_ = true;
  SetWatchdog(true);
  if (cts) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) pclock::sleep_ms(10);
      uint32_t again = 0;
      (void)ReadModemStatus(&again);
      if (again & ps::kMsCtsOn) {
        not_exist_->reset();
        break;
      }
      not_exist_->set();
    }
  } else {
    not_exist_->set();
  }
  try {
    monitor_ = std::make_unique<platform::thread::Thread>([this] { return MonitorThread(); },
                                                          platform::thread::Priority::AboveNormal);
  } catch (const std::exception&) {
    monitor_.reset();
  }
  if (!monitor_) {
    (void)comm_.Escape(ps::kClrRts);
    open_ = false;
    CloseEvents();
    comm_.m_Active = false;
    (void)comm_.Close();
    comm_.CloseEventSource();
    return kIllegal;
  }
  monitor_->resume();
  return modem_rc;
}

int32_t CEscpComm::Close() {
  std::lock_guard open(open_lock_);
  if (!open_) return 0;
  stop_ = true;
  Set(stop_event_);
  gen1::StopWorkerThread(monitor_);
  std::lock_guard port(port_lock_);
  (void)comm_.Purge(ps::kPurgeAll);
  (void)comm_.Escape(ps::kClrRts);
  CloseEvents();
  comm_.m_Active = false;
  (void)comm_.Close();
  comm_.CloseEventSource();
  open_ = false;
  return 0;
}

int32_t CEscpComm::ReadModemStatus(uint32_t* status) {
  uint32_t word = 0;
  uint32_t error;
  {
    std::lock_guard port(port_lock_);
    error = comm_.GetModemStatus(&word);
  }
  if (status) *status = word;
  if (error != 0) return kNoHardware;
  modem_ = word;
  if (word & ps::kMsDsrOn)
    Set(cts_);
  else
    Reset(cts_);
  return 0;
}

int32_t CEscpComm::CheckHardware() const { return PowerFailed() || NotExistSet() ? kNoHardware : 0; }

bool CEscpComm::IsNotReady() const { return !busy_ || !cts_ || IsSet(busy_) || !IsSet(cts_); }

bool CEscpComm::WaitReady() {
  for (;;) {
    if (CheckHardware() != 0) return false;
    uint32_t left;
    {
      std::lock_guard timers(timer_lock_);
      left = watchdog_.running ? watchdog_.Left() : 0;
      Reset(timer_change_);
    }
    if (left == 0 || !power_fail_) break;
    psync::Waitable* objects[] = {power_fail_.get(), not_exist_.get(), timer_change_.get()};
    (void)psync::wait_any(objects, left);
  }
  return printer_answered_ || (modem_ & ps::kMsDsrOn) != 0;
}

int32_t CEscpComm::ResetLine() {
  std::unique_lock port(port_lock_);
  uint32_t first = 0;
  (void)comm_.GetModemStatus(&first);
  ps::Dcb dcb = dcb_;
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  (void)comm_.SetState(&dcb);
  (void)comm_.Escape(ps::kClrDtr);
  port.unlock();
  pclock::sleep_ms(100);
  port.lock();
  uint32_t second = 0;
  (void)comm_.GetModemStatus(&second);
  modem_ = second;
  if (!(second & ps::kMsCtsOn)) {
    Set(not_exist_);
    asb_ |= kAsbOffline;
    conditions_ |= kCondOffline;
    awaiting_first_status_ = true;
    printer_answered_ = false;
    Set(busy_);
    first_asb_ = false;
  }
  (void)comm_.SetState(&dcb_);  // DSR output flow control and DTR as they were
  if (!(first & ps::kMsCtsOn)) SetWatchdog(true);
  return 0;
}

void CEscpComm::ClearErrorHold() {
  error_hold_ = false;
  WakeWriter();  // the keep-alive timer waits for the hold to go
}

// ---- The engine's own writes --------------------------------------------------------------------

bool CEscpComm::WaitWrite(uint32_t ms, bool power, uint32_t* written) {
  EscpTimer limit;
  limit.Start(ms);
  for (;;) {
    const uint32_t r = comm_.WriteResult(written, false);
    if (r != ps::kErrorIoIncomplete) return r == 0;
    if (stop_ || (power ? PowerFailed() : CheckHardware() != 0)) break;
    std::array<psync::Waitable*, 4> objects = {&comm_.WriteEvent(), stop_event_.get(), power_fail_.get(),
                                               not_exist_.get()};
    const std::size_t count = power ? 3 : 4;
    const psync::WaitResult w = psync::wait_any(std::span(objects.data(), count), limit.Left());
    if (w.status == psync::WaitStatus::Timeout) break;
  }
  // Given up: the write must not stay held (it is the monitor thread that waits).
  (void)comm_.Purge(ps::kPurgeTxAbort | ps::kPurgeTxClear);
  (void)comm_.WriteResult(written, true);
  return false;
}

int32_t CEscpComm::BufferedWrite(std::string_view bytes) {
  std::lock_guard port(port_lock_);
  if (write_pending_) return kNoHardware;  // the port's write is the writer's now
  trace_.TracePort(trace_handle_, "PWrD", bytes);
  uint32_t written = 0;
  uint32_t r =
      comm_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written, false);
  int32_t result = 0;
  if (r == ps::kErrorIoIncomplete || r == ps::kErrorIoPending) {
    result =
        WaitWrite(static_cast<uint32_t>(std::max<int32_t>(command_timeout_, 0)), false, &written) ? 0 : kNoHardware;
  } else if (r != 0) {
    (void)comm_.GetErrors(nullptr, nullptr);
    (void)comm_.RestartOnError("PWPT", r);
    result = kNoHardware;
  }
  Trace("pWrD", 2, result, static_cast<int32_t>(written));
  return result;
}

int32_t CEscpComm::RealTimeWrite(std::string_view bytes) {
  std::lock_guard port(port_lock_);
  if (write_pending_) return kNoHardware;
  trace_.TracePort(trace_handle_, "PWrR", bytes);
  ps::Dcb direct = dcb_;
  direct.flags = (direct.flags & ~kRealTimeCleared) | kRealTimeSet;
  (void)comm_.SetState(&direct);
  const uint32_t limit_ms = static_cast<uint32_t>(std::max<int32_t>(command_timeout_, 0));
  uint32_t written = 0;
  const uint32_t r =
      comm_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written, false);
  int32_t result = 0;
  if (r == ps::kErrorIoIncomplete || r == ps::kErrorIoPending) {
    if (!WaitWrite(limit_ms, true, &written)) result = kNoHardware;
  } else if (r != 0) {
    result = kNoHardware;
  }
  if (result == 0) {
    // The bytes leave the port before flow control is back.
    EscpTimer limit;
    limit.Start(limit_ms);
    for (;;) {
      ps::ComStat stat;
      if (comm_.GetErrors(nullptr, &stat) != 0 || stat.cbOutQue == 0) break;
      if (stop_ || limit.Passed()) {
        (void)comm_.Purge(ps::kPurgeTxAbort | ps::kPurgeTxClear);
        result = kNoHardware;
        break;
      }
      pclock::sleep_ms(20);
    }
  }
  (void)comm_.SetState(&dcb_);
  Trace("pWrR", 2, result, static_cast<int32_t>(written));
  return result;
}

int32_t CEscpComm::SendRealTimeQuery() {
  query_ = true;
  countdown_ = 4;
  const int32_t r = RealTimeWrite(kRealTimeQuery);
  if (r != 0) {
    query_ = false;
    countdown_ = 0;
  }
  return r;
}

// ---- The monitor thread -------------------------------------------------------------------------

void CEscpComm::StartCommWait() {
  // The port layer keeps the events in its own word (it writes the word again when the wait ends).
  const uint32_t r = comm_.WaitEvent(nullptr);
  comm_wait_pending_ = r == ps::kErrorIoPending;
  // Events that came before the wait end it at once: the next round takes them.
  comm_events_ = r == 0 ? comm_.EventWord() : 0;
}

uint32_t CEscpComm::NextWait() {
  uint32_t wait = psync::kInfinite;
  const auto take = [&](uint32_t ms) { wait = std::min(wait, ms); };
  if (comm_events_ != 0) take(0);
  bool writing;
  {
    std::lock_guard pending(pending_lock_);
    writing = current_ != nullptr;
    if (current_ && write_more_ && !write_pending_) take(0);
  }
  {
    std::lock_guard awaiting(awaiting_lock_);
    if (!awaiting_.empty() && awaiting_.front()->HasMarker()) {
      const uint64_t now = EscpTimer::Now(awaiting_.front()->start);
      const uint64_t due = awaiting_.front()->deadline;
      take(now > due ? 0 : static_cast<uint32_t>(std::min<uint64_t>(due - now + 1, psync::kInfinite - 1)));
    }
  }
  std::lock_guard timers(timer_lock_);
  // Each deadline counted here is acted on when it has passed, so that a passed one never
  // makes the thread spin.
  if (watchdog_.running && !query_) take(watchdog_.Left());
  if (watchdog_.running && query_ && NotExistSet() && watchdog_.Left() > 0) take(watchdog_.Left());
  if (dsr_timer_.running) take(dsr_timer_.Left());
  if (!first_asb_ && !writing && !error_hold_ && !power_seen_ && fault_latch_ == 0) {
    uint32_t left = 0;
    if (keep_alive_seen_) {
      const uint32_t elapsed = pclock::ticks_between(last_keep_alive_, pclock::tick_count());
      left = elapsed > kKeepAliveMs ? 0 : kKeepAliveMs - elapsed + 1;
    }
    if (watchdog_.running) left = std::max(left, watchdog_.Left());
    take(left);
  }
  return wait;
}

uint32_t CEscpComm::MonitorThread() {
  ClearReceive();
  first_asb_ = false;
  fault_latch_ = CheckHardware();
  uint32_t status = 0;
  (void)ReadModemStatus(&status);
  monitor_modem_ = status;
  (void)comm_.Purge(ps::kPurgeAll);
  Reset(busy_);
  Reset(not_exist_);
  (void)comm_.SetMask(kMonitorCommMask);
  StartCommWait();
  if ((status & ps::kMsCtsOn) && (status & ps::kMsDsrOn) && !NotExistSet()) {
    if (BufferedWrite(kInitialise) == 0) {
      SetWatchdog(false);
      printer_answered_ = true;
    }
  }
  {
    // The keep-alive counts from here: the printer has its time to answer the first command.
    std::lock_guard timers(timer_lock_);
    last_keep_alive_ = pclock::tick_count();
    keep_alive_seen_ = true;
  }
  power_seen_ = PowerFailed();
  while (!stop_) {
    CheckCompletionTimeout();
    bool timed_out = false;
    std::size_t index = 7;
    uint32_t events = 0;
    if (comm_events_ != 0) {
      events = std::exchange(comm_events_, 0);
      index = 0;
    } else {
      psync::Waitable* objects[] = {
          comm_wait_pending_ ? static_cast<psync::Waitable*>(&comm_.WaitEventHandle()) : never_.get(),
          write_pending_ ? static_cast<psync::Waitable*>(&comm_.WriteEvent()) : never_.get(),
          &power_fail_->change_from(power_seen_),
          wake_writer_.get(),
          stop_event_.get(),
          &comm_.ArrivalEvent(),
          &comm_.RemovalEvent()};
      const psync::WaitResult r = psync::wait_any(objects, NextWait());
      if (r.acquired()) index = r.index;
      timed_out = r.status == psync::WaitStatus::Timeout;
      if (index == 0) {
        comm_wait_pending_ = false;
        events = comm_.EventWord();
      }
    }
    if (stop_ || index == 4) break;
    power_seen_ = PowerFailed();
    if (index == 5) {
      // The port came back (reopened by the port layer): a new comm-event wait, and the timers.
      comm_.ArrivalEvent().reset();
      StartCommWait();
      if (fault_latch_ == kNoHardware) TryRecovery();
      WatchdogStep(false);
      KeepAliveTimer();
      DsrOffTimer();
      continue;
    }
    MonitorRound(timed_out, index == 0 ? events : 0, index == 1, index == 6);
  }
  (void)comm_.SetMask(0);
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  if (current_) AbortWriteLocked();
  current_.reset();
  pending_.clear();
  return 0;
}

void CEscpComm::MonitorRound(bool timed_out, uint32_t events, bool write_signalled, bool removal_signalled) {
  // The writer's wake is taken before anything looks at the pending records: a record queued
  // later in this round wakes the next one instead of waiting, unseen, for the printer.
  Reset(wake_writer_);
  bool modem_changed = false;
  bool not_exist_set = false;
  if (timed_out || (events & (ps::kEvCts | ps::kEvDsr))) not_exist_set = HandleModem(&modem_changed);
  if (removal_signalled) comm_.RemovalEvent().reset();
  if (PowerFailed() || removal_signalled || not_exist_set)
    LoseDevice();
  else if (fault_latch_ == kNoHardware)
    TryRecovery();
  WatchdogStep(modem_changed);
  if (events != 0) {
    OnCommEvent(events);
    StartCommWait();
  } else if (!comm_wait_pending_ && comm_.IsOpen()) {
    StartCommWait();
  }
  if (write_signalled) OnWriteDone();
  Writer(true);
  KeepAliveTimer();
  DsrOffTimer();
}

bool CEscpComm::HandleModem(bool* modem_changed) {
  uint32_t status = 0;
  {
    std::lock_guard port(port_lock_);
    if (comm_.GetModemStatus(&status) != 0) return false;
  }
  modem_ = status;
  const uint32_t changed = (status ^ monitor_modem_) & (ps::kMsCtsOn | ps::kMsDsrOn);
  monitor_modem_ = status;
  *modem_changed = changed != 0;
  if (changed) {
    Trace("PMDf", 2, static_cast<int32_t>(status), static_cast<int32_t>(changed));
    Report(MSG_OFFLINE, "PMDf", {status, changed}, 12);
  }
  const bool cts = (status & ps::kMsCtsOn) != 0;
  const bool not_exist = NotExistSet();
  bool just_set = false;
  if ((changed & ps::kMsCtsOn) || not_exist == cts) {
    bool watchdog_passed;
    {
      std::lock_guard timers(timer_lock_);
      watchdog_passed = !watchdog_.running || watchdog_.Passed();
    }
    if (cts) {
      if (watchdog_passed && !PowerFailed() && not_exist) {
        Trace("PneX", 1, static_cast<int32_t>(status));
        Report(MSG_OFFLINE, "PneX", {status}, 8);
        Reset(not_exist_);
        fault_latch_ = kNoHardware;  // the recovery runs next
      }
    } else if (PowerFailed() && !not_exist) {
      Trace("pNEx", 1, static_cast<int32_t>(status));
      Report(MSG_OFFLINE, "pNEx", {status}, 8);
      Set(not_exist_);
      first_asb_ = false;
      just_set = true;
    }
  }
  const bool dsr = (status & ps::kMsDsrOn) != 0;
  if ((changed & ps::kMsDsrOn) || IsSet(cts_) != dsr) {
    if (dsr) {
      {
        std::lock_guard timers(timer_lock_);
        dsr_timer_.Clear();
      }
      Trace("Pdsr", 1, static_cast<int32_t>(status));
      Report(MSG_OFFLINE, "Pdsr", {status}, 8);
      Set(cts_);
      Pulse(resume_);
      if (PendingCount() > 0) WakeWriter();
    } else {
      Trace("pDSR", 1, static_cast<int32_t>(status));
      Report(MSG_OFFLINE, "pDSR", {status}, 8);
      StartDsrTimer();
      Reset(cts_);
    }
  }
  return just_set;
}

void CEscpComm::LoseDevice() {
  {
    std::lock_guard port(port_lock_);
    std::lock_guard pending(pending_lock_);
    if (current_) {
      AbortWriteLocked();
      FinishCurrentLocked(kNoHardware, 0);
    } else {
      FailAwaiting(kNoHardware, 0);
    }
    while (!pending_.empty()) {
      EscpCmdPtr r = std::move(pending_.front());
      pending_.pop_front();
      Deliver(std::move(r), kNoHardware, 0);
    }
  }
  if (fault_latch_ == 0) {
    Trace("PPFl", 1, static_cast<int32_t>(modem_.load()));
    asb_ |= kAsbOffline;
    conditions_ |= kCondOffline;
    SetWatchdog(false);
    ClearReceive();
    fault_latch_ = kNoHardware;
    printer_answered_ = false;
    awaiting_first_status_ = false;
    first_asb_ = false;  // the printer that comes back starts with a first ASB again
    Set(busy_);
  }
}

void CEscpComm::TryRecovery() {
  fault_latch_ = CheckHardware();
  if (fault_latch_ != 0) return;
  Trace("pPFl", 0);
  {
    // What waited to be sent goes. What the printer sent is kept: every byte that came while it
    // was lost was read and parsed then, so what the input holds now is the returned printer's
    // first news (its first ASB, which may come before its CTS is seen back).
    std::lock_guard port(port_lock_);
    (void)comm_.Purge(ps::kPurgeTxAbort | ps::kPurgeTxClear);
    (void)comm_.GetErrors(nullptr, nullptr);
  }
  awaiting_first_status_ = true;
  printer_answered_ = false;
  SetWatchdog(true);
}

void CEscpComm::WatchdogStep(bool modem_changed) {
  bool expired, running;
  {
    std::lock_guard timers(timer_lock_);
    running = watchdog_.running;
    expired = watchdog_.Passed();
  }
  if (!query_ && running && ((modem_ & ps::kMsCtsOn) || !modem_changed) && expired) KeepAlive();
  {
    std::lock_guard timers(timer_lock_);
    running = watchdog_.running;
  }
  if (!query_ && !PowerFailed() && !awaiting_first_status_ && !printer_answered_ && !running) {
    awaiting_first_status_ = true;
    SetWatchdog(true);
  }
}

void CEscpComm::KeepAlive() {
  SetWatchdog(true);
  const uint32_t m = modem_;
  bool query = true;
  if ((m & ps::kMsCtsOn) && (m & ps::kMsDsrOn)) {
    fault_latch_ = CheckHardware();
    query = fault_latch_ != 0;
  }
  int32_t rc;
  if (query) {
    query_ = true;
    countdown_ = 4;
    rc = RealTimeWrite(kRealTimeQuery);
  } else {
    rc = RealTimeWrite(kInitialise);
  }
  if (rc != 0) {
    SetWatchdog(false);
    query_ = false;
    countdown_ = 0;
    return;
  }
  printer_answered_ = true;
  if (!query) {
    Reset(busy_);
    Pulse(resume_);
    WakeWriter();
  }
}

void CEscpComm::KeepAliveTimer() {
  if (first_asb_ || ErrorHold() || PowerFailed() || fault_latch_ != 0) return;
  {
    std::lock_guard pending(pending_lock_);
    if (current_) return;
  }
  {
    std::lock_guard timers(timer_lock_);
    if (watchdog_.running && !watchdog_.Passed()) return;
    const uint32_t now = pclock::tick_count();
    if (keep_alive_seen_ && pclock::ticks_between(last_keep_alive_, now) <= kKeepAliveMs) return;
    last_keep_alive_ = now;
    keep_alive_seen_ = true;
  }
  if (query_) {
    // A query that has not been answered in full by now is given up.
    query_ = false;
    countdown_ = 0;
    return;
  }
  if (NotExistSet()) return;
  const uint32_t m = modem_;
  int32_t rc = -1;
  bool query = false;
  if (asb_ & kAsbOffline) {
    query = true;
    rc = SendRealTimeQuery();
  } else if ((m & ps::kMsCtsOn) && (m & ps::kMsDsrOn)) {
    rc = BufferedWrite(kInitialise);
  }
  if (rc != 0) return;
  printer_answered_ = true;
  if (!query) {
    Reset(busy_);
    Pulse(resume_);
    WakeWriter();
  }
}

void CEscpComm::DsrOffTimer() {
  {
    std::lock_guard timers(timer_lock_);
    if (!dsr_timer_.Passed()) return;
    dsr_timer_.Clear();
  }
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  if (current_) {
    Trace("pOL1", 1, static_cast<int32_t>(modem_.load()));
    Report(MSG_OFFLINE, "pOL1", {modem_.load(), asb_.load(), conditions_.load()}, 16);
    AbortWriteLocked();
    FinishCurrentLocked(kOffline, 0);
  } else {
    Trace("pOL2", 1, static_cast<int32_t>(modem_.load()));
    Report(MSG_OFFLINE, "pOL2", {modem_.load(), asb_.load(), conditions_.load()}, 16);
    FailAwaiting(kOffline, 0);
  }
  while (!pending_.empty()) {
    EscpCmdPtr r = std::move(pending_.front());
    pending_.pop_front();
    Deliver(std::move(r), kOffline, 0);
  }
}

void CEscpComm::CheckCompletionTimeout() {
  std::lock_guard awaiting(awaiting_lock_);
  if (awaiting_.empty() || !awaiting_.front()->HasMarker()) return;
  if (EscpTimer::Now(awaiting_.front()->start) <= awaiting_.front()->deadline) return;
  while (!awaiting_.empty()) {
    EscpCmdPtr r = std::move(awaiting_.front());
    awaiting_.pop_front();
    Deliver(std::move(r), kTimeout, 0);
  }
  marker_count_ = 0;
}

void CEscpComm::FailAwaiting(int32_t result, int32_t extended) {
  std::lock_guard awaiting(awaiting_lock_);
  while (!awaiting_.empty()) {
    EscpCmdPtr r = std::move(awaiting_.front());
    awaiting_.pop_front();
    Deliver(std::move(r), result, extended);
  }
  marker_count_ = 0;
}

void CEscpComm::FailPending(int32_t result, int32_t extended) {
  std::lock_guard pending(pending_lock_);
  while (!pending_.empty()) {
    EscpCmdPtr r = std::move(pending_.front());
    pending_.pop_front();
    Deliver(std::move(r), result, extended);
  }
}

// ---- Reading ------------------------------------------------------------------------------------

void CEscpComm::OnCommEvent(uint32_t events) {
  if (!(events & (ps::kEvRxChar | ps::kEvBreak | ps::kEvErr | ps::kEvPErr))) return;
  uint32_t errors = 0;
  ps::ComStat stat;
  {
    std::lock_guard port(port_lock_);
    (void)comm_.GetErrors(&errors, &stat);
  }
  if (events & (ps::kEvBreak | ps::kEvErr)) (void)comm_.RestartOnError("PEEV", events);
  if ((events & ps::kEvRxChar) && errors == 0 && stat.cbInQue > 0) ReadInput(stat.cbInQue);
}

void CEscpComm::ReadInput(uint32_t queued) {
  // What the input queue holds is read to its end, a piece at a time: a piece left behind
  // would wait for bytes that may never come. Each read asks for no more than is queued, so
  // that it ends at once instead of waiting out the read interval time-out after the last byte.
  for (int pieces = 0; pieces < 16 && queued > 0; ++pieces) {
    const std::size_t room = kReceiveBufferSize - std::min(ReceiveFill(), kReceiveBufferSize);
    const uint32_t want = static_cast<uint32_t>(
        std::min<std::size_t>({kMaxRead, std::max<std::size_t>(room, 1), static_cast<std::size_t>(queued)}));
    std::string bytes(want, '\0');
    uint32_t got = 0;
    if (comm_.Read(reinterpret_cast<uint8_t*>(bytes.data()), want, &got, true) != 0 || got == 0) return;
    bytes.resize(got);
    (void)Receive(bytes);
    ps::ComStat stat;
    uint32_t errors = 0;
    {
      std::lock_guard port(port_lock_);
      if (comm_.GetErrors(&errors, &stat) != 0) return;
    }
    queued = stat.cbInQue;
  }
}

// ---- Writing ------------------------------------------------------------------------------------

void CEscpComm::AbortWriteLocked() {
  (void)comm_.Purge(ps::kPurgeTxAbort | ps::kPurgeTxClear);
  if (write_pending_) {
    uint32_t written = 0;
    (void)comm_.WriteResult(&written, true);
  }
  write_pending_ = false;
  write_more_ = false;
}

void CEscpComm::FinishCurrentLocked(int32_t result, int32_t extended) {
  EscpCmdPtr record = std::move(current_);
  write_pending_ = false;
  write_more_ = false;
  if (record) FinishCommand(std::move(record), result, extended, false);
  if (!pending_.empty()) WakeWriter();
}

void CEscpComm::Writer(bool) {
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  const uint32_t m = modem_;
  if (!pending_.empty() && (pending_.front()->mode & kModeUrgent) && IsNotReady() &&
      (!(m & ps::kMsCtsOn) || !(m & ps::kMsDsrOn) || (asb_ & kAsbOffline))) {
    EscpCmdPtr urgent = std::move(pending_.front());
    pending_.pop_front();
    if (current_) {
      AbortWriteLocked();
      FinishCurrentLocked(kFailure, kExtWriteAborted);
    }
    const int32_t rc = RealTimeWrite(urgent->data);
    FinishCommand(std::move(urgent), rc, 0, true);
  }
  if (!current_ && (m & ps::kMsCtsOn) && (m & ps::kMsDsrOn) && !pending_.empty() && !IsNotReady()) {
    current_ = std::move(pending_.front());
    pending_.pop_front();
    write_more_ = true;
  }
  if (current_ && write_more_ && !write_pending_) StartWrite();
  // Records that wait for the printer stay: the events that let them go wake the writer again.
}

void CEscpComm::StartWrite() {
  CEscpCmd& r = *current_;
  uint32_t done = 0;
  const uint32_t rc =
      comm_.Write(reinterpret_cast<const uint8_t*>(r.data.data()) + r.written, r.remaining, &done, false);
  if (rc == 0) {
    r.written += done;
    r.remaining -= std::min(done, r.remaining);
    if (r.remaining == 0) {
      write_more_ = false;
      Trace("pWtO", 1, static_cast<int32_t>(r.written));
      FinishCurrentLocked(0, 0);
    } else if (done == 0) {
      FinishCurrentLocked(kFailure, kExtWriteNotStarted);  // the port takes nothing
    } else {
      write_more_ = true;
    }
  } else if (rc == ps::kErrorIoIncomplete || rc == ps::kErrorIoPending) {
    write_pending_ = true;
    write_more_ = false;
  } else {
    FinishCurrentLocked(kFailure, kExtWriteNotStarted);
  }
}

void CEscpComm::OnWriteDone() {
  std::lock_guard port(port_lock_);
  std::lock_guard pending(pending_lock_);
  uint32_t done = 0;
  const uint32_t rc = comm_.WriteResult(&done, false);
  if (!write_pending_ || !current_ || rc == ps::kErrorIoIncomplete) return;
  write_pending_ = false;
  CEscpCmd& r = *current_;
  if (rc == 0) {
    r.written += done;
    r.remaining -= std::min(done, r.remaining);
    if (r.remaining > 0) {
      write_more_ = true;  // the rest goes next
      return;
    }
    Trace("pWtO", 1, static_cast<int32_t>(r.written));
    FinishCurrentLocked(0, 0);
    return;
  }
  (void)comm_.RestartOnError("PWPT", rc);
  Trace("pWtE", 1, static_cast<int32_t>(rc));
  FinishCurrentLocked(kFailure, 0);
}

}  // namespace opos::tquprt1po
