// CPowerComm: the named objects, the election of the port owner, the port, the command path and
// the input thread with the reader (see power_comm.h for the route as a whole).
#include "so/TqPowSO/power_comm.h"

#include <algorithm>
#include <utility>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "so/TqPowSO/power_messages.h"

namespace opos::tqpowso {

namespace ps = platform::serial;
namespace psync = platform::sync;
namespace pt = platform::thread;
namespace pw = platform::window;
using platform::eventlog::EventType;

namespace {

constexpr int kWriteTries = 4;
constexpr uint32_t kReceiveBuffer = 4096;
// A reply whose CR has not come this long after its last bytes is dropped: the board sends a
// reply in one go, so a pause this long means the rest is lost.
constexpr uint32_t kPartialReplyMs = 500;
// After a failed read the reader looks again this much later, not at once.
constexpr uint32_t kReadRetryMs = 100;
constexpr uint32_t kTraceSaveCommand = 0x6FFE;

// A system error or a status word as the four little-endian bytes of an event-log entry's data.
std::string WordData(uint32_t word) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) s[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace

CPowerComm::CPowerComm() { shut_down_.SetOwner(this); }

CPowerComm::~CPowerComm() {
  shut_down_.SetOwner(nullptr);
  Close();
}

void CPowerComm::T(gen1::TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  if (Trace) Trace->TraceLong(TraceHandle, tag, count, p1, p2, p3);
}

void CPowerComm::Report(int32_t level, EventType type, uint32_t id, std::string data, std::string step) {
  if (!Ras || !Ras->IsOpen()) return;
  std::vector<std::string> strings;
  if (!step.empty()) strings.push_back(std::move(step));
  (void)Ras->Report(level, static_cast<uint16_t>(type), id, data, strings);
}

// ------------------------------------------------------------------------------------------
// Open and Close

uint32_t CPowerComm::CreateObjects() {
  auto section = PowerSharedData::open();
  if (!section) return section.error != 0 ? section.error : psync::kErrorInvalidParameter;
  shared_ = std::move(section.object);
  uint32_t error = 0;
  const auto failed = [&error](uint32_t e) {
    if (error == 0) error = e != 0 ? e : psync::kErrorInvalidParameter;
  };
  const auto mutex = [&](std::unique_ptr<psync::Mutex>& to, std::string_view name) {
    auto m = psync::Mutex::create(name);
    if (!m) failed(m.error);
    to = std::move(m.object);
  };
  const auto event = [&](std::unique_ptr<psync::Event>& to, std::string_view name) {
    auto e = psync::Event::create(name, true, false);
    if (!e) failed(e.error);
    to = std::move(e.object);
  };
  event(output_request_, "Talmaro PosPower Output Request Event");
  event(output_complete_, "Talmaro PosPower Output Complete Event");
  event(output_ready_, "Talmaro PosPower Output Ready Event");
  event(power_fail_, "Orvanta PowerFail Event");
  event(status_update_, "Talmaro PosPower Power Status Update Event");
  event(open_response_, "Talmaro PosPower Open Response Event");
  event(set_ras_ok_, "Talmaro PosPower Set Hard RAS Event");
  event(set_ras_fail_, "Talmaro PosPower Set Hard RAS Fail Event");
  event(get_ras_, "Talmaro PosPower Get Hard RAS Event");
  // Set by the listener whose acknowledgement was the last one owed, so that an announcement
  // sleeps until then instead of looking at the count again and again.
  event(status_acked_, "Talmaro PosPower Status Acknowledged Event");
  mutex(opened_, "Shared PosPower Opened");
  mutex(output_, "Shared PosPower Output");
  mutex(watched_, "Shared PosPower Watched");
  mutex(power_status_, "Shared PosPower Power Status");
  mutex(ras_data_, "Shared PosPower RAS Data");
  mutex(get_ras_mutex_, "Shared PosPower Get Ras Response");
  mutex(set_ras_mutex_, "Shared PosPower Set Ras Response");
  mutex(power_fail_time_, "Shared PosPower Power Fail Time");
  mutex(warning_pf_, "Shared Power WarningTimeoutPF");
  mutex(warning_bl_, "Shared Power WarningTimeoutBL");
  mutex(warning_fa_, "Shared Power WarningTimeoutFA");
  for (auto* e : {&open_done_, &claim_power_fail_, &owner_stop_event_, &input_stop_, &power_fail_start_,
                  &power_fail_stop_, &battery_low_start_, &battery_low_stop_, &warning_expired_, &became_owner_,
                  &input_joined_, &read_event_, &write_event_, &comm_event_})
    event(*e, "");
  return error;
}

void CPowerComm::CloseObjects() {
  for (auto* e : {&output_request_,  &output_complete_,   &output_ready_,     &power_fail_,      &status_update_,
                  &open_response_,   &set_ras_ok_,        &set_ras_fail_,     &get_ras_,         &status_acked_,
                  &open_done_,       &claim_power_fail_,  &owner_stop_event_, &input_stop_,      &power_fail_start_,
                  &power_fail_stop_, &battery_low_start_, &battery_low_stop_, &warning_expired_, &became_owner_,
                  &input_joined_,    &read_event_,        &write_event_,      &comm_event_})
    e->reset();
  for (auto* m : {&opened_, &output_, &watched_, &power_status_, &ras_data_, &get_ras_mutex_, &set_ras_mutex_,
                  &power_fail_time_, &warning_pf_, &warning_bl_, &warning_fa_})
    m->reset();
  shared_.reset();
}

template <class F>
bool CPowerComm::StartThread(std::unique_ptr<pt::Thread>& thread, F body) {
  try {
    thread = std::make_unique<pt::Thread>([this, body] { return (this->*body)(); }, pt::Priority::AboveNormal);
  } catch (...) {
    thread.reset();
    return false;
  }
  thread->resume();
  return true;
}

uint32_t CPowerComm::Open() {
  T("POpc", 0);
  if (shared_) return 0;
  last_seen_ = -1;
  status_changed_ = false;
  open_status_ = 0;
  comm_wait_pending_ = false;
  port_gone_ = false;
  assembler_ = ReplyAssembler();
  if (const uint32_t error = CreateObjects(); error != 0) {
    T("pOp1", 1, static_cast<int32_t>(error));
    CloseObjects();
    return error;
  }
  const auto thread_failed = [this] {
    Report(2, EventType::error, MSG_POW_FAILED, WordData(psync::kErrorNotEnoughMemory),
           Step(Language, "to create Input thread", "監視スレッド起動"));
    return psync::kErrorNotEnoughMemory;
  };
  {
    std::lock_guard lk(owner_lock_);
    owner_stop_ = false;
  }
  if (!StartThread(owner_thread_, &CPowerComm::OwnerThread)) return thread_failed();
  (void)open_done_->wait(psync::kInfinite);
  open_done_->reset();
  if (open_status_ == 456) {
    T("pOp2", 0);
    return static_cast<uint32_t>(kFailure);
  }
  {
    std::lock_guard lk(input_lock_);
    input_stop_flag_ = false;
  }
  if (!StartThread(input_thread_, &CPowerComm::InputThread)) return thread_failed();
  // The input thread counts among the listeners before Open returns, so that a change announced
  // from now on is taken up by it.
  (void)input_joined_->wait(psync::kInfinite);
  T("pOp4", 1, is_port_owner_ ? 1 : 0);
  return 0;
}

void CPowerComm::Close() {
  if (!shared_) return;
  T("PCcp", 0);
  bool owner = false;
  {
    // From here on the owner thread takes the port no more, so that what it owns now stays
    // what it owns until it gives the port up.
    std::lock_guard lk(owner_lock_);
    owner_stop_ = true;
    owner = is_port_owner_;
  }
  {
    // Every link's record query and item write is answered through the owner's reader: the
    // owner lets those in flight finish before its reader stops, and no new one is written to
    // a port that is about to close (its answer would be lost and its sender would wait out
    // its time). They go on through the next owner.
    psync::MutexLock queries(owner ? get_ras_mutex_.get() : nullptr);
    psync::MutexLock items(owner ? set_ras_mutex_.get() : nullptr);
    StopInputThread();
    if (owner_thread_) {
      owner_stop_event_->set();
      pt::stop_resume_loop(owner_thread_);
    }
  }
  CloseObjects();
  T("pCcp", 0);
}

void CPowerComm::EndSession(bool ending) {
  try {
    // Only the input thread stops: the port, its owner thread and the device stay until the
    // device is closed.
    if (ending && input_thread_) StopInputThread();
  } catch (...) {
  }
}

// ------------------------------------------------------------------------------------------
// The election

uint32_t CPowerComm::OwnerThread() {
  open_status_ = 0;
  psync::WaitResult got = opened_->wait(0);
  if (!got.acquired()) {
    // Another link, here or in another process, owns the port: Open goes on without it, and this
    // thread waits to take the port over. An owner that died leaves the mutex abandoned, which
    // counts as obtained.
    open_done_->set();
    psync::Waitable* objects[] = {owner_stop_event_.get(), opened_.get()};
    got = psync::wait_any(objects, psync::kInfinite);
    const bool have = got.acquired() && got.index == 1;
    std::lock_guard lk(owner_lock_);
    if (owner_stop_) {
      if (have) opened_->release();
      return 0;
    }
    if (!have) return 0;
    // Under the owner lock: a Close that begins now finds this link the owner.
    psync::MutexLock watched(*watched_);
    is_port_owner_ = true;
  } else {
    psync::MutexLock watched(*watched_);
    is_port_owner_ = true;
  }
  if (OpenPort() != 0) {
    open_status_ = 456;
    {
      psync::MutexLock watched(*watched_);
      is_port_owner_ = false;
    }
    // Nobody owns the port now: a writer left ready by an owner that died must not keep the
    // senders waiting for a completion that never comes.
    output_ready_->reset();
    open_done_->set();
    opened_->release();
    return 0;
  }
  // An owner that died while it announced a change left the event set; this one starts clean.
  status_update_->reset();
  open_done_->set();
  became_owner_->set();  // the input thread turns into the reader
  output_ready_->set();
  // What the board reported while nobody held the port is lost: ask at once.
  (void)SendCommand(StatusRequestCommand());

  while (!owner_stop_event_->wait(psync::kInfinite).acquired()) {
    pt::sleep_ms(1000);  // a broken event must not make this thread spin or give the port up unasked
  }
  GiveUpPort();
  opened_->release();  // the next waiting owner thread takes the port over
  return 0;
}

void CPowerComm::GiveUpPort() {
  psync::MutexLock watched(*watched_);
  if (!is_port_owner_) return;
  {
    psync::MutexLock output(*output_);  // a command in flight is finished first
    StopWriterThread();
    ClosePort();
    StopTimerThread();
    output_ready_->reset();
  }
  status_update_->pulse();
  is_port_owner_ = false;
}

// ------------------------------------------------------------------------------------------
// The port

uint32_t CPowerComm::OpenPort() {
  T("MOci", 0);
  const auto fail = [this](const char* english, const char* japanese, uint32_t error) {
    Report(2, EventType::error, MSG_POW_FAILED, WordData(error), Step(Language, english, japanese));
    ClosePort();
    return error != 0 ? error : ps::kErrorGenFailure;
  };
  ps::OpenResult opened = ps::open_port(PortName, ps::kGenericRead | ps::kGenericWrite, 0);
  // An owner that died a moment ago may hold its port a little longer than its election mutex;
  // the exclusive open waits for a holder that is dying.
  if (!opened) return fail("to open COM port", "COMポートOpen", opened.error);
  std::unique_lock lock(port_lock_);
  port_ = std::move(opened.port);
  port_gone_ = false;
  comm_wait_pending_ = false;
  const auto step_failed = [&](const char* english, const char* japanese, uint32_t error) {
    lock.unlock();
    return fail(english, japanese, error);
  };
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) return step_failed("to purge COM port", "COMポートPurge", e);
  if (uint32_t e = port_->set_comm_timeouts({10, 0, 50, 0, 100}))
    return step_failed("to set timeout value of COM port", "COMポートTimeout値設定", e);
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  comm_ov_ = std::make_unique<ps::Overlapped>(comm_event_.get());
  if (uint32_t e = port_->setup_comm(kReceiveBuffer, kReceiveBuffer))
    return step_failed("to set buffer size of COM port", "COMポートバッファサイズ設定", e);
  ps::Dcb dcb;
  if (uint32_t e = port_->get_comm_state(dcb))
    return step_failed("to get DCB of COM port", "COMポートパラメータ獲得", e);
  // A setting text the parser does not take leaves the line as the port has it.
  (void)ps::build_comm_dcb(PortSettings, dcb);
  dcb.set_flag(ps::kDcbBinary, true);
  dcb.set_rts_control(ps::kRtsControlEnable);
  dcb.set_dtr_control(ps::kDtrControlEnable);
  dcb.set_flag(ps::kDcbOutxCtsFlow, false);
  dcb.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb.set_flag(ps::kDcbOutX, false);
  dcb.set_flag(ps::kDcbInX, false);
  dcb.set_flag(ps::kDcbNull, false);
  dcb.set_flag(ps::kDcbDsrSensitivity, false);
  dcb.EvtChar = 0;
  if (uint32_t e = port_->set_comm_state(dcb))
    return step_failed("to set DCB of COM port", "COMポートパラメータ設定", e);
  if (uint32_t e = port_->set_comm_mask(ps::kEvRxChar))
    return step_failed("to set event mask of COM port", "COMポートイベントマスク値設定", e);
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) return step_failed("to purge COM port", "COMポートPurge", e);
  lock.unlock();

