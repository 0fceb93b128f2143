#include "framework/gen1/core/dll_to_co.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/gen1/core/step_hook.h"
#include "platform/codepage/codepage.h"

namespace opos::gen1 {

namespace pc = platform::com;
namespace pw = platform::window;

// ---------------------------------------------------------------------------------------------
// CCODriver

const char* const CCODriver::kNames[kBits] = {"ControlObjectVersion", "SOData",         "SODirectIO", "SOError",
                                              "SOOutputComplete",     "SOStatusUpdate", "SOProcessID"};

void CCODriver::Release() {
  driver_.detach();
  for (auto& id : ids_) id = 0;
}

bool CCODriver::Bind(int bit) {
  pc::DispId id = 0;
  if (pc::failed(driver_.get_id(kNames[bit], &id, pc::kLocaleSystemDefault))) {
    ids_[bit] = 0;
    return false;
  }
  ids_[bit] = id;
  return true;
}

void CCODriver::call(int bit, std::initializer_list<pc::Variant> args, pc::Variant* result, pc::InvokeKind kind) const {
  // A failing Control Object call ends like a normal one: the delivery must never hang on it.
  if (ids_[bit] != 0) (void)driver_.invoke(ids_[bit], kind, args, result);
}

int32_t CCODriver::ControlObjectVersion() const {
  pc::Variant v;
  call(kControlObjectVersion, {}, &v, pc::InvokeKind::PropertyGet);
  int32_t n = 0;
  v.to_i4(&n);
  return n;
}

void CCODriver::SOData(int32_t status) const { call(kSOData, {pc::Variant(status)}); }

void CCODriver::SODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) const {
  call(kSODirectIO, {pc::Variant(event_number), pc::Variant(data), pc::Variant(text)});
}

void CCODriver::SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) const {
  call(kSOError, {pc::Variant(result_code), pc::Variant(extended), pc::Variant(locus), pc::Variant(response)});
}

void CCODriver::SOOutputComplete(int32_t output_id) const { call(kSOOutputComplete, {pc::Variant(output_id)}); }

void CCODriver::SOStatusUpdate(int32_t status) const { call(kSOStatusUpdate, {pc::Variant(status)}); }

