#include "co/control_object.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace opos::co {

namespace pc = platform::com;
namespace reg = platform::registry;
namespace pw = platform::window;

namespace {

// Asks the opening thread's window to run an event handler.
constexpr uint32_t kRaiseEvent = pw::WM_USER + 0x6F0;

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

// Members every Service Object must have, each with the name an older one may use instead.
struct Required {
  const char* name;
  const char* alternative;
};
constexpr Required kRequired[] = {
    {"GetPropertyNumber", nullptr}, {"SetPropertyNumber", nullptr}, {"GetPropertyString", nullptr},
    {"SetPropertyString", nullptr}, {"OpenService", nullptr},       {"CloseService", "Close"},
    {"ClaimDevice", "Claim"},       {"ReleaseDevice", "Release"},
};

std::string text_value(const reg::Key& key, std::string_view name) {
  reg::Value v = key.query_value(name);
  if (!v || (v.type != reg::kRegSz && v.type != reg::kRegExpandSz)) return {};
  std::string s = v.data;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string default_text(const reg::Key& key) { return text_value(key, ""); }

// A logical device name is a text value of the class key that names a device key beside it;
// any other name is a device key's own.
std::string device_key_name(const std::string& class_key, std::string_view name) {
  if (name.empty()) return {};
  reg::Opened key = reg::local_machine().open(class_key, reg::kKeyRead);
  if (!key) return std::string(name);
  std::string target = text_value(key.key, name);
  return target.empty() ? std::string(name) : target;
}

}  // namespace

class ControlObject::Engine final : public pc::AutomationObject {
 public:
  explicit Engine(std::string device_class) : device_class_(std::move(device_class)) {}

  // --- The callbacks the Service Object calls.
  int32_t GetControlObjectVersion() { return kControlObjectVersion; }
  void SOData(int32_t status) {
    raise([&] {
      if (events_.data) events_.data(status);
    });
  }
  void SODirectIO(int32_t number, int32_t* data, pc::BStr* text) {
    raise([&] {
      if (events_.direct_io) events_.direct_io(number, data, text);
    });
  }
  void SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
    raise([&] {
      if (events_.error) events_.error(result_code, extended, locus, response);
    });
  }
  void SOOutputComplete(int32_t output_id) {
    raise([&] {
      if (events_.output_complete) events_.output_complete(output_id);
    });
  }
  void SOStatusUpdate(int32_t status) {
    raise([&] {
      if (events_.status_update) events_.status_update(status);
    });
  }
  int32_t SOProcessID() { return static_cast<int32_t>(pc::current_process()); }

