// The power-supply unit of the control board as an application meets it: registered from the
// TQKCBSO module, opened through its Control Object against the board simulator on a virtual
// port, with the test's registry and event log; other processes see the power-fail event and
// the claim.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "co/power_supply_unit.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/port_map.h"
#include "platform/sync/sync.h"
#include "sim/kcb_device.h"
#include "so/TqKCBSO/kcb_link.h"
#include "so/TqKCBSO/kcb_messages.h"
#include "so/TqKCBSO/kcb_shared.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace ps = platform::serial;
namespace psync = platform::sync;
namespace fs = std::filesystem;
using opos::co::BStr;
using opos::co::PowerSupplyUnit;
using opos::co::pump_until;
using namespace std::string_literals;

constexpr const char* kProgId = "Talmaro.PSU.TqKCBSO.PSU.1";
constexpr const char* kDevice = "TestPsu";
constexpr const char* kPowerFailEvent = "Orvanta PowerFail Event";

constexpr uint32_t kMsgPowerFail = 0x800001F6;
constexpr uint32_t kMsgShutDown = 0x800001FA;
constexpr uint32_t kMsgDumpSwitch = 0x400001F5;
constexpr uint32_t kMsgSoftDump = 0x400001FB;
constexpr uint32_t kMsgLowCmosBattery = 0xC00001F8;
constexpr uint32_t kMsgTimeout = 0xC0000070;
constexpr uint32_t kMsgFailed = 0xC000006F;
constexpr uint32_t kMsgNoMessage = 0xC000006B;

using Values = std::vector<std::pair<std::string, std::string>>;

