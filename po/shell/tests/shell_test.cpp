// The Port Object program shell: its command line, the program's registration by option, the
// engine table, and the callback path CExeToSO with the outcome it hands back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/temp_registry.h"
#include "platform/window/window.h"
#include "po/shell/exe_to_so.h"
#include "po/shell/po_app.h"
#include "po/shell/po_document.h"

namespace opos::po {
namespace {

namespace pc = platform::com;
namespace pw = platform::window;

TEST(POCommandLine, SwitchesCompareWithoutCaseAndTurnTheSplashOff) {
  struct Row {
    std::vector<std::string> args;
    bool embedding, reg, unreg, splash;
  };
  const Row rows[] = {
      {{}, false, false, false, true},
      {{"-RegServer"}, false, true, false, false},
      {{"/register"}, false, true, false, false},
      {{"-UNREGSERVER"}, false, false, true, false},
      {{"/Unregister"}, false, false, true, false},
      {{"-Embedding"}, true, false, false, true},
      {{"/automation"}, true, false, false, true},
      {{"RegServer", "-x"}, false, false, false, true},
  };
  for (const Row& row : rows) {
    CPOCommandLineInfo info;
    info.Parse(row.args);
    const std::string shown = row.args.empty() ? "none" : row.args[0];
    EXPECT_EQ(info.embedding, row.embedding) << shown;
    EXPECT_EQ(info.register_switch, row.reg) << shown;
    EXPECT_EQ(info.unregister_switch, row.unreg) << shown;
    EXPECT_EQ(info.show_splash, row.splash) << shown;
    EXPECT_EQ(info.user_control, row.splash) << shown;
  }
}

constexpr pc::Guid kShellClsid{0x1C0DE001, 0x5A5A, 0x4B4B, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
const pc::ClassEntry kShellClasses[] = {{kShellClsid, "OPOS.Test.PoShell.1", "Shell test class", nullptr}};

bool Registered() {
  pc::Guid clsid;
  return pc::succeeded(pc::clsid_from_prog_id("OPOS.Test.PoShell.1", &clsid));
}

TEST(POProgram, TheUnregisterSwitchRemovesTheRegistrationOnlyByTheOption) {
  platform::registry::TempRegistry registry;
  const std::vector<std::string> unreg = {"-UnregServer"};
  EXPECT_EQ(RunPortObjectProgram(kShellClasses, {}, {}), 0);
  EXPECT_TRUE(Registered()) << "started by hand it registers";
  EXPECT_EQ(RunPortObjectProgram(kShellClasses, {}, unreg), 0);
  EXPECT_TRUE(Registered()) << "without the option UnregServer registers too";
  EXPECT_EQ(RunPortObjectProgram(kShellClasses, {.unregister_removes_registration = true}, unreg), 0);
  EXPECT_FALSE(Registered()) << "with it the registration goes";
}

struct FakeEngine {
  explicit FakeEngine(std::string port, int* alive) : port_(std::move(port)), alive_(alive) { ++*alive_; }
  ~FakeEngine() { --*alive_; }
  const std::string& PortName() const { return port_; }
  std::string port_;
  int* alive_;
  int binds = 0;
};

TEST(POEngineTable, PortsThatDifferInCaseShareTheFirstCallersEngine) {
  CPortObjectApp<FakeEngine> app(kShellClasses);
  int alive = 0;
  const auto make = [&](const char* port) { return [&, port] { return std::make_unique<FakeEngine>(port, &alive); }; };
  const auto bind = [](FakeEngine& e) { ++e.binds; };
  FakeEngine* first = app.GetComm("com1", make("com1"), bind);
  FakeEngine* second = app.GetComm("COM1", make("COM1"), bind);
  FakeEngine* other = app.GetComm("COM2", make("COM2"), bind);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->PortName(), "com1");
  EXPECT_EQ(first->binds, 2);
  EXPECT_NE(other, first);
  EXPECT_EQ(app.EngineCount(), 2u);
  EXPECT_EQ(app.GetComm(
                "COM3", [] { return std::unique_ptr<FakeEngine>(); }, bind),
            nullptr);
  EXPECT_EQ(app.EngineCount(), 2u);
  app.ReleaseComm(first);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(app.EngineCount(), 1u);
  app.ReleaseComm(first);  // not in the table any more: nothing happens
  EXPECT_EQ(alive, 1);
}

// A Service Object's callback object in this process.
class Sink final : public pc::AutomationObject {
 public:
  enum Members { kAll, kNoDirectIO, kNoProcessId };
  static pc::Ref<Sink> Make(Members members) { return pc::Ref<Sink>::adopt(new Sink(members)); }