  {
    std::lock_guard lk(writer_lock_);
    writer_stop_ = false;
  }
  if (!StartThread(writer_thread_, &CPowerComm::WriterThread))
    return fail("to create Output thread", "出力スレッド起動", psync::kErrorNotEnoughMemory);
  {
    std::lock_guard lk(timer_lock_);
    timer_stop_ = false;
  }
  if (!StartThread(timer_thread_, &CPowerComm::TimerThread)) {
    StopWriterThread();
    return fail("to create Timer thread", "タイマースレッド起動", psync::kErrorNotEnoughMemory);
  }
  T("mOcB", 0);
  return 0;
}

void CPowerComm::ClosePort() {
  T("PCls", 0);
  std::lock_guard lock(port_lock_);
  port_.reset();  // ends the pending operations first
  comm_ov_.reset();
  read_ov_.reset();
  write_ov_.reset();
  comm_wait_pending_ = false;
  T("pCl1", 0);
}

bool CPowerComm::ReadPort(uint32_t count, std::string& bytes) {
  ps::IoResult r;
  {
    std::lock_guard lock(port_lock_);
    r = port_ ? port_->read(count, read_ov_.get()) : ps::IoResult{ps::kErrorInvalidHandle};
  }
  if (r.pending()) {
    r = port_->get_overlapped_result(*read_ov_, true);
    read_event_->reset();
  }
  if (!r.ok()) {
    T("pRe2", 1, static_cast<int32_t>(r.error));
    if (StatsObject) (void)StatsObject->IncrementCounter(gen2::kStatUnifiedPos, kCommunicationErrorCount);
    return false;
  }
  T("pRe1", 1, static_cast<int32_t>(r.bytes));
  if (Trace) Trace->TracePort(TraceHandle, "pRe1", r.data);
  bytes = std::move(r.data);
  return true;
}