std::string UniqueVport() {
  static int n = 0;
  return "kcbpsu" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// The device key of the power-supply unit: the ProgID, event log and statistics on, and `values`.
void WriteDeviceKey(const Values& values) {
  reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\TqPowerSupplyUnit\\" + kDevice,
                                              reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
}

// The counter `name` as the statistics text of DirectIO 115 shows it; -1 when it is missing.
int64_t Counter(PowerSupplyUnit& psu, std::string_view name) {
  int32_t data = 1;
  BStr text;
  if (psu.DirectIO(115, &data, &text) != opos::kSuccess) return -1;
  const std::string s(text.begin(), text.end());
  const std::size_t at = s.find(name);
  if (at == std::string::npos) return -1;
  return std::stoll(s.substr(at + 28, 10));
}

// What another process sees of the power-fail event: exit 0 when it is in the state of args[0].
OPOS_CHILD_ROLE(psu_power_fail_state) {
  auto e = psync::Event::open(kPowerFailEvent);
  if (!e) return 2;
  const bool set = e.object->wait(0).acquired();
  return set == (args.at(0) == "set") ? 0 : 1;
}

// args: ready event, quit event. Opens and claims the power-supply unit, tells the test, and
// releases and closes when told to (or is killed holding the claim).
OPOS_CHILD_ROLE(psu_claimer) {
  PowerSupplyUnit psu;
  if (psu.Open(kDevice) != opos::kSuccess) return 2;
  if (psu.ClaimDevice(5000) != opos::kSuccess) return 3;
  auto ready = psync::Event::open(args.at(0));
  auto quit = psync::Event::open(args.at(1));
  if (!ready || !quit) return 4;
  ready.object->set();
  if (!quit.object->wait(60000).acquired()) return 5;
  if (psu.ReleaseDevice() != opos::kSuccess) return 6;
  return psu.Close() == opos::kSuccess ? 0 : 7;
}

bool PowerFailSeenElsewhere(bool set) {
  auto child = opos::test::Child::spawn("psu_power_fail_state", {set ? "set" : "clear"});
  return child.wait() == 0;
}

// A folder only this user may write to, with a copy of the fake trace library under the name the
// system loads.
class TraceFolder {
 public:
  TraceFolder() {
    std::string pattern = (fs::temp_directory_path() / "opos-psu-trace-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    fs::copy_file(FAKE_QVLDUMP_FULL, path_ + "/QVLDUMP.DLL", fs::copy_options::overwrite_existing);
    fs::permissions(path_ + "/QVLDUMP.DLL", fs::perms::owner_all);
    setenv("OPOS_TRACE_FOLDER", path_.c_str(), 1);
  }
  ~TraceFolder() {
    unsetenv("OPOS_TRACE_FOLDER");
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Calls of an entry point of the fake that this process has loaded; -1 when it is not loaded.
  static int Calls(const char* entry) {
    auto loaded = platform::module::find_loaded("QVLDUMP.DLL");
    if (!loaded) return -1;
    auto* calls = loaded.library.function<int(const char*)>("FakeQvlCalls");
    return calls ? calls(entry) : -1;
  }

 private:
  std::string path_;
};

// A drawer instance of the board link in this process, owning the port: the board then runs
// without any power-supply instance.
class DrawerOwner {
 public:
  DrawerOwner() {
    namespace kc = opos::tqkcbso;
    kc::KcbLink::Options o;
    o.kind = kc::KcbClass::Drawer;
    o.settings.normalise();
    o.owner_start_up = [this](kc::KcbLink&) { return messages_->OwnerStartUp(); };
    link_ = std::make_unique<kc::KcbLink>(std::move(o));
    messages_ = std::make_unique<kc::KcbMessages>(*link_, 1);
  }
  ~DrawerOwner() { link_->Close(); }
  opos::tqkcbso::KcbLink& link() { return *link_; }

 private:
  std::unique_ptr<opos::tqkcbso::KcbLink> link_;
  std::unique_ptr<opos::tqkcbso::KcbMessages> messages_;
};

class TqKcbPsu : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQKCBSO_PATH, false), platform::com::kOk);
    kcb_ = std::make_unique<sim::KcbSimulator>(UniqueVport());
    ASSERT_EQ(kcb_->sim().error(), 0u);
    reg::Opened k = reg::local_machine().create(std::string(ps::RegistryPortMap::kKey), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("COM10", "vport:" + kcb_->sim().vport_name()), 0u);
    power_fail_ = std::move(psync::Event::create(kPowerFailEvent, true, false).object);
    ASSERT_TRUE(power_fail_);
  }
  void TearDown() override {
    psu_.reset();
    kcb_.reset();
    power_fail_.reset();
    unsetenv("OPOS_EVENTLOG");
  }

  sim::KcbDevice& board() { return kcb_->board(); }

  // Opens the device (not claimed) with the device key's `values`.
  void Open(const Values& values = {}) {
    WriteDeviceKey(values);
    psu_ = std::make_unique<PowerSupplyUnit>();
    psu_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
    ASSERT_EQ(psu_->Open(kDevice), opos::kSuccess);
  }
  // Opened, claimed and enabled.
  void Start(const Values& values = {}) {
    Open(values);
    if (HasFailure()) return;
    ASSERT_EQ(psu_->ClaimDevice(3000), opos::kSuccess);
    psu_->SetDeviceEnabled(true);
    ASSERT_EQ(psu_->ResultCode(), opos::kSuccess);
  }

  bool WaitStatus(const std::function<bool(int32_t)>& match, uint32_t timeout_ms = 15000) {
    return pump_until([&] { return std::any_of(statuses_.begin(), statuses_.end(), match); }, timeout_ms);
  }
  bool WaitStatusBits(int32_t on, int32_t off, uint32_t timeout_ms = 15000) {
    return WaitStatus([=](int32_t s) { return (s & on) == on && (s & off) == 0; }, timeout_ms);
  }

  std::vector<platform::eventlog::Entry> LogEntries() { return platform::eventlog::read_log(log_path_).entries; }
  std::size_t Logged(uint32_t id, std::optional<std::string> step = std::nullopt) {
    const auto entries = LogEntries();
    return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.id == id && (!step || std::find(e.strings.begin(), e.strings.end(), *step) != e.strings.end());
    }));
  }
  // For what no event announces (the RAS thread's entries, counters): looked at between short pumps.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Real time: under the fast clock a pump's own time-out is over in a fraction of a millisecond.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
      if (pump_until(done, 20)) return true;
    return done();
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  std::unique_ptr<sim::KcbSimulator> kcb_;
  std::unique_ptr<psync::Event> power_fail_;
  std::unique_ptr<PowerSupplyUnit> psu_;
  std::vector<int32_t> statuses_;
};

// Warning times long enough that no timer runs out while a test looks.
const Values kQuietTimers = {{"Fan Alarm Warning Timer (sec)", "285"},
                             {"Battery Low Warning Timer (sec)", "285"},
                             {"Power Fail Warning Timer (sec)", "720"}};

// ---------------------------------------------------------------------------------------------
// Claim before OpenService, claims across processes