  int32_t Version() { return 1; }
  void POData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    if (throw_data) throw pc::ComError{pc::kFail};
    calls.push_back("POData " + std::to_string(status) + " " + std::to_string(slot) + " " + std::to_string(length) +
                    " " + (data.bytes() ? std::string(data.bytes()->begin(), data.bytes()->end()) : "?"));
  }
  void PODirectIO(int32_t number, int32_t* data, pc::BStr* text) {
    calls.push_back("PODirectIO " + std::to_string(number) + " " + std::to_string(*data) + " " +
                    std::string(text->begin(), text->end()));
    *data = 77;
    *text = u"back";
  }
  void POError(int32_t result, int32_t extended, int32_t locus, int32_t* response) {
    calls.push_back("POError " + std::to_string(result) + " " + std::to_string(extended) + " " + std::to_string(locus) +
                    " " + std::to_string(*response));
    *response = 11;
  }
  void POOutputComplete(int32_t id) { calls.push_back("POOutputComplete " + std::to_string(id)); }
  void POStatusUpdate(int32_t status) { calls.push_back("POStatusUpdate " + std::to_string(status)); }
  int32_t POProcessID() { return 1; }

  std::vector<std::string> calls;
  bool throw_data = false;

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap all{pc::property<&Sink::Version>("ServiceObjectVersion"),
                                     pc::method<&Sink::POData>("POData"),
                                     pc::method<&Sink::PODirectIO>("PODirectIO"),
                                     pc::method<&Sink::POError>("POError"),
                                     pc::method<&Sink::POOutputComplete>("POOutputComplete"),
                                     pc::method<&Sink::POStatusUpdate>("POStatusUpdate"),
                                     pc::method<&Sink::POProcessID>("POProcessID")};
    static const pc::DispatchMap no_direct_io{
        pc::property<&Sink::Version>("ServiceObjectVersion"), pc::method<&Sink::POData>("POData"),
        pc::method<&Sink::POError>("POError"), pc::method<&Sink::POStatusUpdate>("POStatusUpdate"),
        pc::method<&Sink::POProcessID>("POProcessID")};
    static const pc::DispatchMap no_process_id{
        pc::property<&Sink::Version>("ServiceObjectVersion"), pc::method<&Sink::POData>("POData"),
        pc::method<&Sink::PODirectIO>("PODirectIO"), pc::method<&Sink::POError>("POError"),
        pc::method<&Sink::POStatusUpdate>("POStatusUpdate")};
    return members_ == kAll ? all : members_ == kNoDirectIO ? no_direct_io : no_process_id;
  }

 private:
  explicit Sink(Members members) : members_(members) {}
  Members members_;
};

POEventRecord Data(std::string_view bytes) {
  POEventRecord r;
  r.type = POEventRecord::kData;
  r.value1 = 0;
  r.value2 = 1;
  r.value3 = static_cast<int32_t>(bytes.size());
  r.bytes = bytes;
  return r;
}

TEST(CExeToSO, OpensOnlyWithTheFourMembersAndCallsOnlyWhileEnabled) {
  auto lacking = Sink::Make(Sink::kNoDirectIO);
  CExeToSO exe;
  EXPECT_FALSE(exe.Open(nullptr, 0x6E, "COM1SCN")) << "no POIF";
  EXPECT_FALSE(exe.Open(lacking.get(), 0x6E, "COM1SCN"));
  EXPECT_FALSE(exe.IsOpen());
  EXPECT_TRUE(exe.Window()) << "the window stays";
  POEventRecord r = Data("A1");
  exe.SetEnabled(true);
  EXPECT_FALSE(exe.Fire(r)) << "an unopened object calls nothing";
  EXPECT_TRUE(lacking->calls.empty());

  exe.SetEnabled(false);
  auto sink = Sink::Make(Sink::kAll);
  ASSERT_TRUE(exe.Open(sink.get(), 0x6E, "COM1SCN"));
  EXPECT_EQ(exe.Mask(), 0x6F);
  EXPECT_EQ(exe.Id(CExeToSO::kPOOutputComplete), 0) << "not asked for";
  EXPECT_FALSE(exe.Open(sink.get(), 0x6E, "COM1SCN")) << "open already";
  EXPECT_FALSE(exe.Enabled()) << "the connection's DeviceEnabled decides";
  exe.Done().reset();
  EXPECT_FALSE(exe.Fire(r));
  EXPECT_TRUE(exe.Done().wait(0).acquired()) << "handled, though nothing was called";
  exe.SetEnabled(true);
  EXPECT_TRUE(exe.Fire(r));
  POEventRecord output;
  output.type = POEventRecord::kOutputComplete;
  EXPECT_FALSE(exe.Fire(output)) << "POOutputComplete is not in the mask";
  EXPECT_EQ(sink->calls, std::vector<std::string>{"POData 0 1 2 A1"});
  EXPECT_TRUE(exe.Close());
  EXPECT_FALSE(exe.Close());
  EXPECT_FALSE(exe.Enabled());
  EXPECT_FALSE(exe.Fire(r));
}