int32_t CPowerComm::WritePort(std::string_view bytes) {
  if (Trace) Trace->TracePort(TraceHandle, "LDwt", bytes);
  for (int attempt = 1; attempt <= kWriteTries; ++attempt) {
    ps::IoResult r;
    {
      std::lock_guard lock(port_lock_);
      r = port_ ? port_->write(bytes, write_ov_.get()) : ps::IoResult{ps::kErrorInvalidHandle};
    }
    if (r.pending()) {
      r = port_->get_overlapped_result(*write_ov_, true);
      write_event_->reset();
    }
    if (r.ok() && r.bytes == bytes.size()) {
      T("lDwt", 1, attempt);
      return 0;
    }
    T("LDw1", 2, static_cast<int32_t>(r.error), attempt);
    if (StatsObject) (void)StatsObject->IncrementCounter(gen2::kStatUnifiedPos, kCommunicationErrorCount);
    std::lock_guard lock(port_lock_);
    if (port_) (void)port_->clear_comm_error();  // a port that fails this fails the next try too
  }
  return kFailure;
}

// ------------------------------------------------------------------------------------------
// Commands

int32_t CPowerComm::SendCommand(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxCommand) return kIllegal;
  if (!shared_) return kClosed;
  T("LOpR", 1, static_cast<int32_t>(bytes.size()));
  psync::MutexLock request(*output_);
  if (!output_ready_->wait(SendReadyTimeout).acquired()) {
    Report(1, EventType::error, MSG_POW_TIMEOUT, std::string(bytes),
           Step(Language, "waiting output thread ready", "コマンド送信スレッドの準備待ち"));
    return kTimeout;
  }
  shared_->set(PowerLayout::WriteResult, 0);
  shared_->store_command(bytes);
  output_complete_->reset();
  output_request_->set();
  if (!output_complete_->wait(SendDoneTimeout).acquired()) {
    // An owner that wakes up late must not write a command already reported as failed.
    output_request_->reset();
    shared_->set(PowerLayout::CommandLength, 0);
    Report(1, EventType::error, MSG_POW_TIMEOUT, std::string(bytes),
           Step(Language, "waiting complete of COM command send", "COMへのコマンド送信の完了待ち"));
    return kTimeout;
  }
  const int32_t written = shared_->get(PowerLayout::WriteResult);
  if (written == 0) return kSuccess;
  return written == kIllegal ? kIllegal : kExtended;
}

