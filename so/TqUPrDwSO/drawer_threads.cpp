// CCashDrawer: the Port Object thread, OpenDrawer, WaitForDrawerClose and the reports of a
// failed pulse.
#include <string>
#include <vector>

#include "opos/cash_drawer.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog.h"
#include "platform/sound/sound.h"
#include "platform/window/window.h"
#include "so/TqUPrDwSO/cash_drawer.h"
#include "so/TqUPrDwSO/messages.h"
#include "so/TqUPrDwSO/statistics.h"

namespace opos::tquprdwso {

namespace psync = platform::sync;
namespace pw = platform::window;
using common::PrinterPortEvents;

namespace {

constexpr int32_t kExtendedWriteError = 100020;

}  // namespace

// ---- The Port Object thread --------------------------------------------------------------------

// Sleeps until something it watches changes from what it last read, so that an idle drawer
// costs no wake-up: the sensor, the printer lost, busy and its line, the power-fail event (each
// through its change from the state read), a completion on the connection event, a record of the
// callback sink, or a message for the thread. The Port Object pulses the drawer-change event at
// every change of the sensor, which the sensor's own change covers. The stop comes through an
// event of its own that nothing resets.
void CCashDrawer::PortObjectThread(gen1::CPODriver& po) {
  while (!po_thread_.Stopping()) {
    const bool lost = PrinterPortEvents::IsSet(port_.NotExist.get());
    const bool power = PrinterPortEvents::IsSet(port_.PowerFail.get());
    const bool cts = PrinterPortEvents::IsSet(port_.Cts.get());
    const bool busy = PrinterPortEvents::IsSet(port_.Busy.get());
    FollowPowerState();
    ReadDrawer();
    if (PrinterPortEvents::IsSet(connection_event_.get())) TakeCompletion(po);
    PassRecords();
    psync::Waitable* objects[] = {connection_event_.get(),
                                  &drawer_status_->change_from(last_reading_),
                                  link_.QueueEvent(),
                                  &port_.NotExist->change_from(lost),
                                  &port_.PowerFail->change_from(power),
                                  &port_.Cts->change_from(cts),
                                  &port_.Busy->change_from(busy),
                                  po_stop_.get()};
    const psync::WaitResult w = pw::msg_wait_any(objects, psync::kInfinite);
    if (w.status == psync::WaitStatus::Failed) {
      // A broken object: look again after the peek interval rather than spin.
      (void)link_.QueueEvent()->wait(static_cast<uint32_t>(settings_.PeekInterval));
      continue;
    }
    if (w.acquired() && w.index == std::size(objects)) {
      pw::Message m;
      while (pw::peek_message(m, pw::Remove::Yes)) (void)pw::dispatch_message(m);
    }
  }
  link_.ClearQueue();
}

// PowerState follows the printer while the device is enabled.
void CCashDrawer::FollowPowerState() {
  if (!enabled_) return;
  const bool lost = PrinterPortEvents::IsSet(port_.NotExist.get());
  const bool power = PrinterPortEvents::IsSet(port_.PowerFail.get());
  const bool ready = PrinterPortEvents::IsSet(port_.Cts.get()) && !PrinterPortEvents::IsSet(port_.Busy.get());
  int32_t state = power_state_;
  int32_t next = state;
  if (lost || power) {
    if (state == kPowerOnline || state == kPowerOffline) next = settings_.CapOffline ? kPowerOff : kPowerOffOffline;
  } else if (ready) {
    if (state == kPowerOff || state == kPowerOffline || state == kPowerOffOffline) next = kPowerOnline;
  } else if (state == kPowerOnline || state == kPowerOff) {
    next = settings_.CapOffline ? kPowerOffline : kPowerOffOffline;
  }
  // The setter may have changed it meanwhile (disabled: 2000); then it stands.
  if (next != state && power_state_.compare_exchange_strong(state, next) && power_notify_ != 0)
    queue_.QueueStatusUpdate(next);
}

// Taken by the Port Object thread and by OpenDrawer once the sensor answered its pulse, so that
// DrawerOpened reads open when OpenDrawer returns; whoever takes a change first reports it.
void CCashDrawer::ReadDrawer() {
  std::lock_guard lk(reading_lock_);
  const bool open = PrinterPortEvents::IsSet(drawer_status_.get());
  last_reading_ = open;
  if ((drawer_opened_ != 0) == open) return;
  drawer_opened_ = open ? 1 : 0;
  queue_.QueueStatusUpdate(open ? kDrawerOpen : kDrawerClosed);  // queued only while enabled
  if (!open && waiting_for_close_.exchange(false)) drawer_closed_->set();
}

// The completion of a pulse. Nothing completed (199) signals nothing; a failed call or any other
// refusal of the Port Object is the pulse's failure; a completed pulse decides only without a
// drawer sensor (with one, the sensor does).
void CCashDrawer::TakeCompletion(gen1::CPODriver& po) {
  int32_t mode = -1, result = 0, extended = 0, output_id = 0, station = 0;
  const int32_t ret = po.GetOutputResult(&mode, &result, &extended, &output_id, &station);
  if (ret == common::kPoNoResult) return;
  if (ret != kSuccess) {
    completion_result_ = ret;
    completion_extended_ = 0;
  } else if (cap_status_ == 0) {
    completion_result_ = result;
    completion_extended_ = extended;
  } else {
    return;
  }
  open_result_event_->set();  // after the result: OpenDrawer reads it once the event is seen
}

// Direct-I/O and status-update callbacks go on to the application; the Port Object's data, error
// and output-complete callbacks mean nothing to a drawer.
void CCashDrawer::PassRecords() {
  while (std::unique_ptr<gen1::CEventRec> record = link_.TakeRecord()) {
    if (record->Type == gen2::kDirectIOEvent || record->Type == gen2::kStatusUpdateEvent)
      queue_.QueueEvent(std::move(record));
  }
}

// ---- The drawer methods ------------------------------------------------------------------------

int32_t CCashDrawer::OpenDrawer() {
  trace_.TraceLong(MethodTrace(), "MOpD", 0);
  extended_ = 0;
  if (const int32_t rc = CheckReady(); rc != kSuccess) {
    trace_.TraceLong(MethodTrace(), "mOpD", 2, result_, extended_);
    return rc;
  }
  const auto timeout = static_cast<uint32_t>(settings_.OpenDrawerTimeout);
  // Pulses of both drawers of one printer, in every process, one at a time; after the time-out
  // the pulse goes ahead without the mutex. A holder that died leaves it to us.
  const bool obtained = request_->wait(timeout).acquired();
  open_result_event_->reset();
  int32_t code = link_.Driver().OpenDrawer(0);
  int32_t extended = 0;
  if (code == kSuccess) {
    psync::Waitable* objects[] = {drawer_status_.get(), open_result_event_.get(), port_.NotExist.get(),
                                  port_.PowerFail.get()};
    const psync::WaitResult w = psync::wait_any(objects, timeout);
    if (!w.acquired()) {
      code = kFailure;
    } else if (w.index == 0) {
      ReadDrawer();
    } else if (w.index == 1) {
      code = completion_result_;
      extended = completion_extended_;
    } else if (w.index >= 2) {
      code = kNoHardware;
    }
  }
  if (code == kSuccess) {
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatDrawerGoodOpenCount);
  } else {
    stat_.IncrementCounter(gen2::kStatUnifiedPos, kStatDrawerFailedOpenCount);
    const std::string text = Text(" open drawer ", "ドロワのオープン");
    ReportFailure(code, extended, nullptr, &text);
  }
  if (obtained) request_->release();
  set(code, extended);
  trace_.TraceLong(MethodTrace(), "mOpD", 2, result_, extended_);
  return code;
}

