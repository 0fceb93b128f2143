// The scripted Service Object's module (scripted_service_object.h): one object per Control
// Object that opens a device of its ProgID, each serving the script of the device name it was
// opened with; the scripts and their event threads are the module's, reached by the tests
// through the exported OposScriptedDevices.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/com/variant.h"
#include "platform/module/module.h"
#include "platform/sync/sync.h"

namespace pc = platform::com;
using opos::co::testing::EventReply;
using opos::co::testing::ScriptedCall;

namespace {

pc::ModuleLock g_module;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

struct NoCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
  }
  static bool equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
  }
};

std::string Utf8(const std::u16string& s) { return platform::codepage::utf16_to_utf8(s); }

struct Out {
  std::optional<int32_t> number;
  std::optional<std::u16string> text;
};

struct Event {
  std::string name;  // the callback: "SOData", "SODirectIO", ...
  int32_t a = 0, b = 0, c = 0, d = 0;
  std::u16string text;
};

class Device final : public opos::co::testing::ScriptedDevice, public std::enable_shared_from_this<Device> {
 public:
  explicit Device(std::string name)
      : name_(std::move(name)), idle_(std::move(platform::sync::Event::create("", true, true).object)) {
    numbers_[opos::pidx::State] = opos::kStateIdle;
    numbers_[opos::pidx::ServiceObjectVersion] = 1011000;
  }