int32_t CCODriver::SOProcessID() const {
  pc::Variant v;
  call(kSOProcessID, {}, &v);
  int32_t n = 0;
  v.to_i4(&n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// The shared state

namespace {

// What one Control Object call needs, copied from the record while its FireEvent still waits:
// the Control Object writes its answers here, never through the record.
struct Delivery {
  CEventRec* record = nullptr;
  int32_t type = 0;
  int32_t value = 0;
  int32_t extra = 0;     // data
  int32_t data = 0;      // direct I/O: the application's answer lands here
  pc::BStr text;         // direct I/O: its changes stay behind
  std::string raw_text;  // direct I/O, for the trace
  int32_t extended = 0;  // error
  int32_t locus = 0;
  int32_t response = 0;  // error: the proposal in, the application's answer out
  bool callable = true;  // the record is of the class its type needs
  pc::Ref<pc::Dispatch> control;
  pc::DispId id = 0;
  CTqTrace* trace = nullptr;  // tracing is on for this delivery
  int32_t handle = kTraceNone;
};

}  // namespace

struct CDllToCO::Core {
  explicit Core(CloseRule r) : rule(r) {}

  const CloseRule rule;

  std::recursive_mutex open_lock;  // Open, Detach, FireEvent; held by FireEvent while it waits

  // Everything below is guarded by mu; FireEvent waits on handled_cv.
  mutable std::mutex mu;
  std::condition_variable handled_cv;
  pw::Hwnd hwnd;
  pc::Dispatch* control = nullptr;  // borrowed from OpenService to CloseService
  pc::DispId ids[CCODriver::kBits] = {};
  bool open = false;
  bool events_enabled = false;
  int32_t event_mask = 0;
  int32_t co_version = 0;
  int delivering = 0;  // Control Object calls in progress (nested ones only on the window's thread)
  std::thread::id delivering_thread;
  bool detaching = false;          // Detach releases a waiting FireEvent
  uint64_t posted = 0;             // number of the delivery posted last
  uint64_t taken = 0;              // number of the delivery the handler took last; it answers for its count
  uint64_t handled = 0;            // number of the delivery handled last
  CEventRec* in_flight = nullptr;  // the record of delivery `posted`, while its FireEvent waits
  CTqTrace* trace = nullptr;
  int32_t trace_handle = kTraceNone;
  CStepHook<Step> hook;  // a lock of its own

  mutable std::mutex count_mu;
  int32_t data_count = 0;

  void Notify() { handled_cv.notify_all(); }

  void Take(Step step) const { hook.Reach(step); }

  // Under mu: a delivery in progress that DisableEvents must not cut short.
  bool Busy() const {
    if (delivering == 0) return false;
    return rule == CloseRule::kAfterHandler || delivering_thread != std::this_thread::get_id();
  }

  // Under mu: whether the FireEvent of delivery `mine` is let go before it was handled.
  bool Released(uint64_t mine) const {
    if (!detaching && events_enabled) return false;
    if (rule == CloseRule::kInsideHandler) return true;
    return !(delivering > 0 && taken == mine);  // the first generation waits for a call under way
  }

  int32_t DecDataCount() {
    std::lock_guard lk(count_mu);
    if (data_count > 0) --data_count;
    return data_count;
  }

  uint32_t Command(uint32_t id, pw::LParam lparam) {
    if (id == ID_SO_TRACE_SAVE) {
      CTqTrace* t = nullptr;
      {
        std::lock_guard lk(mu);
        if (open) t = trace;
      }
      if (t) t->FileSave();
      return 0;
    }
    if (id == ID_SO_FIRE_EVENT) Deliver(static_cast<uint64_t>(lparam));
    return 0;
  }

  // On the window's thread. Once the Control Object has been called, only this state and the
  // delivery's own storage are touched: the application may have closed and released the device.
  void Deliver(uint64_t number) {
    Delivery d;
    bool dropped = false;
    {
      std::lock_guard lk(mu);
      if (number != posted || !in_flight) return;  // a delivery given up: its record may be gone
      CEventRec* r = in_flight;
      const int32_t type = r->Type;
      const bool known = type >= kDataEvent && type <= kStatusUpdateEvent;
      const bool wanted = open && events_enabled && !Busy() && known && control && (event_mask & (1 << type)) != 0;
      taken = number;
      if (!wanted) {
        // Dropped: a data record still leaves the count.
        if (type == kDataEvent) DecDataCount();
        handled = std::max(handled, number);
        dropped = true;
      } else {
        Copy(*r, d);
        d.control = pc::Ref<pc::Dispatch>::share(control);
        d.id = ids[type];
        if (trace_handle >= 0 && trace) {
          d.trace = trace;
          d.handle = trace_handle;
        }
        ++delivering;
        delivering_thread = std::this_thread::get_id();
      }
    }
    if (dropped) {
      Notify();
      return;
    }
    Take(Step::kHandlerTook);
    Call(d);
    Take(Step::kHandlerCalled);
    {
      std::lock_guard lk(mu);
      --delivering;
      // The answers reach the record only while its FireEvent still waits for them.
      if (posted == number && in_flight == d.record) WriteBack(d);
      // The after-trace only while this delivery traces and the device has not closed meanwhile.
      if (d.trace && open && trace && trace_handle >= 0) AfterTrace(d, *trace, trace_handle);
      handled = std::max(handled, number);
    }
    Notify();
  }

  static void Copy(CEventRec& r, Delivery& d) {
    d.record = &r;
    d.type = r.Type;
    d.value = r.Value;
    switch (r.Type) {
      case kDataEvent:
        if (const auto* data = dynamic_cast<CDataEventRec*>(&r)) d.extra = data->Extra;
        break;
      case kDirectIOEvent:
        if (const auto* dio = dynamic_cast<CDirectIOEventRec*>(&r)) {
          d.data = dio->Data;
          d.raw_text = dio->String;
          d.text = platform::codepage::to_utf16(dio->String).text;
        } else {
          d.callable = false;
        }
        break;
      case kErrorEvent:
        if (const auto* err = dynamic_cast<CErrorEventRec*>(&r)) {
          d.extended = err->ResultCodeExtended;
          d.locus = err->ErrorLocus;
          d.response = err->ErrorResponse;
        } else {
          d.callable = false;
        }
        break;
      default:
        break;
    }
  }

  static void WriteBack(const Delivery& d) {
    if (!d.callable) return;
    if (d.type == kDirectIOEvent) static_cast<CDirectIOEventRec*>(d.record)->Data = d.data;
    if (d.type == kErrorEvent) static_cast<CErrorEventRec*>(d.record)->ErrorResponse = d.response;
  }

  // The before-trace and the Control Object call. A call that fails ends like one that worked.
  void Call(Delivery& d) {
    std::vector<pc::Variant> args;
    switch (d.type) {
      case kDataEvent: {
        const int32_t count = DecDataCount();  // the application sees the lowered count in its handler
        if (d.trace) d.trace->TraceLong(d.handle, "EDat", 3, d.value, d.extra, count);
        args = {pc::Variant(d.value)};
        break;
      }
      case kDirectIOEvent:
        if (d.trace) d.trace->TraceStr(d.handle, "EDio", TraceText::Plain(d.raw_text), 2, d.value, d.data);
        args = {pc::Variant(d.value), pc::Variant(&d.data), pc::Variant(&d.text)};
        break;
      case kErrorEvent:
        if (d.trace) d.trace->TraceLong(d.handle, "EErr", 3, d.value, d.extended, d.locus);
        args = {pc::Variant(d.value), pc::Variant(d.extended), pc::Variant(d.locus), pc::Variant(&d.response)};
        break;
      case kOutputCompleteEvent:
        if (d.trace) d.trace->TraceLong(d.handle, "EOut", 1, d.value);
        args = {pc::Variant(d.value)};
        break;
      default:  // status update
        if (d.trace) d.trace->TraceLong(d.handle, "ESup", 1, d.value);
        args = {pc::Variant(d.value)};
        break;
    }
    if (!d.callable || d.id == 0) return;
    pc::ExcepInfo excep;
    d.control->invoke(d.id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, args, nullptr, &excep);
  }

  static void AfterTrace(const Delivery& d, CTqTrace& t, int32_t handle) {
    switch (d.type) {
      case kDataEvent:
        t.TraceLong(handle, "eDat", 0);
        break;
      case kDirectIOEvent:
        t.TraceLong(handle, "eDio", 0);
        break;
      case kErrorEvent:
        t.TraceLong(handle, "eErr", 1, d.response);
        break;
      case kOutputCompleteEvent:
        t.TraceLong(handle, "eOut", 0);
        break;
      default:
        t.TraceLong(handle, "eSup", 0);
        break;
    }
  }
};

// ---------------------------------------------------------------------------------------------
// CDllToCO

CDllToCO::CDllToCO(CloseRule rule, NameRule names) : names_(names), core_(std::make_shared<Core>(rule)) {}

CDllToCO::~CDllToCO() {
  Detach();
  {
    std::lock_guard lk(core_->mu);
    core_->trace = nullptr;
    core_->trace_handle = kTraceNone;
    core_->hwnd = {};
  }
  core_->hook.Set(nullptr);
  ResetDataCount();
  window_.reset();
}

bool CDllToCO::Open(pc::Dispatch* control_object, int32_t event_mask, std::string_view) {
  Core& c = *core_;
  std::lock_guard open(c.open_lock);
  if (IsOpen()) return false;
  if (!window_.hwnd()) {
    // The handler holds the state for as long as it runs, whatever happens to this object.
    pw::Created w =
        pw::create_window([core = core_](uint32_t message, pw::WParam wparam, pw::LParam lparam) -> uint32_t {
          if (message == pw::WM_COMMAND) return core->Command(static_cast<uint32_t>(wparam & 0xFFFF), lparam);
          return pw::default_window_proc(message, wparam, lparam);
        });
    if (!w) return false;
    window_.reset(w.hwnd);
    std::lock_guard lk(c.mu);
    c.hwnd = w.hwnd;
  }
  CCODriver driver;
  driver.Attach(control_object);
  int32_t mask = event_mask | 1;
  const int32_t wanted = names_ == NameRule::kAsPassed ? event_mask : mask;
  for (int bit = 0; bit < CCODriver::kBits; ++bit) {
    if (!(wanted & (1 << bit)) || driver.Bind(bit)) continue;
    if (bit >= CCODriver::kSOData && bit <= CCODriver::kSOOutputComplete) {
      driver.Release();
      return false;
    }
    mask &= ~(1 << bit);
  }
  const int32_t version = driver.Bound(CCODriver::kControlObjectVersion) ? driver.ControlObjectVersion() : 0;
  {
    std::lock_guard lk(c.mu);
    c.control = control_object;
    for (int bit = 0; bit < CCODriver::kBits; ++bit) c.ids[bit] = driver.Id(bit);
    c.event_mask = mask;
    c.co_version = version;
    c.handled = c.posted;
    c.taken = c.posted;
    c.open = true;
  }
  driver.Release();  // borrowed: nothing to give back
  return true;
}

bool CDllToCO::Detach() {
  Core& c = *core_;
  {
    std::lock_guard lk(c.mu);
    c.detaching = true;
  }
  c.Notify();  // a FireEvent waiting for the window gives up its delivery
  c.Take(Step::kDetachReleasing);
  std::lock_guard open(c.open_lock);
  std::lock_guard lk(c.mu);
  const bool was_open = c.open;
  c.open = false;
  c.events_enabled = false;
  c.event_mask = 0;
  c.in_flight = nullptr;
  c.handled = c.posted;
  c.detaching = false;
  c.control = nullptr;
  for (auto& id : c.ids) id = 0;
  return was_open;
}

void CDllToCO::DestroyWindow() {
  Detach();
  {
    std::lock_guard lk(core_->mu);
    core_->hwnd = {};
  }
  window_.reset();
}

void CDllToCO::FireEvent(CEventRec& record) {
  Core& c = *core_;
  std::lock_guard open(c.open_lock);
  c.Take(Step::kFireLocked);
  std::unique_lock st(c.mu);
  if (!c.open || !c.events_enabled || c.detaching || !c.hwnd) {
    st.unlock();
    if (record.Type == kDataEvent) c.DecDataCount();
    return;
  }
  const uint64_t mine = ++c.posted;
  c.in_flight = &record;
  const pw::Hwnd hwnd = c.hwnd;
  st.unlock();
  const bool posted = pw::post(hwnd, pw::WM_COMMAND, ID_SO_FIRE_EVENT, static_cast<pw::LParam>(mine)) == 0;
  c.Take(Step::kFirePosted);
  st.lock();
  c.handled_cv.wait(st, [&] { return c.handled >= mine || !posted || c.Released(mine); });
  const bool counted = posted && c.taken >= mine;  // the handler answered for the record's count
  c.in_flight = nullptr;                           // a message of a delivery given up finds nothing
  st.unlock();
  if (!counted && record.Type == kDataEvent) c.DecDataCount();
}

int32_t CDllToCO::DisableEvents() {
  Core& c = *core_;
  {
    std::lock_guard lk(c.mu);
    if (c.Busy()) return 1;
    c.events_enabled = false;
  }
  c.Notify();
  return 0;
}

int32_t CDllToCO::GetCOProcessID() const {
  pc::Ref<pc::Dispatch> control;
  pc::DispId id = 0;
  {
    std::lock_guard lk(core_->mu);
    if (!core_->open || !(core_->event_mask & (1 << CCODriver::kSOProcessID))) return 0;
    control = pc::Ref<pc::Dispatch>::share(core_->control);
    id = core_->ids[CCODriver::kSOProcessID];
  }
  if (!control || id == 0) return 0;
  pc::Variant v;
  pc::ExcepInfo excep;
  std::vector<pc::Variant> none;
  control->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, none, &v, &excep);
  int32_t n = 0;
  v.to_i4(&n);
  return n;
}

void CDllToCO::SetEventsEnabled(bool enabled) {
  {
    std::lock_guard lk(core_->mu);
    core_->events_enabled = enabled;
  }
  if (!enabled) core_->Notify();
}

bool CDllToCO::EventsEnabled() const {
  std::lock_guard lk(core_->mu);
  return core_->events_enabled;
}

bool CDllToCO::IsOpen() const {
  std::lock_guard lk(core_->mu);
  return core_->open;
}

int32_t CDllToCO::EventMask() const {
  std::lock_guard lk(core_->mu);
  return core_->event_mask;
}

int32_t CDllToCO::ControlObjectVersion() const {
  std::lock_guard lk(core_->mu);
  return core_->co_version;
}

int32_t CDllToCO::ControlObjectVersionMajor() const { return ControlObjectVersion() / 1000 % 1000; }

CDllToCO::CloseRule CDllToCO::Rule() const { return core_->rule; }

void CDllToCO::SetTrace(CTqTrace* trace, int32_t handle) {
  std::lock_guard lk(core_->mu);
  core_->trace = trace;
  core_->trace_handle = trace ? handle : kTraceNone;
}

void CDllToCO::SetStepHook(StepHook hook) { core_->hook.Set(std::move(hook)); }

int32_t CDllToCO::ResetDataCount() { return SetDataCount(0); }

int32_t CDllToCO::GetDataCount() const {
  std::lock_guard lk(core_->count_mu);
  return core_->data_count;
}

int32_t CDllToCO::SetDataCount(int32_t n) {
  std::lock_guard lk(core_->count_mu);
  core_->data_count = n < 1 ? 0 : n;
  return core_->data_count;
}

int32_t CDllToCO::IncDataCount() {
  std::lock_guard lk(core_->count_mu);
  return ++core_->data_count;
}

int32_t CDllToCO::DecDataCount() { return core_->DecDataCount(); }

}  // namespace opos::gen1
