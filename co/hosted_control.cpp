#include "co/hosted_control.h"

#include <mutex>
#include <utility>

#include "platform/codepage/codepage.h"
#include "platform/com/client.h"

namespace opos::co {

namespace pc = platform::com;

// A sink of the container: the events by identifier to their handlers, on the firing thread.
class HostedControl::Sink final : public pc::RefCounted<pc::Dispatch> {
 public:
  void set(pc::DispId id, Handler handler) {
    std::lock_guard lk(mu_);
    if (handler)
      handlers_[id] = std::move(handler);
    else
      handlers_.erase(id);
  }
  void set_all(Handlers handlers) {
    std::lock_guard lk(mu_);
    handlers_ = std::move(handlers);
  }

  pc::HResult get_ids_of_names(std::string_view, uint32_t, pc::DispId* id) override {
    if (id) *id = pc::kDispIdUnknown;
    return pc::kUnknownName;  // events come by identifier
  }
  pc::HResult invoke(pc::DispId id, uint32_t, pc::InvokeKind, std::span<pc::Variant> args, pc::Variant* result,
                     pc::ExcepInfo*) override {
    Handler handler;
    {
      std::lock_guard lk(mu_);
      if (auto it = handlers_.find(id); it != handlers_.end()) handler = it->second;
    }
    if (result) *result = pc::Variant();
    if (!handler) return pc::kOk;
    try {
      handler(args);
    } catch (...) {
      // An application's exception must not travel into the control.
    }
    return pc::kOk;
  }

 private:
  std::mutex mu_;
  Handlers handlers_;
};

HostedControl::HostedControl() : sink_(pc::Ref<Sink>::adopt(new Sink)) {}

HostedControl::~HostedControl() { Destroy(); }

pc::HResult HostedControl::Create(std::string_view prog_id, const pc::Guid& events_iid) {
  Destroy();
  pc::Ref<pc::Dispatch> object;
  if (pc::HResult hr = pc::create_instance(prog_id, &object); pc::failed(hr)) return hr;
  pc::Control* control = pc::control_of(object.get());
  if (!control) return pc::kNoInterface;
  pc::ConnectionPoint* events = nullptr;
  if (pc::HResult hr = control->find_connection_point(events_iid, &events); pc::failed(hr)) return hr;
  uint32_t cookie = 0;
  if (pc::HResult hr = events->advise(sink_.get(), &cookie); pc::failed(hr)) return hr;
  object_ = std::move(object);
  control_ = control;
  events_ = events;
  sink_cookie_ = cookie;
  return pc::kOk;
}

void HostedControl::Destroy() {
  if (events_) {
    if (sink_cookie_) (void)events_->unadvise(sink_cookie_);
    for (const auto& [cookie, sink] : others_) (void)events_->unadvise(cookie);
  }
  others_.clear();
  sink_cookie_ = 0;
  events_ = nullptr;
  control_ = nullptr;
  object_.reset();
}

pc::HResult HostedControl::Invoke(pc::DispId id, std::vector<Variant> args, Variant* result) {
  if (!object_) return last_error_ = pc::kPointer;
  pc::ExcepInfo excep;
  Variant ignored;
  pc::HResult hr =
      object_->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, args, result ? result : &ignored, &excep);
  // A dispatch exception without a code of its own stands for its status code.
  if (hr == pc::kException && excep.code == 0 && pc::failed(excep.scode)) hr = excep.scode;
  return last_error_ = hr;
}

pc::HResult HostedControl::Get(pc::DispId id, Variant* result) const {
  if (!object_) return last_error_ = pc::kPointer;
  pc::ExcepInfo excep;
  pc::HResult hr = object_->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::PropertyGet, {}, result, &excep);
  if (hr == pc::kException && excep.code == 0 && pc::failed(excep.scode)) hr = excep.scode;
  return last_error_ = hr;
}

pc::HResult HostedControl::Put(pc::DispId id, Variant value) {
  if (!object_) return last_error_ = pc::kPointer;
  pc::ExcepInfo excep;
  Variant args[] = {std::move(value)};
  pc::HResult hr = object_->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::PropertyPut, args, nullptr, &excep);
  if (hr == pc::kException && excep.code == 0 && pc::failed(excep.scode)) hr = excep.scode;
  return last_error_ = hr;
}

void HostedControl::On(pc::DispId event_id, Handler handler) { sink_->set(event_id, std::move(handler)); }

uint32_t HostedControl::Connect(Handlers handlers) {
  if (!events_) return 0;
  auto sink = pc::Ref<Sink>::adopt(new Sink);
  sink->set_all(std::move(handlers));
  uint32_t cookie = 0;
  if (pc::failed(events_->advise(sink.get(), &cookie))) return 0;
  others_.emplace(cookie, std::move(sink));
  return cookie;
}

void HostedControl::Disconnect(uint32_t cookie) {
  if (events_ && others_.erase(cookie) != 0) (void)events_->unadvise(cookie);
}

pc::HResult HostedControl::Freeze(bool freeze) { return control_ ? control_->freeze_events(freeze) : pc::kPointer; }

bool HostedControl::Modified() const { return control_ && control_->is_dirty() == pc::kOk; }

pc::HResult HostedControl::SetExtent(pc::Extent extent) {
  return control_ ? control_->set_extent(extent) : pc::kPointer;
}

pc::Extent HostedControl::GetExtent() const {
  pc::Extent e;
  if (control_) (void)control_->get_extent(&e);
  return e;
}

int32_t HostedControl::CallNumber(pc::DispId id, std::vector<Variant> args) {
  Variant result;
  if (const pc::HResult hr = Invoke(id, std::move(args), &result); pc::failed(hr)) return hr;
  int32_t n = 0;
  result.to_i4(&n);
  return n;
}

int32_t HostedControl::GetNumber(pc::DispId id) const {
  Variant result;
  int32_t n = 0;
  if (pc::succeeded(Get(id, &result))) result.to_i4(&n);
  return n;
}

BStr HostedControl::Text(std::string_view text) { return platform::codepage::to_utf16(text).text; }

BStr HostedControl::GetText(pc::DispId id) const {
  Variant result;
  if (pc::failed(Get(id, &result)) || !result.bstr()) return {};
  return *result.bstr();
}

}  // namespace opos::co