int32_t CCashDrawer::WaitForDrawerClose(int32_t beep_timeout, int32_t frequency, int32_t duration, int32_t delay) {
  trace_.TraceLong(MethodTrace(), "MWat", 3, beep_timeout, frequency, duration);
  extended_ = 0;
  if (const int32_t rc = CheckReady(); rc != kSuccess) {
    trace_.TraceLong(MethodTrace(), "mWat", 2, result_, extended_);
    return rc;
  }
  if (cap_status_ == 0 || drawer_opened_ == 0) {
    set(kSuccess);
    trace_.TraceLong(MethodTrace(), "mWat", 2, result_, extended_);
    return kSuccess;
  }
  drawer_closed_->reset();
  waiting_for_close_ = true;
  // A close the Port Object thread took before the flag was up has set no event.
  if (drawer_opened_ == 0 && waiting_for_close_.exchange(false)) drawer_closed_->set();
  psync::Waitable* objects[] = {drawer_closed_.get(), port_.NotExist.get(), port_.PowerFail.get()};
  psync::WaitResult w = psync::wait_any(objects, static_cast<uint32_t>(beep_timeout));
  while (w.status == psync::WaitStatus::Timeout) {
    platform::sound::Beep(static_cast<uint32_t>(frequency), static_cast<uint32_t>(duration));
    w = psync::wait_any(objects, static_cast<uint32_t>(delay));
  }
  waiting_for_close_ = false;
  platform::sound::Beep(0, 0);
  set(w.acquired() && w.index == 0 && drawer_opened_ == 0 ? kSuccess : kNoHardware);
  trace_.TraceLong(MethodTrace(), "mWat", 2, result_, extended_);
  return result_;
}

// ---- Reports -----------------------------------------------------------------------------------

void CCashDrawer::ReportFailure(int32_t code, int32_t extended, const int32_t* data, const std::string* insertion) {
  struct Row {
    uint32_t id;
    platform::eventlog::EventType type;
    int32_t level;
    bool text;
  };
  using platform::eventlog::EventType;
  Row row{};
  if (code == kFailure) {
    if (extended == 0)
      row = {MSG_EXECUTION_FAILED, EventType::error, 1, true};
    else if (extended == kExtendedWriteError)
      row = {MSG_WRITE_ERROR, EventType::error, 1, false};
    else
      return;
  } else if (code == kIllegal) {
    row = {MSG_INVALID_PARAMETER, EventType::information, 2, false};
  } else if (code == kNoHardware) {
    row = {MSG_POWER_OFF, EventType::error, 1, false};
  } else if (code == kOffline) {
    row = {MSG_OFFLINE, EventType::error, 1, false};
  } else if (code == kTimeout) {
    row = {MSG_STATUS_TIMEOUT, EventType::error, 1, false};
  } else {
    return;
  }
  std::string bytes;
  if (data) {
    const auto v = static_cast<uint32_t>(*data);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::vector<std::string> strings;
  if (row.text) strings.push_back(insertion ? *insertion : Text("request to CashDrawer", "ドロワへの依頼"));
  (void)ras_.Report(row.level, static_cast<uint16_t>(row.type), row.id, bytes, strings);
}

}  // namespace opos::tquprdwso
