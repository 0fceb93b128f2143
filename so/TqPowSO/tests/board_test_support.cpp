#include "so/TqPowSO/tests/board_test_support.h"

#include <algorithm>

#include "opos/opos.h"
#include "platform/serial/port_map.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/power_shared.h"
#include "so/TqPowSO/power_statistics.h"

namespace pow_test {

namespace pw = platform::window;
namespace tp = opos::tqpowso;

void WriteDeviceKey(const std::string& device, const std::string& port) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\POSPower\\" + device;
  reg::Opened k = reg::local_machine().create(key, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("Port", port), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  const std::string stat = std::string(opos::kServiceOposKey) + "\\" + tp::kStatClass + "\\" + tp::kStatDevice;
  EXPECT_TRUE(reg::local_machine().create(stat + "\\Stat", reg::kKeyAllAccess));
}

void MapPort(const std::string& port, const std::string& vport) {
  reg::Opened k = reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string(port, "vport:" + vport), 0u);
}

std::string UniqueVport() {
  static int n = 0;
  return "pow" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

std::unique_ptr<psync::Event> NamedEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto idle = NamedEvent("");
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    (void)idle->wait(10);
  }
  return true;
}

// ------------------------------------------------------------------------------------------
// TestPowerDevice

TestPowerDevice::TestPowerDevice(int mode, std::string device, std::string port)
    : device_(std::move(device)), port_(std::move(port)) {
  comm_.Mode = mode;
  comm_.EventTarget = this;
  // The device's delivery window as far as the link uses it: the dump switch's trace save.
  pw::Created created = pw::create_window(
      [this](uint32_t m, pw::WParam wp, pw::LParam) -> uint32_t {
        if (m == pw::WM_COMMAND && wp == 0x6FFE) ++saves_;
        return 0;
      },
      {});
  window_.reset(created.hwnd);
}

TestPowerDevice::~TestPowerDevice() { Close(); }

int32_t TestPowerDevice::Open() {
  if (ras_.Open("POSPower", device_, "POSPower", port_, tp::kEventSource, "", 3, tp::kCounterNames, "TqPowSO") != 0)
    return 1;
  if (stat_.Open(tp::kStatClass, tp::kStatDevice, tp::kEquipment, tp::kStatistics, tp::kManufacturer) != 0) {
    ras_.Close();
    return 2;
  }
  comm_.PortName = port_;
  comm_.CommandTimeout = 3000;
  comm_.SendReadyTimeout = 1000;
  comm_.SendDoneTimeout = 2000;
  comm_.EventWindow = window_.hwnd();
  comm_.StatsObject = &stat_;
  comm_.Ras = &ras_;
  comm_.Trace = &trace_;
  comm_.Language = 1;
  if (comm_.Open() != 0) {
    comm_.Close();
    stat_.Close();
    ras_.Close();
    return 3;
  }
  const CPowerComm::OpenReply reply = comm_.RequestOpenStatus(nullptr);
  if (reply != CPowerComm::OpenReply::kDone) {
    comm_.Close();
    stat_.Close();
    ras_.Close();
    return reply == CPowerComm::OpenReply::kSendFailed ? 4 : 5;
  }
  // Enabled as the POSPower object enables: the UPS state from the status as it stands.
  comm_.UPSChargeState = (comm_.StatusFlags() & tp::kBatteryLow) != 0 ? 8 : 1;
  comm_.Enabled = true;
  opened_ = true;
  return 0;
}

void TestPowerDevice::Close() {
  if (!opened_) return;
  opened_ = false;
  comm_.Enabled = false;
  comm_.Close();
  stat_.Close();
  ras_.Close();
}

void TestPowerDevice::QueueStatusRecord(int32_t value) {
  {
    std::lock_guard lk(mu_);
    statuses_.push_back(value);
  }
  cv_.notify_all();
}

std::vector<int32_t> TestPowerDevice::Statuses() {
  std::lock_guard lk(mu_);
  return statuses_;
}

void TestPowerDevice::ClearStatuses() {
  std::lock_guard lk(mu_);
  statuses_.clear();
}

bool TestPowerDevice::WaitStatuses(const std::vector<int32_t>& want, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit, [&] { return statuses_.size() >= want.size(); });
  return statuses_ == want;
}

bool TestPowerDevice::StaysAt(const std::vector<int32_t>& want, std::chrono::milliseconds quiet) {
  if (!WaitStatuses(want)) return false;
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, quiet, [&] { return statuses_.size() > want.size(); });
  return statuses_ == want;
}

int TestPowerDevice::TraceSaves() {
  pw::Message m;
  while (pw::peek_message(m, pw::Remove::Yes)) (void)pw::dispatch_message(m);
  return saves_;
}

// ------------------------------------------------------------------------------------------
// Peers

