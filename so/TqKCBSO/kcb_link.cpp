#include "so/TqKCBSO/kcb_link.h"

#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"

namespace opos::tqkcbso {

namespace ps = platform::serial;
namespace psync = platform::sync;

namespace {

constexpr uint32_t kTakeOverRetryMs = 500;  // a port that could not be taken over is tried again
constexpr int kWriteAttempts = 4;
constexpr uint32_t kCtsRetryMs = 55;
// The other instances' acknowledgements are waited for this long (500 polls of 10 ms).
constexpr uint32_t kNotifyWaitMs = 5000;
// A woken instance waits at most this long for the owner to take its update event down.
constexpr uint32_t kSettleWaitMs = 10;

uint8_t u8(char c) { return static_cast<uint8_t>(c); }

}  // namespace

void KcbSettings::normalise() {
  if (Command_Timeout < 100) Command_Timeout = 6000;
  if (SendReady_Timeout < 100) SendReady_Timeout = 3000;
  if (SendDone_Timeout < 100) SendDone_Timeout = 6000;
  if (HardReset_Time < 0 || HardReset_Total < 100) {
    HardReset_Time = 0;
    HardReset_Total = 0;
    DTR_Reset = false;
  }
}

KcbLink::KcbLink(Options options) : options_(std::move(options)), power_(std::make_unique<KcbPower>(*this)) {}

KcbLink::~KcbLink() { Close(); }

std::string_view KcbLink::InputGroup(KcbClass kind) {
  return kind == KcbClass::Drawer ? "Talmaro KCB Drawer Input" : "Talmaro KCB Power Input";
}

uint32_t KcbLink::InputThreads(KcbClass kind) { return psync::Presence::count(InputGroup(kind)); }

void KcbLink::Log(uint32_t id, uint16_t level, std::string step, std::string data) const {
  if (options_.log) options_.log(KcbLogEntry{id, level, std::move(step), std::move(data)});
}

uint32_t KcbLink::open_objects() {
  auto section = KcbSharedData::open();
  if (!section) return section.error ? section.error : psync::kErrorInvalidParameter;
  shared_ = std::move(section.object);

  ObjectOpener open;
  open.mutex(watched_mutex_, "Shared CashDrawer Watched");
  open.mutex(output_request_mutex_, "Orvanta CashDrawer Output Request");
  open.mutex(open_status_mutex_, "Shared CashDrawer Open Status");
  open.mutex(power_status_mutex_, "Shared Power PowerStatus");
  open.event(ready_event_, "Talmaro KCB-CD Output Ready Event");
  open.event(request_event_, "Talmaro KCB-CD Output Request Event");
  open.event(complete_event_, "Talmaro KCB-CD Output Complete Event");
  open.event(response_event_, "Talmaro KCB Response Received Event");
  open.event(drawer_update_event_, "Talmaro KCB-CD Status Update Event");
  open.event(power_update_event_, "Talmaro KCB POWER Status Update Event");
  open.event(drawer_acked_event_, "Talmaro KCB-CD Status Acknowledged Event");
  open.event(power_acked_event_, "Talmaro KCB POWER Status Acknowledged Event");
  open.event(drawer_settled_event_[0], "Talmaro KCB-CD Status Settled Event 0");
  open.event(drawer_settled_event_[1], "Talmaro KCB-CD Status Settled Event 1");
  open.event(power_settled_event_[0], "Talmaro KCB POWER Status Settled Event 0");
  open.event(power_settled_event_[1], "Talmaro KCB POWER Status Settled Event 1");
  open.event(port_status_event_, "Talmaro KCB Port Status Update Event");
  open.event(power_fail_event_, "Orvanta PowerFail Event");
  open.event(input_wake_, "");
  open.claim(owner_claim_, "Talmaro KCB Port Owner");
  if (uint32_t e = power_->OpenObjects(); e != 0 && open.error == 0) open.error = e;
  return open.error;
}

uint32_t KcbLink::Open() {
  if (open_) return kSuccess;
  uint32_t r = open_objects();
  if (r != 0) {
    Close();
    return r;
  }
  open_ = true;
  psu_setting_ = options_.kind == KcbClass::Psu ? 1 : 0;
  power_->Reset();
  input_stop_ = false;
  {
    NamedLock watched(*watched_mutex_);
    // The owner holds the owner claim for as long as it owns the port, so a free (or
    // abandoned) claim means that no live instance holds the port.
    if (owner_claim_->wait(0).acquired()) {
      if (CreatePort() != 0) {
        owner_claim_->release();
      } else {
        owner_ = true;
        shared_->set(Shared32::PortOwned, 1);
        power_->StartTimer();
        ready_event_->set();
      }
      if (!owner_) {
        // Fall through to the failure below once the mutex is released.
        r = kOposEFailure;
      }
    }
  }
  if (r != 0) {
    Close();
    return r;
  }
  // What the drawers' first take-over compares with: opens reported before this instance was
  // there are not its own.
  taken_drawers_ = previous_drawers_ = PublishedDrawers();
  shared_->add(options_.kind == KcbClass::Drawer ? Shared32::DrawerInputThreads : Shared32::PsuInputThreads, 1);
  input_presence_ = std::move(psync::Presence::join(InputGroup(options_.kind)).object);
  // Above normal, as the board's reader and the take-over of its reports should be.
  input_thread_ = std::make_unique<platform::thread::Thread>(
      [this] {
        input_thread();
        return 0u;
      },
      platform::thread::Priority::AboveNormal);
  input_thread_->resume();
  if (owner_ && options_.owner_start_up) {
    uint32_t s = 0;
    {
      NamedLock watched(*watched_mutex_);
      s = options_.owner_start_up(*this);
    }
    if (s != 0) {
      Close();
      return s;
    }
  }
  return kSuccess;
}

void KcbLink::Close() {
  if (input_thread_) {
    {
      std::lock_guard lock(input_lock_);
      input_stop_ = true;
    }
    input_wake_->set();
    platform::thread::stop_resume_loop(input_thread_);
  }
  input_presence_.reset();
  if (open_ && owner_) {
    NamedLock watched(*watched_mutex_);
    if (!power_fail_event_->wait(0).acquired() && InputThreads(KcbClass::Psu) == 0 &&
        shared_->get(Shared32::PsuSettingBit0) == 1) {
      if (SendCommand(std::string{kEsc, '\x02', '\x00'}) == 0) shared_->set(Shared32::PsuSettingBit0, 0);
    }
    owner_ = false;
    {
      NamedLock request(*output_request_mutex_);
      shared_->set(Shared32::PortOwned, 0);
      if (output_thread_.joinable()) {
        {
          std::lock_guard lock(output_lock_);
          output_stop_ = true;
        }
        request_event_->set();
        output_thread_.join();
      }
      close_port();
      frames_.clear();
      assembler_.reset();
      power_->StopTimer();
      ready_event_->reset();
    }
    owner_claim_->release();
    drawer_update_event_->pulse();
    power_update_event_->pulse();
  }
  open_ = false;
  owner_claim_.reset();
  watched_mutex_.reset();
  output_request_mutex_.reset();
  open_status_mutex_.reset();
  power_status_mutex_.reset();
  ready_event_.reset();
  request_event_.reset();
  complete_event_.reset();
  response_event_.reset();
  drawer_update_event_.reset();
  power_update_event_.reset();
  drawer_acked_event_.reset();
  power_acked_event_.reset();
  for (auto* settled : {drawer_settled_event_, power_settled_event_}) {
    settled[0].reset();
    settled[1].reset();
  }
  port_status_event_.reset();
  power_fail_event_.reset();
  input_wake_.reset();
  power_->CloseObjects();
  shared_.reset();
}

// ---- Port ----

uint32_t KcbLink::CreatePort() {
  auto fail = [&](std::string step, uint32_t error) {
    Log(kMsgPortStepFailed, 2, std::move(step), Le32(error));
    close_port();
    return error;
  };
  auto opened = ps::open_port(options_.settings.Port, ps::kGenericRead | ps::kGenericWrite, 0, options_.port_map);
  if (!opened) return fail("to open COM port", opened.error);
  std::unique_lock lock(port_lock_);
  port_ = std::move(opened.port);
  lock.unlock();
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) return fail("to purge COM port", e);
  if (uint32_t e = port_->set_comm_timeouts({10, 0, 50, 0, 100})) return fail("to set timeout value of COM port", e);
  write_event_ = std::move(psync::Event::create("", true, false).object);
  read_event_ = std::move(psync::Event::create("", true, false).object);
  if (!write_event_ || !read_event_) return fail("to set buffer size of COM port", psync::kErrorNotEnoughMemory);
  if (uint32_t e = port_->setup_comm(128, 128)) return fail("to set buffer size of COM port", e);
  if (uint32_t e = port_->get_comm_state(dcb_)) return fail("to get DCB of COM port", e);
  // A setting the parser does not take leaves the line as the port has it.
  (void)ps::build_comm_dcb(options_.settings.Port_Initialize_String, dcb_);
  dcb_.set_flag(ps::kDcbBinary, true);
  dcb_.set_rts_control(ps::kRtsControlEnable);
  dcb_.set_flag(ps::kDcbOutxCtsFlow, false);
  dcb_.set_flag(ps::kDcbOutxDsrFlow, false);
  dcb_.set_dtr_control(ps::kDtrControlDisable);
  dcb_.set_flag(ps::kDcbDsrSensitivity, false);
  dcb_.set_flag(ps::kDcbOutX, false);
  dcb_.set_flag(ps::kDcbInX, false);
  dcb_.set_flag(ps::kDcbNull, false);
  dcb_.EvtChar = kEsc;
  if (uint32_t e = port_->set_comm_state(dcb_)) return fail("to set DCB of COM port", e);
  if (uint32_t e = port_->set_comm_mask(ps::kEvRxChar | ps::kEvRxFlag)) return fail("to set event mask of COM port", e);
  if (uint32_t e = port_->purge_comm(ps::kPurgeAll)) return fail("to purge COM port", e);
  write_ov_ = std::make_unique<ps::Overlapped>(write_event_.get());
  read_ov_ = std::make_unique<ps::Overlapped>(read_event_.get());
  comm_ov_ = std::make_unique<ps::Overlapped>(port_status_event_.get());
  comm_wait_pending_ = false;
  {
    std::lock_guard l(port_lock_);
    refresh_modem_status_locked();
  }
  output_stop_ = false;
  output_thread_ = std::thread([this] { output_thread(); });
  return 0;
}

