// The test Port Object program (test_port_object.h): the printer Port Object's eighteen SOIF
// members, each recording its call and answering as scripted; built a second time without
// OpenDrawer (TEST_PO_WITHOUT_OPEN_DRAWER). Started by the first client with -Embedding; it ends
// when its last object is released.
#include "framework/gen2/tests/test_port_object.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/local_server.h"
#include "platform/sync/sync.h"

namespace pc = platform::com;
namespace t = opos::gen2::test;

namespace {

constexpr uint32_t kHoldLimitMs = 30000;

std::string Narrow(const pc::BStr& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The script, the calls and the sink, shared by every object of the process. Members are named
// exactly as the SOIF interface spells them.
class State {
 public:
  void Reset() {
    pc::Ref<pc::Dispatch> sink;  // let go of outside the lock
    std::lock_guard lk(mu_);
    answers_.clear();
    numbers_.clear();
    calls_.clear();
    during_.clear();
    results_.clear();
    events_during_.clear();
    arguments_.clear();
    for (auto& e : set_events_) e->reset();
    set_events_.clear();
    holds_.clear();
    sink.swap(sink_);
  }
  void SetAnswer(const std::string& member, int32_t code) {
    std::lock_guard lk(mu_);
    answers_[member] = code;
  }
  void SetNumber(int32_t index, int32_t value) {
    std::lock_guard lk(mu_);
    numbers_[index] = value;
  }
  void FireDuring(const std::string& member, int32_t status) {
    std::lock_guard lk(mu_);
    during_[member].push_back(status);
  }
  // The drawer side: what GetOutputResult answers next, the named events set while a member is
  // served, and the last arguments of a member.
  void AddOutputResult(int32_t ret, int32_t result, int32_t extended) {
    std::lock_guard lk(mu_);
    results_.push_back({ret, result, extended});
  }
  void SetEventDuring(const std::string& member, const std::string& event) {
    std::lock_guard lk(mu_);
    events_during_[member].push_back(event);
  }
  void HoldDuring(const std::string& member, const std::string& entered, const std::string& release) {
    std::lock_guard lk(mu_);
    holds_[member] = {entered, release};
  }
  void NoteArguments(const std::string& member, const std::string& text) {
    std::lock_guard lk(mu_);
    arguments_[member] = text;
  }
  std::string Arguments(const std::string& member) {
    std::lock_guard lk(mu_);
    auto it = arguments_.find(member);
    return it == arguments_.end() ? std::string() : it->second;
  }
  // The next scripted result (false: none scripted); once none is left, the events set during the
  // members are reset, as the printer Port Object resets a connection event with its last result.
  bool TakeOutputResult(int32_t* ret, int32_t* result, int32_t* extended) {
    std::lock_guard lk(mu_);
    if (results_.empty()) return false;
    const Result r = results_.front();
    results_.erase(results_.begin());
    *ret = r.ret;
    *result = r.result;
    *extended = r.extended;
    if (results_.empty())
      for (auto& e : set_events_) e->reset();
    return true;
  }

  std::string Calls() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const std::string& c : calls_) out += c + " ";
    return out;
  }
  int32_t Number(int32_t index) {
    std::lock_guard lk(mu_);
    auto it = numbers_.find(index);
    return it == numbers_.end() ? 0 : it->second;
  }
  pc::Ref<pc::Dispatch> Sink() {
    std::lock_guard lk(mu_);
    return sink_;
  }
  void SetSink(pc::Ref<pc::Dispatch> sink) {
    pc::Ref<pc::Dispatch> old;
    std::lock_guard lk(mu_);
    old = std::exchange(sink_, std::move(sink));
  }

  // A member's call: recorded, the callbacks scripted for it made on this (the serving) thread,
  // then the scripted answer.
  int32_t Serve(std::string_view member) {
    std::vector<int32_t> statuses;
    int32_t answer = 0;
    Hold hold;
    {
      std::lock_guard lk(mu_);
      calls_.emplace_back(member);
      const std::string key(member);
      if (auto it = during_.find(key); it != during_.end()) {
        statuses = std::move(it->second);
        during_.erase(it);
      }
      if (auto it = answers_.find(key); it != answers_.end()) answer = it->second;
      if (auto it = events_during_.find(key); it != events_during_.end()) {
        for (const std::string& name : it->second) {
          auto made = platform::sync::Event::create(name, true, false);
          if (!made) continue;
          made->set();
          set_events_.push_back(std::move(made.object));  // kept, so that the name lives on
        }
        events_during_.erase(it);
      }
      if (auto it = holds_.find(key); it != holds_.end()) {
        hold = std::move(it->second);
        holds_.erase(it);
      }
    }
    for (int32_t status : statuses) CallSink("POStatusUpdate", {pc::Variant(status)});
    if (!hold.entered.empty()) {
      auto entered = platform::sync::Event::create(hold.entered, true, false);
      auto release = platform::sync::Event::create(hold.release, true, false);
      if (entered && release) {
        entered->set();
        // Bounded, so that a test gone wrong does not keep the program for ever.
        (void)release->wait(kHoldLimitMs);
      }
    }
    return answer;
  }