TEST(CExeToSO, HandsBackWhatTheCallWroteAndHowItFailed) {
  auto sink = Sink::Make(Sink::kAll);
  CExeToSO exe;
  ASSERT_TRUE(exe.Open(sink.get(), 0x6E, "COM1SCN"));
  exe.SetEnabled(true);
  POEventRecord error;
  error.type = POEventRecord::kError;
  error.value1 = 111;
  error.value3 = 2;
  error.value4 = 12;
  EXPECT_TRUE(exe.Fire(error));
  EXPECT_EQ(error.value4, 11) << "the response, by reference";
  EXPECT_FALSE(error.outcome);
  POEventRecord dio;
  dio.type = POEventRecord::kDirectIO;
  dio.value1 = 5;
  dio.value2 = 6;
  dio.text = "abc";
  EXPECT_TRUE(exe.Fire(dio));
  EXPECT_EQ(dio.value2, 77);
  EXPECT_EQ(dio.text, "back");
  sink->throw_data = true;
  POEventRecord data = Data("A1");
  EXPECT_TRUE(exe.Fire(data)) << "the call was made";
  EXPECT_EQ(data.outcome.kind, pc::ExceptionKind::Ole);
  EXPECT_EQ(data.outcome.code, static_cast<int32_t>(pc::kFail));
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"POError 111 0 2 12", "PODirectIO 5 6 abc"}));
}

TEST(CExeToSO, APoifWithoutPOProcessIDOpensWithoutItsBit) {
  auto sink = Sink::Make(Sink::kNoProcessId);
  CExeToSO exe;
  ASSERT_TRUE(exe.Open(sink.get(), 0x6E, "COM1SCL"));
  EXPECT_EQ(exe.Mask(), 0x2F);
  EXPECT_EQ(exe.Id(CExeToSO::kPOProcessID), 0);
}

TEST(PumpMessages, HandlesWhatWaitsForTheThreadAndReturns) {
  int handled = 0;
  pw::Window w(pw::create_window([&](uint32_t message, pw::WParam, pw::LParam) -> uint32_t {
                 if (message == pw::WM_USER) ++handled;
                 return 0;
               }).hwnd);
  ASSERT_TRUE(w.hwnd());
  ASSERT_EQ(pw::post(w.hwnd(), pw::WM_USER, 0, 0), 0u);
  ASSERT_EQ(pw::post(w.hwnd(), pw::WM_USER, 0, 0), 0u);
  PumpMessages();
  EXPECT_EQ(handled, 2);
  PumpMessages();
  EXPECT_EQ(handled, 2) << "nothing waits: it returns at once";
}

class Doc final : public CPODocument {
 public:
  using CPODocument::CheckHealthExternal;
  using CPODocument::CheckHealthInteractive;
  using CPODocument::SetAutoDisable;
  using CPODocument::SetDataEventEnabled;
  using CPODocument::SetPowerNotify;
  using CPODocument::SetResultCode;
  void SetCapPowerReporting(int32_t cap) { cap_power_reporting_ = cap; }
  int32_t PowerNotify() const { return power_notify_; }
  int32_t DataEventEnabled() const { return data_event_enabled_; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap none{};
    return none;
  }
};

TEST(CPODocument, TheCommonHelpers) {
  auto doc = pc::Ref<Doc>::adopt(new Doc());
  EXPECT_EQ(doc->SetResultCode(112, "Claim"), 112);
  EXPECT_EQ(doc->GetResultCode(), 112);
  EXPECT_EQ(doc->CheckHealthExternal(), 106);
  EXPECT_EQ(doc->CheckHealthText(), "External HCheck: Not Supported");
  EXPECT_EQ(doc->CheckHealthInteractive(), 106);
  EXPECT_EQ(doc->CheckHealthText(), "Interactive HCheck: Not Supported");
  EXPECT_EQ(doc->SetDataEventEnabled(9), 0);
  EXPECT_EQ(doc->DataEventEnabled(), 1);
  EXPECT_EQ(doc->SetAutoDisable(0), 0);
  EXPECT_EQ(doc->SetPowerNotify(1), 0);
  EXPECT_EQ(doc->SetPowerNotify(2), 106);
  EXPECT_EQ(doc->PowerNotify(), 1);
  doc->SetCapPowerReporting(0);
  EXPECT_EQ(doc->SetPowerNotify(1), 106) << "without power reporting only 0 is taken";
  EXPECT_EQ(doc->SetPowerNotify(0), 0);
  EXPECT_GT(pc::app_lock_count(), 0) << "a document keeps the program running";
}

}  // namespace
}  // namespace opos::po
