// What the program's tests share: the program registered in the test's registry the way an
// installer does it (TqUPrt1PO -RegServer), the ESC/POS printer as a process of its own on a
// virtual port mapped as a COM name, device keys of the Service Objects that open the Port Object,
// and connections made as a Service Object makes them: a SOIF client (the second generation's
// CPODriver bound to the printer Port Object's eighteen names) and a POIF sink in the test
// process that records every callback.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/core/device.h"
#include "framework/gen2/po/po_driver.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/escpos/escpos_printer.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace opos::tquprt1po::test {

namespace pc = platform::com;
namespace reg = platform::registry;
namespace psync = platform::sync;
using namespace std::chrono_literals;

inline constexpr const char* kProgId = "OPOS.PortObject.TqUPrt1PO.SOIF.1";
inline constexpr int32_t kPrinter = 1;
inline constexpr int32_t kDrawer1 = 3;
inline constexpr int32_t kDrawer2 = 4;

inline std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}
inline const std::string kMarker = B({0x1B, 0x3D, 0x01, 0x1D, 0x72, 0x31});

// One callback the sink got.
struct SinkCall {
  std::string name;
  int32_t a = 0, b = 0;
};

// A Service Object's POIF callback object, recording what the Port Object calls; it can be made to
// fail its first PODirectIO calls with a dispatch exception, as a Service Object that throws.
class TestSink final : public pc::AutomationObject {
 public:
  static pc::Ref<TestSink> Make() { return pc::Ref<TestSink>::adopt(new TestSink()); }

  int32_t GetServiceObjectVersion() { return 1009000; }
  void POData(int32_t status, int32_t slot, int32_t, const pc::Variant&) { Add({"POData", status, slot}); }
  void PODirectIO(int32_t number, int32_t* data, pc::BStr*) {
    Add({"PODirectIO", number, data ? *data : 0});
    if (throws_ > 0) {
      --throws_;
      throw pc::DispatchError{1, u"refused"};
    }
  }
  void POError(int32_t result, int32_t extended, int32_t, int32_t*) { Add({"POError", result, extended}); }
  void POOutputComplete(int32_t id) { Add({"POOutputComplete", id, 0}); }
  void POStatusUpdate(int32_t status) { Add({"POStatusUpdate", status, 0}); }
  int32_t POProcessID() { return static_cast<int32_t>(getpid()); }

