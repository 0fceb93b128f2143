// The drawer unit's port and its sharing between device objects and processes: the election of
// the port owner, the owner's writer and reader, the announcement of a change, and each
// listener's take of it (see drawer.h for the route as a whole).
//
// Lock order: "Shared CashDrawer Open Status" before "Orvanta CashDrawer Output Request" (the
// owner's shutdown holds the first while it takes the second). No path takes the status mutex
// while it holds the output mutex: a sender holds only the output mutex while it waits.
#include <algorithm>
#include <vector>

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/serial/serial.h"
#include "so/TqCDrwSO/drawer.h"
#include "so/TqCDrwSO/messages.h"
#include "so/TqCDrwSO/statistics.h"

namespace opos::tqcdrwso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pt = platform::thread;
namespace g1 = opos::gen1;

namespace {

constexpr int kWriteTries = 4;
constexpr uint32_t kReadSize = 4;
// The other listeners' acknowledgements are waited for this long at most.
constexpr uint32_t kAnnounceMs = 5000;

// The 4 characters of a trace mark as the record's one word.
constexpr int32_t Mark(const char (&m)[5]) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(m[0])) |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[1])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[2])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(m[3])) << 24);
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The election

uint32_t CCashDrawer::PortOwnerThread() {
  port_error_ = 0;
  psync::WaitResult got = com_opened_->wait(0);
  if (!got.acquired()) {
    // Another device object, here or in another process, owns the port: OpenService goes on
    // without it, and this thread waits to take the port over. A previous owner that ended
    // without giving the mutex back leaves it abandoned, which counts as obtained.
    election_done_->set();
    psync::Waitable* objects[] = {owner_stop_event_.get(), com_opened_.get()};
    got = psync::wait_any(objects, psync::kInfinite);
    const bool have = got.acquired() && got.index == 1;
    std::lock_guard lk(owner_lock_);
    if (owner_stop_) {
      if (have) com_opened_->release();
      return 0;
    }
    if (!have) return 0;
  }

  {
    psync::MutexLock status(*open_status_);
    port_owner_ = true;
  }
  if (const uint32_t error = OpenPort(); error != 0) {
    port_error_ = error;
    {
      psync::MutexLock status(*open_status_);
      port_owner_ = false;
    }
    // Nobody owns the port now: a writer left ready by an owner that died must not keep the
    // senders waiting for a completion that never comes.
    output_ready_->reset();
    election_done_->set();
    com_opened_->release();
    return 0;
  }
  // An owner that died while it announced a change left the event set; this owner announces
  // from a clean start.
  status_update_->reset();
  election_done_->set();
  became_owner_->set();  // the input thread becomes the reader
  output_ready_->set();
  // What the unit reported while nobody held the port is lost: ask once, and let every
  // listener see the reply.
  (void)SendCommand(StatusRequestCommand());

  while (!owner_stop_event_->wait(psync::kInfinite).acquired()) {
    // A broken event must not make this thread spin or give the port up unasked.
    pt::sleep_ms(1000);
  }

  {
    psync::MutexLock status(*open_status_);
    if (port_owner_) {
      {
        // A send in progress finishes first.
        psync::MutexLock request(*output_request_);
        StopWriterThread();
        ClosePort();
        output_ready_->reset();
      }
      status_update_->pulse();
      port_owner_ = false;
    }
  }
  com_opened_->release();  // a waiting port-owner thread takes the port over
  return 0;
}

// ------------------------------------------------------------------------------------------
// The port