void KcbLink::close_port() {
  std::lock_guard lock(port_lock_);
  port_.reset();  // ends the pending operations first
  comm_ov_.reset();
  read_ov_.reset();
  write_ov_.reset();
  read_event_.reset();
  write_event_.reset();
  comm_wait_pending_ = false;
}

void KcbLink::refresh_modem_status_locked() {
  if (!port_) return;
  auto m = port_->get_comm_modem_status();
  if (m) shared_->set(Shared32::ModemStatus, m.status);
}

bool KcbLink::RefreshCts() {
  port_status_event_->set();
  return (shared_->get(Shared32::ModemStatus) & ps::kMsCtsOn) != 0;
}

// ---- Output ----

uint32_t KcbLink::SendCommand(std::string_view bytes, bool without_cts) {
  if (!open_) return kOposEFailure;
  if (bytes.empty() || bytes.size() > kSlotSize) return kErrorInvalidParameter;
  NamedLock request(*output_request_mutex_);
  if (!ready_event_->wait(options_.settings.SendReady_Timeout).acquired()) {
    Log(kMsgTimeout, 1, "waiting output thread ready", std::string(bytes));
    return kOposETimeout;
  }
  const uint32_t saved = shared_->get(Shared32::SlotWithoutCts);
  shared_->set(Shared32::SlotWithoutCts, without_cts ? 1 : 0);
  shared_->store_slot(bytes);
  complete_event_->reset();
  // The ready event changes only when the port changes hands.
  uint32_t owner_seen = ready_event_->change_count();
  request_event_->set();
  const uint32_t start = platform::clock::tick_count();
  bool done = false;
  for (;;) {
    const uint32_t spent = platform::clock::tick_count() - start;
    const uint32_t limit = options_.settings.SendDone_Timeout;
    psync::Event::Change handed_over = ready_event_->changed_since(owner_seen);
    psync::Waitable* objects[] = {complete_event_.get(), &handed_over};
    const auto w = psync::wait_any(objects, spent >= limit ? 0 : limit - spent);
    if (w.acquired() && w.index == 0) {
      done = true;
      break;
    }
    if (!w.acquired()) break;
    // The port changed hands while the command waited. An owner killed after it took the
    // request leaves the command in the slot (the writer empties the slot once it has written):
    // the next owner's writer is asked again. An empty slot was written, only its completion
    // went with the owner.
    if (shared_->get(Shared32::SlotLength) == 0) {
      done = true;
      break;
    }
    // Waits on for the completion, or the next hand-over.
    owner_seen = ready_event_->change_count();
    request_event_->set();
  }
  shared_->set(Shared32::SlotWithoutCts, saved);
  if (!done) {
    // An owner that wakes up late must not write a command already reported as failed.
    request_event_->reset();
    shared_->set(Shared32::SlotLength, 0);
    Log(kMsgTimeout, 1, "waiting complete of KCB command send", std::string(bytes));
    return kOposETimeout;
  }
  const uint32_t result = shared_->get(Shared32::CommandResult);
  if (result == 0) return kSuccess;
  result_code_extended_ = static_cast<int32_t>(result);
  return kOposEExtended;
}

