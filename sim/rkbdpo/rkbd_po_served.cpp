// The remote-keyboard Port Object simulator's objects and their shared state.
#include "sim/rkbdpo/rkbd_po_served.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po.h"
#include "sim/rkbdpo/rkbd_po_buzzer.h"

namespace sim {

namespace pc = platform::com;
namespace psync = platform::sync;

namespace {

pc::ModuleLock g_module;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Names of the system's named objects are plain ASCII.
std::string narrow(const pc::BStr& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

struct Failure {
  int32_t kind = kRKbdPONoThrow;
  int32_t code = 0;
};

class State {
 public:
  ~State() {
    {
      std::lock_guard lk(work_mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // --- Scripting.
  void Reset() {
    Flush(10000);
    std::map<int32_t, pc::Ref<pc::Dispatch>> sinks;  // let go of outside the lock
    {
      std::lock_guard lk(mu_);
      lacked_.clear();
      answers_.clear();
      answers_for_.clear();
      answers_of_kind_.clear();
      numbers_.clear();
      strings_.clear();
      dio_answers_.clear();
      read_data_.clear();
      failures_.clear();
      calls_.clear();
      sinks.swap(sinks_);
      last_kind_ = -1;
      last_dio_data_ = 0;
      last_dio_text_.clear();
      last_error_response_ = 0;
      during_.clear();
    }
    ReleaseHeld();
    rkbd_po_buzzers().Reset();
    std::lock_guard lk(named_mu_);
    events_.clear();
    key_position_.reset();
    queue_count_.reset();
    hardware_answer_ready_ = true;
  }
  void LackName(std::string_view name) {
    std::lock_guard lk(mu_);
    lacked_.insert(lower(name));
  }
  void SetAnswer(std::string_view name, int32_t code) {
    std::lock_guard lk(mu_);
    answers_[lower(name)] = code;
  }
  // The answer of `name` when its first number is `first` (a property index, a command).
  // The answer of `name` on the connections of `kind` alone; it goes before the others.
  void SetAnswerOfKind(int32_t kind, std::string_view name, int32_t code) {
    std::lock_guard lk(mu_);
    answers_of_kind_[{kind, lower(name)}] = code;
  }
  void SetAnswerFor(std::string_view name, int32_t first, int32_t code) {
    std::lock_guard lk(mu_);
    answers_for_[{lower(name), first}] = code;
  }
  void SetPropertyNumber(int32_t index, int32_t value) {
    std::lock_guard lk(mu_);
    numbers_[index] = value;
  }
  void SetPropertyString(int32_t index, const pc::BStr& value) {
    std::lock_guard lk(mu_);
    strings_[index] = value;
  }
  void SetDirectIOAnswer(int32_t command, int32_t data, const pc::BStr& text) {
    std::lock_guard lk(mu_);
    dio_answers_[command] = {data, text};
  }
  void SetReadPortData(const std::string& bytes) {
    std::lock_guard lk(mu_);
    read_data_ = bytes;
  }
  void CallBackDuring(std::string_view name, std::string_view callback, int32_t value) {
    std::lock_guard lk(mu_);
    during_[lower(name)] = {std::string(callback), value};
  }
  // The callback scripted for `name`, made into `sink` on the calling thread before the call
  // returns, as a single-threaded local server does when it reports while it serves a call.
  void CallBackNow(std::string_view name, pc::Dispatch* sink) {
    std::pair<std::string, int32_t> callback;
    {
      std::lock_guard lk(mu_);
      auto it = during_.find(lower(name));
      if (it == during_.end()) return;
      callback = it->second;
    }
    if (sink) Invoke(sink, callback.first, {pc::Variant(callback.second)});
  }
  // --- Holding one call.
  void HoldNext(std::string_view name, int32_t first, int32_t second) {
    std::lock_guard lk(hold_mu_);
    hold_ = Hold{lower(name), first, second};
  }
  // Called by each call once it is recorded: the call that the hold names waits here until the
  // test lets it go.
  void HoldIfAsked(std::string_view name, const std::vector<int32_t>& numbers) {
    std::unique_lock lk(hold_mu_);
    if (!hold_ || hold_->name != lower(name) || numbers.size() < 2 || numbers[0] != hold_->first ||
        numbers[1] != hold_->second)
      return;
    hold_.reset();
    const uint64_t mine = ++held_;
    hold_cv_.notify_all();
    hold_cv_.wait(lk, [&] { return released_ >= mine; });
  }
  bool WaitHeld(uint32_t timeout_ms) {
    std::unique_lock lk(hold_mu_);
    return hold_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return held_ > released_; });
  }
  // Lets the held call go, and forgets a hold that has not caught one.
  void ReleaseHeld() {
    {
      std::lock_guard lk(hold_mu_);
      hold_.reset();
      released_ = held_;
    }
    hold_cv_.notify_all();
  }

  void Throw(std::string_view name, int32_t kind, int32_t code) {
    std::lock_guard lk(mu_);
    if (kind == kRKbdPONoThrow)
      failures_.erase(lower(name));
    else
      failures_[lower(name)] = {kind, code};
  }

  // --- Watching.
  std::vector<RKbdPOCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::size_t CountCalls(std::string_view name) const {
    const std::string n = lower(name);
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const RKbdPOCall& c) { return lower(c.name) == n; }));
  }
  bool HasSink(int32_t kind) const {
    std::lock_guard lk(mu_);
    return kind == 0 ? !sinks_.empty() : sinks_.count(kind) != 0;
  }
  // `observer` hears "CallRecorded" after each call is recorded, from the simulator's thread.
  void Watch(pc::Dispatch* observer) {
    std::lock_guard lk(mu_);
    observers_.push_back(pc::Ref<pc::Dispatch>::share(observer));
  }
  void Unwatch(pc::Dispatch* observer) {
    pc::Ref<pc::Dispatch> gone;
    std::lock_guard lk(mu_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& o) { return o.get() == observer; });
    if (it == observers_.end()) return;
    gone = std::move(*it);
    observers_.erase(it);
  }