uint32_t CCashDrawer::OpenPort() {
  const auto fail = [this](const char* english, const char* japanese, uint32_t error) {
    Report(MSG_CD_FAILED, 2, Step(english, japanese), ErrorData(error));
    ClosePort();
    return error != 0 ? error : ps::kErrorGenFailure;
  };
  ps::OpenResult opened =
      ps::open_port(settings_.Port, ps::kGenericRead | ps::kGenericWrite, ps::kFileShareRead | ps::kFileShareWrite);
  if (!opened) return fail("to open COM port", "COMポートOpen", opened.error);
  std::unique_lock lock(port_lock_);
  port_ = std::move(opened.port);
  port_gone_ = false;
  comm_wait_pending_ = false;
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) {
    lock.unlock();
    return fail("to purge COM port", "COMポートPurge", e);
  }
  if (uint32_t e = port_->set_comm_timeouts({10, 0, 50, 0, 100})) {
    lock.unlock();
    return fail("to set timeout value of COM port", "COMポートTimeout値設定", e);
  }
  if (uint32_t e = port_->setup_comm(128, 128)) {
    lock.unlock();
    return fail("to set buffer size of COM port", "COMポートバッファサイズ設定", e);
  }
  ps::Dcb dcb;
  if (uint32_t e = port_->get_comm_state(dcb)) {
    lock.unlock();
    return fail("to get DCB of COM port", "COMポートパラメータ獲得", e);
  }
  // A setting text the parser does not take leaves the line as the port has it.
  (void)ps::build_comm_dcb(settings_.Port_Initialize_String, dcb);
  dcb.set_flag(ps::kDcbBinary, true);
  dcb.set_rts_control(ps::kRtsControlEnable);
  dcb.set_dtr_control(ps::kDtrControlEnable);
  dcb.set_flag(ps::kDcbOutxCtsFlow, false);
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb.set_flag(ps::kDcbDsrSensitivity, false);
  dcb.set_flag(ps::kDcbOutX, false);
  dcb.set_flag(ps::kDcbInX, false);
  dcb.set_flag(ps::kDcbNull, false);
  dcb.EvtChar = 0;
  if (uint32_t e = port_->set_comm_state(dcb)) {
    lock.unlock();
    return fail("to set DCB of COM port", "COMポートパラメータ設定", e);
  }
  if (uint32_t e = port_->set_comm_mask(ps::kEvRxChar)) {
    lock.unlock();
    return fail("to set event mask of COM port", "COMポートイベントマスク値設定", e);
  }
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) {
    lock.unlock();
    return fail("to purge COM port", "COMポートPurge", e);
  }
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  comm_ov_ = std::make_unique<ps::Overlapped>(comm_event_.get());
  if (const ps::ModemStatus m = port_->get_comm_modem_status()) shared_->set(SharedWord::ModemStatus, m.status);
  lock.unlock();

  {
    std::lock_guard lk(writer_lock_);
    writer_stop_ = false;
  }
  if (!StartThread(writer_thread_, pt::Priority::AboveNormal, &CCashDrawer::WriterThread))
    return fail("to create Output thread", "出力スレッド起動", psync::kErrorNotEnoughMemory);
  return 0;
}

void CCashDrawer::ClosePort() {
  std::lock_guard lock(port_lock_);
  port_.reset();  // ends the pending operations first
  comm_ov_.reset();
  read_ov_.reset();
  write_ov_.reset();
  comm_wait_pending_ = false;
}

// ------------------------------------------------------------------------------------------
// Commands

int32_t CCashDrawer::SendCommand(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxCommand || !shared_) return kFailure;
  psync::MutexLock request(*output_request_);
  if (!output_ready_->wait(settings_.SendReady_Timeout).acquired()) return kTimeout;
  shared_->set(SharedWord::WriteError, 0);
  shared_->store_command(bytes);
  output_complete_->reset();
  output_request_event_->set();
  if (!output_complete_->wait(settings_.SendDone_Timeout).acquired()) {
    // An owner that wakes up late must not write a command already reported as failed.
    output_request_event_->reset();
    shared_->set(SharedWord::CommandLength, 0);
    return kTimeout;
  }
  if (shared_->get(SharedWord::WriteError) != 0) {
    (void)stat_.IncrementCounter(gen2::kStatUnifiedPos, kCommunicationErrorCount);
    return kFailure;
  }
  return kSuccess;
}

uint32_t CCashDrawer::WriterThread() {
  for (;;) {
    if (!output_request_event_->wait(psync::kInfinite).acquired()) pt::sleep_ms(1000);  // never spin on a broken event
    output_request_event_->reset();
    {
      std::lock_guard lk(writer_lock_);
      if (writer_stop_) return 0;
    }
    // Any process may write the section: a length outside 1 to 4 writes nothing and fails the send.
    if (const std::optional<std::string> command = shared_->load_command())
      WritePort(*command);
    else
      shared_->set(SharedWord::WriteError, ps::kErrorInvalidParameter);
    output_complete_->set();
  }
}