uint32_t CPowerComm::WriterThread() {
  T("MPoh", 0);
  for (;;) {
    if (!output_request_->wait(psync::kInfinite).acquired()) pt::sleep_ms(1000);  // never spin on a broken event
    output_request_->reset();
    {
      std::lock_guard lk(writer_lock_);
      if (writer_stop_) break;
    }
    std::string command;
    // Any process may write the section: a length outside 1 to 16 writes nothing.
    shared_->set(PowerLayout::WriteResult, shared_->load_command(command) ? WritePort(command) : kIllegal);
    output_complete_->set();
  }
  T("mPoh", 0);
  return 0;
}

void CPowerComm::StopWriterThread() {
  if (!writer_thread_) return;
  {
    std::lock_guard lk(writer_lock_);
    writer_stop_ = true;
  }
  output_request_->set();
  pt::stop_resume_loop(writer_thread_);
}

// ------------------------------------------------------------------------------------------
// The input thread: listener, then reader once this link owns the port

bool CPowerComm::InputStopping() {
  std::lock_guard lk(input_lock_);
  return input_stop_flag_;
}

void CPowerComm::StopInputThread() {
  if (!input_thread_) return;
  {
    std::lock_guard lk(input_lock_);
    input_stop_flag_ = true;
  }
  input_stop_->set();
  pt::stop_resume_loop(input_thread_);
  input_stop_->reset();
}