  // --- The application's side.
  int32_t open(std::string_view logical_name) {
    if (open_) {
      open_result_ = kOpenAlreadyOpen;
      return last_result_ = kIllegal;
    }
    const std::string class_key = std::string(kServiceOposKey) + "\\" + device_class_;
    const std::string device_name = device_key_name(class_key, logical_name);
    const std::string key_path = class_key + "\\" + device_name;
    reg::Opened key = reg::local_machine().open(key_path, reg::kKeyRead);
    if (device_name.empty() || !key) return fail_open(kOpenNoDeviceKey, kNoExist);
    const std::string prog_id = default_text(key.key);
    if (prog_id.empty()) return fail_open(kOpenNoProgId, kNoExist);
    if (pc::failed(so_.create_dispatch(prog_id))) return fail_open(kOpenCreateFailed, kNoService);
    ids_.clear();
    for (const Required& r : kRequired) {
      if (!bind(r.name, r.name) && !(r.alternative && bind(r.name, r.alternative))) {
        so_.release_dispatch();
        return fail_open(kOpenBadInterface, kNoService);
      }
    }
    if (!window_.hwnd()) {
      pw::Created w = pw::create_window([this](uint32_t message, pw::WParam, pw::LParam lparam) -> uint32_t {
        if (message == kRaiseEvent) (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 0;
      });
      if (!w) {
        so_.release_dispatch();
        return fail_open(kOpenServiceFailed, kFailure);
      }
      window_.reset(w.hwnd);
      owner_ = std::this_thread::get_id();
    }
    pc::Variant result;
    const int32_t rc = invoke_code("OpenService", {pc::Variant(to_bstr(device_class_)),
                                                   pc::Variant(to_bstr(device_name)), pc::Variant::borrowed(this)});
    if (rc != kSuccess) {
      so_.release_dispatch();
      open_result_ = kOpenServiceFailed;
      return last_result_ = rc;
    }
    const int32_t version = get_number(pidx::ServiceObjectVersion);
    if (version / 1000000 != 1) {
      invoke_code("CloseService", {});
      so_.release_dispatch();
      return fail_open(kOpenBadVersion, kNoService);
    }
    open_ = true;
    open_result_ = kSuccess;
    return last_result_ = kSuccess;
  }

  int32_t close() {
    if (!open_) return last_result_ = kClosed;
    const int32_t rc = invoke_code("CloseService", {});
    if (rc == kSuccess) {
      so_.release_dispatch();
      open_ = false;
    }
    return last_result_ = rc;
  }

  // Closes whatever happens: the application is going away.
  void shut_down() {
    if (open_ && close() != kSuccess) so_.release_dispatch();
    open_ = false;
    window_.reset();
  }

  int32_t call(std::string_view name, std::span<pc::Variant> args) {
    if (!open_) return last_result_ = kClosed;
    pc::Variant result;
    const pc::DispId id = lookup(name);
    if (id == pc::kDispIdUnknown || so_.invoke(id, pc::InvokeKind::Method, args, &result))
      return last_result_ = kNoService;
    int32_t rc = kSuccess;
    result.to_i4(&rc);
    return last_result_ = rc;
  }

  pc::Variant invoke(std::string_view name, std::span<pc::Variant> args) {
    pc::Variant result;
    if (!open_) return result;
    const pc::DispId id = lookup(name);
    if (id == pc::kDispIdUnknown || so_.invoke(id, pc::InvokeKind::Method, args, &result)) return pc::Variant();
    return result;
  }

  int32_t invoke_code(std::string_view name, std::initializer_list<pc::Variant> args) {
    std::vector<pc::Variant> v(args);
    pc::Variant result;
    const pc::DispId id = lookup(name);
    if (id == pc::kDispIdUnknown || so_.invoke(id, pc::InvokeKind::Method, v, &result)) return kNoService;
    int32_t rc = kSuccess;
    result.to_i4(&rc);
    return rc;
  }

  int32_t get_number(int32_t index) {
    pc::Variant result;
    const pc::DispId id = lookup("GetPropertyNumber");
    if (id == pc::kDispIdUnknown || so_.invoke(id, pc::InvokeKind::Method, {pc::Variant(index)}, &result)) return 0;
    int32_t v = 0;
    result.to_i4(&v);
    return v;
  }

  pc::BStr get_string(int32_t index) {
    pc::Variant result;
    const pc::DispId id = lookup("GetPropertyString");
    if (id == pc::kDispIdUnknown || so_.invoke(id, pc::InvokeKind::Method, {pc::Variant(index)}, &result)) return {};
    return result.bstr() ? *result.bstr() : pc::BStr();
  }

  static pc::BStr to_bstr(std::string_view s) { return pc::BStr(s.begin(), s.end()); }

  // Read by every thread the application calls from.
  std::atomic<bool> open_{false};
  std::atomic<int32_t> open_result_{0};
  std::atomic<int32_t> last_result_{0};
  std::string device_class_;
  Events events_;

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    // Never destroyed: a device's late event may still look a name up in it while the
    // application's process ends.
    static const pc::DispatchMap& map = *new pc::DispatchMap{
        pc::property<&Engine::GetControlObjectVersion>("ControlObjectVersion"),
        pc::method<&Engine::SOData>("SOData"),
        pc::method<&Engine::SODirectIO>("SODirectIO"),
        pc::method<&Engine::SOError>("SOError"),
        pc::method<&Engine::SOOutputComplete>("SOOutputComplete"),
        pc::method<&Engine::SOStatusUpdate>("SOStatusUpdate"),
        pc::method<&Engine::SOProcessID>("SOProcessID"),
    };
    return map;
  }

 private:
  int32_t fail_open(int32_t why, int32_t code) {
    open_result_ = why;
    return last_result_ = code;
  }

  // Binds the member the application knows as `name` to the Service Object's `actual`.
  bool bind(const std::string& name, const char* actual) {
    pc::DispId id = pc::kDispIdUnknown;
    if (pc::failed(so_.get_id(actual, &id))) return false;
    std::lock_guard lk(ids_mu_);
    ids_[name] = id;
    return true;
  }

  pc::DispId lookup(std::string_view name) {
    std::lock_guard lk(ids_mu_);
    const std::string key(name);
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    pc::DispId id = pc::kDispIdUnknown;
    if (!so_.get() || pc::failed(so_.get_id(key, &id))) return pc::kDispIdUnknown;
    ids_[key] = id;
    return id;
  }

  // Events reach the application on the thread that opened the device: a callback made on
  // another thread is handed to that thread's window and waits until the handler has run.
  void raise(const std::function<void()>& handler) {
    auto guarded = [&] {
      try {
        handler();
      } catch (...) {
        // An application's exception must not travel into the Service Object.
      }
    };
    if (std::this_thread::get_id() == owner_ || !window_.hwnd()) {
      guarded();
      return;
    }
    const std::function<void()> run = guarded;
    // One event of this control at a time: while a handler waits (a message box), the opening
    // thread runs the events of other controls, and this control's next one waits here.
    std::lock_guard delivering(delivery_mu_);
    // Fails only when the opening thread's window is gone, and then the event has nobody to go to.
    (void)pw::send(window_.hwnd(), kRaiseEvent, 0, reinterpret_cast<pw::LParam>(&run));
  }