  // --- Callbacks.
  void FirePOData(int32_t kind, int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    Post(kind, [this, status, slot, length, data](pc::Dispatch* sink) {
      last_po_data_at_ns_.store(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      Invoke(sink, "POData", {pc::Variant(status), pc::Variant(slot), pc::Variant(length), data});
    });
  }
  void FirePODirectIO(int32_t kind, int32_t event_number, int32_t data, const pc::BStr& text) {
    Post(kind, [this, event_number, data, text](pc::Dispatch* sink) {
      int32_t d = data;
      pc::BStr t = text;
      Invoke(sink, "PODirectIO", {pc::Variant(event_number), pc::Variant(&d), pc::Variant(&t)});
      std::lock_guard lk(mu_);
      last_dio_data_ = d;
      last_dio_text_ = t;
    });
  }
  void FirePOError(int32_t kind, int32_t result, int32_t extended, int32_t locus, int32_t response) {
    Post(kind, [this, result, extended, locus, response](pc::Dispatch* sink) {
      int32_t r = response;
      Invoke(sink, "POError", {pc::Variant(result), pc::Variant(extended), pc::Variant(locus), pc::Variant(&r)});
      std::lock_guard lk(mu_);
      last_error_response_ = r;
    });
  }
  void FirePOOutputComplete(int32_t kind, int32_t output_id) {
    Post(kind, [output_id](pc::Dispatch* sink) { Invoke(sink, "POOutputComplete", {pc::Variant(output_id)}); });
  }
  void FirePOStatusUpdate(int32_t kind, int32_t status) {
    Post(kind, [status](pc::Dispatch* sink) { Invoke(sink, "POStatusUpdate", {pc::Variant(status)}); });
  }
  bool Flush(uint32_t timeout_ms) {
    std::unique_lock lk(work_mu_);
    const uint64_t target = posted_;
    return done_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return done_ >= target; });
  }
  int32_t LastDirectIOData() const {
    std::lock_guard lk(mu_);
    return last_dio_data_;
  }
  int64_t LastPODataAt() const { return last_po_data_at_ns_.load(); }
  pc::BStr LastDirectIOText() const {
    std::lock_guard lk(mu_);
    return last_dio_text_;
  }
  int32_t LastErrorResponse() const {
    std::lock_guard lk(mu_);
    return last_error_response_;
  }

  // --- Named objects.
  void SetNamedEvent(std::string_view name, bool set) {
    std::lock_guard lk(named_mu_);
    psync::Event* e = EventOf(name);
    if (!e) return;
    if (set)
      e->set();
    else
      e->reset();
  }
  void SetKeyPosition(std::string_view port, int32_t position) {
    std::lock_guard lk(named_mu_);
    const std::string suffix = PortSuffix(port);
    const std::string mapping = "RurIvuPO_KeyPosition_" + suffix;
    if (!key_position_ || key_position_name_ != mapping) {
      key_position_ = std::move(psync::SharedMemory::create(mapping, 4).object);
      key_position_name_ = mapping;
    }
    if (key_position_ && key_position_->size() >= 4)
      std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(key_position_->data())).store(position);
    if (psync::Event* e = EventOf("RurIvuPO_KeyLock_" + suffix)) e->pulse();
  }
  // Writes `count` into the 4-byte mapping "RurIvuPO_QueueCount_" + port: the display packets
  // that still wait to go to the keyboard.
  void SetQueueCount(std::string_view port, int32_t count) {
    std::lock_guard lk(named_mu_);
    const std::string mapping = "RurIvuPO_QueueCount_" + PortSuffix(port);
    if (!queue_count_ || queue_count_name_ != mapping) {
      queue_count_ = std::move(psync::SharedMemory::create(mapping, 4).object);
      queue_count_name_ = mapping;
    }
    if (queue_count_ && queue_count_->size() >= 4)
      std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(queue_count_->data())).store(count);
  }
  void SetHardwareAnswerReady(bool ready) {
    std::lock_guard lk(named_mu_);
    hardware_answer_ready_ = ready;
  }
  // A hardware-information request came in: the answer is ready at once, unless told otherwise.
  void HardwareRequest() {
    std::lock_guard lk(named_mu_);
    if (!hardware_answer_ready_) return;
    if (psync::Event* e = EventOf("Tq61KB TCO Message Event")) e->set();
  }

  // --- For the Port Objects.
  // The names lacked by an object made now: those scripted, and those OPOS_RKBDPO_LACK lists
  // (comma-separated).
  std::set<std::string> Lacked() const {
    std::set<std::string> out;
    {
      std::lock_guard lk(mu_);
      out = lacked_;
    }
    if (const char* env = std::getenv("OPOS_RKBDPO_LACK")) {
      const std::string_view list = env;
      std::size_t start = 0;
      while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) out.insert(lower(list.substr(start, comma - start)));
        start = comma + 1;
      }
    }
    return out;
  }
  // Records the call, then raises the failure scripted for it.
  void Enter(RKbdPOCall call) {
    Failure f;
    std::vector<pc::Ref<pc::Dispatch>> observers;
    {
      std::lock_guard lk(mu_);
      if (auto it = failures_.find(lower(call.name)); it != failures_.end()) f = it->second;
      calls_.push_back(std::move(call));
      observers = observers_;
    }
    for (auto& o : observers)
      PostTo(std::move(o), [](pc::Dispatch* observer) { Invoke(observer, "CallRecorded", {}); });
    if (f.kind == kRKbdPOOleException) throw pc::ComError{f.code};
    if (f.kind == kRKbdPODispatchException) throw pc::DispatchError{static_cast<uint16_t>(f.code), u"scripted failure"};
  }
  int32_t Answer(std::string_view name) const {
    std::lock_guard lk(mu_);
    auto it = answers_.find(lower(name));
    return it == answers_.end() ? 0 : it->second;
  }
  int32_t AnswerFor(std::string_view name, int32_t first) const {
    {
      std::lock_guard lk(mu_);
      auto it = answers_for_.find({lower(name), first});
      if (it != answers_for_.end()) return it->second;
    }
    return Answer(name);
  }
  // The answer to a call of the connection `kind`: its kind's own, else by its first number
  // (when it has one), else the member's.
  int32_t AnswerOf(int32_t kind, std::string_view name, const int32_t* first) const {
    {
      std::lock_guard lk(mu_);
      auto it = answers_of_kind_.find({kind, lower(name)});
      if (it != answers_of_kind_.end()) return it->second;
    }
    return first ? AnswerFor(name, *first) : Answer(name);
  }
  int32_t Number(int32_t index) const {
    std::lock_guard lk(mu_);
    auto it = numbers_.find(index);
    return it == numbers_.end() ? 0 : it->second;
  }
  pc::BStr String(int32_t index) const {
    std::lock_guard lk(mu_);
    auto it = strings_.find(index);
    return it == strings_.end() ? pc::BStr() : it->second;
  }
  void DirectIOAnswer(int32_t command, int32_t* data, pc::BStr* text) const {
    std::lock_guard lk(mu_);
    auto it = dio_answers_.find(command);
    if (it == dio_answers_.end()) return;
    *data = it->second.first;
    *text = it->second.second;
  }
  std::string ReadData() const {
    std::lock_guard lk(mu_);
    return read_data_;
  }
  void AddSink(int32_t kind, pc::Dispatch* sink) {
    pc::Ref<pc::Dispatch> old;
    std::lock_guard lk(mu_);
    old = std::exchange(sinks_[kind], pc::Ref<pc::Dispatch>::share(sink));
    last_kind_ = kind;
  }
  // Lets the sink of `kind` go when it is still `sink`.
  void DropSink(int32_t kind, pc::Dispatch* sink) {
    pc::Ref<pc::Dispatch> old;
    std::lock_guard lk(mu_);
    auto it = sinks_.find(kind);
    if (it == sinks_.end() || it->second.get() != sink) return;
    old = std::move(it->second);
    sinks_.erase(it);
  }

 private:
  static void Invoke(pc::Dispatch* target, std::string_view name, std::initializer_list<pc::Variant> args) {
    pc::DispId id = 0;
    if (pc::failed(target->get_ids_of_names(name, pc::kLocaleSystemDefault, &id))) return;
    std::vector<pc::Variant> v(args);
    pc::Variant result;
    pc::ExcepInfo excep;
    target->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, v, &result, &excep);
  }

  // A callback to the sink of `kind` (0: that of the last OpenService); none when there is no
  // such sink, though it still counts for Flush.
  void Post(int32_t kind, std::function<void(pc::Dispatch*)> call) {
    pc::Ref<pc::Dispatch> sink;
    {
      std::lock_guard lk(mu_);
      auto it = sinks_.find(kind == 0 ? last_kind_ : kind);
      if (it != sinks_.end()) sink = it->second;
    }
    PostTo(std::move(sink), std::move(call));
  }
  void PostTo(pc::Ref<pc::Dispatch> target, std::function<void(pc::Dispatch*)> call) {
    std::lock_guard lk(work_mu_);
    if (stop_) return;
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    work_.push_back([target = std::move(target), call = std::move(call)] {
      if (target) call(target.get());
    });
    ++posted_;
    work_cv_.notify_all();
  }

  void Run() {
    std::unique_lock lk(work_mu_);
    for (;;) {
      work_cv_.wait(lk, [&] { return stop_ || !work_.empty(); });
      if (work_.empty()) return;  // stopping with nothing left
      std::function<void()> job = std::move(work_.front());
      work_.pop_front();
      lk.unlock();
      job();
      job = nullptr;  // the target's reference goes here, off the lock
      lk.lock();
      ++done_;
      done_cv_.notify_all();
    }
  }

  static std::string PortSuffix(std::string_view port) {
    std::string out(port);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
  }
  // Under named_mu_: the held manual-reset event of that name, created or opened.
  psync::Event* EventOf(std::string_view name) {
    auto it = events_.find(std::string(name));
    if (it != events_.end()) return it->second.get();
    auto e = std::move(psync::Event::create(name, true, false).object);
    if (!e) return nullptr;
    return events_.emplace(std::string(name), std::move(e)).first->second.get();
  }

  struct Hold {
    std::string name;
    int32_t first, second;
  };
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  std::optional<Hold> hold_;
  uint64_t held_ = 0, released_ = 0;  // calls caught by a hold, and let go

  std::mutex named_mu_;
  std::map<std::string, std::unique_ptr<psync::Event>> events_;
  std::unique_ptr<psync::SharedMemory> key_position_;
  std::string key_position_name_;
  std::unique_ptr<psync::SharedMemory> queue_count_;
  std::string queue_count_name_;
  bool hardware_answer_ready_ = true;

  mutable std::mutex mu_;
  std::set<std::string> lacked_;
  std::map<std::string, int32_t> answers_;
  std::map<std::pair<std::string, int32_t>, int32_t> answers_for_;
  std::map<std::pair<int32_t, std::string>, int32_t> answers_of_kind_;
  std::map<int32_t, int32_t> numbers_;
  std::map<int32_t, pc::BStr> strings_;
  std::map<int32_t, std::pair<int32_t, pc::BStr>> dio_answers_;
  std::string read_data_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, std::pair<std::string, int32_t>> during_;
  std::vector<RKbdPOCall> calls_;
  std::map<int32_t, pc::Ref<pc::Dispatch>> sinks_;
  std::vector<pc::Ref<pc::Dispatch>> observers_;
  int32_t last_kind_ = -1;
  int32_t last_dio_data_ = 0;
  pc::BStr last_dio_text_;
  std::atomic<int64_t> last_po_data_at_ns_{0};
  int32_t last_error_response_ = 0;

  std::mutex work_mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> work_;
  uint64_t posted_ = 0;
  uint64_t done_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