TEST_F(TqKcbPsu, ClaimBeforeOpenServiceAnswers101) {
  // The Service Object itself, without a Control Object that would refuse the call first.
  platform::com::DispatchDriver so;
  ASSERT_FALSE(platform::com::failed(so.create_dispatch(kProgId)));
  platform::com::DispId claim = platform::com::kDispIdUnknown, release = platform::com::kDispIdUnknown;
  ASSERT_FALSE(platform::com::failed(so.get_id("Claim", &claim)));
  ASSERT_FALSE(platform::com::failed(so.get_id("Release", &release)));
  platform::com::Variant result;
  ASSERT_FALSE(so.invoke(claim, platform::com::InvokeKind::Method, {platform::com::Variant(int32_t{1000})}, &result));
  int32_t rc = -1;
  ASSERT_TRUE(result.to_i4(&rc));
  EXPECT_EQ(rc, opos::kClosed);
  ASSERT_FALSE(so.invoke(release, platform::com::InvokeKind::Method, {}, &result));
  ASSERT_TRUE(result.to_i4(&rc));
  EXPECT_EQ(rc, opos::kIllegal);
}

struct ClaimCase {
  const char* name;
  bool kill;  // the holder dies instead of releasing
};
void PrintTo(const ClaimCase& row, std::ostream* os) { *os << row.name; }

class TqKcbPsuClaims : public TqKcbPsu, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(TqKcbPsuClaims, AnotherProcessHoldsTheClaimUntilItGoes) {
  Open();
  auto ready = std::move(psync::Event::create("psu claimer ready", true, false).object);
  auto quit = std::move(psync::Event::create("psu claimer quit", true, false).object);
  ASSERT_TRUE(ready && quit);
  auto child = opos::test::Child::spawn("psu_claimer", {"psu claimer ready", "psu claimer quit"});
  ASSERT_TRUE(ready->wait(30000).acquired());

  EXPECT_EQ(psu_->ClaimDevice(200), opos::kTimeout);
  EXPECT_FALSE(psu_->Claimed());
  EXPECT_EQ(Logged(kMsgTimeout, "to get claim"), 1u);
  psu_->SetDeviceEnabled(true);
  EXPECT_EQ(psu_->CheckHealth(1), opos::kClaimed);