uint32_t KcbLink::SendEscape(uint32_t function) {
  return SendCommand(std::string("\xFF\xFF\xFF\xFF", 4) + Le32(function));
}

void KcbLink::output_thread() {
  for (;;) {
    (void)request_event_->wait(psync::kInfinite);  // any wake-up: look at the requests
    request_event_->reset();
    {
      std::lock_guard lock(output_lock_);
      if (output_stop_) return;
    }
    // The slot is bounded by its real size whatever length another process stored.
    const std::string command = shared_->load_slot();
    if (command.empty()) {
      // A requester that gave up reset the request; nothing to write.
      continue;
    }
    uint32_t result = 0;
    if (command.size() == 8 && command.compare(0, 4, "\xFF\xFF\xFF\xFF") == 0) {
      uint32_t code = 0;
      for (int i = 0; i < 4; ++i)
        code |= static_cast<uint32_t>(u8(command[static_cast<std::size_t>(4 + i)])) << (8 * i);
      uint32_t error = 0;
      {
        std::lock_guard lock(port_lock_);
        error = port_->escape_comm_function(code);
      }
      platform::clock::sleep_ms(0);
      {
        std::lock_guard lock(port_lock_);
        refresh_modem_status_locked();
      }
      // A line change the port refused is a failed command, so that a reset is asked for again.
      result = error == 0 ? kSuccess : kOposEFailure;
    } else {
      result = WriteToPort(command);
    }
    shared_->set(Shared32::CommandResult, result);
    shared_->set(Shared32::SlotLength, 0);  // written: a requester whose owner dies now asks no one again
    complete_event_->set();
  }
}