  // --- The test's side.
  std::vector<ScriptedCall> calls() const override {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<int32_t> number_reads() const override {
    std::lock_guard lk(mu_);
    return number_reads_;
  }
  void clear_calls() override {
    std::lock_guard lk(mu_);
    calls_.clear();
    number_reads_.clear();
  }
  void set_result(std::string_view method, int32_t code) override {
    std::lock_guard lk(mu_);
    results_[std::string(method)] = code;
  }
  void queue_results(std::string_view method, std::vector<int32_t> codes) override {
    std::lock_guard lk(mu_);
    auto& q = queued_[std::string(method)];
    q.insert(q.end(), codes.begin(), codes.end());
  }
  void refuse_number(int32_t index, int32_t code) override {
    std::lock_guard lk(mu_);
    if (code == 0)
      refused_.erase(index);
    else
      refused_[index] = code;
  }
  void set_number(int32_t index, int32_t value) override {
    std::lock_guard lk(mu_);
    numbers_[index] = value;
  }
  int32_t number(int32_t index) const override {
    std::lock_guard lk(mu_);
    return number_locked(index);
  }
  void set_string(int32_t index, std::u16string value) override {
    std::lock_guard lk(mu_);
    strings_[index] = std::move(value);
  }
  std::u16string string(int32_t index) const override {
    std::lock_guard lk(mu_);
    auto it = strings_.find(index);
    return it == strings_.end() ? std::u16string() : it->second;
  }
  void set_out(std::string_view method, std::optional<int32_t> number, std::optional<std::u16string> text) override {
    std::lock_guard lk(mu_);
    outs_[std::string(method)] = Out{number, std::move(text)};
  }
  void lack(std::string_view method) override {
    std::lock_guard lk(mu_);
    lacking_.insert(std::string(method));
  }
  void status_update_in_open(std::optional<int32_t> status) override {
    std::lock_guard lk(mu_);
    open_status_ = status;
  }

  void fire_data(int32_t status) override { fire({"SOData", status, 0, 0, 0, {}}); }
  void fire_direct_io(int32_t number, int32_t data, std::u16string text) override {
    fire({"SODirectIO", number, data, 0, 0, std::move(text)});
  }
  void fire_error(int32_t result_code, int32_t extended, int32_t locus, int32_t response) override {
    fire({"SOError", result_code, extended, locus, response, {}});
  }
  void fire_output_complete(int32_t output_id) override { fire({"SOOutputComplete", output_id, 0, 0, 0, {}}); }
  void fire_status_update(int32_t status) override { fire({"SOStatusUpdate", status, 0, 0, 0, {}}); }
  void set_concurrent_events(bool on) override {
    std::lock_guard lk(mu_);
    concurrent_ = on;
  }
  bool delivered() const override {
    std::lock_guard lk(mu_);
    return events_.empty() && in_flight_ == 0;
  }
  platform::sync::Waitable& idle() override { return *idle_; }
  std::vector<EventReply> replies() const override {
    std::lock_guard lk(mu_);
    return replies_;
  }
  bool is_open() const override {
    std::lock_guard lk(mu_);
    return static_cast<bool>(control_);
  }

  // Ends the event thread once it is idle; a delivery under way finishes first.
  void stop() {
    std::lock_guard lk(mu_);
    stop_ = true;
    events_.clear();
    update_idle_locked();
    cv_.notify_all();
  }

  // --- The Service Object's side.
  bool lacks(std::string_view method) const {
    std::lock_guard lk(mu_);
    return lacking_.count(method) != 0;
  }
  // Records the call and gives its result, which ResultCode then reads.
  int32_t call(ScriptedCall c) {
    std::lock_guard lk(mu_);
    int32_t rc = 0;
    if (auto q = queued_.find(c.method); q != queued_.end() && !q->second.empty()) {
      rc = q->second.front();
      q->second.pop_front();
    } else if (auto r = results_.find(c.method); r != results_.end()) {
      rc = r->second;
    }
    calls_.push_back(std::move(c));
    numbers_[opos::pidx::ResultCode] = rc;
    return rc;
  }
  std::optional<Out> out(std::string_view method) const {
    std::lock_guard lk(mu_);
    auto it = outs_.find(method);
    if (it == outs_.end()) return std::nullopt;
    return it->second;
  }
  int32_t get_number(int32_t index) {
    std::lock_guard lk(mu_);
    number_reads_.push_back(index);
    return number_locked(index);
  }
  std::u16string get_string(int32_t index) const {
    std::lock_guard lk(mu_);
    if (auto it = strings_.find(index); it != strings_.end()) return it->second;
    if (index == opos::pidx::DeviceName) return opened_as_;
    return {};
  }
  // A property write after its call was recorded with result `rc`.
  void store_number(int32_t index, int32_t value) {
    std::lock_guard lk(mu_);
    numbers_[index] = value;
  }
  void store_string(int32_t index, std::u16string value) {
    std::lock_guard lk(mu_);
    strings_[index] = std::move(value);
  }
  int32_t refusal(int32_t index) const {
    std::lock_guard lk(mu_);
    auto it = refused_.find(index);
    return it == refused_.end() ? 0 : it->second;
  }
  void bind(pc::Dispatch* control, std::u16string opened_as) {
    std::lock_guard lk(mu_);
    control_ = pc::Ref<pc::Dispatch>::share(control);
    opened_as_ = std::move(opened_as);
  }
  // The status update OpenService calls back before it returns, on the opening thread.
  void call_back_in_open(pc::Dispatch* control) {
    std::optional<int32_t> status;
    {
      std::lock_guard lk(mu_);
      status = open_status_;
      if (!status || !control) return;
      ++in_flight_;
      update_idle_locked();
    }
    deliver({"SOStatusUpdate", *status, 0, 0, 0, {}}, control);
  }
  void unbind() {
    std::lock_guard lk(mu_);
    control_.reset();
    events_.clear();
    update_idle_locked();
    cv_.notify_all();
  }

 private:
  void update_idle_locked() {
    if (events_.empty() && in_flight_ == 0)
      idle_->set();
    else
      idle_->reset();
  }

  int32_t number_locked(int32_t index) const {
    auto it = numbers_.find(index);
    return it == numbers_.end() ? 0 : it->second;
  }

  void fire(Event e) {
    std::unique_lock lk(mu_);
    if (!control_ || stop_) return;
    if (concurrent_) {
      ++in_flight_;
      update_idle_locked();
      std::thread([self = shared_from_this(), e = std::move(e)] { self->deliver(e); }).detach();
      return;
    }
    events_.push_back(std::move(e));
    update_idle_locked();
    if (!thread_started_) {
      thread_started_ = true;
      // Holds the device while it runs: a reset while an event is under way cannot free it.
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
    cv_.notify_all();
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || !events_.empty(); });
      if (stop_) return;
      Event e = std::move(events_.front());
      events_.pop_front();
      ++in_flight_;
      lk.unlock();
      deliver(e);
      lk.lock();
    }
  }

  // Calls the Control Object's callback (that of the opened device unless `to` is given);
  // `in_flight_` counts it until it came back.
  void deliver(const Event& e, pc::Dispatch* to = nullptr) {
    pc::Ref<pc::Dispatch> control = pc::Ref<pc::Dispatch>::share(to);
    if (!control) {
      std::lock_guard lk(mu_);
      control = control_;
    }
    EventReply reply;
    int32_t data = e.b, response = e.d;
    std::u16string text = e.text;
    if (control) {
      pc::DispatchDriver driver;
      driver.attach(control.get(), false);
      pc::DispId id = pc::kDispIdUnknown;
      if (pc::succeeded(driver.get_id(e.name, &id))) {
        if (e.name == "SODirectIO") {
          (void)driver.invoke(id, pc::InvokeKind::Method, {pc::Variant(e.a), pc::Variant(&data), pc::Variant(&text)});
        } else if (e.name == "SOError") {
          (void)driver.invoke(id, pc::InvokeKind::Method,
                              {pc::Variant(e.a), pc::Variant(e.b), pc::Variant(e.c), pc::Variant(&response)});
        } else {
          (void)driver.invoke(id, pc::InvokeKind::Method, {pc::Variant(e.a)});
        }
      }
      driver.detach();
    }
    static const std::map<std::string, std::string> kNames{{"SOData", "DataEvent"},
                                                           {"SODirectIO", "DirectIOEvent"},
                                                           {"SOError", "ErrorEvent"},
                                                           {"SOOutputComplete", "OutputCompleteEvent"},
                                                           {"SOStatusUpdate", "StatusUpdateEvent"}};
    reply.event = kNames.at(e.name);
    reply.data = data;
    reply.text = text;
    reply.response = response;
    std::lock_guard lk(mu_);
    replies_.push_back(std::move(reply));
    --in_flight_;
    update_idle_locked();
  }

  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ScriptedCall> calls_;
  std::vector<int32_t> number_reads_;
  std::map<std::string, int32_t, NoCase> results_;
  std::map<std::string, std::deque<int32_t>, NoCase> queued_;
  std::map<int32_t, int32_t> refused_;
  std::map<int32_t, int32_t> numbers_;
  std::map<int32_t, std::u16string> strings_;
  std::map<std::string, Out, NoCase> outs_;
  std::set<std::string, NoCase> lacking_;
  std::optional<int32_t> open_status_;
  pc::Ref<pc::Dispatch> control_;
  std::u16string opened_as_;
  std::deque<Event> events_;
  std::size_t in_flight_ = 0;
  std::vector<EventReply> replies_;
  std::unique_ptr<platform::sync::Event> idle_;
  bool concurrent_ = false;
  bool thread_started_ = false;
  bool stop_ = false;
};

