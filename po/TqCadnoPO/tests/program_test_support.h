// What the program's tests share: the program registered in the test's registry the way an
// installer does it (TqCadnoPO -RegServer), the single-cable simulator as a process of its own on
// a virtual port mapped as a COM name, device keys of the Service Objects that open the Port
// Object, and connections made as a Service Object makes them: a SOIF client (the first
// generation's CPODriver bound to the seventeen members) and a POIF sink in the test process that
// records every callback.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/po/po_driver.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace opos::tqcadnopo::test {

namespace pc = platform::com;
namespace reg = platform::registry;
namespace psync = platform::sync;
using namespace std::chrono_literals;

inline constexpr const char* kProgId = "OPOS.PortObject.TqCadnoPO.SOIF.1";
inline constexpr std::array<std::string_view, 17> kCadnoNames = {"GetPropertyNumber",
                                                                 "SetPropertyNumber",
                                                                 "GetPropertyString",
                                                                 "SetPropertyString",
                                                                 "OpenService",
                                                                 "Close",
                                                                 "Claim",
                                                                 "Release",
                                                                 "CheckHealth",
                                                                 "ClearInput",
                                                                 "ClearOutput",
                                                                 "DirectIO",
                                                                 "LogicalReset",
                                                                 "WritePort",
                                                                 "ReadPort",
                                                                 "GetOutputResult",
                                                                 "SOErrorResponse"};
inline constexpr int32_t kScanner = 1;
inline constexpr int32_t kScale = 2;

// One callback the sink got.
struct SinkCall {
  std::string name;
  int32_t a = 0, b = 0, c = 0, d = 0;
  std::string bytes;  // POData's
};

// A Service Object's POIF callback object, recording what the Port Object calls. Built without
// PODirectIO it lacks one of the four members the Port Object needs.
class TestSink final : public pc::AutomationObject {
 public:
  static pc::Ref<TestSink> Make(bool with_direct_io = true) {
    return pc::Ref<TestSink>::adopt(new TestSink(with_direct_io));
  }

  int32_t GetServiceObjectVersion() { return 1003000; }
  void POData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    SinkCall c{"POData", status, slot, length, 0, {}};
    if (const pc::Bytes* b = data.bytes()) c.bytes.assign(b->begin(), b->end());
    Add(std::move(c));
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !blocked_; });
  }
  // A blocked sink keeps each POData call until it is let go, as a stuck Service Object does.
  void Block(bool blocked) {
    {
      std::lock_guard lk(mu_);
      blocked_ = blocked;
    }
    cv_.notify_all();
  }
  void PODirectIO(int32_t number, int32_t* data, pc::BStr*) { Add({"PODirectIO", number, data ? *data : 0, 0, 0, {}}); }
  void POError(int32_t result, int32_t extended, int32_t locus, int32_t* response) {
    Add({"POError", result, extended, locus, response ? *response : 0, {}});
  }
  void POOutputComplete(int32_t id) { Add({"POOutputComplete", id, 0, 0, 0, {}}); }
  void POStatusUpdate(int32_t status) { Add({"POStatusUpdate", status, 0, 0, 0, {}}); }
  int32_t POProcessID() { return static_cast<int32_t>(getpid()); }

  std::vector<SinkCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const SinkCall& c : Calls())
      if (c.name == "POData") out.push_back(c.bytes);
    return out;
  }
  // Waits until `count` calls have come.
  bool Wait(std::size_t count, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return calls_.size() >= count; });
  }
  void Clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap full{
        pc::property<&TestSink::GetServiceObjectVersion>("ServiceObjectVersion"),
        pc::method<&TestSink::POData>("POData"),
        pc::method<&TestSink::PODirectIO>("PODirectIO"),
        pc::method<&TestSink::POError>("POError"),
        pc::method<&TestSink::POOutputComplete>("POOutputComplete"),
        pc::method<&TestSink::POStatusUpdate>("POStatusUpdate"),
        pc::method<&TestSink::POProcessID>("POProcessID"),
    };
    static const pc::DispatchMap without_direct_io{
        pc::property<&TestSink::GetServiceObjectVersion>("ServiceObjectVersion"),
        pc::method<&TestSink::POData>("POData"),
        pc::method<&TestSink::POError>("POError"),
        pc::method<&TestSink::POOutputComplete>("POOutputComplete"),
        pc::method<&TestSink::POStatusUpdate>("POStatusUpdate"),
        pc::method<&TestSink::POProcessID>("POProcessID"),
    };
    return with_direct_io_ ? full : without_direct_io;
  }

 private:
  explicit TestSink(bool with_direct_io) : with_direct_io_(with_direct_io) {}
  void Add(SinkCall c) {
    {
      std::lock_guard lk(mu_);
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
  }
  const bool with_direct_io_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SinkCall> calls_;
  bool blocked_ = false;
};

