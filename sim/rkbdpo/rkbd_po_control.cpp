#include "sim/rkbdpo/rkbd_po_control.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>

#include "platform/com/automation.h"
#include "platform/com/server.h"

namespace sim {

namespace pc = platform::com;

namespace {

pc::BStr wide(std::string_view s) { return pc::BStr(s.begin(), s.end()); }

}  // namespace

// Counts the calls the simulator recorded since it was made: the simulator tells it of each one
// from its own thread, so that a wait for calls blocks here and never in the serving process,
// which may serve one call at a time.
class RKbdPOControl::Observer final : public pc::AutomationObject {
 public:
  uint64_t generation() const {
    std::lock_guard lk(mu_);
    return generation_;
  }
  // Waits until the count has moved past `seen`; false at `deadline`.
  bool wait_past(uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lk(mu_);
    return cv_.wait_until(lk, deadline, [&] { return generation_ != seen; });
  }
  void CallRecorded() {
    {
      std::lock_guard lk(mu_);
      ++generation_;
    }
    cv_.notify_all();
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    // Never destroyed: the simulated Port Object may still report a call while the test's
    // process ends.
    static const pc::DispatchMap& map = *new pc::DispatchMap{pc::method<&Observer::CallRecorded>("CallRecorded")};
    return map;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  uint64_t generation_ = 0;
};

pc::HResult RKbdPOControl::RegisterModule(const std::string& module_path) {
  return pc::register_server(module_path, false);
}

pc::HResult RKbdPOControl::RegisterProgram(const std::string& program_path) {
  const pc::ClassEntry classes[] = {{kRKbdPOClsid, kRKbdPOProgId, kRKbdPODescription, nullptr},
                                    {kRKbdPOControlClsid, kRKbdPOControlProgId, kRKbdPOControlDescription, nullptr}};
  for (const pc::ClassEntry& c : classes)
    if (pc::HResult hr = pc::register_local_server(c, program_path); pc::failed(hr)) return hr;
  return pc::kOk;
}

RKbdPOControl::RKbdPOControl() = default;

RKbdPOControl::~RKbdPOControl() {
  // The control goes first: it lets the observer go in the serving process.
  control_.release_dispatch();
  observer_.reset();
}

pc::HResult RKbdPOControl::Connect() {
  control_.release_dispatch();
  {
    std::lock_guard lk(ids_mu_);
    ids_.clear();
  }
  if (pc::HResult hr = control_.create_dispatch(kRKbdPOControlProgId); pc::failed(hr)) return hr;
  observer_ = pc::Ref<Observer>::adopt(new Observer());
  pc::DispId id = 0;
  if (pc::HResult hr = control_.get_id("Watch", &id); pc::failed(hr)) {
    control_.release_dispatch();
    return hr;
  }
  if (control_.invoke(id, pc::InvokeKind::Method, {pc::Variant::borrowed(observer_.get())})) {
    control_.release_dispatch();
    return pc::kFail;
  }
  return pc::kOk;
}

pc::Variant RKbdPOControl::Call(std::string_view name, std::initializer_list<pc::Variant> args) const {
  if (!control_.get()) return {};
  pc::DispId id = 0;
  {
    std::lock_guard lk(ids_mu_);
    auto it = ids_.find(name);
    if (it != ids_.end()) {
      id = it->second;
    } else {
      if (pc::failed(control_.get_id(name, &id))) return {};
      ids_.emplace(std::string(name), id);
    }
  }
  pc::Variant result;
  if (control_.invoke(id, pc::InvokeKind::Method, args, &result)) return {};
  return result;
}

int32_t RKbdPOControl::Number(std::string_view name, std::initializer_list<pc::Variant> args) const {
  int32_t n = 0;
  return Call(name, args).to_i4(&n) ? n : 0;
}

uint32_t RKbdPOControl::ServerProcessId() const { return static_cast<uint32_t>(Number("ProcessId", {})); }

void RKbdPOControl::Reset() { Call("Reset", {}); }
void RKbdPOControl::LackName(std::string_view name) { Call("LackName", {wide(name)}); }
void RKbdPOControl::SetAnswer(std::string_view name, int32_t code) { Call("SetAnswer", {wide(name), code}); }
void RKbdPOControl::SetAnswerFor(std::string_view name, int32_t first, int32_t code) {
  Call("SetAnswerFor", {wide(name), first, code});
}
void RKbdPOControl::SetAnswerOfKind(int32_t kind, std::string_view name, int32_t code) {
  Call("SetAnswerOfKind", {kind, wide(name), code});
}
void RKbdPOControl::SetPropertyNumber(int32_t index, int32_t value) { Call("SetPropertyNumber", {index, value}); }
void RKbdPOControl::SetPropertyString(int32_t index, const pc::BStr& value) {
  Call("SetPropertyString", {index, value});
}
void RKbdPOControl::SetDirectIOAnswer(int32_t command, int32_t data, const pc::BStr& text) {
  Call("SetDirectIOAnswer", {command, data, text});
}
void RKbdPOControl::SetReadPortData(const std::string& bytes) {
  Call("SetReadPortData", {pc::Bytes(bytes.begin(), bytes.end())});
}
void RKbdPOControl::Throw(std::string_view name, int kind, int32_t code) {
  Call("Throw", {wide(name), static_cast<int32_t>(kind), code});
}

std::vector<RKbdPOCall> RKbdPOControl::Calls() const {
  const pc::Variant v = Call("Calls", {});
  return v.bytes() ? decode_calls(*v.bytes()) : std::vector<RKbdPOCall>{};
}
std::size_t RKbdPOControl::CountCalls(std::string_view name) const {
  return static_cast<std::size_t>(std::max(Number("CountCalls", {wide(name)}), 0));
}
bool RKbdPOControl::WaitForCalls(std::string_view name, std::size_t n, uint32_t timeout_ms) const {
  if (!observer_) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The simulator tells of a call after recording it: one counted after `seen` was read is
    // either in the count or moves the observer past it.
    const uint64_t seen = observer_->generation();
    if (CountCalls(name) >= n) return true;
    if (!observer_->wait_past(seen, deadline)) return CountCalls(name) >= n;
  }
}
bool RKbdPOControl::HasSink(int32_t kind) const { return Number("HasSink", {kind}) != 0; }

void RKbdPOControl::FirePOData(int32_t kind, int32_t status, int32_t slot, int32_t length, const std::string& bytes) {
  FirePODataVariant(kind, status, slot, length, pc::Variant(pc::Bytes(bytes.begin(), bytes.end())));
}
void RKbdPOControl::FirePODataVariant(int32_t kind, int32_t status, int32_t slot, int32_t length,
                                      const pc::Variant& data) {
  Call("FirePOData", {kind, status, slot, length, data});
}
void RKbdPOControl::FirePODirectIO(int32_t kind, int32_t event_number, int32_t data, const pc::BStr& text) {
  Call("FirePODirectIO", {kind, event_number, data, text});
}
void RKbdPOControl::FirePOError(int32_t kind, int32_t result, int32_t extended, int32_t locus, int32_t response) {
  Call("FirePOError", {kind, result, extended, locus, response});
}
void RKbdPOControl::FirePOOutputComplete(int32_t kind, int32_t output_id) {
  Call("FirePOOutputComplete", {kind, output_id});
}
void RKbdPOControl::FirePOStatusUpdate(int32_t kind, int32_t status) { Call("FirePOStatusUpdate", {kind, status}); }
bool RKbdPOControl::Flush(uint32_t timeout_ms) { return Number("Flush", {static_cast<int32_t>(timeout_ms)}) != 0; }
int32_t RKbdPOControl::LastDirectIOData() const { return Number("LastDirectIOData", {}); }
pc::BStr RKbdPOControl::LastDirectIOText() const {
  const pc::Variant v = Call("LastDirectIOText", {});
  return v.bstr() ? *v.bstr() : pc::BStr();
}
int32_t RKbdPOControl::LastErrorResponse() const { return Number("LastErrorResponse", {}); }
std::chrono::steady_clock::time_point RKbdPOControl::LastPODataAt() const {
  const pc::Variant v = Call("LastPODataAt", {});
  const std::string text = v.bstr() ? std::string(v.bstr()->begin(), v.bstr()->end()) : std::string();
  int64_t ns = 0;
  std::from_chars(text.data(), text.data() + text.size(), ns);
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

void RKbdPOControl::SetNamedEvent(std::string_view name, bool set) { Call("SetNamedEvent", {wide(name), set}); }
void RKbdPOControl::SetQueueCount(std::string_view port, int32_t count) { Call("SetQueueCount", {wide(port), count}); }

void RKbdPOControl::SetKeyPosition(std::string_view port, int32_t position) {
  Call("SetKeyPosition", {wide(port), position});
}
void RKbdPOControl::SetHardwareAnswerReady(bool ready) { Call("SetHardwareAnswerReady", {ready}); }

void RKbdPOControl::CallBackDuring(std::string_view member, std::string_view callback, int32_t value) {
  Call("CallBackDuring", {wide(member), wide(callback), value});
}
void RKbdPOControl::HoldNext(std::string_view member, int32_t first, int32_t second) {
  Call("HoldNext", {wide(member), first, second});
}
bool RKbdPOControl::WaitHeld(uint32_t timeout_ms) const {
  return Number("WaitHeld", {static_cast<int32_t>(timeout_ms)}) != 0;
}
void RKbdPOControl::ReleaseHeld() { Call("ReleaseHeld", {}); }
void RKbdPOControl::SetToneEnd(std::string_view member, int mode, int32_t result, int32_t extended, int32_t delay_ms) {
  Call("SetToneEnd", {wide(member), static_cast<int32_t>(mode), result, extended, delay_ms});
}
bool RKbdPOControl::CompleteTone(int32_t result, int32_t extended) {
  return Number("CompleteTone", {result, extended}) != 0;
}
void RKbdPOControl::QueueOutputResult(int32_t kind, int32_t result, int32_t extended, int32_t output_id) {
  Call("QueueOutputResult", {kind, result, extended, output_id});
}
int32_t RKbdPOControl::TonesPlaying() const { return Number("TonesPlaying", {}); }
int32_t RKbdPOControl::OutputResultsWaiting() const { return Number("OutputResultsWaiting", {}); }

}  // namespace sim