uint32_t KcbLink::WriteToPort(std::string_view bytes) {
  bool cts_missing = false;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    last_write_attempts_ = attempt;
    {
      std::lock_guard lock(port_lock_);
      refresh_modem_status_locked();
    }
    const bool cts = (shared_->get(Shared32::ModemStatus) & ps::kMsCtsOn) != 0;
    if (shared_->get(Shared32::SlotWithoutCts) != 0 || cts) {
      cts_missing = false;
      ps::IoResult r;
      {
        std::lock_guard lock(port_lock_);
        r = port_->write(bytes, write_ov_.get());
      }
      if (r.pending()) {
        r = port_->get_overlapped_result(*write_ov_, true);
        write_event_->reset();
      }
      // A write cut short by its time-out did not deliver the command.
      if (r.ok() && r.bytes == bytes.size()) return 0;
      std::lock_guard lock(port_lock_);
      // Clears what the failed write left; a port that fails this fails the retry too.
      (void)port_->clear_comm_error();
      continue;
    }
    cts_missing = true;
    platform::clock::sleep_ms(kCtsRetryMs);
  }
  if (cts_missing) {
    Log(kMsgTimeout, 1, "waiting CTS ON state", std::string(bytes));
    std::lock_guard lock(port_lock_);
    // The recovery of a port that no longer answers: each step is tried, the next write tells.
    (void)port_->clear_comm_error();
    (void)port_->purge_comm(ps::kPurgeTxAbort | ps::kPurgeTxClear);
    dcb_.set_flag(ps::kDcbOutxCtsFlow, true);
    (void)port_->set_comm_state(dcb_);
    dcb_.set_flag(ps::kDcbOutxCtsFlow, false);
    (void)port_->set_comm_state(dcb_);
  }
  return kOposEFailure;
}

