#include "platform/com/control.h"

#include <algorithm>

namespace platform::com {

Control* control_of(Dispatch* object) {
  void* p = nullptr;
  if (!object || failed(object->query_interface(kIidOleControl, &p))) return nullptr;
  return static_cast<Control*>(p);
}

// ---------------------------------------------------------------------------------------------
// EventConnection

HResult EventConnection::advise(Dispatch* sink, uint32_t* cookie) {
  if (!sink || !cookie) return kPointer;
  std::lock_guard lk(mu_);
  if (next_cookie_ == 0) ++next_cookie_;  // 0 is never a cookie, also after 2^32 advises
  *cookie = next_cookie_++;
  sinks_.emplace_back(*cookie, Ref<Dispatch>::share(sink));
  return kOk;
}

HResult EventConnection::unadvise(uint32_t cookie) {
  Ref<Dispatch> gone;  // released outside the lock: the sink's end may call back
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
    if (it == sinks_.end()) return kNoConnection;
    gone = std::move(it->second);
    sinks_.erase(it);
  }
  return kOk;
}

std::size_t EventConnection::size() const {
  std::lock_guard lk(mu_);
  return sinks_.size();
}

void EventConnection::clear() {
  std::vector<std::pair<uint32_t, Ref<Dispatch>>> gone;
  std::lock_guard lk(mu_);
  gone.swap(sinks_);
}

void EventConnection::fire(DispId id, std::span<Variant> args) {
  std::vector<uint32_t> cookies;
  {
    std::lock_guard lk(mu_);
    for (const auto& s : sinks_) cookies.push_back(s.first);
  }
  for (uint32_t cookie : cookies) {
    Ref<Dispatch> sink;  // held for the call: a handler that unadvises its own sink goes on
    {
      std::lock_guard lk(mu_);
      auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
      if (it == sinks_.end()) continue;
      sink = it->second;
    }
    ExcepInfo excep;
    (void)sink->invoke(id, kLocaleSystemDefault, InvokeKind::Method, args, nullptr, &excep);
  }
}

// ---------------------------------------------------------------------------------------------
// AutomationControl

AutomationControl::AutomationControl(ModuleLock* module, std::initializer_list<Guid> events_iids, Extent extent)
    : AutomationObject(module), extent_(extent) {
  for (const Guid& iid : events_iids) connections_.push_back(std::make_unique<EventConnection>(iid));
}

AutomationControl::~AutomationControl() = default;

HResult AutomationControl::query_interface(const Guid& iid, void** out) {
  if (!out) return kPointer;
  *out = nullptr;
  if (iid == kIidOleControl) {
    *out = static_cast<Control*>(this);
    return kOk;
  }
  if (iid == kIidDispatch || iid == kIidUnknown) {
    *out = static_cast<Dispatch*>(this);
    return kOk;
  }
  return kNoInterface;
}

EventConnection* AutomationControl::connection(const Guid& events_iid) {
  for (auto& c : connections_)
    if (c->iid() == events_iid) return c.get();
  return nullptr;
}

HResult AutomationControl::find_connection_point(const Guid& events_iid, ConnectionPoint** out) {
  if (!out) return kPointer;
  *out = connection(events_iid);
  return *out ? kOk : kNoConnection;
}

HResult AutomationControl::freeze_events(bool freeze) {
  on_freeze_events(freeze);
  return kOk;
}

HResult AutomationControl::is_dirty() { return modified_.load(std::memory_order_relaxed) ? kOk : kFalse; }

HResult AutomationControl::set_extent(Extent extent) {
  const Extent kept = on_set_extent(extent);
  std::lock_guard lk(extent_mu_);
  extent_ = kept;
  return kOk;
}

HResult AutomationControl::get_extent(Extent* out) {
  if (!out) return kPointer;
  std::lock_guard lk(extent_mu_);
  *out = extent_;
  return kOk;
}

void AutomationControl::fire_event(DispId id, std::span<Variant> args) {
  if (!connections_.empty()) connections_.front()->fire(id, args);
}

void AutomationControl::fire_event(DispId id, std::initializer_list<Variant> args) {
  std::vector<Variant> v(args);
  fire_event(id, std::span<Variant>(v));
}

void AutomationControl::fire_event(const Guid& events_iid, DispId id, std::span<Variant> args) {
  if (EventConnection* c = connection(events_iid)) c->fire(id, args);
}

void AutomationControl::disconnect_sinks() {
  for (auto& c : connections_) c->clear();
}

}  // namespace platform::com