  if (GetParam().kill) {
    child.kill();
    EXPECT_NE(child.wait(), 0);
  } else {
    quit->set();
    EXPECT_EQ(child.wait(), 0);
  }
  // A claim its holder died with is handed over as obtained.
  EXPECT_EQ(psu_->ClaimDevice(10000), opos::kSuccess);
  EXPECT_TRUE(psu_->Claimed());
  EXPECT_EQ(psu_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(psu_->ReleaseDevice(), opos::kIllegal);
}

INSTANTIATE_TEST_SUITE_P(Psu, TqKcbPsuClaims,
                         ::testing::Values(ClaimCase{"HolderReleases", false}, ClaimCase{"HolderKilled", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TqKcbPsu, AClaimWaitingForAnotherProcessEndsOnAPowerFailure) {
  Open(kQuietTimers);
  auto ready = std::move(psync::Event::create("psu claimer ready", true, false).object);
  auto quit = std::move(psync::Event::create("psu claimer quit", true, false).object);
  ASSERT_TRUE(ready && quit);
  auto child = opos::test::Child::spawn("psu_claimer", {"psu claimer ready", "psu claimer quit"});
  ASSERT_TRUE(ready->wait(30000).acquired());

  // The AC power fails and returns, each change taken by the owner before the next, until the
  // claim that waits meanwhile has ended (however late it begins: the changes take no fixed time).
  auto section = opos::tqkcbso::KcbSharedData::open();
  ASSERT_TRUE(section);
  std::atomic<bool> claim_done{false};
  std::thread toggler([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; !claim_done && std::chrono::steady_clock::now() < end; ++i) {
      const uint32_t count = section.object->get(opos::tqkcbso::Shared32::PowerChangeCount);
      board().set_power_bits(sim::kKcbAcFail, i % 2 == 0);
      for (int j = 0; j < 500 && section.object->get(opos::tqkcbso::Shared32::PowerChangeCount) == count; ++j)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int32_t rc = psu_->ClaimDevice(60000);
  claim_done = true;
  toggler.join();
  EXPECT_EQ(rc, opos::kFailure);
  EXPECT_FALSE(psu_->Claimed());
  EXPECT_EQ(Logged(kMsgFailed, "Power"), 1u);
  quit->set();
  EXPECT_EQ(child.wait(), 0);
  board().ac_return();
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST_F(TqKcbPsu, PropertiesAndTheWarningTimesAsRead) {
  Open({{"Battery Low Warning Timer (sec)", "300"}, {"Power Fail Warning Timer (sec)", "721"}});
  EXPECT_EQ(psu_->ServiceObjectVersion(), 1001013);
  EXPECT_EQ(psu_->State(), opos::kStateIdle);
  EXPECT_EQ(psu_->DeviceDescription(), u"Orvanta 7300 Talmaro KCB Power Supply Unit");
  EXPECT_EQ(psu_->DeviceName(), u"Talmaro KCB Power Supply Unit");
  const BStr description = psu_->ServiceObjectDescription();
  EXPECT_EQ(description.rfind(u"Talmaro KCB Power Supply Unit Service Object", 0), 0u);
  EXPECT_EQ(psu_->GetPropertyString(1000005), u"[Error]");
  EXPECT_EQ(psu_->StatusMask(), 894);
  // A missing fan time reads 0; the others above their limits fall back.
  EXPECT_EQ(psu_->FanAlarmWarningTime(), 0);
  EXPECT_EQ(psu_->BatteryLowWarningTime(), 45);
  EXPECT_EQ(psu_->PowerFailWarningTime(), 300);
  EXPECT_EQ(psu_->PowerSaveMode(), 0);

  // Not enabled, then enabled but not claimed.
  psu_->SetStatusMask(0x08);
  EXPECT_EQ(psu_->ResultCode(), opos::kDisabled);
  psu_->SetPowerFailWarningTime(100);
  EXPECT_EQ(psu_->ResultCode(), opos::kDisabled);
  EXPECT_EQ(psu_->SoftPowerOff(0), opos::kDisabled);
  EXPECT_EQ(psu_->SoftDump(), opos::kDisabled);
  EXPECT_EQ(psu_->CheckHealth(1), opos::kDisabled);
  psu_->SetDeviceEnabled(true);
  EXPECT_EQ(psu_->ResultCode(), opos::kSuccess);
  psu_->SetPowerFailWarningTime(100);
  EXPECT_EQ(psu_->ResultCode(), opos::kNotClaimed);
  psu_->SetPowerSaveMode(1);
  EXPECT_EQ(psu_->ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(psu_->SoftPowerOff(0), opos::kNotClaimed);

  ASSERT_EQ(psu_->ClaimDevice(1000), opos::kSuccess);
  psu_->SetPowerFailWarningTime(100);
  EXPECT_EQ(psu_->ResultCode(), opos::kSuccess);
  EXPECT_EQ(psu_->PowerFailWarningTime(), 100);
  psu_->SetFanAlarmWarningTime(-1);
  EXPECT_EQ(psu_->ResultCode(), opos::kIllegal);
  EXPECT_EQ(psu_->FanAlarmWarningTime(), 0);

  EXPECT_EQ(psu_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(psu_->CheckHealthText(), u"Internal HCheck: Successful");
  EXPECT_EQ(psu_->CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(psu_->CheckHealthText(), u"External HCheck: Not Supported");
  EXPECT_EQ(psu_->CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(psu_->CheckHealthText(), u"Interactive HCheck: Not Supported");
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(psu_->DirectIO(7, &data, &text), opos::kIllegal);
}

struct MaskRow {
  int32_t mask;
  int32_t result;
};

TEST_F(TqKcbPsu, StatusMaskLimitsOfAStandardAndAThreeFanBoard) {
  const MaskRow standard[] = {{0x37F, opos::kIllegal}, {0x37E, opos::kSuccess}, {0x7FF, opos::kIllegal},
                              {0x400, opos::kIllegal}, {-1, opos::kIllegal},    {0x108, opos::kSuccess}};
  Start();
  for (const MaskRow& r : standard) {
    SCOPED_TRACE(r.mask);
    psu_->SetStatusMask(r.mask);
    EXPECT_EQ(psu_->ResultCode(), r.result);
  }
  EXPECT_EQ(psu_->StatusMask(), 0x108);
  psu_.reset();

  board().set_firmware_version(0x01, 0x10);
  const MaskRow three_fan[] = {
      {0x7FF, opos::kSuccess}, {0x800, opos::kIllegal}, {-1, opos::kIllegal}, {0x37F, opos::kSuccess}};
  Start();
  for (const MaskRow& r : three_fan) {
    SCOPED_TRACE(r.mask);
    psu_->SetStatusMask(r.mask);
    EXPECT_EQ(psu_->ResultCode(), r.result);
  }
  EXPECT_EQ(psu_->StatusMask(), 0x37F);
}

TEST_F(TqKcbPsu, TheStatusMaskDecidesWhichChangesAreReported) {
  Start(kQuietTimers);
  psu_->SetStatusMask(sim::kKcbAcFail);
  ASSERT_EQ(psu_->ResultCode(), opos::kSuccess);
  board().set_power_bits(sim::kKcbCmosBatteryLow, true);
  board().ac_fail();
  ASSERT_TRUE(WaitStatusBits(sim::kKcbAcFail, 0));
  // The CMOS change came first and was masked: the only report is the AC failure alone.
  EXPECT_EQ(statuses_, std::vector<int32_t>{sim::kKcbAcFail});
  EXPECT_EQ(psu_->PowerStatus(), sim::kKcbAcFail);
  board().ac_return();
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }));
}

TEST_F(TqKcbPsu, ThreeFanBoardReportsSomeFanAlarmBeside_EachFan) {
  board().set_firmware_version(0x01, 0x10);
  Start(kQuietTimers);
  psu_->SetStatusMask(0x7FF);
  ASSERT_EQ(psu_->ResultCode(), opos::kSuccess);
  board().set_fan_alarm(sim::kKcbChassisFanAlarm, true);
  ASSERT_TRUE(WaitStatusBits(sim::kKcbChassisFanAlarm | opos::psu_status::FanAlarm, 0));
  board().set_fan_alarm(sim::kKcbChassisFanAlarm, false);
  board().set_fan_alarm(sim::kKcbFanAlarm, true);
  ASSERT_TRUE(WaitStatusBits(opos::psu_status::PowerFanAlarm | opos::psu_status::FanAlarm, sim::kKcbChassisFanAlarm));
  board().set_fan_alarm(sim::kKcbFanAlarm, false);
}

TEST_F(TqKcbPsu, PowerSaveModeIsSentOnlyWhenItChanges) {
  Start();
  board().clear_commands();
  psu_->SetPowerSaveMode(3);
  EXPECT_EQ(psu_->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(board().wait_command("\x1B\x02\x25"s));
  EXPECT_EQ(psu_->PowerSaveMode(), 3);
  const std::size_t sent = board().command_bytes().size();
  psu_->SetPowerSaveMode(3);
  EXPECT_EQ(psu_->ResultCode(), opos::kSuccess);
  psu_->SetPowerSaveMode(8);
  EXPECT_EQ(psu_->ResultCode(), opos::kIllegal);
  psu_->SetPowerSaveMode(4);
  EXPECT_EQ(psu_->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(board().wait_command("\x1B\x02\x41"s));
  const auto commands = board().command_bytes();
  EXPECT_EQ(commands.size(), sent + 1);
  EXPECT_EQ(psu_->PowerSaveMode(), 4);
}

// ---------------------------------------------------------------------------------------------
// The power-fail event, as another process sees it

TEST_F(TqKcbPsu, PowerFailEventFollowsTheAcPower) {
  Start(kQuietTimers);
  ASSERT_TRUE(PowerFailSeenElsewhere(false));
  board().ac_fail();
  ASSERT_TRUE(WaitStatusBits(sim::kKcbAcFail, 0));
  EXPECT_TRUE(PowerFailSeenElsewhere(true));
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgPowerFail) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return Counter(*psu_, "ACPowerFailCount") == 1; }));
  board().ac_return();
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }));
  EXPECT_TRUE(PowerFailSeenElsewhere(false));
}

TEST_F(TqKcbPsu, CloseInsideTheStatusHandlerAnswers113) {
  Start(kQuietTimers);
  int32_t inside = -1;
  psu_->events().status_update = [&](int32_t s) {
    inside = psu_->Close();
    statuses_.push_back(s);
  };
  board().set_power_bits(sim::kKcbCmosBatteryLow, true);
  ASSERT_TRUE(WaitStatusBits(sim::kKcbCmosBatteryLow, 0));
  EXPECT_EQ(inside, opos::kBusy);
  EXPECT_EQ(psu_->State(), opos::kStateIdle);
  EXPECT_EQ(psu_->Close(), opos::kSuccess);
  board().set_power_bits(sim::kKcbCmosBatteryLow, false);
}

TEST_F(TqKcbPsu, AcReturnDuringAFanAlarmLeavesThePowerFailEventSet) {
  Start(kQuietTimers);
  board().ac_fail();
  board().set_fan_alarm(sim::kKcbFanAlarm, true);
  ASSERT_TRUE(WaitStatusBits(sim::kKcbAcFail | sim::kKcbFanAlarm, 0));
  board().ac_return();
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == sim::kKcbFanAlarm; }));
  EXPECT_TRUE(PowerFailSeenElsewhere(true));
  // Nothing resets it once the fan alarm ends either.
  board().set_fan_alarm(sim::kKcbFanAlarm, false);
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }));
  EXPECT_TRUE(PowerFailSeenElsewhere(true));
  EXPECT_TRUE(WaitFor([&] { return Counter(*psu_, "FANAlarmCount") == 1; }));
  power_fail_->reset();
}