// ---- Input ----

bool KcbLink::input_stopping() {
  std::lock_guard lock(input_lock_);
  return input_stop_;
}

void KcbLink::input_thread() {
  // The instance's first take of the published state.
  if (!owner_) acknowledge();
  while (!input_stopping()) {
    if (owner_)
      owner_pass();
    else
      non_owner_pass();
  }
  settle_notices(true);
  shared_->add(options_.kind == KcbClass::Drawer ? Shared32::DrawerInputThreads : Shared32::PsuInputThreads, -1);
}

bool KcbLink::take_over_port() {
  NamedLock watched(*watched_mutex_);
  if (CreatePort() != 0) {
    owner_claim_->release();
    return false;
  }
  shared_->set(Shared32::PortOwned, 1);
  {
    uint8_t drawers = 0;
    {
      NamedLock lock(*open_status_mutex_);
      drawers = static_cast<uint8_t>((shared_->get(Shared32::Drawer1Open) & 1) |
                                     ((shared_->get(Shared32::Drawer2Open) & 1) << 1) |
                                     (shared_->get(Shared32::NoPsu) == 0 ? 0x80 : 0));
    }
    NamedLock lock(*power_status_mutex_);
    power_->Adopt(static_cast<uint8_t>(shared_->get(Shared32::PowerStatusWord) & 0xFF), drawers);
  }
  ++take_overs_;  // counted before the ownership shows
  owner_ = true;
  power_->StartTimer();
  ready_event_->set();
  return true;
}

void KcbLink::non_owner_pass() {
  psync::Event& update = options_.kind == KcbClass::Drawer ? *drawer_update_event_ : *power_update_event_;
  // A live owner holds the owner claim, so the claim comes free (or abandoned) exactly when the
  // port is nobody's: waiting on it as well needs no periodic look for a vanished owner.
  psync::Waitable* also[] = {input_wake_.get(), &update};
  const auto woke = owner_claim_->wait(psync::kInfinite, also);
  if (input_stopping()) {
    if (woke.acquired() && woke.index == 0) owner_claim_->release();
    return;
  }
  if (woke.acquired() && woke.index == 0) {
    if (take_over_port()) {
      // A change that the last owner published but did not announce before it died (an open
      // that an OpenDrawer waits for) is announced now: every instance looks at the section once.
      NotifyDrawers();
      NotifyPowerSupplies();
      // The new owner does not initialise the board again, but what the board reported while
      // nobody held the port is lost: it asks for the status once (the reply is not awaited).
      SendCommand(std::string{kEsc, '\x0B', '\x01'});
      return;
    }
    (void)input_wake_->wait(kTakeOverRetryMs);  // a pause before the next try, or a wake-up
    return;
  }
  take_reply();
  acknowledge();
  // The update event is manual-reset and stays up until the owner has all acknowledgements:
  // wait until it is down again instead of spinning through it (bounded, for an owner that goes
  // away meanwhile).
  if (woke.acquired() && woke.index == 2 && update.wait(0).acquired()) {
    const bool drawer = options_.kind == KcbClass::Drawer;
    const uint32_t seen = drawer ? last_drawer_count_ : last_power_count_;
    psync::Event& settled = *(drawer ? drawer_settled_event_ : power_settled_event_)[seen & 1];
    psync::Waitable* objects[] = {&settled, input_wake_.get()};
    // Whatever ended it, the next pass looks again.
    (void)psync::wait_any(objects, kSettleWaitMs);
  }
}

void KcbLink::acknowledge() {
  const bool drawer = options_.kind == KcbClass::Drawer;
  psync::Mutex& mutex = drawer ? *open_status_mutex_ : *power_status_mutex_;
  const Shared32 count_field = drawer ? Shared32::DrawerChangeCount : Shared32::PowerChangeCount;
  const Shared32 acks = drawer ? Shared32::DrawerAcksOutstanding : Shared32::PowerAcksOutstanding;
  uint32_t& last = drawer ? last_drawer_count_ : last_power_count_;
  // Nothing new is seen without the mutex: the owner counts a change before it wakes anyone, so
  // a count read just before it changes is followed by another wake-up. The passes that a
  // woken instance makes while the update event is still up then take no lock.
  if (shared_->get(count_field) == last) return;
  {
    NamedLock lock(mutex);
    const uint32_t count = shared_->get(count_field);
    if (count == last) return;
    last = count;
    // The state goes with the acknowledgement: once the owner has it, it may publish the next
    // change at any moment.
    if (drawer) {
      previous_drawers_ = taken_drawers_;
      taken_drawers_ = published_drawers_locked();
    }
    // The owner's own take-over is not counted among the acknowledgements it waits for.
    if (!owner_ && static_cast<int32_t>(shared_->add(acks, -1)) <= 0) {
      (drawer ? *drawer_acked_event_ : *power_acked_event_).set();
    }
  }
  if (options_.on_take_over) options_.on_take_over(*this);
}