namespace {

std::string PeerPrefix() {
  static int n = 0;
  return "pow peer " + std::to_string(::getpid()) + "." + std::to_string(++n) + " ";
}

class PeerDevice : public TestPowerDevice {
 public:
  PeerDevice(int mode, std::string prefix) : TestPowerDevice(mode), prefix_(std::move(prefix)) {}
  void QueueStatusRecord(int32_t value) override {
    TestPowerDevice::QueueStatusRecord(value);
    std::lock_guard lk(marks_mu_);
    marks_.push_back(NamedEvent(prefix_ + "seen" + std::to_string(marks_.size() + 1)));
    if (marks_.back()) marks_.back()->set();
  }

 private:
  std::string prefix_;
  std::mutex marks_mu_;
  std::vector<std::unique_ptr<psync::Event>> marks_;  // open until the parent has seen them
};

}  // namespace

OPOS_CHILD_ROLE(peer) {
  const std::string prefix = args.at(0);
  const int mode = std::stoi(args.at(1));
  const std::string action = args.at(2);
  auto quit = NamedEvent(prefix + "quit");
  auto ready = NamedEvent(prefix + "ready");
  if (!quit || !ready) return 251;
  if (action.rfind("hold:", 0) == 0) {
    // Takes a mutex of the link and keeps it until it is killed, which abandons it.
    auto held = psync::Mutex::create(action.substr(5));
    if (!held || !held->wait(psync::kInfinite).acquired()) return 252;
    ready->set();
    (void)quit->wait(psync::kInfinite);
    return 0;
  }
  if (action == "watch-powerfail") {
    auto power_fail = NamedEvent(kPowerFailEventName);
    auto set = NamedEvent(prefix + "set"), cleared = NamedEvent(prefix + "reset");
    ready->set();
    if (!power_fail->wait(20000).acquired()) return 1;
    set->set();
    psync::Waitable* objects[] = {&power_fail->cleared()};
    if (!psync::wait_any(objects, 20000).acquired()) return 2;
    cleared->set();
    (void)quit->wait(20000);
    return 0;
  }
  PeerDevice device(mode, prefix);
  if (const int32_t r = device.Open(); r != 0) return 240 + r;
  if (action == "item") {
    ready->set();
    return device.comm().SetBoardItem(1, 4711);
  }
  ready->set();
  (void)quit->wait(psync::kInfinite);
  const auto n = static_cast<int>(device.Statuses().size());
  device.Close();
  return n;
}

Peer::Peer(int mode, const std::string& action) : prefix_(PeerPrefix()) {
  ready_ = NamedEvent(prefix_ + "ready");
  quit_ = NamedEvent(prefix_ + "quit");
  child_ =
      std::make_unique<opos::test::Child>(opos::test::Child::spawn("peer", {prefix_, std::to_string(mode), action}));
}

bool Peer::WaitReady(std::chrono::milliseconds limit) {
  return ready_->wait(static_cast<uint32_t>(limit.count())).acquired();
}

bool Peer::WaitSeen(int n, std::chrono::milliseconds limit) { return Event("seen" + std::to_string(n), limit); }

bool Peer::Event(const std::string& name, std::chrono::milliseconds limit) {
  auto e = NamedEvent(prefix_ + name);
  return e && e->wait(static_cast<uint32_t>(limit.count())).acquired();
}

int Peer::Quit() {
  quit_->set();
  return child_->wait();
}

void Peer::Kill() {
  child_->kill();
  (void)child_->wait();
}

// ------------------------------------------------------------------------------------------
// BoardTest

void BoardTest::SetUp() {
  log_path_ = registry_.folder() + "/events.log";
  setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
  vport_ = UniqueVport();
  board_ = std::make_unique<sim::PowerBoardSimulator>(vport_);
  ASSERT_EQ(board_->sim().error(), 0u);
  MapPort("COM30", vport_);
  WriteDeviceKey(kDevice);
}

void BoardTest::TearDown() {
  board_.reset();
  unsetenv("OPOS_EVENTLOG");
}

std::vector<platform::eventlog::Entry> BoardTest::Entries() const {
  return platform::eventlog::read_log(log_path_).entries;
}

std::size_t BoardTest::Logged(uint32_t id) const {
  const auto entries = Entries();
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; }));
}

void BoardTest::OpenOwner(TestPowerDevice& d) {
  auto section = tp::PowerSharedData::open();
  ASSERT_TRUE(section);
  const int32_t base = section->get(tp::PowerLayout::ChangeCount);
  board().clear_commands();
  ASSERT_EQ(d.Open(), 0);
  ASSERT_TRUE(d.comm().IsPortOwner());
  ASSERT_TRUE(board().wait_commands(2)) << "the new owner's and the opener's status requests";
  ASSERT_TRUE(WaitFor(
      [&] { return d.comm().ChangeCount() >= base + 2 && d.comm().LastSeenCount() == d.comm().ChangeCount(); }));
  auto update = psync::Event::open(kStatusUpdateEventName);
  ASSERT_TRUE(update);
  psync::Waitable* cleared[] = {&update->cleared()};
  ASSERT_TRUE(psync::wait_any(cleared, 6000).acquired()) << "both replies announced";
}

}  // namespace pow_test