// The same with the fast clock: a power-fail warning time of 300 s, and the time on battery.
class TqKcbPsuFastClock : public TqKcbPsu {
 protected:
  void SetUp() override {
    platform::clock::set_clock(&clock_);
    TqKcbPsu::SetUp();
  }
  void TearDown() override {
    TqKcbPsu::TearDown();
    platform::clock::set_clock(nullptr);
  }
  platform::clock::ScaledClock clock_{100.0, 1000};
};

TEST_F(TqKcbPsuFastClock, PowerFailWarningOf300SecondsAndTheTimeOnBattery) {
  // Request and command waits long enough for the fast clock.
  Start({{"Fan Alarm Warning Timer (sec)", "285"},
         {"Battery Low Warning Timer (sec)", "285"},
         {"Power Fail Warning Timer (sec)", "300"},
         {"Command_Timeout", "600000"},
         {"SendReady_Timeout", "600000"},
         {"SendDone_Timeout", "600000"}});
  const uint32_t start = platform::clock::tick_count();
  board().ac_fail();
  ASSERT_TRUE(WaitStatusBits(sim::kKcbAcFail, opos::psu_status::WarningTimerExpired, 2000000));
  EXPECT_TRUE(power_fail_->wait(0).acquired());
  // The time on battery counts from when the watcher took the failure, before it logged it.
  ASSERT_TRUE(WaitFor([&] { return Logged(kMsgPowerFail) == 1; }));
  const uint32_t failure_logged = platform::clock::tick_count();
  ASSERT_TRUE(WaitStatusBits(sim::kKcbAcFail | opos::psu_status::WarningTimerExpired, 0, 2000000));
  EXPECT_GE(platform::clock::tick_count() - start, 300000u);
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgShutDown) == 1; }));
  const uint32_t returned = platform::clock::tick_count();
  board().ac_return();
  // The expiry ends with the AC failure.
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }, 2000000));
  EXPECT_FALSE(power_fail_->wait(0).acquired());
  int64_t seconds = 0;
  EXPECT_TRUE(WaitFor([&] { return (seconds = Counter(*psu_, "TotalBatteryDriveTime")) > 0; }));
  const uint32_t counted = platform::clock::tick_count();
  EXPECT_GE(seconds, static_cast<int64_t>((returned - failure_logged) / 1000));
  EXPECT_LE(seconds, static_cast<int64_t>((counted - start) / 1000));
}