DrawerState KcbLink::published_drawers_locked() const {
  DrawerState s;
  s.open[0] = shared_->get(Shared32::Drawer1Open);
  s.open[1] = shared_->get(Shared32::Drawer2Open);
  s.opens[0] = shared_->byte(kDrawerOpens);
  s.opens[1] = shared_->byte(kDrawerOpens + 1);
  return s;
}

DrawerState KcbLink::PublishedDrawers() {
  NamedLock lock(*open_status_mutex_);
  return published_drawers_locked();
}

void KcbLink::owner_pass() {
  uint32_t bits = 0;
  settle_notices(false);
  if (frames_.empty()) {
    ps::CommErrors ce;
    {
      std::lock_guard lock(port_lock_);
      ce = port_->clear_comm_error();
    }
    bool read = true;
    if (ce.stat.cbInQue == 0) {
      for (;;) {
        uint32_t mask = 0;
        bool have = false;
        if (!comm_wait_pending_) {
          ps::IoResult r;
          {
            std::lock_guard lock(port_lock_);
            r = port_->wait_comm_event(comm_ov_.get());
          }
          if (r.pending()) {
            comm_wait_pending_ = true;
          } else if (r.ok()) {
            mask = r.event_mask;
            have = true;
          } else {
            // A broken wait: read what there is after a pause instead of spinning on it.
            (void)input_wake_->wait(50);
            break;
          }
        }
        if (!have) {
          // The acknowledgements of a notice out, or the end of its time, end the pass too.
          psync::Waitable* objects[6] = {&power_->ExpiredEvent(), input_wake_.get(), port_status_event_.get()};
          std::size_t n = 3;
          if (options_.kind == KcbClass::Psu) objects[n++] = power_update_event_.get();
          if (drawer_notice_.out) objects[n++] = drawer_acked_event_.get();
          if (power_notice_.out) objects[n++] = power_acked_event_.get();
          const auto woke = psync::wait_any(std::span<psync::Waitable* const>(objects, n), notice_wait());
          if (input_stopping()) return;
          if (woke.acquired() && woke.index == 0) bits |= power_->OnExpired();
          if (!woke.acquired() || woke.index != 2) {
            read = false;
            break;
          }
          port_status_event_->reset();
          auto g = port_->get_overlapped_result(*comm_ov_, false);
          if (!g.pending()) {
            comm_wait_pending_ = false;
            mask = g.ok() ? g.event_mask : 0;
          }
        }
        if (mask != 0) break;
        // Someone asked for a fresh modem status.
        std::lock_guard lock(port_lock_);
        refresh_modem_status_locked();
      }
      if (read) {
        std::lock_guard lock(port_lock_);
        (void)port_->clear_comm_error();  // the read that follows reports a broken port
      }
    }
    if (read) read_port();
  }
  if (!frames_.empty()) {
    const std::string frame = std::move(frames_.front());
    frames_.pop_front();
    handle_frame(frame, bits);
  }
  {
    std::lock_guard lock(input_lock_);
    if (input_stop_) return;
  }
  // The owner's own take-over first: its application need not wait for the acknowledgements of
  // the other instances.
  take_reply();
  acknowledge();
  if (bits & 1) NotifyDrawers();
  if (bits & 2) NotifyPowerSupplies();
  settle_notices(false);
}

void KcbLink::take_reply() {
  // The reply has come: end the exchange so that the next request need not wait for it.
  if (shared_->get(Shared32::ReplyAwaited) == 1 && response_event_->wait(0).acquired()) {
    shared_->set(Shared32::ReplyAwaited, 0);
    response_event_->set();
  }
}

