// What the program's tests share: the program registered in the test's registry the way an
// installer does it (TqPKbdPO -RegServer), the keyboard simulator as a process of its own on a
// virtual port mapped as COM7, device keys of the Service Objects that open the Port Object, and
// connections made as a Service Object makes them: a SOIF client (the second generation's
// CPODriver bound to the keyboard Port Object's twenty members) and a POIF sink in the test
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
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen2/po/po_driver.h"
#include "platform/com/automation.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/testing/sim_process.h"
#include "tests/support/child_process.h"

namespace opos::tqpkbdpo::test {

namespace pc = platform::com;
namespace reg = platform::registry;
namespace psync = platform::sync;
using namespace std::chrono_literals;

inline constexpr const char* kProgId = "OPOS.PortObject.TqPOSKbPO.SOIF.1";
inline constexpr int32_t kKeys = 1, kKeylock = 2, kMsr = 3, kTone = 4;

// The driver with the member that only this Port Object has.
class KbdDriver : public gen2::CPODriver {
 public:
  KbdDriver() : gen2::CPODriver(gen2::CPODriver::kKeyboardNames) {}
  // GetHardwareRAS (slot, the bytes by reference, operation, length by reference): its result;
  // `bytes` and `length` take what came back.
  int32_t GetHardwareRAS(int32_t slot, std::string& bytes, int32_t operation, int32_t* length) {
    pc::Variant array(pc::Bytes(bytes.begin(), bytes.end()));
    std::array<pc::Variant, 4> args = {pc::Variant(slot), pc::Variant(&array), pc::Variant(operation),
                                       pc::Variant(length)};
    pc::Variant result;
    if (!Call("GetHardwareRAS", args, &result)) return -1;
    if (const pc::Bytes* b = array.bytes()) bytes.assign(b->begin(), b->end());
    int32_t n = -1;
    return result.to_i4(&n) ? n : -1;
  }
};

// One callback the sink got.
struct SinkCall {
  std::string name;
  int32_t a = 0, b = 0, c = 0, d = 0;
  std::string bytes;  // POData's
};

// A Service Object's POIF callback object, recording what the Port Object calls. It can hold each
// POData call until let go and throw a dispatch exception from the next ones.
class TestSink final : public pc::AutomationObject {
 public:
  static pc::Ref<TestSink> Make() { return pc::Ref<TestSink>::adopt(new TestSink()); }

  int32_t GetServiceObjectVersion() { return 1009000; }
  void POData(int32_t status, int32_t slot, int32_t length, const pc::Variant& data) {
    SinkCall c{"POData", status, slot, length, 0, {}};
    if (const pc::Bytes* b = data.bytes()) c.bytes.assign(b->begin(), b->end());
    Add(std::move(c));
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !blocked_; });
    if (throws_ > 0) {
      --throws_;
      throw pc::DispatchError{5, u"the Service Object failed"};
    }
  }
  void Block(bool blocked) {
    {
      std::lock_guard lk(mu_);
      blocked_ = blocked;
    }
    cv_.notify_all();
  }
  // The next `n` POData calls throw a dispatch exception with code 5.
  void Throw(int n) {
    std::lock_guard lk(mu_);
    throws_ = n;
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
  std::vector<std::string> Data() const {
    std::vector<std::string> out;
    for (const SinkCall& c : Calls())
      if (c.name == "POData") out.push_back(c.bytes);
    return out;
  }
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
  bool blocked_ = false;
  int throws_ = 0;
};

// One connection, as a Service Object holds it.
struct Connection {
  Connection() : sink(TestSink::Make()) {}
  ~Connection() { (void)driver.Destroy(); }
  int32_t Create() { return driver.Create(kProgId); }
  int32_t Open(const std::u16string& device_class, const std::u16string& name, int32_t kind, int32_t model = 0) {
    if (!driver.IsCreated()) {
      if (const int32_t r = Create(); r != 0) return r;
    }
    return driver.OpenService(device_class, name, sink.get(), kind, model);
  }
  int32_t Write(const std::string& bytes, int32_t slot = 0, int32_t length = -1) {
    return driver.WritePort(slot, length < 0 ? static_cast<int32_t>(bytes.size()) : length, bytes, 0, 0, 0);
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
  int32_t Enable() { return driver.SetPropertyNumber(3, 1); }
  KbdDriver driver;
  pc::Ref<TestSink> sink;
};

inline std::string UniqueName(const char* what) {
  static std::atomic<int> n{0};
  return std::string("kbdpo-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// The Port Object program started by this process (COM starts it as a child of the client).
inline pid_t FindProgram() { return opos::test::find_child_program(TQPKBDPO_PROGRAM); }

// Waits (blocking) for the process `pid` to end.
inline bool WaitProcessEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return opos::test::wait_process_end(pid, timeout);
}

// The program registered, the keyboard simulator running on a virtual port mapped as COM7.
class KbdProgram : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "COM7";

  explicit KbdProgram(int model = 13) : model_(model) {}

  void SetUp() override {
    if (const pid_t earlier = FindProgram(); earlier > 0) WaitProcessEnd(earlier);
    sim::testing::SimProcess registering(TQPKBDPO_PROGRAM, {"-RegServer"});
    ASSERT_EQ(registering.wait(), 0);
    vport_ = UniqueName("line");
    sim_ = std::make_unique<sim::testing::SimProcess>(
        sim::testing::SimProcess::opos_sim({"poskbd:" + std::to_string(model_), "vport:" + vport_}));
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
               const std::map<std::string, std::string>& values = {}) {
    auto key = reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + device_class + "\\" + name,
                                           reg::kKeyAllAccess);
    ASSERT_TRUE(key);
    for (const auto& [value, text] : values) {
      if (!text.empty()) {
        ASSERT_EQ(key.key.set_string(value, text), 0u);
      }
    }
  }
  // A command to the simulator; with an answer, the line it prints.
  void Sim(const std::string& command) { ASSERT_TRUE(sim_->say(command)); }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(sim_->say(command));
    return sim_->next_line();
  }
  // A command the simulator has carried out when this returns (it takes its commands in order,
  // and has answered a question asked after it): what it sends comes ahead of its answers to
  // what the host sends from now on.
  void SimDone(const std::string& command) {
    Sim(command);
    (void)Frames();
  }
  // The host's frames so far, in hex, one a line.
  std::vector<std::string> Frames() {
    Sim("frames?");
    std::vector<std::string> out;
    if (sim_->next_line() != "frames") return out;
    for (std::string line = sim_->next_line(); !line.empty(); line = sim_->next_line()) out.push_back(line);
    return out;
  }

  int model_;
  reg::TempRegistry registry_;
  std::string vport_;
  std::unique_ptr<sim::testing::SimProcess> sim_;
};

}  // namespace opos::tqpkbdpo::test
