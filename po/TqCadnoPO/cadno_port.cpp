// The engine's port: opening and setting it up, the named objects of the line, and the I/O
// thread that reads and writes it.
//
// The I/O thread waits, in this order of priority, for the line event (bytes, a CTS change or a
// line error), the write event (records waiting), the stop event and the power-fail event (or,
// during a power failure, for that event's reset). A pending line event is always served before
// the next write, and one record goes out per wake-up. Records wait while another process has set
// Busy or CTS is off; the end of either wakes the thread again.
#include <algorithm>
#include <new>

#include "framework/gen1/core/device.h"
#include "platform/clock/clock.h"
#include "po/TqCadnoPO/cadno_comm.h"

namespace opos::tqcadnopo {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pclock = platform::clock;
namespace pthread = platform::thread;

namespace {

constexpr const char* kRemoteMessageEventName = "TqCadno Remote Message Event";

std::unique_ptr<psync::Event> Named(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

std::unique_ptr<psync::Event> Unnamed(bool manual_reset) {
  return std::move(psync::Event::create("", manual_reset, false).object);
}

}  // namespace

std::string_view SlotName(int32_t slot) {
  switch (slot) {
    case kSlotLine:
      return "GNL";
    case kSlotScanner:
      return "SCN";
    case kSlotScale:
      return "SCL";
    default:
      return {};
  }
}

CCadnoComm::CCadnoComm(std::string port_name, std::string line_settings)
    : port_name_(std::move(port_name)),
      line_settings_(std::move(line_settings)),
      suffix_(gen1::PortObjectSuffix(port_name_)) {}

CCadnoComm::~CCadnoComm() {
  {
    std::lock_guard lk(slot_lock_);
    connection_count_ = 0;
  }
  (void)ClosePort();
  CloseTrace();
  DestroySlots();
}

void CCadnoComm::OpenTrace(bool enable, bool tick) {
  if (trace_on_) return;
  trace_.SetTraceEnable(enable);
  trace_.SetTraceTick(tick);
  int32_t* handles[] = {&trace_handle_};
  trace_.Open("TqCadnoPO" + port_name_, 1, "P", handles);
  trace_on_ = true;
}

void CCadnoComm::CloseTrace() {
  if (!trace_on_) return;
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  trace_on_ = false;
}

// ---- Opening and closing ----------------------------------------------------------------------

bool CCadnoComm::Configure() {
  ps::CommTimeouts t;
  t.ReadIntervalTimeout = 15;
  t.ReadTotalTimeoutMultiplier = 5;
  t.ReadTotalTimeoutConstant = 10;
  t.WriteTotalTimeoutMultiplier = 20;
  t.WriteTotalTimeoutConstant = 20;
  if (port_->set_comm_timeouts(t) != 0) return false;
  if (port_->setup_comm(large_input_queue_ ? 512 : 124, 8192) != 0) return false;
  ps::Dcb dcb;
  if (port_->get_comm_state(dcb) != 0) return false;
  (void)port_->escape_comm_function(ps::kClrRts);
  // Purged before the settings go on: they raise RTS again, which brings the unit's
  // identification line, and that must stay.
  (void)port_->purge_comm(ps::kPurgeAll);
  (void)port_->clear_comm_error();
  if (ps::build_comm_dcb(line_settings_, dcb) != 0) return false;
  dcb.set_flag(ps::kDcbBinary, true);
  dcb.set_rts_control(ps::kRtsControlHandshake);
  dcb.set_flag(ps::kDcbOutxCtsFlow, true);
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb.set_dtr_control(ps::kDtrControlEnable);
  dcb.set_flag(ps::kDcbOutX, false);
  dcb.set_flag(ps::kDcbInX, false);
  dcb.set_flag(ps::kDcbNull, false);
  dcb.set_flag(ps::kDcbDsrSensitivity, false);
  return port_->set_comm_state(dcb) == 0;
}

bool CCadnoComm::CreateObjects() {
  line_event_ = Unnamed(false);
  read_ov_event_ = Unnamed(true);
  write_ov_event_ = Unnamed(true);
  io_started_ = Unnamed(true);
  write_event_ = Unnamed(true);
  stop_event_ = Unnamed(true);
  power_fail_ = Named(gen1::kPowerFailEventName);
  not_exist_ = Named("RurIvuPO_NotExist_" + suffix_);
  busy_ = Named("RurIvuPO_Busy_" + suffix_);
  cts_ = Named("RurIvuPO_CTS_" + suffix_);
  remote_message_ = Named(kRemoteMessageEventName);
  key_position_ = std::move(psync::SharedMemory::create("RurIvuPO_KeyPosition_" + suffix_, 4).object);
  queue_count_ = std::move(psync::SharedMemory::create("RurIvuPO_QueueCount_" + suffix_, 4).object);
  if (!line_event_ || !read_ov_event_ || !write_ov_event_ || !io_started_ || !write_event_ || !stop_event_ ||
      !power_fail_ || !not_exist_ || !busy_ || !cts_ || !remote_message_ || !key_position_ || !queue_count_ ||
      queue_count_->read_only())
    return false;
  line_ov_ = std::make_unique<ps::Overlapped>(line_event_.get());
  read_ov_ = std::make_unique<ps::Overlapped>(read_ov_event_.get());
  write_ov_ = std::make_unique<ps::Overlapped>(write_ov_event_.get());
  return true;
}

void CCadnoComm::CloseObjects() {
  line_ov_.reset();
  read_ov_.reset();
  write_ov_.reset();
  line_event_.reset();
  read_ov_event_.reset();
  write_ov_event_.reset();
  io_started_.reset();
  write_event_.reset();
  stop_event_.reset();
  power_fail_.reset();
  not_exist_.reset();
  busy_.reset();
  cts_.reset();
  remote_message_.reset();
  key_position_.reset();
  queue_count_.reset();
}

int32_t CCadnoComm::OpenPort() {
  std::lock_guard open(open_lock_);
  large_input_queue_ = port_name_.find("OPC") == std::string::npos;
  {
    std::lock_guard port(port_lock_);
    if (port_open_ || port_opening_) return 0;
    port_opening_ = true;
    trace_.TraceStr(trace_handle_, "PCrt", port_name_);
    ps::OpenResult opened = ps::open_port(port_name_, ps::kGenericRead | ps::kGenericWrite, 0);
    if (!opened) {
      trace_.TraceLong(trace_handle_, "pCrt", 2, kFailure, static_cast<int32_t>(opened.error));
      port_opening_ = false;
      return kFailure;
    }
    port_ = std::move(opened.port);
    bool ready = false;
    try {
      ready = Configure() && CreateObjects();
    } catch (const std::bad_alloc&) {
    }
    if (!ready) {
      trace_.TraceLong(trace_handle_, "pCrt", 1, kFailure);
      port_.reset();
      CloseObjects();
      port_opening_ = false;
      return kFailure;
    }
    trace_.TraceLong(trace_handle_, "pCrt", 1, 0);
    SetQueueCount(0);
    not_exist_->set();
    io_stop_ = false;
    port_open_ = true;
  }

  // CTS seen already counts before the I/O thread routes its first line, which a delivery thread
  // would otherwise take for a lost line.
  if (uint32_t status = 0; GetModemStatus(&status) == 0 && (status & ps::kMsCtsOn)) cts_flag = true;
  io_started_->reset();
  try {
    io_thread_ = std::make_unique<pthread::Thread>([this] { return IoThread(); }, pthread::Priority::AboveNormal);
  } catch (const std::exception&) {
    io_thread_.reset();
  }
  if (!io_thread_) {
    CloseDown();
    port_opening_ = false;
    return kFailure;
  }
  io_thread_->resume();
  (void)io_started_->wait(psync::kInfinite);

  // The unit raises CTS once it is there: wait for it, or for a power failure, up to 750 ms.
  const uint32_t start = pclock::tick_count();
  timed_start_ = start;
  timed_length_ = kAckTimeoutMs;
  int32_t result = kNoHardware;
  for (;;) {
    uint32_t status = 0;
    if (GetModemStatus(&status) == 0 && (status & ps::kMsCtsOn)) {
      cts_flag = true;
      not_exist_->reset();
      result = 0;
      break;
    }
    const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
    if (IsPowerFailed() || spent >= kAckTimeoutMs) break;
    psync::Waitable* objects[] = {cts_.get(), power_fail_.get()};
    (void)psync::wait_any(objects, kAckTimeoutMs - spent);
  }
  if (result != 0) {
    cts_flag = false;
    CloseDown();
  }
  port_opening_ = false;
  return result;
}

void CCadnoComm::CloseDown() {
  if (io_thread_) {
    io_stop_ = true;
    stop_event_->set();
    io_thread_.reset();  // waits for its end
  }
  std::lock_guard port(port_lock_);
  if (port_) {
    (void)port_->purge_comm(ps::kPurgeAll);
    trace_.TraceStr(trace_handle_, "PCls", port_name_);
    (void)port_->escape_comm_function(ps::kClrRts);
    port_.reset();
    trace_.TraceLong(trace_handle_, "pCls", 1, 0);
  }
  CloseObjects();
  port_open_ = false;
  cts_flag = false;
}

int32_t CCadnoComm::ClosePort() {
  std::lock_guard open(open_lock_);
  if (ConnectionCount() > 0 || !port_open_) return 0;
  CloseDown();
  {
    std::lock_guard q(write_queue_lock_);
    write_queue_.clear();
  }
  return 0;
}

// ---- State for the documents ------------------------------------------------------------------

int32_t CCadnoComm::GetModemStatus(uint32_t* status) {
  std::lock_guard port(port_lock_);
  if (!port_) return kNoHardware;
  const ps::ModemStatus m = port_->get_comm_modem_status();
  if (!m) return kNoHardware;
  modem_status_ = m.status;
  if (cts_) {
    if (m.status & ps::kMsCtsOn)
      cts_->set();
    else
      cts_->reset();
  }
  if (status) *status = m.status;
  return 0;
}

int32_t CCadnoComm::WaitCtsReady() {
  const uint32_t length = timed_length_;
  if (length != 0) {
    const uint32_t spent = pclock::ticks_between(timed_start_, pclock::tick_count());
    if (spent < length && power_fail_) {
      psync::Waitable* objects[] = {power_fail_.get()};
      (void)psync::wait_any(objects, length - spent);
    }
  }
  if (IsPowerFailed()) return 0;
  std::lock_guard port(port_lock_);
  return (modem_status_ & ps::kMsCtsOn) ? 1 : 0;
}

int32_t CCadnoComm::IsPowerFailed() const {
  // Outside the open port the event is looked at by name.
  if (power_fail_) return power_fail_->wait(0).acquired() ? kNoHardware : 0;
  auto e = psync::Event::open(gen1::kPowerFailEventName);
  return e && e->wait(0).acquired() ? kNoHardware : 0;
}

bool CCadnoComm::CannotWriteNow() const {
  if (!busy_ || !cts_) return true;
  return busy_->wait(0).acquired() || !cts_->wait(0).acquired();
}

void CCadnoComm::PurgePort() {
  std::lock_guard port(port_lock_);
  if (port_) (void)port_->purge_comm(ps::kPurgeAll);
}

int32_t CCadnoComm::QueueLength() const {
  std::lock_guard q(write_queue_lock_);
  return static_cast<int32_t>(write_queue_.size());
}

void CCadnoComm::SetQueueCount(std::size_t n) {
  if (!queue_count_) return;
  std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(queue_count_->data())).store(static_cast<int32_t>(n));
}

// ---- The write queue --------------------------------------------------------------------------

int32_t CCadnoComm::QueueWrite(int32_t id, std::string data, uint64_t* sequence) {
  const int32_t slot = ConnectionSlot(id);
  // The I/O thread could send nothing else: refused here, where the sender hears of it.
  if (id < 0 || slot > kSlotScale || data.size() < kMinRecord || data.size() > kMaxRecord) return kIllegal;
  std::unique_ptr<CadnoWriteRecord> record;
  try {
    record = std::make_unique<CadnoWriteRecord>();
    record->slot = slot;
    record->index = ConnectionIndex(id);
    record->length = static_cast<int32_t>(data.size());
    record->data = std::move(data);
    std::lock_guard q(write_queue_lock_);
    record->sequence = next_sequence_++;
    if (sequence) *sequence = record->sequence;
    write_queue_.push_back(std::move(record));
    SetQueueCount(write_queue_.size());
    if (write_event_) write_event_->set();
  } catch (const std::bad_alloc&) {
    return kFailure;
  }
  return 0;
}

int32_t CCadnoComm::RemoveQueuedWrites(int32_t id) {
  const int32_t slot = ConnectionSlot(id);
  const int32_t index = ConnectionIndex(id);
  std::lock_guard q(write_queue_lock_);
  std::erase_if(write_queue_, [&](const auto& r) { return r->slot == slot && r->index == index; });
  SetQueueCount(write_queue_.size());
  return 0;
}

// ---- The I/O thread ---------------------------------------------------------------------------

uint32_t CCadnoComm::IoThread() {
  receive_.clear();
  discarding_ = false;
  write_failures_ = 0;
  power_state_ = IsPowerFailed();
  {
    std::lock_guard lk(ack_mu_);
    power_failed_ = power_state_ != 0;
  }
  {
    std::lock_guard port(port_lock_);
    (void)port_->set_comm_mask(ps::kEvRxChar | ps::kEvCts | ps::kEvErr);
  }
  io_started_->set();
  line_wait_live_ = StartLineWait();
  // What came before the mask was set (the unit identifies itself as soon as the port opens)
  // raised no event that the wait could see: it is read now.
  ReadWaiting(false);
  while (!io_stop_) {
    psync::Waitable* objects[5] = {line_event_.get(), write_event_.get(), stop_event_.get(),
                                   power_state_ ? &power_fail_->cleared() : power_fail_.get(), nullptr};
    std::size_t count = 4;
    // Records held back by Busy go out once another process clears it.
    if (QueueLength() > 0 && busy_->wait(0).acquired()) objects[count++] = &busy_->cleared();
    const psync::WaitResult r = psync::wait_any(std::span(objects, count), psync::kInfinite);
    if (io_stop_ || !r.acquired()) break;
    if (power_state_ && !power_fail_->wait(0).acquired()) PowerReturned();
    switch (r.index) {
      case 0:
        // A wait that failed leaves nothing more to learn from this port until it is opened again.
        line_wait_live_ = OnLineEvent() && StartLineWait();
        break;
      case 1:
        WriteNext();
        break;
      case 2:
        break;  // the stop flag decides
      case 3:
        if (!power_state_ && power_fail_->wait(0).acquired()) PowerFailed();
        break;
      default:
        if (QueueLength() > 0) write_event_->set();
        break;
    }
  }
  {
    std::lock_guard port(port_lock_);
    (void)port_->set_comm_mask(0);
  }
  std::lock_guard q(write_queue_lock_);
  write_queue_.clear();
  SetQueueCount(0);
  return 0;
}

bool CCadnoComm::StartLineWait() {
  ps::IoResult r;
  {
    std::lock_guard port(port_lock_);
    r = port_->wait_comm_event(line_ov_.get());
  }
  // Done at once or pending: the line event is set when it ends. Otherwise the port is gone.
  if (r.ok() || r.pending()) return true;
  LoseLine();
  return false;
}

void CCadnoComm::LoseLine() {
  cts_flag = false;
  NotifyPortLoss(false);
  if (cts_) cts_->reset();
  if (not_exist_) not_exist_->set();
}

bool CCadnoComm::OnLineEvent() {
  ps::IoResult w;
  {
    std::lock_guard port(port_lock_);
    w = port_->get_overlapped_result(*line_ov_, false);
  }
  if (w.pending()) return false;  // woken before the wait ended: it goes on
  if (!w.ok()) {
    // The port failed under the wait (the device was removed): the line is lost.
    LoseLine();
    return false;
  }
  const uint32_t mask = w.event_mask;
  // A read takes at most 124 bytes, and one event can stand for many more (or for bytes that came
  // while no wait was pending): the queue is read empty, or a line behind a long burst would wait
  // for the next byte to come, which may never come.
  if (mask & (ps::kEvErr | ps::kEvRxChar)) ReadWaiting(true);
  if (mask & ps::kEvCts) OnCtsChange();
  return true;
}

void CCadnoComm::ReadWaiting(bool report_failure) {
  for (;;) {
    uint32_t waiting = 0;
    {
      std::lock_guard port(port_lock_);
      const ps::CommErrors e = port_->clear_comm_error();
      if (!e) return;
      waiting = e.stat.cbInQue;
    }
    if (waiting == 0) return;
    const uint32_t asked = std::min(waiting, kMaxRead);
    std::string bytes;
    if (ReadBlock(asked, bytes) != 0 || bytes.empty() || bytes.size() > asked) {
      if (report_failure) {
        read_error = true;
        uint32_t status = 0;
        NotifyPortLoss(GetModemStatus(&status) == 0 && (status & ps::kMsCtsOn));
      }
      return;
    }
    Receive(bytes);
  }
}

void CCadnoComm::OnCtsChange() {
  uint32_t status = 0;
  if (GetModemStatus(&status) != 0) status = 0;
  if (status & ps::kMsCtsOn) {
    cts_flag = true;
    not_exist_->reset();
    // Records held back while CTS was off go out now.
    if (QueueLength() > 0) write_event_->set();
  } else {
    LoseLine();
  }
}

void CCadnoComm::WriteNext() {
  std::unique_ptr<CadnoWriteRecord> record;
  {
    std::lock_guard q(write_queue_lock_);
    SetQueueCount(write_queue_.size());
    if (write_queue_.empty() || CannotWriteNow()) {
      write_event_->reset();
      return;
    }
    record = std::move(write_queue_.front());
    write_queue_.pop_front();
    SetQueueCount(write_queue_.size());
  }
  if (record->data.size() < kMinRecord || record->data.size() > kMaxRecord || record->slot < 0 ||
      record->slot > kSlotScale)
    return;
  uint32_t status = 0;
  const bool cts = GetModemStatus(&status) == 0 && (status & ps::kMsCtsOn);
  const uint32_t result = cts ? WriteBlock(record->data) : static_cast<uint32_t>(kIllegal);
  if (result == 0) {
    written_sequence_ = record->sequence;
    write_failures_ = 0;
    return;
  }
  {
    std::lock_guard q(write_queue_lock_);
    write_queue_.push_front(std::move(record));
    SetQueueCount(write_queue_.size());
  }
  // CTS off: its return sends the record. A failed write is tried once more at once; after that
  // the next record queued or the next CTS change tries again, so a port that keeps failing is
  // not written to in a loop.
  if (cts && ++write_failures_ < 2) write_event_->set();
  write_error = true;
  NotifyPortLoss(cts);
}

uint32_t CCadnoComm::WriteBlock(const std::string& data) {
  trace_.TracePort(trace_handle_, "PWrt", data);
  std::lock_guard port(port_lock_);
  ps::IoResult r = port_->write(data, write_ov_.get());
  if (r.pending()) r = port_->get_overlapped_result(*write_ov_, true);
  uint32_t result = r.ok() && r.bytes == data.size() ? 0 : static_cast<uint32_t>(kFailure);
  trace_.TraceLong(trace_handle_, "pWrt", 3, static_cast<int32_t>(result), static_cast<int32_t>(r.bytes),
                   static_cast<int32_t>(r.error));
  write_ov_event_->reset();
  if (result != 0) {
    (void)port_->clear_comm_error();
    (void)port_->purge_comm(ps::kPurgeTxAbort | ps::kPurgeTxClear);
  }
  return result;
}

uint32_t CCadnoComm::ReadBlock(uint32_t count, std::string& out) {
  trace_.TraceLong(trace_handle_, "PRed", 1, static_cast<int32_t>(count));
  std::lock_guard port(port_lock_);
  ps::IoResult r = port_->read(count, read_ov_.get());
  if (r.pending()) r = port_->get_overlapped_result(*read_ov_, true);
  uint32_t result;
  if (!r.ok()) {
    (void)port_->clear_comm_error();
    result = static_cast<uint32_t>(kFailure);
  } else {
    result = r.bytes == count ? 0 : static_cast<uint32_t>(kNoExist);
    out = std::move(r.data);
  }
  read_ov_event_->reset();
  trace_.TraceLong(trace_handle_, "pRed", 2, static_cast<int32_t>(result), static_cast<int32_t>(out.size()));
  // A short read still brought whole bytes: they are kept, as the line goes on with them.
  return r.ok() ? 0 : result;
}

void CCadnoComm::NotifyPortLoss(bool cts_on) {
  std::lock_guard lk(slot_lock_);
  for (int32_t slot : {kSlotScanner, kSlotScale}) {
    if (slots_.size() <= static_cast<std::size_t>(slot)) continue;
    if (!slots_[slot].present || !slots_[slot].enabled) continue;
    for (CadnoConnection& c : slots_[slot].connections) {
      if (c.in_use && c.enabled && c.queue) {
        // A loss not yet reported keeps the moment it was first seen.
        if (!c.port_lost) c.loss_cts_on = cts_on;
        c.port_lost = true;
        if (c.queue_event) c.queue_event->set();
        break;
      }
    }
  }
}

void CCadnoComm::PowerFailed() {
  trace_.TraceLong(trace_handle_, "PPFl", 0);
  receive_.clear();
  discarding_ = false;
  power_state_ = kNoHardware;
  power_fail_latch = kNoHardware;
  {
    std::lock_guard q(write_queue_lock_);
    write_queue_.clear();
    SetQueueCount(0);
  }
  {
    std::lock_guard lk(ack_mu_);
    power_failed_ = true;
  }
  ack_cv_.notify_all();  // waits that end on a power failure end now
  step_hook_.Reach(Step::kPowerFailEmptied);
  // Last: whoever sees "not exist" finds the queue already empty.
  not_exist_->set();
}

void CCadnoComm::PowerReturned() {
  trace_.TraceLong(trace_handle_, "pPFl", 0);
  PurgePort();
  timed_start_ = 0;
  timed_length_ = 0;
  power_state_ = 0;
  {
    std::lock_guard lk(ack_mu_);
    power_failed_ = false;
  }
  // Last: an acknowledgement waited for once "not exist" is clear does not end on the failure.
  not_exist_->reset();
}

void CCadnoComm::SetStepHook(StepHook hook) { step_hook_.Set(std::move(hook)); }

}  // namespace opos::tqcadnopo