void CCashDrawer::WritePort(std::string_view bytes) {
  shared_->set(SharedWord::WriteError, 0);
  for (int attempt = 1; attempt <= kWriteTries; ++attempt) {
    trace_.TracePort(Trace(), "PWrt", bytes);
    ps::IoResult r;
    {
      std::lock_guard lock(port_lock_);
      r = port_ ? port_->write(bytes, write_ov_.get()) : ps::IoResult{ps::kErrorInvalidHandle};
    }
    if (r.ok() && r.bytes == bytes.size()) {
      trace_.TraceLong(Trace(), "pWrt", 2, Mark("OK2 "), attempt);
      return;
    }
    uint32_t error = r.error;
    if (r.pending()) {
      r = port_->get_overlapped_result(*write_ov_, true);
      write_event_->reset();
      if (r.ok() && r.bytes == bytes.size()) {
        trace_.TraceLong(Trace(), "pWrt", 2, Mark("OK1 "), attempt);
        return;
      }
      error = r.error;
    }
    // A write cut short by its time-out did not deliver the command.
    if (error == 0) error = ps::kErrorGenFailure;
    trace_.TraceLong(Trace(), "pWrt", 2, static_cast<int32_t>(error), attempt);
    shared_->set(SharedWord::WriteError, error);
    std::lock_guard lock(port_lock_);
    // Clears what the failed write left; a port that fails this fails the next try too.
    if (port_) (void)port_->clear_comm_error();
  }
}

void CCashDrawer::StopWriterThread() {
  if (!writer_thread_) return;
  {
    std::lock_guard lk(writer_lock_);
    writer_stop_ = true;
  }
  output_request_event_->set();
  g1::StopWorkerThread(writer_thread_);
}

// ------------------------------------------------------------------------------------------
// The input thread: listener, then reader once this object owns the port

bool CCashDrawer::InputStopping() {
  std::lock_guard lk(input_lock_);
  return input_stop_flag_;
}

void CCashDrawer::StopInputThread() {
  if (!input_thread_) return;
  {
    std::lock_guard lk(input_lock_);
    input_stop_flag_ = true;
  }
  input_stop_->set();
  g1::StopWorkerThread(input_thread_);
  input_stop_->reset();
}

uint32_t CCashDrawer::InputThread() {
  {
    // Joining under the status mutex: the count of a change that the owner announces either
    // includes this thread, which then takes the change, or was made before it joined, in which
    // case the thread starts behind that change and does not acknowledge it.
    psync::MutexLock status(*open_status_);
    presence_ = std::move(psync::Presence::join(kListenerGroup).object);
    shared_->set(SharedWord::ListenerCount, psync::Presence::count(kListenerGroup));
    last_seen_ = shared_->get(SharedWord::ChangeCount);
  }
  input_joined_->set();
  bool reader = false;
  while (!reader) {
    // Noted before the look: an announcement that begins after the look changes the event, and
    // the wait below ends at once.
    const uint32_t noted = status_update_->change_count();
    {
      std::lock_guard lk(input_lock_);
      if (input_stop_flag_) break;
      if (shared_->get(SharedWord::ChangeCount) != last_seen_) {
        HandleStatusChange();
        continue;
      }
    }
    // Nothing new: asleep until the event changes (an announcement's start or end, or the
    // pulse of an owner that gives the port up).
    psync::Event::Change announced = status_update_->changed_since(noted);
    psync::Waitable* objects[] = {input_stop_.get(), became_owner_.get(), &announced};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (!w.acquired()) {
      (void)input_stop_->wait(psync::kInfinite);  // never spin on a broken object
      continue;
    }
    if (w.index == 1) {
      became_owner_->reset();
      reader = true;
    }
  }
  while (reader) {
    const ReadOutcome r = ReadPort();
    if (r == ReadOutcome::kStopping) break;
    if (InputStopping()) break;
  }
  psync::MutexLock status(*open_status_);
  presence_.reset();
  shared_->set(SharedWord::ListenerCount, psync::Presence::count(kListenerGroup));
  return 0;
}

