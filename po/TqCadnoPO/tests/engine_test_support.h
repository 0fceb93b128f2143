// What the engine's tests share: connections as a connection document holds them (a queue, its
// lock and event), and an engine on a port that the single-cable simulator serves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "po/TqCadnoPO/cadno_comm.h"
#include "sim/cadno/cadno_line.h"

namespace opos::tqcadnopo::test {

using namespace std::chrono_literals;
namespace psync = platform::sync;

// A connection's queue, lock and event in place of a document's.
class TestConnection {
 public:
  TestConnection() : event_(std::move(psync::Event::create("", true, false).object)) {}

  CadnoMessageQueue* queue() { return &queue_; }
  std::mutex* lock() { return &lock_; }
  psync::Event* event() { return event_.get(); }
  int32_t id = 0;

  // Every message queued so far, taken off the queue.
  std::vector<CadnoMessage> Take() {
    std::lock_guard lk(lock_);
    std::vector<CadnoMessage> out;
    for (auto& m : queue_) out.push_back(*m);
    queue_.clear();
    event_->reset();
    return out;
  }
  // Waits until the queue holds `count` messages (its event set), then takes them.
  std::vector<CadnoMessage> Wait(std::size_t count, uint32_t timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      {
        std::lock_guard lk(lock_);
        if (queue_.size() >= count) break;
        event_->reset();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !event_->wait(static_cast<uint32_t>(left.count())).acquired()) break;
    }
    return Take();
  }
  bool Woken(uint32_t timeout_ms = 5000) { return event_->wait(timeout_ms).acquired(); }

 private:
  CadnoMessageQueue queue_;
  std::mutex lock_;
  std::unique_ptr<psync::Event> event_;
};

inline std::string UniqueVport(const char* what) {
  static std::atomic<int> n{0};
  return std::string("cadno-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// An engine and the single cable it drives: the port name is mapped to the simulator's virtual
// port for this test.
class EngineBench : public ::testing::Test {
 protected:
  explicit EngineBench(std::string port = "COM3", std::string settings = "9600,E,7,2")
      : cadno_(UniqueVport("line")), port_(std::move(port)), settings_(std::move(settings)) {}

  void SetUp() override {
    ASSERT_EQ(cadno_.sim().error(), 0u);
    map_.set(platform::serial::com_port_key(port_), "vport:" + cadno_.sim().vport_name());
    platform::serial::set_port_map(&map_);
    engine_ = std::make_unique<CCadnoComm>(port_, settings_);
    ASSERT_EQ(engine_->CreateSlots(), 0);
  }
  void TearDown() override {
    engine_.reset();
    platform::serial::set_port_map(nullptr);
  }

  // A connection that lives as long as the engine (registered ones must).
  TestConnection& NewConnection() { return connections_.emplace_back(); }
  // Registers a connection on `slot`, as OpenService does, and marks the slot present.
  void Register(TestConnection& c, int32_t slot) {
    ASSERT_EQ(engine_->RegisterConnection(slot, c.queue(), c.event(), c.lock(), &c.id), 0);
    engine_->MarkSlotPresent(slot);
  }
  // Opens the port and waits for the identification line that the unit sends on open, so that
  // what a test sends next is not mixed with it.
  void Open() {
    ASSERT_EQ(engine_->OpenPort(), 0);
    ASSERT_TRUE(WaitNamed("RurIvuPO_CTS_" + engine_->ObjectSuffix(), true));
  }
  // Waits for a named event of the engine to be set (or reset).
  static bool WaitNamed(const std::string& name, bool set, uint32_t timeout_ms = 5000) {
    auto e = psync::Event::open(name);
    if (!e) return false;
    return set ? e->wait(timeout_ms).acquired()
               : psync::wait_any(std::array<psync::Waitable*, 1>{&e->cleared()}, timeout_ms).acquired();
  }
  int32_t QueueCount() const {
    auto m = psync::SharedMemory::open("RurIvuPO_QueueCount_" + engine_->ObjectSuffix(),
                                       psync::SharedMemory::View::ReadOnly);
    return m ? *reinterpret_cast<const int32_t*>(m->data()) : -1;
  }

  sim::CadnoSimulator cadno_;
  std::string port_;
  std::string settings_;
  platform::serial::MemoryPortMap map_;
  std::deque<TestConnection> connections_;
  std::unique_ptr<CCadnoComm> engine_;
};

}  // namespace opos::tqcadnopo::test
