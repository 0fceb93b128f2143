#include "framework/gen2/pnp/tq_pnp_comm.h"

#include <algorithm>
#include <cctype>

#include "framework/gen1/core/so_module.h"
#include "platform/clock/clock.h"

namespace opos::gen2 {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pw = platform::window;
using platform::eventlog::EventType;

namespace {

constexpr int32_t kInvalidHandle = -1;
constexpr int32_t kLevelWarning = 1;
constexpr int32_t kLevelInformation = 2;

bool SameTag(gen1::TraceTag tag, std::string_view four) {
  const std::string_view t = tag.view();
  for (std::size_t i = 0; i < 4; ++i)
    if (std::toupper(static_cast<unsigned char>(t[i])) != std::toupper(static_cast<unsigned char>(four[i])))
      return false;
  return true;
}

std::string Word(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int32_t AsWord(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

std::unique_ptr<psync::Event> CTqPnPComm::MakeEvent() {
  return std::move(psync::Event::create("", true, false).object);
}

CTqPnPComm::CTqPnPComm() = default;

CTqPnPComm::~CTqPnPComm() {
  m_Active = false;
  Close();
  m_TraceHandle = gen1::kTraceNone;
  m_Trace = nullptr;
  m_Ras = nullptr;
  StopSpareThread();
  StopRetryThread();
  CloseEventSource();
}

void CTqPnPComm::Trace(gen1::TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  if (m_Trace) m_Trace->TraceLong(m_TraceHandle, tag, count, p1, p2, p3);
}

void CTqPnPComm::Report(int32_t level, EventType type, uint32_t id, std::string_view data,
                        const std::vector<std::string>& strings) {
  if (EventSourceOpen()) {
    (void)ReportEvent(level, type, id, data, strings);
    return;
  }
  if (m_Ras) m_Ras->Report(level, static_cast<uint16_t>(type), id, data, strings);
}

void CTqPnPComm::OpenEventSource() {
  if (!m_OwnEventSource) return;
  std::lock_guard lock(source_lock_);
  if (event_source_.registered()) return;
  (void)event_source_.register_source(m_OwnEventSource->source);
  source_strings_ = {PortName(), m_OwnEventSource->description};
}

void CTqPnPComm::CloseEventSource() {
  std::lock_guard lock(source_lock_);
  event_source_.deregister();
}

bool CTqPnPComm::EventSourceOpen() const {
  std::lock_guard lock(source_lock_);
  return event_source_.registered();
}

int32_t CTqPnPComm::ReportEvent(int32_t level, EventType type, uint32_t id, std::string_view data,
                                const std::vector<std::string>& strings) {
  std::lock_guard lock(source_lock_);
  if (!m_OwnEventSource || !event_source_.registered() || m_OwnEventSource->level < level) return 0;
  platform::eventlog::Report entry;
  entry.type = type;
  entry.id = id;
  entry.strings = source_strings_;
  entry.strings.insert(entry.strings.end(), strings.begin(), strings.end());
  entry.data = std::string(data);
  return event_source_.report(entry) == 0 ? 0 : opos::kFailure;
}

std::string CTqPnPComm::PortName() const {
  const std::size_t slash = m_PortPath.find_last_of('\\');
  return slash == std::string::npos ? m_PortPath : m_PortPath.substr(slash + 1);
}

bool CTqPnPComm::IsOpen() const {
  std::lock_guard lock(handle_lock_);
  return port_ != nullptr;
}

CTqPnPComm::PortPtr CTqPnPComm::CurrentPort() const {
  std::lock_guard lock(handle_lock_);
  return port_;
}

// ---------------------------------------------------------------------------------------------
// The watch

bool CTqPnPComm::StartWatch(void* owner, std::string_view title) {
  std::lock_guard lock(state_lock_);
  if (watch_started_) return true;
  if (!watch_thread_) {
    title_ = std::string(title);
    owner_ = owner;
    window_ready_->reset();
    window_stop_->reset();
    watch_stop_ = false;
    watch_thread_ = std::make_unique<platform::thread::Thread>([this] { return WatchThread(); },
                                                               platform::thread::Priority::AboveNormal);
    watch_thread_->resume();
    (void)window_ready_->wait(psync::kInfinite);
  }
  watch_started_ = true;
  return true;
}

uint32_t CTqPnPComm::WatchThread() {
  pw::Created window = pw::create_window(
      [this](uint32_t message, pw::WParam wparam, pw::LParam lparam) -> uint32_t {
        if (message == pw::WM_DEVICECHANGE)
          OnDeviceChange(static_cast<uint32_t>(wparam), reinterpret_cast<const pw::DevBroadcastPort*>(lparam));
        return pw::default_window_proc(message, wparam, lparam);
      },
      {.title = title_, .top_level = false});
  if (!window) {
    window_ready_->set();
    return 0;
  }
  filter_ = PortName();
  std::unique_ptr<platform::pnp::Notification> notification = platform::pnp::Notification::register_window(window.hwnd);
  window_ready_->set();
  psync::Waitable* stop[] = {window_stop_.get()};
  while (!watch_stop_) {
    const psync::WaitResult r = pw::msg_wait_any(stop, psync::kInfinite);
    if (r.status == psync::WaitStatus::Failed || (r.acquired() && r.index == 0)) break;
    PumpMessages();
  }
  notification.reset();
  filter_.clear();
  // The window's end runs Close, which does nothing more: the close that stops this thread is
  // in progress.
  Close();
  pw::destroy_window(window.hwnd);
  PumpMessages();
  return 0;
}

void CTqPnPComm::PumpMessages() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) pw::dispatch_message(m);
}

bool CTqPnPComm::OnDeviceChange(uint32_t event_type, const pw::DevBroadcastPort* data) {
  if (!data || data->device_type != pw::DBT_DEVTYP_PORT || filter_.empty() || !SameName(data->name, filter_))
    return false;
  if (event_type == pw::DBT_DEVICEARRIVAL) {
    Trace("PARV", 0);
    if (!m_Active) return true;
    const int32_t rc = Reopen();
    // Reported before the owner hears of it, so that what the owner does next comes after.
    if (rc == 0) Report(kLevelInformation, EventType::information, MSG_PNP_ARRIVED, {});
    arrival_->set();
  } else if (event_type == pw::DBT_DEVICEREMOVECOMPLETE) {
    Trace("PRMV", 0);
    // One close, one removal: a failing read or write may have closed the port, and said so,
    // since the removal began.
    const bool closed = ClosePort();
    Report(kLevelInformation, EventType::information, MSG_PNP_REMOVED, {});
    if (closed) removal_->set();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

uint32_t CTqPnPComm::CreateFile(PortPtr& port) {
  ps::OpenResult r = ps::open_port(m_PortPath, ps::kGenericRead | ps::kGenericWrite, 0);
  if (!r) return r.error;
  port = PortPtr(std::move(r.port));
  return 0;
}

int32_t CTqPnPComm::Open() {
  std::lock_guard lock(state_lock_);
  if (IsOpen()) return 0;
  if (m_Trace) m_Trace->TraceStr(m_TraceHandle, "PCrt", m_PortPath, 1, static_cast<int32_t>(m_PortPath.size()));
  PortPtr port;
  uint32_t error = CreateFile(port);
  if (error != 0) {
    RestartOnError("PCFL", error);
    error = CreateFile(port);
  }
  if (error != 0) {
    Trace("pCrt", 3, opos::kFailure, kInvalidHandle, AsWord(error));
    if (m_UsbFlag) Report(kLevelInformation, EventType::information, MSG_PNP_OPEN_FAILED, Word(error));
    return opos::kFailure;
  }
  const int32_t number = ++next_handle_;
  Trace("pCrt", 2, 0, number);
  platform::clock::sleep_ms(30);
  (void)port->purge_comm(ps::kPurgeAll);
  (void)port->set_comm_timeouts(m_Timeouts);
  (void)port->setup_comm(m_InQueueSize, m_OutQueueSize);
  {
    std::lock_guard handle(handle_lock_);
    port_ = port;
    handle_number_ = number;
  }
  if (const uint32_t e = port->get_comm_state(m_Dcb); e != 0) HandleError("pGSt", e, true);
  return 0;
}

int32_t CTqPnPComm::Reopen() {
  std::lock_guard lock(state_lock_);
  if (IsOpen()) return 0;
  // A reopen waits for the restart of a device in any process; it goes on whatever the wait
  // gives, and gives back only what it obtained (an abandoned mutex was obtained).
  psync::Opened<psync::Mutex> mutex = psync::Mutex::create(kRestartMutexName);
  bool owned = false;
  if (mutex) owned = mutex->wait(m_RestartMutexWait).acquired();
  auto give_back = [&] {
    if (owned) mutex->release();
    owned = false;
    mutex.object.reset();
  };
  if (m_Trace) m_Trace->TraceStr(m_TraceHandle, "PCrt", m_PortPath, 1, static_cast<int32_t>(m_PortPath.size()));
  PortPtr port;
  const uint32_t error = CreateFile(port);
  if (error != 0) {
    give_back();
    RestartOnError("PCFL", error);
    Trace("pCrt", 3, opos::kFailure, kInvalidHandle, AsWord(error));
    if (m_UsbFlag) Report(kLevelInformation, EventType::information, MSG_PNP_OPEN_FAILED, Word(error));
    return opos::kFailure;
  }
  give_back();
  const int32_t number = ++next_handle_;
  Trace("pCrt", 2, 0, number);
  platform::clock::sleep_ms(30);
  (void)port->purge_comm(ps::kPurgeAll);
  (void)port->set_comm_timeouts(m_Timeouts);
  (void)port->setup_comm(m_InQueueSize, m_OutQueueSize);
  (void)port->set_comm_state(m_Dcb);
  {
    std::lock_guard handle(handle_lock_);
    port_ = port;
    handle_number_ = number;
  }
  if (const uint32_t e = port->set_comm_mask(m_EventMask); e != 0) HandleError("pSMk", e, false);
  SetLines();
  return 0;
}

int32_t CTqPnPComm::ApplyState() {
  std::lock_guard lock(state_lock_);
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  (void)port->set_comm_state(m_Dcb);
  if (const uint32_t e = port->set_comm_mask(m_EventMask); e != 0) HandleError("pSMk", e, false);
  SetLines();
  return 0;
}

// RTS and DTR as the DCB's control modes say: disabled clears, enabled sets, handshake (and
// toggle) leave the line to the driver.
void CTqPnPComm::SetLines() {
  const PortPtr port = CurrentPort();
  if (!port) return;
  auto escape = [&](uint32_t function) {
    if (const uint32_t e = port->escape_comm_function(function); e != 0) HandleError("pEsc", e, true);
  };
  if (m_Dcb.rts_control() == ps::kRtsControlDisable) escape(ps::kClrRts);
  if (m_Dcb.rts_control() == ps::kRtsControlEnable) escape(ps::kSetRts);
  if (!IsOpen()) return;
  if (m_Dcb.dtr_control() == ps::kDtrControlDisable) escape(ps::kClrDtr);
  if (m_Dcb.dtr_control() == ps::kDtrControlEnable) escape(ps::kSetDtr);
}

bool CTqPnPComm::ClosePortLocked(gen1::TraceTag tag, uint32_t error, bool set_removal) {
  PortPtr port;
  int32_t number = kInvalidHandle;
  {
    std::lock_guard handle(handle_lock_);
    if (!port_) return false;
    // Purging ends the reads and writes in progress; they hold the port until they return.
    (void)port_->purge_comm(ps::kPurgeAll);
    port = std::move(port_);
    number = handle_number_.exchange(kInvalidHandle);
  }
  Trace(tag, 2, number, AsWord(error));
  port.reset();
  Trace("pCls", 1, 0);
  if (set_removal) removal_->set();
  return true;
}

bool CTqPnPComm::ClosePort() {
  std::lock_guard lock(state_lock_);
  return ClosePortLocked("PCls", 0, false);
}

int32_t CTqPnPComm::HandleError(gen1::TraceTag tag, uint32_t error, bool force) {
  if (!m_UsbFlag && !force) {
    // An RS-232 port keeps its handle: a removal shows only as failing I/O.
    if (SameTag(tag, "PWPT") || SameTag(tag, "PCFL") || SameTag(tag, "PRTY") || SameTag(tag, "PEEV") || error != 0)
      Trace(tag, 1, AsWord(error));
    return 0;
  }
  if (error == ps::kErrorInvalidParameter || error == ps::kErrorIoPending || error == ps::kErrorIoIncomplete) return 0;
  if (error != 0) Trace(tag, 1, AsWord(error));
  std::lock_guard lock(state_lock_);
  ClosePortLocked("PCls", error, true);
  return 0;
}

bool CTqPnPComm::Close() {
  if (closing_.exchange(true)) return false;
  bool stopped = false;
  std::unique_lock lock(state_lock_);
  m_Active = false;
  if (IsOpen()) {
    Trace("pTrM", 1, 0);
    ClosePortLocked("PCls", 0, true);
  }
  if (watch_started_ || watch_thread_) {
    watch_stop_ = true;
    window_stop_->set();
    lock.unlock();
    // The watch thread's handlers take the state lock: it is stopped without it.
    if (watch_thread_) gen1::StopWorkerThread(watch_thread_);
    lock.lock();
    watch_started_ = false;
    stopped = true;
  }
  lock.unlock();
  closing_ = false;
  return stopped;
}

void CTqPnPComm::StopSpareThread() {
  if (!m_SpareThread) return;
  spare_stop_->set();
  gen1::StopWorkerThread(m_SpareThread);
  spare_stop_->reset();
  spare_event_->reset();
  restart_done_->reset();
}

// ---------------------------------------------------------------------------------------------
// Status calls

uint32_t CTqPnPComm::GetErrors(uint32_t* errors, ComStat* status) {
  std::lock_guard lock(state_lock_);
  if (errors) *errors = 0;
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  const ps::CommErrors r = port->clear_comm_error();
  if (!r) {
    HandleError("pClE", r.error, false);
    return r.error;
  }
  comm_errors_ = r.errors;
  comm_status_ = r.stat;
  if (errors) *errors = r.errors;
  if (status) *status = r.stat;
  return 0;
}

uint32_t CTqPnPComm::GetModemStatus(uint32_t* status) {
  std::lock_guard lock(state_lock_);
  if (status) *status = 0;
  if (m_TimedModemStatus) {
    modem_read_start_ = platform::clock::tick_count();
    platform::clock::sleep_ms(1);
  }
  struct EndTick {
    CTqPnPComm& comm;
    ~EndTick() {
      if (comm.m_TimedModemStatus) {
        platform::clock::sleep_ms(1);
        comm.modem_read_end_ = platform::clock::tick_count();
      }
    }
  } end_tick{*this};
  const PortPtr port = CurrentPort();
  if (!port) {
    modem_status_ = 0;
    return 0;
  }
  const ps::ModemStatus r = port->get_comm_modem_status();
  if (!r) {
    HandleError("pGMd", r.error, false);
    return r.error;
  }
  modem_status_ = r.status;
  if (status) *status = r.status;
  return 0;
}

uint32_t CTqPnPComm::SetMask(uint32_t mask) {
  std::lock_guard lock(state_lock_);
  m_EventMask = mask;  // kept while closed: a reopen applies it
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  const uint32_t e = port->set_comm_mask(mask);
  if (e != 0) HandleError("pSMk", e, false);
  return e;
}

uint32_t CTqPnPComm::WaitEvent(uint32_t* events) {
  std::lock_guard lock(state_lock_);
  event_word_ = events ? events : &own_event_word_;
  *event_word_ = 0;
  const PortPtr port = CurrentPort();
  // Without a port no wait is pending, and the overlapped still holds the events of the wait
  // before: EventWord must not give those again (an owner that waits again at once would take
  // them for ever).
  wait_on_port_ = port != nullptr;
  if (!port) {
    wait_event_->reset();
    return 0;
  }
  const ps::IoResult r = port->wait_comm_event(&wait_ov_);
  if (r.ok()) {
    *event_word_ = r.event_mask;
    return 0;
  }
  if (r.error != ps::kErrorIoPending) HandleError("pWEv", r.error, false);
  return r.error;
}

uint32_t CTqPnPComm::EventWord() {
  std::lock_guard lock(state_lock_);
  if (wait_on_port_ && !wait_ov_.pending()) *event_word_ = wait_ov_.event_mask();
  return *event_word_;
}

uint32_t CTqPnPComm::SetState(const Dcb* dcb) {
  std::lock_guard lock(state_lock_);
  if (dcb) m_Dcb = *dcb;
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  const uint32_t e = port->set_comm_state(m_Dcb);
  if (e != 0) HandleError("pSSt", e, false);
  return e;
}

uint32_t CTqPnPComm::Escape(uint32_t function) {
  std::lock_guard lock(state_lock_);
  const Dcb before = m_Dcb;
  switch (function) {
    case ps::kSetRts:
    case ps::kClrRts:
      m_Dcb.set_rts_control(function == ps::kSetRts ? ps::kRtsControlEnable : ps::kRtsControlDisable);
      break;
    case ps::kSetDtr:
    case ps::kClrDtr:
      m_Dcb.set_dtr_control(function == ps::kSetDtr ? ps::kDtrControlEnable : ps::kDtrControlDisable);
      break;
    default:
      return ps::kErrorInvalidParameter;
  }
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  // The line's driver keeps a line it handshakes with: the control changes first.
  if (!(m_Dcb == before)) {
    if (const uint32_t e = port->set_comm_state(m_Dcb); e != 0) {
      HandleError("pEsc", e, false);
      return e;
    }
  }
  const uint32_t e = port->escape_comm_function(function);
  if (e != 0) HandleError("pEsc", e, false);
  return e;
}

uint32_t CTqPnPComm::Purge(uint32_t flags) {
  std::lock_guard lock(state_lock_);
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  const uint32_t e = port->purge_comm(flags);
  if (e != 0) HandleError("pPrg", e, false);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

uint32_t CTqPnPComm::Read(uint8_t* buffer, uint32_t count, uint32_t* read, bool wait) {
  std::lock_guard lock(read_lock_);
  if (read) *read = 0;
  PortPtr port;
  ps::IoResult r;
  {
    // The read starts under the handle lock, so a close either comes first (nothing is read) or
    // cancels it.
    std::lock_guard handle(handle_lock_);
    port = port_;
    if (!port) {
      read_event_->reset();
      return 0;
    }
    Trace("PRed", 1, AsWord(count));
    r = port->read(count, &read_ov_);
  }
  uint32_t result = r.error;
  if (r.error == ps::kErrorIoPending) {
    read_waiting_ = true;
    r = port->get_overlapped_result(read_ov_, wait);
    read_waiting_ = false;
    read_event_->reset();
    result = r.error;
    if (!r.ok() && r.error != ps::kErrorIoIncomplete) {
      const ps::CommErrors errors = port->clear_comm_error();
      if (errors) comm_errors_ = errors.errors;
    }
  }
  const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(r.data.size()));
  if (r.ok() || n > 0) std::copy_n(r.data.begin(), n, buffer);
  if (read) *read = n;
  auto word = [&](std::size_t from) {
    uint32_t w = 0;
    for (std::size_t i = 0; i < 4 && from + i < n; ++i) w |= static_cast<uint32_t>(buffer[from + i]) << (8 * i);
    return AsWord(w);
  };
  Trace("pRed", n > 4 ? 3 : 2, AsWord(result), word(0), word(4));
  return result;
}

uint32_t CTqPnPComm::Write(const uint8_t* buffer, uint32_t count, uint32_t* written, bool wait) {
  std::lock_guard lock(write_lock_);
  if (written) *written = 0;
  PortPtr port;
  ps::IoResult r;
  {
    std::lock_guard handle(handle_lock_);
    port = port_;
    if (!port) {
      write_event_->reset();  // nothing is written, and that is success
      return 0;
    }
    if (m_Trace)
      m_Trace->TracePort(m_TraceHandle, "PWrt", std::string_view(reinterpret_cast<const char*>(buffer), count));
    r = port->write(std::string_view(reinterpret_cast<const char*>(buffer), count), &write_ov_);
  }
  uint32_t result = r.error;
  write_port_.reset();
  if (r.error == ps::kErrorIoPending) {
    write_waiting_ = true;
    r = port->get_overlapped_result(write_ov_, wait);
    write_waiting_ = false;
    result = r.error;
    if (r.ok()) {
      write_event_->reset();
    } else if (r.error == ps::kErrorIoIncomplete) {
      write_port_ = port;  // WriteResult collects it
    } else {
      const ps::CommErrors errors = port->clear_comm_error();
      if (errors) comm_errors_ = errors.errors;
    }
  }
  if (written) *written = r.bytes;
  if (result != 0 || r.bytes < count || (m_Trace && m_Trace->TraceTick())) {
    Trace("pWrt", 2, AsWord(result), AsWord(r.bytes));
    // A port closed under the write (by the owner or a removal) has nothing left to restart.
    const bool still_current = CurrentPort() == port;
    if (result != 0 && result != ps::kErrorIoPending && result != ps::kErrorIoIncomplete && still_current) {
      if (RestartOnError("PWPT", result) == 0) {
        restart_done_->set();
        if (retry_thread_) retry_arm_->set();
      }
    }
  }
  return result;
}

uint32_t CTqPnPComm::WriteResult(uint32_t* written, bool wait) {
  std::lock_guard lock(write_lock_);
  if (written) *written = 0;
  if (!write_port_) return 0;
  const ps::IoResult r = write_port_->get_overlapped_result(write_ov_, wait);
  if (r.error == ps::kErrorIoIncomplete) return r.error;
  if (!r.ok()) {
    const ps::CommErrors errors = write_port_->clear_comm_error();
    if (errors) comm_errors_ = errors.errors;
  }
  write_port_.reset();
  write_event_->reset();
  if (written) *written = r.bytes;
  if (!r.ok() || (m_Trace && m_Trace->TraceTick())) Trace("pWrt", 2, AsWord(r.error), AsWord(r.bytes));
  return r.error;
}

// ---------------------------------------------------------------------------------------------
// Restart

int32_t CTqPnPComm::RestartOnError(gen1::TraceTag tag, uint32_t error) {
  if (m_RestartType == kRestartNone) return 0;
  HandleError(tag, error, false);
  const char* cause = "COMEvent";
  if (SameTag(tag, "PWPT"))
    cause = "WriteFile";
  else if (SameTag(tag, "PCFL"))
    cause = "CreateFile";
  else if (SameTag(tag, "PRTY"))
    cause = "Retry";
  Report(kLevelWarning, EventType::warning, MSG_PNP_RESTART, Word(error), {cause});
  uint32_t restart_error = 0;
  const int32_t result = RestartDevice(&restart_error);
  if (result != 0)
    Report(kLevelWarning, EventType::warning, MSG_PNP_SEPARATED,
           Word(static_cast<uint32_t>(result)) + Word(restart_error));
  if (SameTag(tag, "PWPT"))
    Trace("pWPT", 3, result, AsWord(restart_error), 0);
  else if (SameTag(tag, "PCFL"))
    Trace("pCFL", 3, result, AsWord(restart_error), 0);
  else if (SameTag(tag, "PRTY"))
    Trace("pRTY", 3, result, AsWord(restart_error), 0);
  else
    Trace("pEEV", 3, result, AsWord(restart_error), 0);
  return result;
}

// ---------------------------------------------------------------------------------------------
// The keyboard Port Object's options

bool CTqPnPComm::StartRetryThread() {
  if (retry_thread_) return false;
  retry_stop_->reset();
  retry_disarm_->reset();
  retry_arm_->reset();
  retries_done_ = 0;
  retry_thread_ =
      std::make_unique<platform::thread::Thread>([this] { return RetryThread(); }, platform::thread::Priority::Highest);
  retry_thread_->resume();
  return true;
}

void CTqPnPComm::StopRetryThread() {
  if (!retry_thread_) return;
  retry_stop_->set();
  gen1::StopWorkerThread(retry_thread_);
  retry_stop_->reset();
  retry_disarm_->reset();
  retry_arm_->reset();
}

uint32_t CTqPnPComm::RetryThread() {
  Trace("PURT", 0);
  uint32_t timeout = psync::kInfinite;
  int32_t counter = 0;
  for (;;) {
    psync::Waitable* objects[] = {retry_stop_.get(), retry_disarm_.get(), retry_arm_.get()};
    const psync::WaitResult r = psync::wait_any(objects, timeout);
    Trace("PURE", 1, r.status == psync::WaitStatus::Timeout ? 258 : static_cast<int32_t>(r.index));
    if (r.status == psync::WaitStatus::Failed || (r.acquired() && r.index == 0)) break;
    if (r.acquired() && r.index == 1) {
      retry_disarm_->reset();
      counter = 0;
      timeout = psync::kInfinite;
    } else if (r.acquired() && r.index == 2) {
      retry_arm_->reset();
      if (m_RetryCount > 0) {
        counter = 0;
        retries_done_ = 0;
        timeout = m_RetryInterval;
      }
    } else {
      (void)RestartOnError("PRTY", 0xFFFFFFFFu);
      retries_done_ = ++counter;
      if (counter >= m_RetryCount) timeout = psync::kInfinite;
    }
  }
  Trace("pURT", 0);
  return 0;
}

uint32_t CTqPnPComm::SetTimeouts() {
  std::lock_guard lock(state_lock_);
  const PortPtr port = CurrentPort();
  if (!port) return 0;
  const uint32_t e = port->set_comm_timeouts(m_Timeouts);
  if (e != 0) Trace("pSTo", 1, AsWord(e));
  return e;
}

}  // namespace opos::gen2