uint32_t CPowerComm::InputThread() {
  {
    // Joining under the status mutex: a change announced from now on counts this thread among
    // those it waits for, and one announced before does not, since this thread starts behind it.
    psync::MutexLock status(*power_status_);
    presence_ = std::move(psync::Presence::join(kInputThreadGroup).object);
    shared_->set(PowerLayout::InputThreads, static_cast<int32_t>(psync::Presence::count(kInputThreadGroup)));
    last_seen_ = shared_->get(PowerLayout::ChangeCount);
  }
  input_joined_->set();
  const bool listener = Listen();
  psync::MutexLock status(*power_status_);
  // A listener that leaves with an announcement not taken up acknowledges it all the same: it
  // was counted among those owed, and the announcer, whose reader reads nothing meanwhile, would
  // wait out its time for it.
  if (listener && ChangeCount() != last_seen_ && shared_->add(PowerLayout::PendingAcks, -1) <= 0) status_acked_->set();
  presence_.reset();
  shared_->set(PowerLayout::InputThreads, static_cast<int32_t>(psync::Presence::count(kInputThreadGroup)));
  return 0;
}

bool CPowerComm::Listen() {
  for (;;) {
    // Noted before the look: an announcement that begins after the look changes the event, and
    // the wait below ends at once.
    const uint32_t noted = status_update_->change_count();
    {
      std::lock_guard lk(input_lock_);
      if (input_stop_flag_) return true;
      if (ChangeCount() != last_seen_) {
        ProcessStatus(true);
        continue;
      }
    }
    // Nothing new: asleep until the event changes (an announcement's start or end, or the pulse
    // of an owner that gives the port up).
    psync::Event::Change announced = status_update_->changed_since(noted);
    psync::Waitable* objects[] = {input_stop_.get(), became_owner_.get(), &announced};
    const psync::WaitResult w = psync::wait_any(objects, psync::kInfinite);
    if (!w.acquired()) {
      (void)input_stop_->wait(psync::kInfinite);  // never spin on a broken object
      continue;
    }
    if (w.index == 1) {
      became_owner_->reset();
      Read();
      return false;
    }
  }
}