class Devices final : public opos::co::testing::ScriptedDevices {
 public:
  opos::co::testing::ScriptedDevice& device(std::string_view name) override { return *shared(name); }
  std::shared_ptr<Device> shared(std::string_view name) {
    std::lock_guard lk(mu_);
    auto it = devices_.find(name);
    if (it == devices_.end())
      it = devices_.emplace(std::string(name), std::make_shared<Device>(std::string(name))).first;
    return it->second;
  }
  void reset() override {
    std::map<std::string, std::shared_ptr<Device>, NoCase> gone;
    {
      std::lock_guard lk(mu_);
      gone.swap(devices_);
      lacking_.clear();
    }
    for (auto& [name, d] : gone) d->stop();
  }
  void lack_everywhere(std::string_view method) override {
    std::lock_guard lk(mu_);
    lacking_.insert(std::string(method));
  }
  bool lacks(std::string_view method) {
    std::lock_guard lk(mu_);
    return lacking_.count(method) != 0;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Device>, NoCase> devices_;
  std::set<std::string, NoCase> lacking_;
};

Devices& devices() {
  static Devices* d = new Devices;  // event threads may outlive the module's static objects
  return *d;
}

// Describes one argument for the call record, and keeps its number or text.
void describe(const pc::Variant& v, ScriptedCall& c) {
  if (const int32_t* n = v.i4()) {
    c.args.push_back(std::to_string(*n));
    c.numbers.push_back(*n);
  } else if (const bool* b = v.boolean()) {
    c.args.push_back(*b ? "True" : "False");
    c.numbers.push_back(*b ? -1 : 0);
  } else if (const pc::BStr* s = v.bstr()) {
    c.args.push_back("\"" + Utf8(*s) + "\"");
    c.texts.push_back(*s);
  } else if (v.dispatch()) {
    c.args.push_back("<object>");
  } else {
    c.args.push_back("<empty>");
  }
}

// One Service Object: any member name, each answered from the script of its device.
class ScriptedSO final : public pc::RefCounted<pc::Dispatch> {
 public:
  ScriptedSO() { g_module.lock(); }
  ~ScriptedSO() override { g_module.unlock(); }