State& state() {
  static State s;
  return s;
}

RKbdPOCall call(std::string name, std::vector<int32_t> numbers = {}, std::vector<pc::BStr> texts = {},
                std::string bytes = {}) {
  return RKbdPOCall{std::move(name), std::move(numbers), std::move(texts), std::move(bytes)};
}

// The Port Object, with the members the remote-keyboard Service Objects look up.
class CRKbdPO final : public pc::AutomationObject {
 public:
  CRKbdPO() : AutomationObject(&g_module), lacked_(state().Lacked()) {}
  ~CRKbdPO() override {
    if (sink_) state().DropSink(kind_, sink_);
    if (buzzer_) rkbd_po_buzzers().Close(buzzer_);
  }

  pc::HResult get_ids_of_names(std::string_view name, uint32_t locale, pc::DispId* id) override {
    if (lacked_.count(lower(name))) return pc::kUnknownName;
    return AutomationObject::get_ids_of_names(name, locale, id);
  }

  int32_t GetPropertyNumber(int32_t index) {
    state().Enter(Mine(call("GetPropertyNumber", {index})));
    if (index == opos::rkbdpo::kConnectionNumber && buzzer_) return buzzer_;
    // The device enabled at the keyboard is the connection's own, as its last accepted set left it.
    if (index == kDeviceEnabledIndex)
      if (const int32_t enabled = device_enabled_; enabled != kNotSet) return enabled;
    return state().Number(index);
  }
  int32_t SetPropertyNumber(int32_t index, int32_t value) {
    const int32_t code = Code(call("SetPropertyNumber", {index, value}));
    if (index == kDeviceEnabledIndex && code == 0) device_enabled_ = value;
    return code;
  }
  pc::BStr GetPropertyString(int32_t index) {
    state().Enter(Mine(call("GetPropertyString", {index})));
    return state().String(index);
  }
  int32_t SetPropertyString(int32_t index, const pc::BStr& value) {
    return Code(call("SetPropertyString", {index}, {value}));
  }
  int32_t OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* sink, int32_t kind,
                      int32_t parameter) {
    RKbdPOCall opened = call("OpenService", {kind, parameter}, {device_class, device_name});
    opened.kind = kind;
    const int32_t code = Code(std::move(opened));
    if (code == 0 && sink) {
      if (sink_) state().DropSink(kind_, sink_);
      sink_ = sink;
      kind_ = kind;
      state().AddSink(kind, sink);
    }
    if (code == 0 && kind == opos::rkbdpo::kKindToneIndicator && !buzzer_)
      buzzer_ = rkbd_po_buzzers().Open(RKbdPOBuzzers::DevicePort(device_class, device_name));
    return code;
  }
  int32_t Close() {
    const int32_t code = Code(call("Close"));
    if (sink_) state().DropSink(kind_, sink_);
    sink_ = nullptr;
    if (buzzer_) rkbd_po_buzzers().Close(std::exchange(buzzer_, 0));
    return code;
  }
  int32_t Claim() { return Code(call("Claim")); }
  int32_t Release() { return Code(call("Release")); }
  int32_t CheckHealth(int32_t level) { return Code(call("CheckHealth", {level})); }
  int32_t ClearInput() { return Code(call("ClearInput")); }
  int32_t ClearOutput() {
    const int32_t code = Code(call("ClearOutput"));
    if (buzzer_) rkbd_po_buzzers().ClearOutput(buzzer_);
    return code;
  }
  int32_t DirectIO(int32_t command, int32_t* data, pc::BStr* text) {
    const int32_t code = Code(call("DirectIO", {command, *data}, {*text}));
    state().DirectIOAnswer(command, data, text);
    return code;
  }
  int32_t LogicalReset() { return Code(call("LogicalReset")); }
  int32_t WritePort(int32_t slot, int32_t length, const pc::Bytes& bytes, int32_t a, int32_t b, int32_t c) {
    const int32_t code = Code(call("WritePort", {slot, length, a, b, c}, {}, std::string(bytes.begin(), bytes.end())));
    if (slot == 9) state().HardwareRequest();
    return code;
  }
  int32_t ReadPort(int32_t slot, int32_t maximum, pc::Bytes* buffer, int32_t* a, int32_t* count) {
    const int32_t code = Code(call("ReadPort", {slot, maximum, *a, *count}));
    const std::string data = state().ReadData();
    buffer->assign(data.begin(), data.end());
    *count = static_cast<int32_t>(data.size());
    return code;
  }
  // One outcome of the buzzer per call (kind, result, extended result, identifier); 106 when
  // none waits, and a scripted answer other than 0 hands out nothing.
  int32_t GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) {
    const int32_t code = Code(call("GetOutputResult", {*a, *b, *c, *d, *e}));
    if (code != 0) return code;
    return buzzer_ && rkbd_po_buzzers().TakeOutputResult(buzzer_, a, b, c, d) ? 0 : 106;
  }
  int32_t SOErrorResponse(int32_t a, int32_t b) { return Code(call("SOErrorResponse", {a, b})); }
  // An accepted tone plays on the buzzer: identifier `c`, 0 for a synchronous one.
  int32_t Sound(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t code = Code(call("Sound", {a, b, c, d}));
    if (code == 0 && buzzer_) rkbd_po_buzzers().Play(buzzer_, false, c);
    return code;
  }
  int32_t SoundImmediate(int32_t a) {
    const int32_t code = Code(call("SoundImmediate", {a}));
    if (code == 0 && buzzer_) rkbd_po_buzzers().Play(buzzer_, true, 0);
    return code;
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    using C = CRKbdPO;
    static const pc::DispatchMap map{
        pc::method<&C::GetPropertyNumber>("GetPropertyNumber"),
        pc::method<&C::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&C::GetPropertyString>("GetPropertyString"),
        pc::method<&C::SetPropertyString>("SetPropertyString"),
        pc::method<&C::OpenService>("OpenService"),
        pc::method<&C::Close>("Close"),
        pc::method<&C::Claim>("Claim"),
        pc::method<&C::Release>("Release"),
        pc::method<&C::CheckHealth>("CheckHealth"),
        pc::method<&C::ClearInput>("ClearInput"),
        pc::method<&C::ClearOutput>("ClearOutput"),
        pc::method<&C::DirectIO>("DirectIO"),
        pc::method<&C::LogicalReset>("LogicalReset"),
        pc::method<&C::WritePort>("WritePort"),
        pc::method<&C::ReadPort>("ReadPort"),
        pc::method<&C::GetOutputResult>("GetOutputResult"),
        pc::method<&C::SOErrorResponse>("SOErrorResponse"),
        pc::method<&C::Sound>("Sound"),
        pc::method<&C::SoundImmediate>("SoundImmediate"),
    };
    return map;
  }

 private:
  // The call as this connection's.
  RKbdPOCall Mine(RKbdPOCall c) const {
    if (c.kind == 0) c.kind = kind_;
    return c;
  }
  int32_t Code(RKbdPOCall c) {
    c = Mine(std::move(c));
    const std::string name = c.name;
    const int32_t kind = c.kind;
    const bool has_first = !c.numbers.empty();
    const int32_t first = has_first ? c.numbers[0] : 0;
    const std::vector<int32_t> numbers = c.numbers;
    state().Enter(std::move(c));
    state().HoldIfAsked(name, numbers);
    state().CallBackNow(name, sink_);
    return state().AnswerOf(kind, name, has_first ? &first : nullptr);
  }

  static constexpr int32_t kDeviceEnabledIndex = 3;
  static constexpr int32_t kNotSet = INT32_MIN;
  std::atomic<int32_t> device_enabled_{kNotSet};
  const std::set<std::string> lacked_;
  pc::Dispatch* sink_ = nullptr;  // the sink this object's OpenService passed; held by the state
  int32_t kind_ = 0;
  int32_t buzzer_ = 0;  // the buzzer connection of a ToneIndicator's OpenService
};

