// What the board link's tests share: a test device object on CPowerComm (the event log, the
// statistics and the link, opened as the device objects open them, with the status records it
// gets), the power board simulator on a virtual port mapped as COM30, the test's registry and
// event log, and peers: test device objects in processes of their own.
//
// A peer is this test binary started again as the role "peer" (args: prefix, mode, action; see
// board_test_support.cpp). It opens its device, sets <prefix>ready, sets <prefix>seen<n> at its
// n-th status record and, on <prefix>quit, closes and exits with the number of records it got.
// Its action "item" writes item 1 with 4711 once it is ready and exits with the result; the
// actions without a device: "hold:<mutex>" takes the mutex and waits to be killed,
// "watch-powerfail" sets <prefix>set and <prefix>reset as "Orvanta PowerFail Event" is set and reset.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tq_trace.h"
#include "framework/gen2/stat/dev_stat.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "sim/power_board/power_board.h"
#include "so/TqPowSO/power_comm.h"
#include "tests/support/child_process.h"

namespace pow_test {

using namespace std::chrono_literals;
namespace psync = platform::sync;
namespace reg = platform::registry;
using opos::tqpowso::CPowerComm;

inline constexpr const char* kDevice = "PowTest";
inline constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
inline constexpr const char* kStatusUpdateEventName = "Talmaro PosPower Power Status Update Event";

// The device key of `device` under POSPower, with short time-outs, and the statistics' Stat key.
void WriteDeviceKey(const std::string& device, const std::string& port = "COM30");
void MapPort(const std::string& port, const std::string& vport);
std::string UniqueVport();
std::unique_ptr<psync::Event> NamedEvent(const std::string& name);
// Waits for `done`, looking every 10 ms, at most `limit` (for states no event announces).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

class TestPowerDevice : public CPowerComm::Device {
 public:
  explicit TestPowerDevice(int mode = 0, std::string device = kDevice, std::string port = "COM30");
  ~TestPowerDevice() override;

  // Event log, statistics, link and the opener's status step, enabled: 0; else the first step
  // that failed (1 event log, 2 statistics, 3 link, 4 status request, 5 no reply).
  int32_t Open();
  void Close();
  CPowerComm& comm() { return comm_; }
  opos::gen2::CDevStat& stat() { return stat_; }
  opos::gen1::CTqRAS& ras() { return ras_; }

  void QueueStatusRecord(int32_t value) override;
  std::vector<int32_t> Statuses();
  void ClearStatuses();
  // The records are `want`, or their count passed it.
  bool WaitStatuses(const std::vector<int32_t>& want, std::chrono::milliseconds limit = 10s);
  // As WaitStatuses, and then nothing else comes for `quiet`.
  bool StaysAt(const std::vector<int32_t>& want, std::chrono::milliseconds quiet = 500ms);
  // The trace saves posted to the device's window (pumps the calling thread first).
  int TraceSaves();

 private:
  std::string device_, port_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int32_t> statuses_;
  std::atomic<int> saves_{0};
  opos::gen1::CTqRAS ras_;
  opos::gen2::CDevStat stat_;
  opos::gen1::CTqTrace trace_;
  platform::window::Window window_;
  bool opened_ = false;
  // Last, so that it closes first: no record reaches a half-destroyed device.
  CPowerComm comm_;
};

// A test device object in a process of its own.
class Peer {
 public:
  Peer(int mode, const std::string& action = "listen");
  bool WaitReady(std::chrono::milliseconds limit = 20s);
  bool WaitSeen(int n, std::chrono::milliseconds limit = 10s);
  bool Event(const std::string& name, std::chrono::milliseconds limit = 10s);
  int Quit();
  int Wait() { return child_->wait(); }
  void Kill();
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
  std::unique_ptr<psync::Event> ready_, quit_;
  std::unique_ptr<opos::test::Child> child_;
};

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  sim::PowerBoardDevice& board() { return board_->board(); }
  sim::Simulator& line() { return board_->sim(); }
  std::vector<platform::eventlog::Entry> Entries() const;
  std::size_t Logged(uint32_t id) const;
  // Opens `d` as the port owner and waits until the board has answered both status requests
  // (the new owner's and the opener's), so that what a test sends follows them on the line.
  void OpenOwner(TestPowerDevice& d);

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  std::unique_ptr<sim::PowerBoardSimulator> board_;
};

}  // namespace pow_test