void CPowerComm::Read() {
  for (;;) {
    std::vector<BoardReply> replies;
    const Round round = InputRound(replies);
    if (round == Round::kStop) return;
    if (round == Round::kForeign) {
      std::lock_guard lk(input_lock_);
      if (input_stop_flag_) return;
      ProcessStatus(true);
      continue;
    }
    if (round == Round::kExpired) {
      int32_t others = 0;
      {
        psync::MutexLock status(*power_status_);
        shared_->set(PowerLayout::StatusFlags, static_cast<int32_t>(Flags() | kShutdown));
        others = CountChange(false);
      }
      Report(1, EventType::warning, MSG_POW_SHUTDOWN);
      {
        std::lock_guard lk(input_lock_);
        if (input_stop_flag_) return;
        ProcessStatus(false);  // the owner's own device object does not wait for the others
      }
      NotifyStatusChange(others, true);
      continue;
    }
    for (const BoardReply& reply : replies) {
      int32_t others = 0;
      const bool status = ParseReply(reply, others);
      if (!status) continue;
      {
        std::lock_guard lk(input_lock_);
        if (input_stop_flag_) return;
        ProcessStatus(false);
      }
      // Every status reply is announced, also one equal to the stored word: each listener takes
      // up every ChangeCount.
      NotifyStatusChange(others, true);
      status_changed_ = false;
    }
  }
}