  // Calls the sink's member by name; nothing when there is no sink.
  void CallSink(std::string_view name, std::vector<pc::Variant> args) {
    pc::Ref<pc::Dispatch> sink = Sink();
    if (!sink) return;
    pc::DispId id = 0;
    if (pc::failed(sink->get_ids_of_names(name, pc::kLocaleSystemDefault, &id))) return;
    pc::ExcepInfo excep;
    sink->invoke(id, pc::kLocaleSystemDefault, pc::InvokeKind::Method, args, nullptr, &excep);
  }

 private:
  std::mutex mu_;
  std::map<std::string, int32_t> answers_;
  std::map<int32_t, int32_t> numbers_;
  std::vector<std::string> calls_;
  std::map<std::string, std::vector<int32_t>> during_;
  struct Result {
    int32_t ret, result, extended;
  };
  std::vector<Result> results_;
  std::map<std::string, std::vector<std::string>> events_during_;
  struct Hold {
    std::string entered, release;
  };
  std::map<std::string, Hold> holds_;
  std::vector<std::unique_ptr<platform::sync::Event>> set_events_;
  std::map<std::string, std::string> arguments_;
  pc::Ref<pc::Dispatch> sink_;
};

State& state() {
  static State s;
  return s;
}

// The SOIF interface of one connection.
class CTestPortObject final : public pc::AutomationObject {
 public:
  int32_t GetPropertyNumber(int32_t index) {
    state().Serve("GetPropertyNumber");
    return state().Number(index);
  }
  int32_t SetPropertyNumber(int32_t index, int32_t value) {
    state().NoteArguments("SetPropertyNumber" + std::to_string(index), std::to_string(value));
    return state().Serve("SetPropertyNumber");
  }
  pc::BStr GetPropertyString(int32_t) {
    state().Serve("GetPropertyString");
    return {};
  }
  int32_t SetPropertyString(int32_t, const pc::BStr&) { return state().Serve("SetPropertyString"); }
  int32_t OpenService(const pc::BStr&, const pc::BStr&, pc::Dispatch* sink, int32_t kind, int32_t parameter) {
    state().NoteArguments("OpenService", std::to_string(kind) + " " + std::to_string(parameter));
    const int32_t answer = state().Serve("OpenService");
    if (answer == 0) state().SetSink(pc::Ref<pc::Dispatch>::share(sink));
    return answer;
  }
  int32_t Close() {
    state().SetSink(nullptr);
    return state().Serve("Close");
  }
  int32_t Claim() { return state().Serve("Claim"); }
  int32_t Release() { return state().Serve("Release"); }
  int32_t CheckHealth(int32_t) { return state().Serve("CheckHealth"); }
  int32_t ClearInput() { return state().Serve("ClearInput"); }
  int32_t ClearOutput() { return state().Serve("ClearOutput"); }
  int32_t DirectIO(int32_t, int32_t*, pc::BStr*) { return state().Serve("DirectIO"); }
  int32_t LogicalReset() { return state().Serve("LogicalReset"); }
  int32_t WritePort(int32_t, int32_t, const pc::Variant&, int32_t, int32_t, int32_t) {
    return state().Serve("WritePort");
  }
  int32_t ReadPort(int32_t, int32_t, pc::Variant*, int32_t*, int32_t* count) {
    *count = 0;
    return state().Serve("ReadPort");
  }
  int32_t GetOutputResult(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e) {
    *a = *b = *c = *d = *e = 0;
    const int32_t answer = state().Serve("GetOutputResult");
    int32_t ret = 0;
    if (state().TakeOutputResult(&ret, b, c)) return ret;
    return answer;
  }
  int32_t SOErrorResponse(int32_t, int32_t) { return state().Serve("SOErrorResponse"); }
  int32_t OpenDrawer(int32_t) { return state().Serve("OpenDrawer"); }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    using P = CTestPortObject;
    static const pc::DispatchMap map{
        pc::method<&P::GetPropertyNumber>("GetPropertyNumber"),
        pc::method<&P::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&P::GetPropertyString>("GetPropertyString"),
        pc::method<&P::SetPropertyString>("SetPropertyString"),
        pc::method<&P::OpenService>("OpenService"),
        pc::method<&P::Close>("Close"),
        pc::method<&P::Claim>("Claim"),
        pc::method<&P::Release>("Release"),
        pc::method<&P::CheckHealth>("CheckHealth"),
        pc::method<&P::ClearInput>("ClearInput"),
        pc::method<&P::ClearOutput>("ClearOutput"),
        pc::method<&P::DirectIO>("DirectIO"),
        pc::method<&P::LogicalReset>("LogicalReset"),
        pc::method<&P::WritePort>("WritePort"),
        pc::method<&P::ReadPort>("ReadPort"),
        pc::method<&P::GetOutputResult>("GetOutputResult"),
        pc::method<&P::SOErrorResponse>("SOErrorResponse"),
#ifndef TEST_PO_WITHOUT_OPEN_DRAWER
        pc::method<&P::OpenDrawer>("OpenDrawer"),
#endif
    };
    return map;
  }

 private:
  pc::AppLock app_;
};