// The control: each member forwards to the state.
class CRKbdPOControl final : public pc::AutomationObject {
 public:
  CRKbdPOControl() : AutomationObject(&g_module) {}
  ~CRKbdPOControl() override {
    if (observer_) state().Unwatch(observer_.get());
  }

  void Reset() { state().Reset(); }
  void LackName(const pc::BStr& name) { state().LackName(narrow(name)); }
  void SetAnswer(const pc::BStr& name, int32_t code) { state().SetAnswer(narrow(name), code); }
  void SetAnswerFor(const pc::BStr& name, int32_t first, int32_t code) {
    state().SetAnswerFor(narrow(name), first, code);
  }
  void SetAnswerOfKind(int32_t kind, const pc::BStr& name, int32_t code) {
    state().SetAnswerOfKind(kind, narrow(name), code);
  }
  void SetPropertyNumber(int32_t index, int32_t value) { state().SetPropertyNumber(index, value); }
  void SetPropertyString(int32_t index, const pc::BStr& value) { state().SetPropertyString(index, value); }
  void SetDirectIOAnswer(int32_t command, int32_t data, const pc::BStr& text) {
    state().SetDirectIOAnswer(command, data, text);
  }
  void SetReadPortData(const pc::Bytes& bytes) { state().SetReadPortData(std::string(bytes.begin(), bytes.end())); }
  void Throw(const pc::BStr& name, int32_t kind, int32_t code) { state().Throw(narrow(name), kind, code); }
  void CallBackDuring(const pc::BStr& name, const pc::BStr& callback, int32_t value) {
    state().CallBackDuring(narrow(name), narrow(callback), value);
  }
  void HoldNext(const pc::BStr& name, int32_t first, int32_t second) { state().HoldNext(narrow(name), first, second); }
  bool WaitHeld(int32_t timeout_ms) { return state().WaitHeld(static_cast<uint32_t>(std::max(timeout_ms, 0))); }
  void ReleaseHeld() { state().ReleaseHeld(); }
  void SetToneEnd(const pc::BStr& name, int32_t mode, int32_t result, int32_t extended, int32_t delay_ms) {
    rkbd_po_buzzers().SetToneEnd(narrow(name), mode, result, extended, delay_ms);
  }
  bool CompleteTone(int32_t result, int32_t extended) { return rkbd_po_buzzers().CompleteTone(result, extended); }
  void QueueOutputResult(int32_t kind, int32_t result, int32_t extended, int32_t output_id) {
    rkbd_po_buzzers().QueueOutputResult(kind, result, extended, output_id);
  }
  int32_t TonesPlaying() { return rkbd_po_buzzers().TonesPlaying(); }
  int32_t OutputResultsWaiting() { return rkbd_po_buzzers().OutputResultsWaiting(); }

