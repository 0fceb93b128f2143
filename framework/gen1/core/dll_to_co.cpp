#include "framework/gen1/core/dll_to_co.h"

#include "platform/codepage/codepage.h"

namespace opos::gen1 {

namespace pc = platform::com;
namespace win = platform::window;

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
// CDllToCO

CDllToCO::~CDllToCO() {
  Detach();
  window_.reset();
}

bool CDllToCO::Open(pc::Dispatch* control_object, int32_t event_mask, std::string_view) {
  std::lock_guard open(open_lock_);
  if (IsOpen()) return false;
  if (!window_.hwnd()) {
    win::Created w = win::create_window([this](uint32_t message, win::WParam wparam, win::LParam lparam) -> uint32_t {
      if (message == win::WM_COMMAND) return OnCommand(static_cast<uint32_t>(wparam & 0xFFFF), lparam);
      return win::default_window_proc(message, wparam, lparam);
    });
    if (!w) return false;
    window_.reset(w.hwnd);
  }
  driver_.Attach(control_object);
  int32_t mask = event_mask | 1;
  for (int bit = 0; bit < CCODriver::kBits; ++bit) {
    if (!(mask & (1 << bit)) || driver_.Bind(bit)) continue;
    if (bit >= CCODriver::kSOData && bit <= CCODriver::kSOOutputComplete) {
      driver_.Release();
      return false;
    }
    mask &= ~(1 << bit);
  }
  co_version_ = driver_.Bound(CCODriver::kControlObjectVersion) ? driver_.ControlObjectVersion() : 0;
  std::lock_guard st(state_mu_);
  event_mask_ = mask;
  handled_ = posted_;
  open_ = true;
  return true;
}

bool CDllToCO::Detach() {
  {
    std::lock_guard st(state_mu_);
    detaching_ = true;
  }
  handled_cv_.notify_all();  // a FireEvent waiting for the window gives up its delivery
  std::lock_guard open(open_lock_);
  std::lock_guard st(state_mu_);
  const bool was_open = open_;
  open_ = false;
  events_enabled_ = false;
  event_mask_ = 0;
  in_flight_ = nullptr;
  handled_ = posted_;
  detaching_ = false;
  driver_.Release();
  return was_open;
}

void CDllToCO::DestroyWindow() {
  Detach();
  window_.reset();
}

void CDllToCO::FireEvent(CEventRec& record) {
  std::lock_guard open(open_lock_);
  std::unique_lock st(state_mu_);
  if (!open_ || !events_enabled_ || detaching_) {
    st.unlock();
    if (record.Type == kDataEvent) DecDataCount();
    return;
  }
  const uint64_t mine = ++posted_;
  in_flight_ = &record;
  const win::Hwnd hwnd = window_.hwnd();
  st.unlock();
  const bool posted = win::post(hwnd, win::WM_COMMAND, ID_SO_FIRE_EVENT, static_cast<win::LParam>(mine)) == 0;
  st.lock();
  // Handled; or given up by a release, unless the handler already holds this record.
  handled_cv_.wait(st, [&] {
    return handled_ >= mine || !posted || ((detaching_ || !events_enabled_) && !(delivering_ && in_flight_ == &record));
  });
  const bool delivered = handled_ >= mine && posted;
  in_flight_ = nullptr;  // a message of a delivery given up finds nothing
  st.unlock();
  if (!delivered && record.Type == kDataEvent) DecDataCount();
}

uint32_t CDllToCO::OnCommand(uint32_t id, win::LParam lparam) {
  if (id == ID_SO_TRACE_SAVE) {
    if (IsOpen() && OnTraceSave) OnTraceSave();
    return 0;
  }
  if (id != ID_SO_FIRE_EVENT) return 0;
  const auto number = static_cast<uint64_t>(lparam);
  CEventRec* record = nullptr;
  {
    std::lock_guard st(state_mu_);
    if (number != posted_ || !in_flight_) return 0;  // a delivery given up: its record may be gone
    record = in_flight_;
    const bool wanted = open_ && events_enabled_ && !delivering_ && (event_mask_ & (1 << record->Type)) != 0;
    if (wanted) {
      delivering_ = true;
    } else {
      // Dropped: a data record still leaves the count.
      if (record->Type == kDataEvent) DecDataCount();
      handled_ = number;
      record = nullptr;
    }
  }
  if (!record) {
    handled_cv_.notify_all();
    return 0;
  }
  Deliver(*record);
  {
    std::lock_guard st(state_mu_);
    delivering_ = false;
    handled_ = number;
  }
  handled_cv_.notify_all();
  return 0;
}

void CDllToCO::Deliver(CEventRec& record) {
  switch (record.Type) {
    case kDataEvent:
      DecDataCount();  // the application sees the lowered count in its handler
      driver_.SOData(record.Value);
      break;
    case kDirectIOEvent:
      if (auto* dio = dynamic_cast<CDirectIOEventRec*>(&record)) {
        pc::BStr text = platform::codepage::to_utf16(dio->String).text;
        driver_.SODirectIO(dio->Value, &dio->Data, &text);  // the string's changes stay behind
      }
      break;
    case kErrorEvent:
      if (auto* err = dynamic_cast<CErrorEventRec*>(&record))
        driver_.SOError(err->Value, err->ResultCodeExtended, err->ErrorLocus, &err->ErrorResponse);
      break;
    case kOutputCompleteEvent:
      driver_.SOOutputComplete(record.Value);
      break;
    case kStatusUpdateEvent:
      driver_.SOStatusUpdate(record.Value);
      break;
    default:
      break;
  }
}

int32_t CDllToCO::DisableEvents() {
  {
    std::lock_guard st(state_mu_);
    if (delivering_) return 1;
    events_enabled_ = false;
  }
  handled_cv_.notify_all();
  return 0;
}

int32_t CDllToCO::GetCOProcessID() const {
  std::lock_guard st(state_mu_);
  return open_ && (event_mask_ & (1 << CCODriver::kSOProcessID)) ? driver_.SOProcessID() : 0;
}

void CDllToCO::SetEventsEnabled(bool enabled) {
  {
    std::lock_guard st(state_mu_);
    events_enabled_ = enabled;
  }
  if (!enabled) handled_cv_.notify_all();
}

bool CDllToCO::EventsEnabled() const {
  std::lock_guard st(state_mu_);
  return events_enabled_;
}

bool CDllToCO::IsOpen() const {
  std::lock_guard st(state_mu_);
  return open_;
}

int32_t CDllToCO::ResetDataCount() { return SetDataCount(0); }

int32_t CDllToCO::GetDataCount() const {
  std::lock_guard lk(count_mu_);
  return data_count_;
}

int32_t CDllToCO::SetDataCount(int32_t n) {
  std::lock_guard lk(count_mu_);
  data_count_ = n < 1 ? 0 : n;
  return data_count_;
}

int32_t CDllToCO::IncDataCount() {
  std::lock_guard lk(count_mu_);
  return ++data_count_;
}

int32_t CDllToCO::DecDataCount() {
  std::lock_guard lk(count_mu_);
  if (data_count_ > 0) --data_count_;
  return data_count_;
}

}  // namespace opos::gen1