bool CCashDrawer::WaitForBytes() {
  const auto wait_for_stop = [this] {
    // The port answers no more (the unit was unplugged): nothing is read until the device is
    // closed, and nothing spins meanwhile.
    port_gone_ = true;
    (void)input_stop_->wait(psync::kInfinite);
    return false;
  };
  if (port_gone_) return wait_for_stop();
  for (;;) {
    ps::CommErrors ce;
    {
      std::lock_guard lock(port_lock_);
      if (!port_) return wait_for_stop();
      ce = port_->clear_comm_error();
    }
    if (!ce) return wait_for_stop();
    if (ce.stat.cbInQue > 0) return true;
    if (InputStopping()) {
      std::lock_guard lock(port_lock_);
      (void)port_->set_comm_mask(0);  // ends a pending comm-event wait
      return false;
    }
    if (!comm_wait_pending_) {
      ps::IoResult r;
      {
        std::lock_guard lock(port_lock_);
        r = port_->wait_comm_event(comm_ov_.get());
      }
      if (!r.pending()) {
        if (!r.ok()) return wait_for_stop();
        continue;  // an event came already: look at the queue again
      }
      comm_wait_pending_ = true;
    }
    psync::Waitable* objects[] = {comm_event_.get(), input_stop_.get()};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (!w.acquired()) return wait_for_stop();
    if (w.index == 1) {
      std::lock_guard lock(port_lock_);
      (void)port_->set_comm_mask(0);
      return false;
    }
    const ps::IoResult done = port_->get_overlapped_result(*comm_ov_, false);
    if (!done.pending()) {
      comm_wait_pending_ = false;
      if (!done.ok()) return wait_for_stop();
    }
    std::lock_guard lock(port_lock_);
    if (const ps::ModemStatus m = port_->get_comm_modem_status()) shared_->set(SharedWord::ModemStatus, m.status);
  }
}

bool CCashDrawer::ReadFrame(std::string& frame) {
  frame.clear();
  ps::IoResult r;
  {
    std::lock_guard lock(port_lock_);
    r = port_->read(kReadSize, read_ov_.get());
  }
  if (r.pending()) {
    r = port_->get_overlapped_result(*read_ov_, true);
    read_event_->reset();
  }
  if (!r.ok()) {
    (void)stat_.IncrementCounter(gen2::kStatUnifiedPos, kCommunicationErrorCount);
    return false;
  }
  frame = std::move(r.data);
  return true;
}

CCashDrawer::ReadOutcome CCashDrawer::ReadPort() {
  if (!WaitForBytes()) return ReadOutcome::kStopping;
  ps::CommErrors ce;
  {
    std::lock_guard lock(port_lock_);
    ce = port_->clear_comm_error();
  }
  trace_.TraceLong(Trace(), "PRed", 2, static_cast<int32_t>(ce.errors), static_cast<int32_t>(ce.stat.cbInQue));
  std::string frame;
  bool ok = ReadFrame(frame);
  // A frame is taken at the earliest DetectDelay_Time after its first byte: one that arrives
  // behind it by then replaces it.
  if (settings_.DetectDelay_Time > 0) {
    psync::Waitable* objects[] = {input_stop_.get()};
    if (psync::wait_any(objects, settings_.DetectDelay_Time).acquired()) return ReadOutcome::kStopping;
  }
  {
    std::lock_guard lock(port_lock_);
    ce = port_->clear_comm_error();
  }
  if (ce && ce.stat.cbInQue > 0) {
    trace_.TraceLong(Trace(), "PRd2", 2, static_cast<int32_t>(ce.errors), static_cast<int32_t>(ce.stat.cbInQue));
    std::string newer;
    ok = ReadFrame(newer) && ok;
    frame = std::move(newer);
  }
  if (!ok) return ReadOutcome::kNothing;
  const std::optional<uint8_t> status = ParseStatusFrame(frame);
  if (!status) return ReadOutcome::kNothing;

  bool announce = false;
  int32_t others = 0;
  {
    psync::MutexLock lock(*open_status_);
    shared_->set(SharedWord::DrawerStatus1, DrawerBit(*status, 1));
    shared_->set(SharedWord::DrawerStatus2, DrawerBit(*status, 2));
    shared_->add(SharedWord::ChangeCount, 1);
    // The reply to an opener's status request is the opener's to read: it is not announced.
    if (shared_->get(SharedWord::StatusRequestPending) == 0) {
      // The live input threads but this one's: a listener of a process that died is not
      // waited for, and no longer counts in ListenerCount either.
      const uint32_t listeners = psync::Presence::count(kListenerGroup);
      shared_->set(SharedWord::ListenerCount, listeners);
      others = static_cast<int32_t>(listeners) - 1;
      shared_->set(SharedWord::PendingAcks, static_cast<uint32_t>(std::max(others, 0)));
      status_acked_->reset();
      announce = true;
    }
  }
  {
    std::lock_guard lk(input_lock_);
    if (input_stop_flag_) return ReadOutcome::kStopping;
    // The owner's own application first: it need not wait for the other listeners.
    HandleStatusChange();
  }
  if (announce) NotifyListeners(others);
  return ReadOutcome::kChanged;
}