struct TimerRow {
  const char* name;
  uint8_t power;  // the power byte the board reports
  Values times;
  uint32_t min_ms;  // the warning time that must run out
  uint32_t max_ms;  // and the next longer one that must not
};

TEST_F(TqKcbPsuFastClock, EachWarningTimerSetsThePowerFailEventWhenItRunsOut) {
  const Values waits = {{"Command_Timeout", "600000"}, {"SendReady_Timeout", "600000"}, {"SendDone_Timeout", "600000"}};
  const TimerRow rows[] = {
      // A missing fan time is 0 s: the timer runs out at once.
      {"fan alarm at once",
       sim::kKcbFanAlarm,
       {{"Battery Low Warning Timer (sec)", "285"}, {"Power Fail Warning Timer (sec)", "720"}},
       0,
       285000},
      {"fan alarm",
       sim::kKcbChassisFanAlarm,
       {{"Fan Alarm Warning Timer (sec)", "45"},
        {"Battery Low Warning Timer (sec)", "285"},
        {"Power Fail Warning Timer (sec)", "720"}},
       45000,
       285000},
      // On battery with a low battery the battery-low time counts, not the power-fail one.
      {"battery low on battery",
       sim::kKcbAcFail | sim::kKcbBatteryLow,
       {{"Fan Alarm Warning Timer (sec)", "285"},
        {"Battery Low Warning Timer (sec)", "60"},
        {"Power Fail Warning Timer (sec)", "300"}},
       60000,
       300000},
  };
  for (const TimerRow& r : rows) {
    SCOPED_TRACE(r.name);
    statuses_.clear();
    power_fail_->reset();
    Values values = r.times;
    values.insert(values.end(), waits.begin(), waits.end());
    Start(values);
    ASSERT_FALSE(HasFailure());
    const std::size_t shutdowns = Logged(kMsgShutDown);
    const uint32_t start = platform::clock::tick_count();
    board().set_power(r.power);
    // The chassis fan is outside a standard board's status mask: its expiry shows alone.
    ASSERT_TRUE(WaitStatusBits((r.power & 0x37E) | opos::psu_status::WarningTimerExpired, 0, 2000000));
    const uint32_t elapsed = platform::clock::tick_count() - start;
    EXPECT_GE(elapsed, r.min_ms);
    EXPECT_LT(elapsed, r.max_ms);
    EXPECT_TRUE(PowerFailSeenElsewhere(true));
    EXPECT_TRUE(WaitFor([&] { return Logged(kMsgShutDown) == shutdowns + 1; }));
    board().set_power(0);
    ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }, 2000000));
    // A fan timer that ran out without an AC failure leaves the event set.
    EXPECT_EQ(PowerFailSeenElsewhere(true), (r.power & sim::kKcbAcFail) == 0);
    psu_.reset();
  }
  power_fail_->reset();
}