// One connection, as a Service Object holds it.
struct Connection {
  explicit Connection(bool with_direct_io = true) : sink(TestSink::Make(with_direct_io)) {}
  ~Connection() { (void)driver.Destroy(); }
  int32_t Create() { return driver.Create(kProgId); }
  int32_t Open(const std::u16string& device_class, const std::u16string& name, int32_t slot) {
    if (!driver.IsCreated()) {
      if (const int32_t r = Create(); r != 0) return r;
    }
    return driver.OpenService(device_class, name, sink.get(), slot, 0);
  }
  // The reply ReadPort gives: its result code and bytes.
  std::pair<int32_t, std::string> Read(int32_t maximum = 10, int32_t slot = kScale) {
    std::string buffer;
    int32_t result = -1, length = -1;
    EXPECT_EQ(driver.ReadPort(slot, maximum, buffer, &result, &length), 0);
    buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
    return {result, buffer};
  }
  int32_t Write(const std::string& bytes, int32_t slot = kScale) {
    return driver.WritePort(slot, static_cast<int32_t>(bytes.size()), bytes, 0, 0, 0);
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
  // The connection's named event, by the number the Port Object gives.
  std::unique_ptr<psync::Event> Event(const std::string& kind_and_port) {
    return std::move(
        psync::Event::open("RurIvuPO_" + kind_and_port + "_" + std::to_string(driver.GetPropertyNumber(106))).object);
  }
  gen1::CPODriver driver{kCadnoNames};
  pc::Ref<TestSink> sink;
};

inline std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("cadno-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The Port Object program started by this process (COM starts it as a child of the client).
inline pid_t FindProgram() { return opos::test::find_child_program(TQCADNOPO_PROGRAM); }

// Waits (blocking) for the process `pid` to end.
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

// The program registered, the line simulator running on a virtual port mapped as COM5.
class CadnoProgram : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "COM5";

  void SetUp() override {
    // A program that an earlier test of this process started ends first.
    if (const pid_t earlier = FindProgram(); earlier > 0) WaitProcessEnd(earlier);
    sim::testing::SimProcess registering(TQCADNOPO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("line");
    StartSimulator();
  }
  void StartSimulator() {
    sim_ = std::make_unique<sim::testing::SimProcess>(sim::testing::SimProcess::opos_sim({"cadno", "vport:" + vport_}));
    ASSERT_TRUE(sim_->wait_ready(vport_));
    Map(kPort, vport_);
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
  void InstallScanner(const std::string& name = "CadnoScanner", const std::string& port = kPort) {
    Install("Scanner", name, {{"Port", port}});
  }
  void InstallScale(const std::string& name = "CadnoScale", const std::string& port = kPort) {
    Install("Scale", name, {{"Port", port}});
  }
  // A command to the simulator; with an answer, the line it prints.
  // Returns once the simulator has taken the command: its standard input and the line are read
  // on threads of their own, so a line the host sends next could otherwise come first (a clear
  // wiping the host's next line, a reply given before the weight was set).
  void Sim(const std::string& command) {
    ASSERT_TRUE(sim_->say(command));
    ASSERT_TRUE(sim_->say("enabled?"));
    ASSERT_EQ(sim_->next_line().rfind("enabled ", 0), 0u);
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  // The host lines since the last call, as the simulator prints them.
  std::string Lines() {
    const std::string lines = Ask("lines?");
    Sim("clear");
    return lines;
  }
  bool SawLine(const std::string& escaped, int ms = 5000) {
    return Ask("wait " + escaped + " " + std::to_string(ms)) == "seen yes";
  }

  reg::TempRegistry registry_;
  std::string vport_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
};

}  // namespace opos::tqcadnopo::test