  void ThrowOnNextDirectIO(int count) { throws_ = count; }
  std::vector<SinkCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool Wait(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return calls_.size() >= count; });
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::property<&TestSink::GetServiceObjectVersion>("ServiceObjectVersion"),
        pc::method<&TestSink::POData>("POData"),
        pc::method<&TestSink::PODirectIO>("PODirectIO"),
        pc::method<&TestSink::POError>("POError"),
        pc::method<&TestSink::POOutputComplete>("POOutputComplete"),
        pc::method<&TestSink::POStatusUpdate>("POStatusUpdate"),
        pc::method<&TestSink::POProcessID>("POProcessID"),
    };
    return map;
  }

 private:
  TestSink() = default;
  void Add(SinkCall c) {
    {
      std::lock_guard lk(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SinkCall> calls_;
  std::atomic<int> throws_{0};
};

// What GetOutputResult gave.
struct OutputResult {
  int32_t ret = -1;
  int32_t mode = 0, result = 0, extended = 0, output_id = 0, station = 0;
};

// One connection, as a Service Object holds it.
struct Connection {
  Connection() : sink(TestSink::Make()) {}
  ~Connection() { (void)driver.Destroy(); }
  int32_t Open(const std::u16string& device_class, const std::u16string& name, int32_t kind) {
    if (!driver.IsCreated()) {
      if (const int32_t r = driver.Create(kProgId); r != 0) return r;
    }
    const int32_t r = driver.OpenService(device_class, name, sink.get(), kind, 0);
    kind_ = kind;
    return r;
  }
  // Opens, claims and enables.
  int32_t OpenReady(const std::u16string& device_class, const std::u16string& name, int32_t kind) {
    if (const int32_t r = Open(device_class, name, kind); r != 0) return r;
    if (const int32_t r = driver.Claim(); r != 0) return r;
    return driver.SetPropertyNumber(3, 1);
  }
  int32_t Write(const std::string& bytes, int32_t mode, int32_t output_id = 1, int32_t station = 2) {
    return driver.WritePort(kind_, static_cast<int32_t>(bytes.size()), bytes, output_id, mode, station);
  }
  OutputResult Get() {
    OutputResult r;
    r.ret = driver.GetOutputResult(&r.mode, &r.result, &r.extended, &r.output_id, &r.station);
    return r;
  }
  // The connection's named event, by the kind's name, the port and the number the Port Object gives.
  std::unique_ptr<psync::Event> Event(const std::string& port) {
    static const char* kNames[] = {"FTP", "PRT", "DSP", "DR1", "DR2"};
    return std::move(psync::Event::create("RurIvuPO_" + std::string(kNames[kind_]) + "_" +
                                              gen1::PortObjectSuffix(port) + "_" +
                                              std::to_string(driver.GetPropertyNumber(106)),
                                          true, false)
                         .object);
  }
  // The next output result (GetOutputResult 0), waiting for the connection's event between tries;
  // records that are not output (status bytes, replies) are passed over as GetOutputResult does.
  OutputResult Next(const std::string& port, std::chrono::milliseconds timeout = 5s) {
    auto event = Event(port);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      OutputResult r = Get();
      if (r.ret == 0) return r;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return r;
      if (r.ret != 199) continue;  // a notice or a record that is not output: look again
      (void)event->wait(static_cast<uint32_t>(std::min<long long>(left.count(), 200)));
    }
  }
  // A member called by name past the driver's guards: its I4 result, or -1 when the call failed.
  int32_t Raw(std::string_view name, std::initializer_list<pc::Variant> args) {
    pc::DispatchDriver d;
    d.attach(driver.GetDispatch(), false);
    pc::DispId id = 0;
    pc::Variant result;
    const bool ok = pc::succeeded(d.get_id(name, &id)) && !d.invoke(id, pc::InvokeKind::Method, args, &result);
    d.detach();
    int32_t n = -1;
    return ok && result.to_i4(&n) ? n : -1;
  }
  gen2::CPODriver driver;
  pc::Ref<TestSink> sink;
  int32_t kind_ = kPrinter;
};

inline std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("prt-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The Port Object program started by this process (COM starts it as a child of the client).
inline pid_t FindProgram() { return opos::test::find_child_program(TQUPRT1PO_PROGRAM); }

// Waits (blocking) for the process `pid` to end.
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

// The program registered, the printer running on a virtual port mapped as COM5, an event log of
// the test's own.
class PrtProgram : public ::testing::Test {
 public:
  static constexpr const char* kPort = "COM5";

 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    // A program that an earlier test of this process started ends first.
    if (const pid_t earlier = FindProgram(); earlier > 0) WaitProcessEnd(earlier);
    sim::testing::SimProcess registering(TQUPRT1PO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("printer");
    sim_ = StartPrinter(vport_);
    ASSERT_TRUE(sim_);
    Map(kPort, vport_);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }

  std::unique_ptr<sim::testing::SimProcess> StartPrinter(const std::string& vport) {
    auto p =
        std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"escpos", "vport:" + vport}));
    if (!p->wait_ready(vport)) return nullptr;
    return p;
  }
  void Map(const std::string& port, const std::string& vport) {
    auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports.key.set_string(port, "vport:" + vport), 0u);
  }
  // A device key with the given values (text values; "" leaves a value out).
  void Install(const std::string& device_class, const std::string& name,
               const std::map<std::string, std::string>& values) {
    auto key = reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + device_class + "\\" + name,
                                           reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    for (const auto& [value, text] : values) {
      if (!text.empty()) {
        ASSERT_EQ(key.key.set_string(value, text), 0u);
      }
    }
  }
  void InstallPrinter(const std::string& name = "TestPrinter", std::map<std::string, std::string> values = {}) {
    values.emplace("Port", kPort);
    Install("POSPrinter", name, values);
  }
  void InstallDrawer(const std::string& name, std::map<std::string, std::string> values = {}) {
    values.emplace("Port", kPort);
    Install("CashDrawer", name, values);
  }
  // A command to the printer; with an answer, the line it prints.
  void Sim(const std::string& command) { ASSERT_TRUE(sim_->say(command)); }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  bool Saw(const std::string& bytes, int ms = 5000) {
    return Ask("wait-bytes " + sim::to_hex(bytes) + " " + std::to_string(ms)) == "seen yes";
  }
  int Count(const std::string& bytes) {
    const std::string line = Ask("count-bytes " + sim::to_hex(bytes));
    return line.rfind("count ", 0) == 0 ? std::stoi(line.substr(6)) : -1;
  }
  std::unique_ptr<psync::Event> Named(const std::string& prefix, const std::string& port = kPort) {
    return std::move(psync::Event::create(prefix + gen1::PortObjectSuffix(port), true, false).object);
  }
  // Waits for the engine to take the printer's next ASB block (after a state change the test made
  // with `command`).
  void Change(const std::string& command) {
    auto change = Named("RurIvuPO_PrtChange_");
    change->reset();
    Sim(command);
    ASSERT_TRUE(change->wait(5000).acquired()) << command;
  }
  std::vector<platform::eventlog::Entry> Reported(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
};

}  // namespace opos::tquprt1po::test