  pc::HResult get_ids_of_names(std::string_view name, uint32_t, pc::DispId* id) override {
    if (devices().lacks(name) || (device_ && device_->lacks(name))) return pc::kUnknownName;
    std::lock_guard lk(mu_);
    auto it = ids_.find(name);
    if (it == ids_.end()) {
      it = ids_.emplace(std::string(name), static_cast<pc::DispId>(names_.size() + 1)).first;
      names_.push_back(std::string(name));
    }
    *id = it->second;
    return pc::kOk;
  }

  pc::HResult invoke(pc::DispId id, uint32_t, pc::InvokeKind, std::span<pc::Variant> args, pc::Variant* result,
                     pc::ExcepInfo*) override {
    std::string name;
    {
      std::lock_guard lk(mu_);
      if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return pc::kMemberNotFound;
      name = names_[static_cast<std::size_t>(id) - 1];
    }
    const auto number = [&](std::size_t i) {
      int32_t v = 0;
      if (i < args.size()) args[i].to_i4(&v);
      return v;
    };
    const auto set = [&](pc::Variant v) {
      if (result) *result = std::move(v);
    };

    if (NoCase::equal(name, "OpenService")) {
      const pc::BStr device_name = args.size() > 1 && args[1].bstr() ? *args[1].bstr() : pc::BStr();
      device_ = devices().shared(Utf8(device_name));
      const int32_t rc = device_->call(record(name, args));
      if (args.size() > 2) device_->call_back_in_open(args[2].dispatch());
      if (rc == opos::kSuccess && args.size() > 2) device_->bind(args[2].dispatch(), device_name);
      set(pc::Variant(rc));
      return pc::kOk;
    }
    if (!device_) return pc::kUnexpected;
    if (NoCase::equal(name, "GetPropertyNumber")) {
      set(pc::Variant(device_->get_number(number(0))));
      return pc::kOk;
    }
    if (NoCase::equal(name, "GetPropertyString")) {
      set(pc::Variant(device_->get_string(number(0))));
      return pc::kOk;
    }
    ScriptedCall call = record(name, args);
    if (NoCase::equal(name, "SetPropertyNumber")) {
      const int32_t refused = device_->refusal(number(0));
      if (refused) device_->queue_results(name, {refused});
      if (device_->call(std::move(call)) == opos::kSuccess) device_->store_number(number(0), number(1));
      return pc::kOk;
    }
    if (NoCase::equal(name, "SetPropertyString")) {
      if (device_->call(std::move(call)) == opos::kSuccess && args.size() > 1 && args[1].bstr())
        device_->store_string(number(0), *args[1].bstr());
      return pc::kOk;
    }
    const int32_t rc = device_->call(std::move(call));
    if (NoCase::equal(name, "CloseService") && rc == opos::kSuccess) device_->unbind();
    if (NoCase::equal(name, "ClaimDevice") && rc == opos::kSuccess) device_->store_number(opos::pidx::Claimed, 1);
    if (NoCase::equal(name, "ReleaseDevice") && rc == opos::kSuccess) device_->store_number(opos::pidx::Claimed, 0);
    if (std::optional<Out> out = device_->out(name)) {
      bool number_done = false, text_done = false;
      for (pc::Variant& a : args) {
        if (int32_t* n = a.ref_i4(); n && out->number && !number_done) {
          *n = *out->number;
          number_done = true;
        } else if (pc::BStr* t = a.ref_bstr(); t && out->text && !text_done) {
          *t = *out->text;
          text_done = true;
        }
      }
    }
    set(pc::Variant(rc));
    return pc::kOk;
  }

 private:
  static ScriptedCall record(const std::string& name, std::span<pc::Variant> args) {
    ScriptedCall c;
    c.method = name;
    for (const pc::Variant& a : args) describe(a, c);
    return c;
  }

  std::mutex mu_;
  std::map<std::string, pc::DispId, NoCase> ids_;
  std::vector<std::string> names_;
  std::shared_ptr<Device> device_;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0201, 0x4E51, 0x4A1D, {0x9B, 0x21, 0x5C, 0x0F, 0x7D, 0x61, 0x32, 0xA8}},
     opos::co::testing::kScriptedProgId,
     "Scripted Service Object of the Control Object tests",
     [] { return pc::Ref<pc::Dispatch>::adopt(new ScriptedSO()); }},
};

pc::HResult register_module() {
  return pc::register_class(kClasses[0], platform::module::module_path(reinterpret_cast<const void*>(&g_module)));
}
pc::HResult unregister_module() { return pc::unregister_class(kClasses[0]); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)

extern "C" __attribute__((visibility("default"))) opos::co::testing::ScriptedDevices* OposScriptedDevices() {
  return &devices();
}