  pc::Variant Calls() { return pc::Variant(encode_calls(state().Calls())); }
  int32_t CountCalls(const pc::BStr& name) { return static_cast<int32_t>(state().CountCalls(narrow(name))); }
  bool HasSink(int32_t kind) { return state().HasSink(kind); }
  // One observer per control; a second Watch replaces the first.
  void Watch(pc::Dispatch* observer) {
    if (observer_) state().Unwatch(observer_.get());
    observer_ = pc::Ref<pc::Dispatch>::share(observer);
    if (observer_) state().Watch(observer_.get());
  }

  void FirePOData(int32_t kind, int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    state().FirePOData(kind, status, slot, length, data);
  }
  void FirePODirectIO(int32_t kind, int32_t event_number, int32_t data, const pc::BStr& text) {
    state().FirePODirectIO(kind, event_number, data, text);
  }
  void FirePOError(int32_t kind, int32_t result, int32_t extended, int32_t locus, int32_t response) {
    state().FirePOError(kind, result, extended, locus, response);
  }
  void FirePOOutputComplete(int32_t kind, int32_t output_id) { state().FirePOOutputComplete(kind, output_id); }
  void FirePOStatusUpdate(int32_t kind, int32_t status) { state().FirePOStatusUpdate(kind, status); }
  bool Flush(int32_t timeout_ms) { return state().Flush(static_cast<uint32_t>(std::max(timeout_ms, 0))); }
  int32_t LastDirectIOData() { return state().LastDirectIOData(); }
  // The steady clock is the machine's monotonic clock, the same in every process: as decimal
  // nanoseconds, since a VARIANT here carries no 64-bit integer.
  pc::BStr LastPODataAt() {
    const std::string text = std::to_string(state().LastPODataAt());
    return pc::BStr(text.begin(), text.end());
  }
  pc::BStr LastDirectIOText() { return state().LastDirectIOText(); }
  int32_t LastErrorResponse() { return state().LastErrorResponse(); }