// ---------------------------------------------------------------------------------------------
// The RAS event queue

TEST_F(TqKcbPsu, WithoutAPowerSupplyTheQueueKeepsThe32LatestEvents) {
  namespace kc = opos::tqkcbso;
  DrawerOwner drawer;
  ASSERT_EQ(drawer.link().Open(), 0u);
  ASSERT_TRUE(drawer.link().IsOwner());
  kc::KcbSharedData& shared = drawer.link().shared();

  // Each change taken by the owner before the next: the dump switch (the oldest event), then 32
  // CMOS battery alarms.
  auto change = [&](uint8_t bits, bool on) {
    const uint32_t count = shared.get(kc::Shared32::PowerChangeCount);
    board().set_power_bits(bits, on);
    return WaitFor([&] { return shared.get(kc::Shared32::PowerChangeCount) != count; });
  };
  ASSERT_TRUE(change(sim::kKcbDumpSwitch, true));
  ASSERT_TRUE(change(sim::kKcbDumpSwitch, false));
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(change(sim::kKcbCmosBatteryLow, true));
    ASSERT_TRUE(change(sim::kKcbCmosBatteryLow, false));
  }
  EXPECT_EQ(shared.get(kc::Shared32::QueueFull), 1u);
  EXPECT_EQ(Logged(kMsgLowCmosBattery), 0u);

  // The first power-supply instance configures the board for itself and becomes the watcher.
  board().clear_commands();
  Open();
  EXPECT_TRUE(board().wait_commands(3));
  EXPECT_EQ(board().command_bytes(), (std::vector<std::string>{"\x1B\x02\x01"s, "\x1B\x0B\x01"s, "\x1B\x04\x7E"s}));
  EXPECT_EQ(shared.get(kc::Shared32::PsuConfigured), 1u);
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgLowCmosBattery) == 32; }));
  EXPECT_TRUE(WaitFor([&] { return Counter(*psu_, "LithiumBatteryAlarmCount") == 32; }));
  EXPECT_EQ(Logged(kMsgDumpSwitch), 0u);
  EXPECT_EQ(Logged(kMsgLowCmosBattery), 32u);
  psu_.reset();
}

TEST_F(TqKcbPsu, ABoardThatReportsNoPowerSupplyRefusesTheFirstPowerSupplyInstance) {
  board().set_psu_present(false);
  DrawerOwner drawer;
  ASSERT_EQ(drawer.link().Open(), 0u);
  WriteDeviceKey({});
  PowerSupplyUnit psu;
  EXPECT_EQ(psu.Open(kDevice), opos::kNoHardware);
  EXPECT_EQ(Logged(kMsgNoMessage), 1u);
}

TEST_F(TqKcbPsu, PortAndWatcherMoveToTheOtherInstanceWhenTheFirstCloses) {
  Start(kQuietTimers);
  PowerSupplyUnit second;
  std::vector<int32_t> seen;
  second.events().status_update = [&](int32_t s) { seen.push_back(s); };
  ASSERT_EQ(second.Open(kDevice), opos::kSuccess);
  second.SetDeviceEnabled(true);
  board().set_power_bits(sim::kKcbCmosBatteryLow, true);
  ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == sim::kKcbCmosBatteryLow; }));
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgLowCmosBattery) == 1; }));
  board().set_power_bits(sim::kKcbCmosBatteryLow, false);
  ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == 0; }));

  // The new owner starts from a clear power byte of its own.
  EXPECT_EQ(psu_->Close(), opos::kSuccess);
  board().set_power_bits(sim::kKcbCmosBatteryLow, true);
  ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == sim::kKcbCmosBatteryLow; }));
  // The remaining instance reads the board and logs its events now.
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgLowCmosBattery) == 2; }));
  EXPECT_TRUE(WaitFor([&] { return Counter(second, "LithiumBatteryAlarmCount") == 2; }));
  board().set_power_bits(sim::kKcbCmosBatteryLow, false);
  EXPECT_EQ(second.Close(), opos::kSuccess);
}