  pc::DispatchDriver so_;
  std::mutex delivery_mu_;
  std::mutex ids_mu_;
  std::map<std::string, pc::DispId, NoCase> ids_;
  std::thread::id owner_;
  pw::Window window_;
};

ControlObject::ControlObject(std::string device_class)
    : engine_(pc::Ref<Engine>::adopt(new Engine(std::move(device_class)))) {}

ControlObject::~ControlObject() { engine_->shut_down(); }

const std::string& ControlObject::device_class() const { return engine_->device_class_; }
Events& ControlObject::events() { return engine_->events_; }
pc::Dispatch* ControlObject::dispatch() const { return engine_.get(); }

int32_t ControlObject::Open(std::string_view device_name) { return engine_->open(device_name); }
int32_t ControlObject::Close() { return engine_->close(); }

int32_t ControlObject::Call(std::string_view method, std::vector<Variant> args) { return engine_->call(method, args); }
Variant ControlObject::Invoke(std::string_view method, std::vector<Variant> args) {
  return engine_->invoke(method, args);
}

int32_t ControlObject::ClaimDevice(int32_t timeout_ms) { return Call("ClaimDevice", {Variant(timeout_ms)}); }
int32_t ControlObject::ReleaseDevice() { return Call("ReleaseDevice", {}); }
int32_t ControlObject::CheckHealth(int32_t level) { return Call("CheckHealth", {Variant(level)}); }
int32_t ControlObject::DirectIO(int32_t command, int32_t* data, BStr* text) {
  return Call("DirectIO", {Variant(command), Variant(data), Variant(text)});
}
int32_t ControlObject::ClearInput() { return Call("ClearInput", {}); }
int32_t ControlObject::ClearOutput() { return Call("ClearOutput", {}); }
int32_t ControlObject::ClearInputProperties() { return Call("ClearInputProperties", {}); }
int32_t ControlObject::RetrieveStatistics(BStr* statistics) {
  BStr names = *statistics;
  // The Service Object takes the names in and writes the document back through one string.
  const int32_t rc = Call("RetrieveStatistics", {Variant(&names)});
  *statistics = names;
  return rc;
}
int32_t ControlObject::ResetStatistics(const BStr& names) { return Call("ResetStatistics", {Variant(names)}); }
int32_t ControlObject::UpdateStatistics(const BStr& list) { return Call("UpdateStatistics", {Variant(list)}); }
int32_t ControlObject::CompareFirmwareVersion(const BStr& file, int32_t* result) {
  return Call("CompareFirmwareVersion", {Variant(file), Variant(result)});
}
int32_t ControlObject::UpdateFirmware(const BStr& file) { return Call("UpdateFirmware", {Variant(file)}); }

int32_t ControlObject::GetPropertyNumber(int32_t index) const {
  if (!engine_->open_) {
    if (index == pidx::State) return kStateClosed;
    if (index == pidx::ResultCode) return engine_->last_result_;
    return 0;
  }
  return engine_->get_number(index);
}

void ControlObject::SetPropertyNumber(int32_t index, int32_t value) {
  if (!engine_->open_) {
    engine_->last_result_ = kClosed;
    return;
  }
  engine_->invoke_code("SetPropertyNumber", {Variant(index), Variant(value)});
}

BStr ControlObject::GetPropertyString(int32_t index) const {
  return engine_->open_ ? engine_->get_string(index) : BStr();
}

void ControlObject::SetPropertyString(int32_t index, const BStr& value) {
  if (!engine_->open_) {
    engine_->last_result_ = kClosed;
    return;
  }
  engine_->invoke_code("SetPropertyString", {Variant(index), Variant(value)});
}

int32_t ControlObject::OpenResult() const { return engine_->open_result_; }
int32_t ControlObject::ControlObjectVersion() const { return kControlObjectVersion; }
BStr ControlObject::ControlObjectDescription() const {
  return u"OPOS " + Engine::to_bstr(engine_->device_class_) + u" Control Object";
}

namespace {

// False when the application's loop was told to quit; the quit is left for that loop.
bool run_pending() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) {
    if (m.message == pw::WM_QUIT) {
      pw::post_quit_message(static_cast<int>(m.wparam));
      return false;
    }
    pw::dispatch_message(m);
  }
  return true;
}

}  // namespace

void pump_pending() { run_pending(); }

bool pump_until(const std::function<bool()>& done, uint32_t timeout_ms) {
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    if (!run_pending()) return done();
    if (done()) return true;
    const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
    if (spent >= timeout_ms) return false;
    // Whatever ended the wait, the loop looks at the messages and the clock again.
    (void)pw::msg_wait_any({}, timeout_ms - spent);
  }
}

}  // namespace opos::co
