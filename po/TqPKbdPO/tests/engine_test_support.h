// What the engine's tests share: connections as a connection document holds them (a queue, its
// lock and event), and an engine on a port that the keyboard simulator serves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/gen1/core/device.h"
#include "platform/clock/clock.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "po/TqPKbdPO/kbd_comm.h"
#include "sim/poskbd/pos_kbd_line.h"

namespace opos::tqpkbdpo::test {

using namespace std::chrono_literals;
namespace psync = platform::sync;
namespace ps = platform::serial;

// The engine's waits run on the platform clock, which a test makes faster or slower: the
// milliseconds of that clock that last `real_ms` of real time, so that a test's time-outs are
// seconds of real time whatever clock is in force.
inline uint32_t ClockMs(uint32_t real_ms) {
  const double real_per_ms =
      std::chrono::duration<double, std::milli>(platform::clock::clock().real_duration(1000)).count() / 1000.0;
  return static_cast<uint32_t>(std::max(1.0, real_ms / real_per_ms));
}

// A connection's queue, lock and event in place of a document's.
class TestConnection {
 public:
  TestConnection() : event_(std::move(psync::Event::create("", true, false).object)) {}

  KbdRecordQueue* queue() { return &queue_; }
  std::mutex* lock() { return &lock_; }
  psync::Event* event() { return event_.get(); }
  int32_t id = 0;

  // The frames queued so far, taken off the queue.
  std::vector<std::string> Take() {
    std::lock_guard lk(lock_);
    std::vector<std::string> out;
    for (auto& r : queue_)
      if (auto* f = dynamic_cast<KbdFrameRecord*>(r.get())) out.push_back(f->frame);
    queue_.clear();
    event_->reset();
    return out;
  }
  // The finished tone requests queued so far (result, extended, output id), taken off the queue;
  // waits until there are `count` of them (`timeout_ms` of real time).
  struct ToneResult {
    int32_t type, result, extended, output_id;
  };
  std::vector<ToneResult> WaitTones(std::size_t count, uint32_t timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      {
        std::lock_guard lk(lock_);
        if (queue_.size() >= count) break;
        event_->reset();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      (void)event_->wait(ClockMs(static_cast<uint32_t>(left.count())));
    }
    std::lock_guard lk(lock_);
    std::vector<ToneResult> out;
    for (auto& r : queue_)
      if (auto* t = dynamic_cast<CToneCtrl*>(r.get())) out.push_back({t->type, t->result, t->extended, t->output_id});
    queue_.clear();
    event_->reset();
    return out;
  }
  // Waits until the queue holds `count` records (at most `timeout_ms` of real time), then takes
  // them.
  std::vector<std::string> Wait(std::size_t count, uint32_t timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      {
        std::lock_guard lk(lock_);
        if (queue_.size() >= count) break;
        event_->reset();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      (void)event_->wait(ClockMs(static_cast<uint32_t>(left.count())));
    }
    return Take();
  }

 private:
  KbdRecordQueue queue_;
  std::mutex lock_;
  std::unique_ptr<psync::Event> event_;
};

inline std::string UniqueVport(const char* what) {
  static std::atomic<int> n{0};
  return std::string("kbd-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

inline std::string Hex(std::string_view bytes) { return sim::to_spaced_hex(bytes); }

// An engine and the keyboard it drives: the port name is mapped to the simulator's virtual port
// for this test. The keyboard's model is the test's.
class EngineBench : public ::testing::Test {
 protected:
  explicit EngineBench(int model = 13, std::string port = "COM7")
      : model_(model),
        kbd_(std::make_unique<sim::PosKbdSimulator>(UniqueVport("line"), model)),
        port_(std::move(port)) {}

  void SetUp() override {
    // The engine's link waits run on a fast clock; the keyboard answers in real time.
    platform::clock::set_clock(&fast_);
    ASSERT_EQ(kbd_->sim().error(), 0u);
    map_.set(ps::com_port_key(port_), "vport:" + kbd_->sim().vport_name());
    ps::set_port_map(&map_);
    engine_ = std::make_unique<CRKbdComm>(port_, "9600,N,8,1");
    ASSERT_EQ(engine_->CreateSlots(), 0);
  }
  void TearDown() override {
    for (TestConnection& c : connections_)
      if (c.id != 0) {
        int32_t left = 0;
        (void)engine_->RemoveConnection(c.id, &left);
      }
    engine_.reset();
    ps::set_port_map(nullptr);
    platform::clock::set_clock(nullptr);
  }

  // A connection that lives as long as the engine (registered ones must).
  TestConnection& Connect(int32_t slot) {
    TestConnection& c = connections_.emplace_back();
    EXPECT_EQ(engine_->AddConnection(slot, &c.id, c.queue(), c.event(), c.lock()), 0);
    return c;
  }
  void Disconnect(TestConnection& c) {
    int32_t left = 0;
    (void)engine_->RemoveConnection(c.id, &left);
    c.id = 0;
  }
  // Opens the engine on the keyboard (no inter-command delay).
  void Open() { ASSERT_EQ(engine_->Open(0), 0); }

  std::unique_ptr<psync::Event> Named(const std::string& prefix) {
    return std::move(psync::Event::create(prefix + engine_->ObjectSuffix(), true, false).object);
  }
  bool IsSet(const std::string& prefix) { return Named(prefix)->wait(0).acquired(); }
  // Waits for a named event of the engine to be set (or reset), at most `timeout_ms` of real time.
  bool WaitNamed(const std::string& prefix, bool set, uint32_t timeout_ms = 5000) {
    auto e = Named(prefix);
    const uint32_t ms = ClockMs(timeout_ms);
    return set ? e->wait(ms).acquired()
               : psync::wait_any(std::array<psync::Waitable*, 1>{&e->cleared()}, ms).acquired();
  }
  int32_t Mapping(const std::string& prefix) {
    auto m = psync::SharedMemory::open(prefix + engine_->ObjectSuffix(), psync::SharedMemory::View::ReadOnly);
    int32_t v = -1;
    if (m) std::memcpy(&v, m->data(), 4);
    return v;
  }
  // The host frames from index `from` on, in hex.
  std::vector<std::string> FramesHex(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto all = kbd_->keyboard().frames();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Hex(all[i].bytes));
    return out;
  }
  std::size_t FrameCount() { return kbd_->keyboard().frames().size(); }
  // Waits until the host has sent a frame to `slot` with `command` after the first `after`.
  std::optional<sim::KbdHostFrame> WaitFrame(uint8_t slot, uint8_t command, std::size_t after,
                                             std::chrono::milliseconds timeout = 5s) {
    return kbd_->wait_frame(slot, command, timeout, after);
  }
  // Nothing more reaches the keyboard within `ms` after the first `count` frames.
  bool Quiet(std::size_t count, uint32_t ms = 300) {
    return !kbd_->wait_frames(count + 1, std::chrono::milliseconds(ms));
  }

  platform::clock::ScaledClock fast_{10.0, 1000};
  int model_;
  std::unique_ptr<sim::PosKbdSimulator> kbd_;
  std::string port_;
  ps::MemoryPortMap map_;
  std::deque<TestConnection> connections_;
  std::unique_ptr<CRKbdComm> engine_;
};

}  // namespace opos::tqpkbdpo::test