void CCashDrawer::NotifyListeners(int32_t count) {
  trace_.TraceLong(Trace(), "LCDW", 1, count);
  uint32_t waited = 0;
  if (count > 0) {
    psync::Event& update = *status_update_;
    update.set();
    const uint32_t start = platform::clock::tick_count();
    psync::Waitable* objects[] = {status_acked_.get(), input_stop_.get()};
    // The last listener to acknowledge sets the acknowledged event; a closing owner does not
    // wait out a slow listener.
    const psync::WaitResult w = psync::wait_any(objects, kAnnounceMs);
    waited = platform::clock::tick_count() - start;
    update.reset();
    if (w.status == psync::WaitStatus::Timeout) trace_.TraceLong(Trace(), "Tout", 0);
  }
  trace_.TraceLong(Trace(), "lCDW", 2, shared_->get_signed(SharedWord::PendingAcks), static_cast<int32_t>(waited));
}

void CCashDrawer::HandleStatusChange() {
  trace_.TraceLong(Trace(), "LCIP", 1, Mark("Log1"));
  int32_t status = 0;
  {
    psync::MutexLock lock(*open_status_);
    status = static_cast<int32_t>(
        shared_->get(settings_.DrawerNo == 2 ? SharedWord::DrawerStatus2 : SharedWord::DrawerStatus1) != 0);
    const uint32_t count = shared_->get(SharedWord::ChangeCount);
    if (last_seen_ != count) {
      trace_.TraceLong(Trace(), "LCIP", 1, Mark("Log2"));
      last_seen_ = count;
      // The owner does not count itself among those it waits for.
      if (!port_owner_ && shared_->add(SharedWord::PendingAcks, -1) <= 0) status_acked_->set();
    }
  }
  if (shared_->get(SharedWord::StatusRequestPending) == 1) {
    trace_.TraceLong(Trace(), "LCIP", 1, Mark("Log3"));
    shared_->set(SharedWord::StatusRequestPending, 0);
    response_received_->set();
    return;
  }
  if (status == drawer_opened_) {
    trace_.TraceLong(Trace(), "LCIP", 1, Mark("Log4"));
  } else {
    trace_.TraceLong(Trace(), "ISts", 2, shared_->get_signed(SharedWord::DrawerStatus1),
                     shared_->get_signed(SharedWord::DrawerStatus2));
    drawer_opened_ = status;
    if (waiting_) (status != 0 ? drawer_opened_event_ : drawer_closed_event_)->set();
    queue_.QueueStatusUpdate(status != 0 ? kDrawerOpen : kDrawerClosed);
  }
  trace_.TraceLong(Trace(), "LCIP", 1, Mark("Log5"));
}

}  // namespace opos::tqcdrwso
