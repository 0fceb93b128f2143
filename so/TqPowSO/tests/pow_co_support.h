// What the device classes' tests share: the module registered in a registry of the test's own,
// the power board simulator on a virtual port mapped as COM30, logical devices of both classes
// ("Power1", "Power2" under POSPower, "Psu1", "Psu2" under TqPowerSupplyUnit) with short
// time-outs, the test's event log, and the devices opened through their Control Objects, which
// record their status updates.
//
// A peer is the test binary started again as the role "device" (args: prefix, class, device,
// steps; see pow_co_support.cpp): it opens the device, takes the steps ("claim", "enable",
// "notify"), sets <prefix>ready, sets <prefix>seen<n> and <prefix>value<n>_<status> at its n-th
// status update, and on <prefix>quit closes and exits with the number of updates it got. On
// <prefix>disable it disables the device and sets <prefix>disabled.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "co/pos_power.h"
#include "co/power_supply_unit.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/power_board/power_board.h"
#include "so/TqPowSO/power_shared.h"
#include "tests/support/child_process.h"

namespace pow_co {

using namespace std::chrono_literals;
namespace psync = platform::sync;
namespace reg = platform::registry;
using opos::co::BStr;

inline constexpr const char* kPowerProgId = "OPOS.POSPower.TqPowSO";
inline constexpr const char* kPsuProgId = "OPOS.PSU.TqPowSO";
inline constexpr const char* kPower = "Power1";
inline constexpr const char* kPower2 = "Power2";
inline constexpr const char* kPsu = "Psu1";
inline constexpr const char* kPsu2 = "Psu2";
inline constexpr const char* kPowerFailEventName = "Orvanta PowerFail Event";
inline constexpr uint32_t kMsgError = 0xC000006A;
inline constexpr uint32_t kMsgNoMessage = 0xC000006B;
inline constexpr uint32_t kMsgFailed = 0xC000006F;
inline constexpr uint32_t kMsgTimeout = 0xC0000070;
inline constexpr uint32_t kMsgSoftDump = 0x400001FB;

using Values = std::vector<std::pair<std::string, std::string>>;

std::string DeviceKey(const std::string& folder, const std::string& device);
// The device key of `device` under `folder` ("POSPower" or "TqPowerSupplyUnit") with the
// class's ProgID, COM30, short time-outs and `values` over them; the statistics' Stat key.
void WriteDeviceKey(const std::string& folder, const std::string& device, const Values& values = {});
void MapPort(const std::string& port, const std::string& vport);
std::string UniqueVport();
std::unique_ptr<psync::Event> NamedEvent(const std::string& name);
// Waits for a state that no event announces, pumping the calling thread meanwhile.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

// A device through its Control Object, with the status updates it raised.
template <class CO>
class Recorded {
 public:
  explicit Recorded(std::string device) : device_(std::move(device)) {
    co_.events().status_update = [this](int32_t s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
    };
  }
  CO& operator*() { return co_; }
  CO* operator->() { return &co_; }
  std::vector<int32_t> statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  void ClearStatuses() {
    std::lock_guard lk(mu_);
    statuses_.clear();
  }
  bool WaitStatuses(const std::vector<int32_t>& want, std::chrono::milliseconds limit = 10s) {
    WaitFor([&] { return statuses().size() >= want.size(); }, limit);
    return statuses() == want;
  }
  bool StaysAt(const std::vector<int32_t>& want, std::chrono::milliseconds quiet = 600ms) {
    if (!WaitStatuses(want)) return false;
    (void)WaitFor([&] { return statuses().size() > want.size(); }, quiet);
    return statuses() == want;
  }
  int32_t Open() { return co_.Open(device_); }
  // Opened, claimed and enabled.
  int32_t Start(bool notify = false) {
    if (const int32_t r = co_.Open(device_); r != opos::kSuccess) return r;
    if (const int32_t r = co_.ClaimDevice(1000); r != opos::kSuccess) return r;
    if (notify) co_.SetPowerNotify(opos::kPowerNotifyEnabled);
    co_.SetDeviceEnabled(true);
    return co_.ResultCode();
  }

 private:
  std::string device_;
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  // Last, so that it closes first: events still delivered while it closes find the record.
  CO co_;
};
using Power = Recorded<opos::co::POSPower>;
using Psu = Recorded<opos::co::PowerSupplyUnit>;

// A device object made by its ProgID and called directly, for the failures that the Control
// Object would stop before the Service Object sees them.
struct DirectOpen {
  int32_t first = -1;        // OpenService's result
  int32_t second = -1;       // a second OpenService on the open object (when asked for)
  int32_t open_result = -1;  // GetOpenResult after the last OpenService
};
DirectOpen OpenDirectly(const std::string& device_class, const std::string& device, bool twice = false,
                        std::vector<std::string> missing_callbacks = {});

// A device in a process of its own.
class Peer {
 public:
  Peer(const std::string& device_class, const std::string& device, const std::string& steps);
  bool WaitReady(std::chrono::milliseconds limit = 20s) { return Event("ready", limit); }
  bool WaitSeen(int n, std::chrono::milliseconds limit = 10s) { return Event("seen" + std::to_string(n), limit); }
  bool Event(const std::string& name, std::chrono::milliseconds limit = 10s);
  void Set(const std::string& name);
  int Quit();
  void Kill();

 private:
  std::string prefix_;
  std::vector<std::unique_ptr<psync::Event>> kept_;
  std::unique_ptr<opos::test::Child> child_;
};

class PowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  sim::PowerBoardDevice& board() { return board_->board(); }
  sim::Simulator& line() { return board_->sim(); }
  std::vector<platform::eventlog::Entry> Entries() const;
  // Entries of `id`, with `text` among their insertion strings when one is given.
  std::size_t Logged(uint32_t id, const std::string& text = {}) const;
  // Runs `open` (which opens the first device, the port owner) and waits until the board's
  // answers to its two status requests are taken up, so that what a test sends follows them.
  bool OpenOwner(const std::function<int32_t()>& open);
  template <class CO>
  bool OpenOwner(Recorded<CO>& d, bool start = true, bool notify = false) {
    return OpenOwner([&] { return start ? d.Start(notify) : d.Open(); });
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::string vport_;
  std::unique_ptr<sim::PowerBoardSimulator> board_;
};

}  // namespace pow_co