// ---------------------------------------------------------------------------------------------
// Soft power-off, soft dump, the dump switch

struct PowerOffRow {
  int32_t delay;
  std::string command;
};

TEST_F(TqKcbPsu, SoftPowerOffSendsItsCommand) {
  Start();
  const PowerOffRow rows[] = {
      {0, "\x1B\x02\x03"s},  {1, "\x1B\x01\x01"s},    {10, "\x1B\x01\x01"s},
      {25, "\x1B\x01\x03"s}, {2541, "\x1B\x01\xFF"s}, {2550, "\x1B\x01\xFF"s},
  };
  for (const PowerOffRow& r : rows) {
    SCOPED_TRACE(r.delay);
    board().clear_commands();
    EXPECT_EQ(psu_->SoftPowerOff(r.delay), opos::kSuccess);
    EXPECT_TRUE(board().wait_command(r.command));
  }
  EXPECT_EQ(psu_->SoftPowerOff(-1), opos::kIllegal);
}

TEST_F(TqKcbPsu, SoftPowerOffRefusesADelayTheBoardCannotHold) {
  Start();
  // The board's set-up has been written when the opening returns, but the board takes it in on
  // its own time: its last command is in before the list is cleared.
  ASSERT_TRUE(board().wait_command(sim::kcb_command(0x08, 0x01)));
  board().clear_commands();
  // In tens of seconds these would wrap round to no delay, 10 s and 40 s.
  for (const int32_t delay : {2551, 2561, 2950, 0x7FFFFFFF}) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(psu_->SoftPowerOff(delay), opos::kIllegal);
    EXPECT_EQ(psu_->ResultCode(), opos::kIllegal);
  }
  // Nothing went to the board: the command after them is the first it gets.
  EXPECT_EQ(psu_->SoftPowerOff(0), opos::kSuccess);
  ASSERT_TRUE(board().wait_commands(1));
  EXPECT_EQ(board().command_bytes(), std::vector<std::string>{"\x1B\x02\x03"s});
}

TEST_F(TqKcbPsu, SoftDumpAndDirectIO0WithoutTheTraceLibrary) {
  Start();
  EXPECT_EQ(psu_->SoftDump(), opos::kFailure);
  int32_t data = 0;
  BStr text = u"dump";
  EXPECT_EQ(psu_->DirectIO(0, &data, &text), opos::kIllegal);
  EXPECT_EQ(Logged(kMsgSoftDump), 0u);
}

TEST_F(TqKcbPsu, SoftDumpAndTheDumpSwitchWithTheTraceLibrary) {
  TraceFolder trace;
  Start(kQuietTimers);
  ASSERT_EQ(TraceFolder::Calls("save"), 0);
  EXPECT_EQ(psu_->SoftDump(), opos::kSuccess);
  EXPECT_EQ(TraceFolder::Calls("save"), 1);
  EXPECT_EQ(Logged(kMsgSoftDump), 1u);
  EXPECT_EQ(psu_->PowerStatus() & opos::psu_status::SoftDumpRunning, 0);

  int32_t data = 0;
  BStr text = u"power dump";
  EXPECT_EQ(psu_->DirectIO(0, &data, &text), opos::kSuccess);
  EXPECT_EQ(TraceFolder::Calls("save_core"), 1);

  // The board's dump switch: the owner has this instance's window save the trace file.
  board().set_power_bits(sim::kKcbDumpSwitch, true);
  EXPECT_TRUE(pump_until([] { return TraceFolder::Calls("save") == 2; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return Logged(kMsgDumpSwitch) == 1; }));
  board().set_power_bits(sim::kKcbDumpSwitch, false);
  ASSERT_TRUE(WaitStatus([](int32_t s) { return s == 0; }));
  EXPECT_EQ(psu_->Close(), opos::kSuccess);
}

TEST_F(TqKcbPsu, CloseRightAfterTheDumpSwitchDoesNotHang) {
  Start(kQuietTimers);
  // The owner's input thread sends this thread's window the trace save while Close stops it.
  board().set_power_bits(sim::kKcbDumpSwitch, true);
  EXPECT_EQ(psu_->Close(), opos::kSuccess);
  board().set_power_bits(sim::kKcbDumpSwitch, false);
}

}  // namespace