  void SetNamedEvent(const pc::BStr& name, bool set) { state().SetNamedEvent(narrow(name), set); }
  void SetKeyPosition(const pc::BStr& port, int32_t position) { state().SetKeyPosition(narrow(port), position); }
  void SetHardwareAnswerReady(bool ready) { state().SetHardwareAnswerReady(ready); }
  void SetQueueCount(const pc::BStr& port, int32_t count) { state().SetQueueCount(narrow(port), count); }
  int32_t ProcessId() { return static_cast<int32_t>(pc::current_process()); }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    using C = CRKbdPOControl;
    static const pc::DispatchMap map{
        pc::method<&C::Reset>("Reset"),
        pc::method<&C::LackName>("LackName"),
        pc::method<&C::SetAnswer>("SetAnswer"),
        pc::method<&C::SetAnswerFor>("SetAnswerFor"),
        pc::method<&C::SetAnswerOfKind>("SetAnswerOfKind"),
        pc::method<&C::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&C::SetPropertyString>("SetPropertyString"),
        pc::method<&C::SetDirectIOAnswer>("SetDirectIOAnswer"),
        pc::method<&C::SetReadPortData>("SetReadPortData"),
        pc::method<&C::Throw>("Throw"),
        pc::method<&C::Calls>("Calls"),
        pc::method<&C::CountCalls>("CountCalls"),
        pc::method<&C::HasSink>("HasSink"),
        pc::method<&C::Watch>("Watch"),
        pc::method<&C::FirePOData>("FirePOData"),
        pc::method<&C::FirePODirectIO>("FirePODirectIO"),
        pc::method<&C::FirePOError>("FirePOError"),
        pc::method<&C::FirePOOutputComplete>("FirePOOutputComplete"),
        pc::method<&C::FirePOStatusUpdate>("FirePOStatusUpdate"),
        pc::method<&C::Flush>("Flush"),
        pc::method<&C::LastDirectIOData>("LastDirectIOData"),
        pc::method<&C::LastPODataAt>("LastPODataAt"),
        pc::method<&C::LastDirectIOText>("LastDirectIOText"),
        pc::method<&C::LastErrorResponse>("LastErrorResponse"),
        pc::method<&C::SetNamedEvent>("SetNamedEvent"),
        pc::method<&C::SetKeyPosition>("SetKeyPosition"),
        pc::method<&C::SetHardwareAnswerReady>("SetHardwareAnswerReady"),
        pc::method<&C::SetQueueCount>("SetQueueCount"),
        pc::method<&C::ProcessId>("ProcessId"),
        pc::method<&C::CallBackDuring>("CallBackDuring"),
        pc::method<&C::HoldNext>("HoldNext"),
        pc::method<&C::WaitHeld>("WaitHeld"),
        pc::method<&C::ReleaseHeld>("ReleaseHeld"),
        pc::method<&C::SetToneEnd>("SetToneEnd"),
        pc::method<&C::CompleteTone>("CompleteTone"),
        pc::method<&C::QueueOutputResult>("QueueOutputResult"),
        pc::method<&C::TonesPlaying>("TonesPlaying"),
        pc::method<&C::OutputResultsWaiting>("OutputResultsWaiting"),
    };
    return map;
  }

 private:
  pc::Ref<pc::Dispatch> observer_;
};

const pc::ClassEntry kClasses[] = {
    {kRKbdPOClsid, kRKbdPOProgId, kRKbdPODescription, [] { return pc::Ref<pc::Dispatch>::adopt(new CRKbdPO()); }},
    {kRKbdPOControlClsid, kRKbdPOControlProgId, kRKbdPOControlDescription,
     [] { return pc::Ref<pc::Dispatch>::adopt(new CRKbdPOControl()); }},
};

}  // namespace

std::span<const pc::ClassEntry> rkbd_po_classes() { return kClasses; }
pc::ModuleLock& rkbd_po_module_lock() { return g_module; }

}  // namespace sim