CPowerComm::Round CPowerComm::InputRound(std::vector<BoardReply>& replies) {
  T("PIH0", 0);
  uint32_t partial_since = 0;
  for (;;) {
    const uint32_t noted = status_update_->change_count();
    if (InputStopping()) {
      std::lock_guard lock(port_lock_);
      if (port_) (void)port_->set_comm_mask(0);  // ends a pending comm-event wait
      return Round::kStop;
    }
    if (warning_expired_->wait(0).acquired()) {
      warning_expired_->reset();
      return Round::kExpired;
    }
    // A change made by another process (a SoftDump) is taken up at once, so that its
    // announcement need not wait for the board's next reply.
    if (ChangeCount() != last_seen_) return Round::kForeign;
    uint32_t retry_ms = psync::kInfinite;
    if (!port_gone_) {
      ps::CommErrors ce;
      {
        std::lock_guard lock(port_lock_);
        ce = port_ ? port_->clear_comm_error() : ps::CommErrors{ps::kErrorInvalidHandle};
      }
      if (!ce) {
        // The port answers no more (the board's line is gone): nothing is read until the device
        // is closed, and the warnings and others' changes still go on.
        T("PIH1", 1, static_cast<int32_t>(ce.error));
        port_gone_ = true;
        continue;
      }
      if (ce.stat.cbInQue > 0) {
        T("PRed", 2, static_cast<int32_t>(ce.errors), static_cast<int32_t>(ce.stat.cbInQue));
        std::string bytes;
        if (ReadPort(std::min(ce.stat.cbInQue, kReceiveBuffer), bytes)) {
          assembler_.Feed(bytes, replies);
          partial_since = platform::clock::tick_count();
          if (!replies.empty()) return Round::kReplies;
          continue;
        }
        retry_ms = kReadRetryMs;
      } else if (!comm_wait_pending_) {
        ps::IoResult r;
        {
          std::lock_guard lock(port_lock_);
          r = port_->wait_comm_event(comm_ov_.get());
        }
        if (!r.pending()) {
          if (!r.ok()) port_gone_ = true;
          continue;  // an event came already, or the port went: look again
        }
        comm_wait_pending_ = true;
      }
    }
    uint32_t timeout = retry_ms;
    if (assembler_.Partial()) {
      const uint32_t waited = platform::clock::ticks_between(partial_since, platform::clock::tick_count());
      const uint32_t left = waited >= kPartialReplyMs ? 0 : kPartialReplyMs - waited;
      timeout = std::min(timeout, left);
    }
    psync::Event::Change announced = status_update_->changed_since(noted);
    psync::Waitable* objects[] = {input_stop_.get(), warning_expired_.get(), &announced, comm_event_.get()};
    const std::size_t count = port_gone_ || !comm_wait_pending_ ? 3 : 4;
    const psync::WaitResult w = psync::wait_any(std::span(objects, count), timeout);
    if (w.status == psync::WaitStatus::Timeout) {
      if (assembler_.Partial()) {
        const uint32_t waited = platform::clock::ticks_between(partial_since, platform::clock::tick_count());
        if (waited >= kPartialReplyMs) {
          T("PIH1", 1, 0);
          assembler_.DropPartial();  // its CR never came: the reply changes nothing
        }
      }
      continue;
    }
    if (!w.acquired()) {
      (void)input_stop_->wait(kReadRetryMs);  // never spin on a broken object
      continue;
    }
    if (w.index == 3) {
      std::lock_guard lock(port_lock_);
      const ps::IoResult done = port_ ? port_->get_overlapped_result(*comm_ov_, false) : ps::IoResult{};
      if (!done.pending()) {
        comm_wait_pending_ = false;
        if (!done.ok()) port_gone_ = true;
      }
    }
  }
}

// ------------------------------------------------------------------------------------------
// Replies