void KcbLink::read_port() {
  ps::IoResult r;
  {
    std::lock_guard lock(port_lock_);
    if (!port_) return;
    r = port_->read(kReadChunk, read_ov_.get());
  }
  if (r.pending()) {
    r = port_->get_overlapped_result(*read_ov_, true);
    read_event_->reset();
  }
  if (!r.ok()) return;  // the next pass reads again
  assembler_.feed(r.data, frames_);
}

void KcbLink::handle_frame(const std::string& f, uint32_t& bits) {
  if (f.size() != 4 && f.size() != 6) return;
  if (shared_->get(Shared32::ReplyAwaited) == 1) response_event_->set();
  if (f[0] != kEsc) return;
  switch (u8(f[1])) {
    case 0:
      shared_->set_byte(kVersionSecond, u8(f[3]));
      if (options_.kind == KcbClass::Drawer) {
        shared_->set_firmware_version(static_cast<uint16_t>(u8(f[2]) * 256 + u8(f[3])));
      }
      break;
    case 1:
      if (f.size() != 6) break;
      if (f[5] != 0) {
        Log(kMsgBoardError, 1, "", f.substr(2, 4));
        break;
      }
      bits |= power_->OnStatus(f);
      break;
    case 3:
      if (f[2] == 2) psu_setting_ = u8(f[3]);
      break;
    default:
      break;
  }
}

KcbLink::Notification KcbLink::drawer_notification() {
  return {Shared32::DrawerAcksOutstanding, Shared32::DrawerChangeCount, *drawer_update_event_, *drawer_acked_event_,
          drawer_settled_event_,           *open_status_mutex_};
}

KcbLink::Notification KcbLink::power_notification() {
  return {Shared32::PowerAcksOutstanding, Shared32::PowerChangeCount, *power_update_event_, *power_acked_event_,
          power_settled_event_,           *power_status_mutex_};
}

void KcbLink::notify(const Notification& n, KcbClass kind, Notice& notice) {
  // A notice still out ends first: the instances that have not taken its change yet take both
  // changes at once when this one wakes them.
  settle(n, notice, true);
  uint32_t change = 0;
  {
    NamedLock lock(n.mutex);
    change = shared_->get(n.changes);
    shared_->set(n.outstanding, 0);
  }
  n.settled[change & 1]->reset();
  n.acked.reset();
  // The others are woken first and counted afterwards (counting them looks at every member's
  // file): an acknowledgement that comes before the count is added is not lost, it takes the
  // count below 0 until then.
  n.update.set();
  const int32_t others = static_cast<int32_t>(InputThreads(kind)) - (options_.kind == kind ? 1 : 0);
  {
    NamedLock lock(n.mutex);
    shared_->add(n.outstanding, others);
  }
  notice = {true, change, platform::clock::tick_count()};
  settle(n, notice, false);
}

void KcbLink::settle(const Notification& n, Notice& notice, bool now) {
  if (!notice.out) return;
  if (!now) {
    // Down before the count is read: an acknowledgement that comes after it wakes the owner.
    n.acked.reset();
    bool all = false;
    {
      NamedLock lock(n.mutex);
      all = static_cast<int32_t>(shared_->get(n.outstanding)) <= 0;
    }
    // At most as long as the 500 polls of 10 ms that the acknowledgements are given.
    if (!all && platform::clock::tick_count() - notice.start < kNotifyWaitMs) return;
  }
  n.update.reset();
  n.settled[notice.change & 1]->set();
  notice.out = false;
}

void KcbLink::settle_notices(bool now) {
  settle(drawer_notification(), drawer_notice_, now);
  settle(power_notification(), power_notice_, now);
}

uint32_t KcbLink::notice_wait() const {
  uint32_t wait = psync::kInfinite;
  const uint32_t now = platform::clock::tick_count();
  for (const Notice* notice : {&drawer_notice_, &power_notice_}) {
    if (!notice->out) continue;
    const uint32_t spent = now - notice->start;
    wait = std::min(wait, spent >= kNotifyWaitMs ? 0 : kNotifyWaitMs - spent);
  }
  return wait;
}

void KcbLink::NotifyDrawers() { notify(drawer_notification(), KcbClass::Drawer, drawer_notice_); }

void KcbLink::NotifyPowerSupplies() { notify(power_notification(), KcbClass::Psu, power_notice_); }

}  // namespace opos::tqkcbso