// Runs `call` on a thread of the double's own, as a Port Object's delivery thread calls the sink,
// and returns once it has been made.
template <class F>
void OnOwnThread(F call) {
  std::thread(call).join();
}

class CTestPOControl final : public pc::AutomationObject {
 public:
  void Reset() { state().Reset(); }
  void SetAnswer(const pc::BStr& member, int32_t code) { state().SetAnswer(Narrow(member), code); }
  void SetNumber(int32_t index, int32_t value) { state().SetNumber(index, value); }
  void FireDuring(const pc::BStr& member, int32_t status) { state().FireDuring(Narrow(member), status); }
  void AddOutputResult(int32_t ret, int32_t result, int32_t extended) {
    state().AddOutputResult(ret, result, extended);
  }
  void SetEventDuring(const pc::BStr& member, const pc::BStr& event) {
    state().SetEventDuring(Narrow(member), Narrow(event));
  }
  void HoldDuring(const pc::BStr& member, const pc::BStr& entered, const pc::BStr& release) {
    state().HoldDuring(Narrow(member), Narrow(entered), Narrow(release));
  }
  pc::BStr Arguments(const pc::BStr& member) {
    const std::string text = state().Arguments(Narrow(member));
    return pc::BStr(text.begin(), text.end());
  }
  pc::BStr Calls() {
    const std::string calls = state().Calls();
    return pc::BStr(calls.begin(), calls.end());
  }
  bool HasSink() { return static_cast<bool>(state().Sink()); }
  int32_t ProcessId() { return static_cast<int32_t>(pc::current_process()); }

  void FirePOData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    OnOwnThread([&] { state().CallSink("POData", {status, slot, length, data}); });
  }
  void FirePODirectIO(int32_t event_number, int32_t* data, pc::BStr* text) {
    OnOwnThread([&] { state().CallSink("PODirectIO", {event_number, pc::Variant(data), pc::Variant(text)}); });
  }
  void FirePOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
    OnOwnThread([&] { state().CallSink("POError", {result_code, extended, locus, pc::Variant(response)}); });
  }
  void FirePOOutputComplete(int32_t output_id) {
    OnOwnThread([&] { state().CallSink("POOutputComplete", {output_id}); });
  }
  void FirePOStatusUpdate(int32_t status) {
    OnOwnThread([&] { state().CallSink("POStatusUpdate", {status}); });
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    using C = CTestPOControl;
    static const pc::DispatchMap map{
        pc::method<&C::Reset>("Reset"),
        pc::method<&C::SetAnswer>("SetAnswer"),
        pc::method<&C::SetNumber>("SetNumber"),
        pc::method<&C::FireDuring>("FireDuring"),
        pc::method<&C::AddOutputResult>("AddOutputResult"),
        pc::method<&C::SetEventDuring>("SetEventDuring"),
        pc::method<&C::HoldDuring>("HoldDuring"),
        pc::method<&C::Arguments>("Arguments"),
        pc::method<&C::Calls>("Calls"),
        pc::method<&C::HasSink>("HasSink"),
        pc::method<&C::ProcessId>("ProcessId"),
        pc::method<&C::FirePOData>("FirePOData"),
        pc::method<&C::FirePODirectIO>("FirePODirectIO"),
        pc::method<&C::FirePOError>("FirePOError"),
        pc::method<&C::FirePOOutputComplete>("FirePOOutputComplete"),
        pc::method<&C::FirePOStatusUpdate>("FirePOStatusUpdate"),
    };
    return map;
  }

 private:
  pc::AppLock app_;
};

const pc::ClassEntry kClasses[] = {
    {t::kTestPOClsid, t::kTestPOProgId, "Second-generation test Port Object",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestPortObject()); }},
    {t::kTestPOControlClsid, t::kTestPOControlProgId, "Second-generation test Port Object control",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestPOControl()); }},
};

}  // namespace

int main(int argc, char** argv) {
  pc::LocalServer server(kClasses);
  const int rc = server.main(argc, argv);
  state().Reset();  // the sink's proxy goes before the process does
  return rc;
}