bool CPowerComm::ParseReply(const BoardReply& reply, int32_t& others) {
  const auto length = static_cast<int32_t>(reply.Body.size());
  switch (reply.Type) {
    case kStatusReply: {
      T("Arp1", 2, reply.SubCode, length);
      if (reply.Body.size() != 5) return false;
      others = ParseStatus(StatusWord(reply.Body));
      T("arp1", 1, ChangeCount());
      return true;
    }
    case kRecordReply: {
      T("Arp2", 2, reply.SubCode, length);
      bool stored = true;
      {
        psync::MutexLock lock(*ras_data_);
        if (reply.SubCode >= 1 && reply.SubCode <= 4 && reply.Body.size() == kRecordBody) {
          shared_->set_record(reply.SubCode, reply.Body);
        } else if (reply.SubCode == 5 && reply.Body.size() == kLastRecordBody) {
          shared_->set_record(5, reply.Body);
        } else if (reply.SubCode == kAllRecords && reply.Body.size() == kAllRecordsBody) {
          std::size_t at = 0;
          for (int n = 1; n <= kRecords; ++n) {
            shared_->set_record(n, std::string_view(reply.Body).substr(at, RecordSize(n)));
            at += RecordSize(n);
          }
        } else {
          stored = false;
        }
      }
      if (stored) get_ras_->set();
      T("arp2", 1, stored ? 1 : 0);
      return false;
    }
    case kWriteReply:
      T("Arp3", 2, reply.SubCode, length);
      if (reply.Body.size() == 2) (static_cast<uint8_t>(reply.Body[0]) == 1 ? set_ras_ok_ : set_ras_fail_)->set();
      T("arp3", 0);
      return false;
    default:
      return false;
  }
}

int32_t CPowerComm::ParseStatus(uint32_t status) {
  psync::MutexLock lock(*power_status_);
  status_changed_ = status != Flags();
  const auto old = [this] { return Flags(); };
  const auto store = [this](uint32_t v) { shared_->set(PowerLayout::StatusFlags, static_cast<int32_t>(v)); };
  const std::string data = WordData(status);
  // Battery low.
  if ((status & kBatteryLow) != 0 && (old() & kBatteryLow) == 0) {
    battery_low_stop_->reset();
    if ((old() & kAcFail) != 0) battery_low_start_->set();
    store(old() | kBatteryLow);
    Report(1, EventType::error, MSG_POW_LOW_BATTERY, data);
  } else if ((status & kBatteryLow) == 0 && (old() & kBatteryLow) != 0) {
    battery_low_stop_->set();
    store(old() & ~(kBatteryLow | kShutdown));
  }
  // AC fail: the system-wide power-fail event follows it, but not while the board is on full
  // backup.
  if ((status & kAcFail) != 0 && (old() & kAcFail) == 0) {
    if ((old() & kFullBackup) == 0) power_fail_->set();
    power_fail_stop_->reset();
    power_fail_start_->set();
    store(old() | kAcFail);
    if ((old() & kBatteryLow) != 0) {
      battery_low_stop_->reset();
      battery_low_start_->set();
    }
    Report(1, EventType::warning, MSG_POW_POWER_FAIL, data);
  } else if ((status & kAcFail) == 0 && (old() & kAcFail) != 0) {
    if ((old() & kFullBackup) == 0) power_fail_->reset();
    power_fail_stop_->set();
    store(old() & ~(kAcFail | kShutdown));
  }
  // The dump switch saves the trace file, but not in the reply to an opener's status request.
  if ((status & kDumpSwitch) != 0 && (old() & kDumpSwitch) == 0) {
    if (shared_->get(PowerLayout::OpenResponsePending) == 0) {
      if (EventWindow) (void)pw::post(EventWindow, pw::WM_COMMAND, kTraceSaveCommand, 0);
      store(old() | kDumpSwitch);
      Report(2, EventType::information, MSG_POW_DUMP_SWITCH, data);
    }
  } else if ((status & kDumpSwitch) == 0 && (old() & kDumpSwitch) != 0) {
    store(old() & ~kDumpSwitch);
  }
  // Charge low.
  if ((status & kChargeLow) != 0 && (old() & kChargeLow) == 0) {
    store(old() | kChargeLow);
    Report(1, EventType::error, MSG_POW_CHARGE_LOW);
  } else if ((status & kChargeLow) == 0 && (old() & kChargeLow) != 0) {
    store(old() & ~kChargeLow);
  }
  store((old() & ~kMirroredBits) | (status & kMirroredBits));
  return CountChange(false);
}

}  // namespace opos::tqpowso
