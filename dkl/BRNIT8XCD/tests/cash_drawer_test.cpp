// The Super-I/O cash drawer as an application meets it: registered from the module, opened
// through the CashDrawer Control Object, against the board simulator on the name space's bus,
// with the registry, the event log and a fast clock of the test's own. The kit's failures and
// the pulses of two processes run in child processes, since the kit is bound once per process.
#include "co/cash_drawer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sound/sound.h"
#include "platform/sync/sync.h"
#include "sim/superio_drawer.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;
using opos::test::Child;
using namespace std::chrono_literals;

constexpr const char* kProgId = "BRNIT8XCD.SO";
constexpr const char* kClsid = "{2382A8D2-53DD-4E4D-97C3-1FE730DF648B}";
constexpr const char* kDevice = "DklDrawer";
constexpr const char* kInstallKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS";
constexpr const char* kGo = "brnit8xcd-test go";

std::string DeviceKey(const char* device = kDevice) {
  return std::string(opos::kServiceOposKey) + "\\CashDrawer\\" + device;
}

void SetKitFolder(const std::string& folder) {
  reg::Opened k = reg::local_machine().create(kInstallKey, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  // Written with quotes around it, as an installer does for a folder with blanks.
  ASSERT_EQ(k.key.set_string("Directory", "\"" + folder + "\""), 0u);
}

// The device key as the setup program writes it for `model`, every value in its order and type.
void WriteModelKey(const sim::SuperIoModel& m, int drawer = 1, const char* device = kDevice) {
  reg::Opened k = reg::local_machine().create(DeviceKey(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", kProgId), 0u);
  ASSERT_EQ(k.key.set_dword("DeviceID", 1), 0u);
  ASSERT_EQ(k.key.set_string("PortType", "Direct I/O"), 0u);
  ASSERT_EQ(k.key.set_dword("PortNumber", 1), 0u);
  ASSERT_EQ(k.key.set_dword("DrawerNumber", static_cast<uint32_t>(drawer)), 0u);
  ASSERT_EQ(k.key.set_dword("PinNumber", 2), 0u);
  ASSERT_EQ(k.key.set_dword("Timeout", 5000), 0u);
  ASSERT_EQ(k.key.set_string("Version", "1.7.0"), 0u);
  ASSERT_EQ(k.key.set_string("ModelName", m.name), 0u);
  ASSERT_EQ(k.key.set_dword("GPIO", m.gpio ? 1 : 0), 0u);
  if (m.gpio) {
    ASSERT_EQ(k.key.set_string("initGPIO", m.init_gpio), 0u);
  }
  ASSERT_EQ(k.key.set_dword("OpenAddr", m.open_addr), 0u);
  ASSERT_EQ(k.key.set_dword("Open1", m.open1), 0u);
  ASSERT_EQ(k.key.set_dword("Open2", m.open2), 0u);
  ASSERT_EQ(k.key.set_dword("Sleep", m.sleep_ms), 0u);
  ASSERT_EQ(k.key.set_dword("StatusAddr", m.status_addr), 0u);
  ASSERT_EQ(k.key.set_dword("StatusMask", m.status_mask), 0u);
  ASSERT_EQ(k.key.set_dword("Close", m.close), 0u);
}

void SetValue(const std::string& name, uint32_t value) {
  reg::Opened k = reg::local_machine().open(DeviceKey(), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_dword(name, value), 0u);
}

void SetText(const std::string& name, const std::string& value) {
  reg::Opened k = reg::local_machine().open(DeviceKey(), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string(name, value), 0u);
}

std::unique_ptr<psync::Event> NamedEvent(const char* name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// The writes of one pulse of `m` on `drawer`.
std::vector<sim::PortWrite> PulseWrites(const sim::SuperIoModel& m, int drawer) {
  std::vector<sim::PortWrite> out;
  if (m.gpio)
    for (const auto& [port, byte] : m.init_pairs()) out.push_back({0, port, byte});
  out.push_back({0, m.open_addr, drawer == 2 ? m.open2 : m.open1});
  out.push_back({0, m.open_addr, m.close});
  return out;
}

std::size_t SourceEntries(const std::string& log, int64_t pid) {
  std::size_t n = 0;
  for (const auto& e : platform::eventlog::read_log(log).entries)
    if (e.source == "BRNIT8XCD" && (pid == 0 || e.pid == pid)) ++n;
  return n;
}

// A Control Object and what its events brought.
class Drawer {
 public:
  Drawer() {
    co_.events().status_update = [this](int32_t s) {
      std::lock_guard lk(mu_);
      statuses_.push_back(s);
    };
    co_.events().direct_io = [this](int32_t number, int32_t* data, BStr* text) {
      std::lock_guard lk(mu_);
      direct_io_.push_back({number, *data, *text});
      if (on_direct_io_) on_direct_io_(number);
    };
  }
  opos::co::CashDrawer* operator->() { return &co_; }
  opos::co::CashDrawer& co() { return co_; }
  int32_t Start(const char* device = kDevice) {
    if (const int32_t r = co_.Open(device); r != opos::kSuccess) return r;
    if (const int32_t r = co_.ClaimDevice(1000); r != opos::kSuccess) return r;
    co_.SetDeviceEnabled(true);
    return co_.ResultCode();
  }
  std::vector<int32_t> statuses() {
    std::lock_guard lk(mu_);
    return statuses_;
  }
  struct DirectIoEvent {
    int32_t number;
    int32_t data;
    BStr text;
  };
  std::vector<DirectIoEvent> direct_io() {
    std::lock_guard lk(mu_);
    return direct_io_;
  }
  std::vector<int32_t> direct_io_numbers() {
    std::vector<int32_t> out;
    for (const auto& e : direct_io()) out.push_back(e.number);
    return out;
  }
  std::function<void(int32_t)> on_direct_io_;

 private:
  std::mutex mu_;
  std::vector<int32_t> statuses_;
  std::vector<DirectIoEvent> direct_io_;
  opos::co::CashDrawer co_;  // last: it closes first
};

class Brnit8xcd : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_.c_str(), 1);
    ASSERT_EQ(pc::register_server(BRNIT8XCD_PATH, false), pc::kOk);
    SetKitFolder(KIT_DIR);
    platform::clock::set_clock(&fast_);
    platform::sound::set_sink([this](uint32_t f, uint32_t d) {
      {
        std::lock_guard lk(mu_);
        beeps_.push_back({f, d, platform::clock::tick_count()});
      }
      if (on_beep_) on_beep_();
    });
  }
  void TearDown() override {
    platform::sound::set_sink({});
    platform::clock::set_clock(nullptr);
    unsetenv("OPOS_EVENTLOG");
  }
  void Serve(const std::string& model) {
    sim_ = std::make_unique<sim::SuperIoDrawerSimulator>(*sim::find_superio_model(model));
    ASSERT_EQ(sim_->error(), 0u);
  }
  sim::SuperIoDrawerBoard& board() { return sim_->board(); }
  struct Beep {
    uint32_t frequency, duration, tick;
  };
  std::vector<Beep> beeps() {
    std::lock_guard lk(mu_);
    return beeps_;
  }

  reg::TempRegistry registry_;
  std::string log_;
  platform::clock::ScaledClock fast_{20.0, platform::clock::tick_count()};
  std::unique_ptr<sim::SuperIoDrawerSimulator> sim_;
  std::mutex mu_;
  std::vector<Beep> beeps_;
  std::function<void()> on_beep_;
};

// ---- Registration ---------------------------------------------------------------------------

std::string DefaultOf(const std::string& key, const std::string& value = "") {
  reg::Opened k = reg::classes_root().open(key, reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(value);
  if (!v) return "<no value>";
  return v.data.substr(0, v.data.find('\0'));
}

TEST_F(Brnit8xcd, RegistrationWritesOneProgIdKeyTheClassAndTheTypeLibrary) {
  EXPECT_EQ(DefaultOf(std::string(kProgId) + "\\CLSID"), kClsid);
  EXPECT_EQ(DefaultOf(std::string(kProgId) + "\\CurVer"), "<no key>");  // it would name itself
  const std::string c = std::string("CLSID\\") + kClsid;
  EXPECT_EQ(DefaultOf(c), "BRNIT8XCD.SO Class");
  EXPECT_EQ(DefaultOf(c + "\\ProgID"), kProgId);
  EXPECT_EQ(DefaultOf(c + "\\VersionIndependentProgID"), kProgId);
  EXPECT_NE(DefaultOf(c + "\\Programmable"), "<no key>");
  EXPECT_EQ(DefaultOf(c + "\\InprocServer32"), std::filesystem::canonical(BRNIT8XCD_PATH).string());
  EXPECT_EQ(DefaultOf(c + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(DefaultOf(c + "\\TypeLib"), "{F89A7DBE-93C0-462A-862B-BFB1190A012A}");
  EXPECT_EQ(DefaultOf("TypeLib\\{F89A7DBE-93C0-462A-862B-BFB1190A012A}\\1.0"), "BRNIT8XCD 1.0 Type Library");
  EXPECT_EQ(DefaultOf("Interface\\{46F11DDE-CD48-4665-8FE8-171ACF515FD0}"), "IBRNIT8XCDImpl");
  ASSERT_EQ(pc::register_server(BRNIT8XCD_PATH, true), pc::kOk);
  EXPECT_EQ(DefaultOf(kProgId), "<no key>");
  EXPECT_EQ(DefaultOf(c), "<no key>");
  EXPECT_EQ(DefaultOf("TypeLib\\{F89A7DBE-93C0-462A-862B-BFB1190A012A}"), "<no key>");
}

// ---- The models ---------------------------------------------------------------------------

class Brnit8xcdModels : public Brnit8xcd, public ::testing::WithParamInterface<sim::SuperIoModel> {};

TEST_P(Brnit8xcdModels, OpenDrawerPulsesTheModelsPortsAndReportsTheDrawerOpen) {
  const sim::SuperIoModel& m = GetParam();
  Serve(m.name);
  WriteModelKey(m);
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_EQ(d.statuses(), std::vector<int32_t>{opos::kDrawerOpen});
  EXPECT_EQ(board().writes(), PulseWrites(m, 1));
  const auto w = board().writes();
  // The pulse lasts the model's Sleep.
  EXPECT_GE(platform::clock::ticks_between(w[w.size() - 2].tick, w.back().tick), m.sleep_ms - 5);
  EXPECT_TRUE(d->DrawerOpened());
  board().close_drawer(1);
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_EQ(d->ResultCode(), opos::kSuccess);
}

TEST_P(Brnit8xcdModels, DrawerNumberTwoUsesTheSecondByte) {
  const sim::SuperIoModel& m = GetParam();
  Serve(m.name);
  WriteModelKey(m, 2);
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_EQ(board().writes(), PulseWrites(m, 2));
}

std::string ModelName(const ::testing::TestParamInfo<sim::SuperIoModel>& model) {
  std::string n;
  for (char c : model.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Models, Brnit8xcdModels, ::testing::ValuesIn(sim::superio_models()), ModelName);

// ---- Edge cases -------------------------------------------------------------------------------

TEST_F(Brnit8xcd, TheStatusMaskNeedsAllItsBits) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  board().set_status_byte(0x30);
  struct Case {
    uint32_t mask;
    bool open;
  };
  for (const Case& c : {Case{0x20, true}, Case{0x21, false}, Case{0x30, true}}) {
    SCOPED_TRACE(c.mask);
    SetValue("StatusMask", c.mask);
    Drawer d;
    ASSERT_EQ(d.Start(), opos::kSuccess);
    EXPECT_EQ(d->DrawerOpened(), c.open);
  }
}

TEST_F(Brnit8xcd, DrawerOpenedRefusesWithoutClaimAndEnable) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  board().open_drawer(1);
  Drawer d;
  ASSERT_EQ(d->Open(kDevice), opos::kSuccess);
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_EQ(d->ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(d->ResultCodeExtended(), 0);
  EXPECT_EQ(d->OpenDrawer(), opos::kNotClaimed);
  ASSERT_EQ(d->ClaimDevice(0), opos::kSuccess);
  EXPECT_FALSE(d->DrawerOpened());
  EXPECT_EQ(d->ResultCode(), opos::kDisabled);
  EXPECT_EQ(d->WaitForDrawerClose(1000, 800, 100, 500), opos::kDisabled);
  d->SetDeviceEnabled(true);
  EXPECT_TRUE(d->DrawerOpened());
  EXPECT_EQ(board().reads(), 1u);  // only the enabled read reached the port
}

TEST_F(Brnit8xcd, DirectIoPulsesWithoutAClaimAndNumbersItsEvents) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_EQ(d->ReleaseDevice(), opos::kSuccess);
  for (int i = 0; i < 3; ++i) {
    int32_t data = 10 + i;
    BStr text = u"x";
    EXPECT_EQ(d->DirectIO(0, &data, &text), opos::kSuccess);
  }
  EXPECT_EQ(d.direct_io_numbers(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(board().openings(), 3u);
  EXPECT_EQ(d.direct_io()[1].data, 11);
}

TEST_F(Brnit8xcd, PropertiesAndTheirCodes) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d->Open(kDevice), opos::kSuccess);
  auto& co = d.co();
  struct Case {
    int32_t index;
    int32_t value, rc, rcex;
  };
  const Case cases[] = {
      {opos::pidx::ServiceObjectVersion, 1007001, 0, 0},
      {opos::pidx::State, opos::kStateIdle, 0, 0},
      {opos::pidx::cash::CapStatus, 1, 0, 0},
      {opos::pidx::cash::CapStatusMultiDrawerDetect, 0, 0, 0},
      {opos::pidx::CapPowerReporting, 0, 0, 0},
      {opos::pidx::DataEventEnabled, 106, 106, -1},
      {opos::pidx::OutputID, 106, 106, -1},
      {opos::pidx::AutoDisable, 106, 106, -1},
      {opos::pidx::DataCount, 106, 106, -1},
      {opos::pidx::PowerNotify, 106, 106, -1},
      {opos::pidx::PowerState, 106, 106, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    co.SetPropertyNumber(opos::pidx::BinaryConversion, 0);  // codes 0
    EXPECT_EQ(co.GetPropertyNumber(c.index), c.value);
    EXPECT_EQ(co.ResultCode(), c.rc);
    EXPECT_EQ(co.ResultCodeExtended(), c.rcex);
  }
  // Any other index: 106 with the codes as they were.
  co.SetPropertyNumber(opos::pidx::BinaryConversion, 0);
  EXPECT_EQ(co.GetPropertyNumber(777), 106);
  EXPECT_EQ(co.ResultCode(), 0);
  // SetPropertyNumber sets 106 / -1 first.
  co.SetPropertyNumber(777, 1);
  EXPECT_EQ(co.ResultCode(), 106);
  EXPECT_EQ(co.ResultCodeExtended(), -1);
  co.SetPropertyNumber(opos::pidx::DeviceEnabled, 1);
  EXPECT_EQ(co.ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(co.ResultCodeExtended(), 0);
  EXPECT_EQ(co.GetPropertyString(opos::pidx::DeviceDescription), u"DKL Cash Drawer");
  EXPECT_EQ(co.GetPropertyString(opos::pidx::DeviceName), u"IT8XCD");
  EXPECT_EQ(co.CheckHealth(opos::kHealthExternal), opos::kIllegal);
  EXPECT_EQ(co.CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(co.CheckHealthText(), u"Cash Drawer CHealth INTERNAL: Successful");
  EXPECT_EQ(board().reads(), 0u);  // the check touches no port
}

TEST_F(Brnit8xcd, AMissingDeviceKeyIsNoDevice) {
  Serve("VRQ");
  auto so = pc::DispatchDriver();
  ASSERT_EQ(so.create_dispatch(kProgId), pc::kOk);
  pc::DispId open = 0, get = 0;
  ASSERT_EQ(so.get_id("OpenService", &open), pc::kOk);
  ASSERT_EQ(so.get_id("GetPropertyNumber", &get), pc::kOk);
  pc::Variant result;
  ASSERT_FALSE(so.invoke(
      open, pc::InvokeKind::Method,
      {pc::Variant(BStr(u"CashDrawer")), pc::Variant(BStr(u"NoSuchDrawer")), pc::Variant(pc::Ref<pc::Dispatch>())},
      &result));
  EXPECT_EQ(*result.i4(), opos::kNoExist);
  for (int32_t index : {opos::pidx::ResultCode, opos::pidx::ResultCodeExtended}) {
    ASSERT_FALSE(so.invoke(get, pc::InvokeKind::Method, {pc::Variant(index)}, &result));
    EXPECT_EQ(*result.i4(), opos::kFailure);
  }
}

// ---- WaitForDrawerClose -------------------------------------------------------------------------

TEST_F(Brnit8xcd, WaitForDrawerCloseBeepsFromTheSecondReadOnAndEndsWhenTheDrawerCloses) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  board().clear();
  on_beep_ = [&] {
    if (beeps().size() == 3) board().close_drawer(1);
  };
  EXPECT_EQ(d->WaitForDrawerClose(1000, 800, 100, 500), opos::kSuccess);
  const auto b = beeps();
  ASSERT_EQ(b.size(), 3u);
  for (const Beep& x : b) {
    EXPECT_EQ(x.frequency, 800u);
    EXPECT_EQ(x.duration, 100u);
  }
  // No beep after the first read, one after each later read; from the third read on 500 ms lie
  // between the reads, besides each read's own 300 ms.
  EXPECT_EQ(board().reads(), 5u);
  EXPECT_GE(platform::clock::ticks_between(b[1].tick, b[2].tick), 795u);
  EXPECT_LT(platform::clock::ticks_between(b[1].tick, b[2].tick), 2000u);
}

TEST_F(Brnit8xcd, ANegativeBeepDelayCountsAsNone) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  on_beep_ = [&] {
    if (beeps().size() == 4) board().close_drawer(1);
  };
  EXPECT_EQ(d->WaitForDrawerClose(0, 440, 10, -5), opos::kSuccess);
  const auto b = beeps();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_LT(platform::clock::ticks_between(b[2].tick, b[3].tick), 700u);  // the status wait alone
}

TEST_F(Brnit8xcd, AReleaseADisableOrACloseFromAnotherThreadEndsTheWait) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  struct Case {
    const char* name;
    std::function<void(opos::co::CashDrawer&)> stop;
    int32_t result;
  };
  const Case cases[] = {
      {"release", [](opos::co::CashDrawer& co) { co.ReleaseDevice(); }, opos::kNotClaimed},
      {"disable", [](opos::co::CashDrawer& co) { co.SetDeviceEnabled(false); }, opos::kDisabled},
      {"close", [](opos::co::CashDrawer& co) { co.Call("CloseService", {}); }, opos::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    beeps_.clear();
    Drawer d;
    ASSERT_EQ(d.Start(), opos::kSuccess);
    board().open_drawer(1);
    const std::size_t reads = board().reads();
    std::thread other([&] {
      board().wait_reads(reads + 3);
      c.stop(d.co());
    });
    EXPECT_EQ(d->WaitForDrawerClose(100000, 440, 10, 100), c.result);
    other.join();
    EXPECT_TRUE(board().drawer_open(1));
  }
}

// ---- Frozen events ---------------------------------------------------------------------------

TEST_F(Brnit8xcd, FiftyFiveFrozenEventsLeaveTheFirst49AndTheNewest) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  d->SetFreezeEvents(true);
  for (int i = 0; i < 55; ++i) {
    int32_t data = 0;
    BStr text;
    ASSERT_EQ(d->DirectIO(0, &data, &text), opos::kSuccess);
  }
  EXPECT_TRUE(d.direct_io().empty());
  d->SetFreezeEvents(false);
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 49; ++i) expected.push_back(i);
  expected.push_back(55);
  EXPECT_EQ(d.direct_io_numbers(), expected);
}

TEST_F(Brnit8xcd, AFlushCutByARefreezeDeliversTheRestNextTimeInOrderOnceEach) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  d.on_direct_io_ = [&](int32_t number) {
    if (number == 2) d->SetFreezeEvents(true);
  };
  d->SetFreezeEvents(true);
  for (int i = 0; i < 3; ++i) {
    int32_t data = 0;
    BStr text;
    d->DirectIO(0, &data, &text);
  }
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  d->SetFreezeEvents(false);
  EXPECT_EQ(d.direct_io_numbers(), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(d.statuses().empty());
  d->SetFreezeEvents(false);
  EXPECT_EQ(d.direct_io_numbers(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(d.statuses(), std::vector<int32_t>{opos::kDrawerOpen});
  d->SetFreezeEvents(false);
  EXPECT_EQ(d.direct_io_numbers().size(), 3u);
}

TEST_F(Brnit8xcd, AQueuedDirectIoEventBringsItsOwnDataAndText) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  d->SetFreezeEvents(true);
  {
    int32_t data = 7;
    BStr text = u"drawer text";
    ASSERT_EQ(d->DirectIO(3, &data, &text), opos::kSuccess);
    data = -1;  // the caller's storage changes and goes
    text = u"gone";
  }
  d->SetFreezeEvents(false);
  const auto e = d.direct_io();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].data, 7);
  EXPECT_EQ(e[0].text, u"drawer text");
}

// ---- The GPIO list ---------------------------------------------------------------------------

TEST_F(Brnit8xcd, AnInvalidInitGpioListIsLoggedAndNoneOfItIsWritten) {
  Serve("PNM2240");
  WriteModelKey(*sim::find_superio_model("PNM2240"));
  SetText("initGPIO", "2e,87,2e,87,2e,07,2f,1ff,2e,f1.");
  Drawer d;
  ASSERT_EQ(d.Start(), opos::kSuccess);
  EXPECT_EQ(SourceEntries(log_, 0), 1u);
  ASSERT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_EQ(board().writes(), (std::vector<sim::PortWrite>{{0, 0x2F, 0x01}, {0, 0x2F, 0x00}}));
  EXPECT_FALSE(board().drawer_open(1));  // the board wanted its set-up
}

// ---- ICheckHealth -------------------------------------------------------------------------------

using ICheckHealthFn = int32_t(int32_t);

ICheckHealthFn* FindICheckHealth() {
  const std::string folders[] = {platform::module::folder_of(BRNIT8XCD_PATH)};
  // Kept loaded for the rest of the process, as the object layer keeps the modules it loaded.
  static auto* lib =
      new platform::module::Library(std::move(platform::module::load_library("BRNIT8XCD", folders).library));
  return lib->function<ICheckHealthFn>("ICheckHealth");
}

OPOS_CHILD_ROLE(icheckhealth_unconfigured) {
  ICheckHealthFn* check = FindICheckHealth();
  if (!check) return 2;
  return check(1) == 0 ? 0 : 3;
}

TEST_F(Brnit8xcd, ICheckHealthPulsesTheLoadedConfigurationAndWithoutOneTouchesNoPort) {
  Serve("PNM2240");
  WriteModelKey(*sim::find_superio_model("PNM2240"));
  Child fresh = Child::spawn("icheckhealth_unconfigured");
  EXPECT_EQ(fresh.wait(), 0);
  EXPECT_TRUE(board().writes().empty());
  Drawer d;
  ASSERT_EQ(d->Open(kDevice), opos::kSuccess);
  ICheckHealthFn* check = FindICheckHealth();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(2), 1);
  const sim::SuperIoModel m = *sim::find_superio_model("PNM2240");
  EXPECT_EQ(board().writes(), PulseWrites(m, 2));
  for (const auto& w : board().writes()) EXPECT_NE(w.port, 0x280);
}

// ---- The kit ---------------------------------------------------------------------------------

// OpenService of a device object made with the kit folder args[0]: 0 when it answered 104 with
// both codes 111.
OPOS_CHILD_ROLE(open_with_kit) {
  SetKitFolder(args.at(0));
  pc::DispatchDriver so;
  if (so.create_dispatch(kProgId) != pc::kOk) return 2;
  pc::DispId open = 0, get = 0;
  if (so.get_id("OpenService", &open) != pc::kOk || so.get_id("GetPropertyNumber", &get) != pc::kOk) return 3;
  pc::Variant result;
  if (so.invoke(
          open, pc::InvokeKind::Method,
          {pc::Variant(BStr(u"CashDrawer")), pc::Variant(BStr(u"DklDrawer")), pc::Variant(pc::Ref<pc::Dispatch>())},
          &result))
    return 4;
  if (!result.i4() || *result.i4() != opos::kNoService) return 5;
  for (int32_t index : {opos::pidx::ResultCode, opos::pidx::ResultCodeExtended}) {
    if (so.invoke(get, pc::InvokeKind::Method, {pc::Variant(index)}, &result) || *result.i4() != opos::kFailure)
      return 6;
  }
  return 0;
}

TEST_F(Brnit8xcd, AKitThatIsNotReadyRefusesOpenServiceLogsOnceAndTouchesNoPort) {
  Serve("VRQ");
  WriteModelKey(*sim::find_superio_model("VRQ"));
  const std::string empty_dir = registry_.folder() + "/nokit";
  const std::string open_dir = registry_.folder() + "/anyone";
  std::filesystem::create_directories(empty_dir);
  std::filesystem::create_directories(open_dir);
  std::filesystem::copy_file(std::string(KIT_DIR) + "/DKLDRV01.so", open_dir + "/DKLDRV01.so");
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  struct Case {
    const char* name;
    std::string folder;
  };
  const Case cases[] = {
      {"missing library", empty_dir},
      {"missing entry point", KIT_LACKS_WRITE_DIR},
      {"OpenTVicPort fails", KIT_FAILS_OPEN_DIR},
      {"relative folder", "platform/portio/kit"},
      {"empty folder", ""},
      {"world-writable folder", open_dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child = Child::spawn("open_with_kit", {c.folder});
    const pid_t pid = child.pid();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(SourceEntries(log_, pid), 1u);
  }
  EXPECT_TRUE(board().writes().empty());
  EXPECT_EQ(board().reads(), 0u);
}

// ---- Two processes -------------------------------------------------------------------------

// Opens the drawer and pulses it args[0] times once told to go.
OPOS_CHILD_ROLE(pulse_on_go) {
  Drawer d;
  if (d->Open(kDevice) != opos::kSuccess) return 2;
  auto go = NamedEvent(kGo);
  if (!go->wait(30000).acquired()) return 3;
  for (int i = 0; i < std::stoi(args.at(0)); ++i) {
    int32_t data = 0;
    BStr text;
    if (d->DirectIO(0, &data, &text) != opos::kSuccess) return 4;
  }
  return 0;
}

TEST_F(Brnit8xcd, TwoProcessesPulsingAtOnceNeverInterleaveTheirSequences) {
  platform::clock::set_clock(nullptr);  // the children run on the system clock
  Serve("PNM2240");
  const sim::SuperIoModel m = *sim::find_superio_model("PNM2240");
  WriteModelKey(m);
  SetValue("Sleep", 20);
  auto go = NamedEvent(kGo);
  Child a = Child::spawn("pulse_on_go", {"5"});
  Child b = Child::spawn("pulse_on_go", {"5"});
  go->set();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  const auto writes = board().writes();
  const auto pulse = PulseWrites(m, 1);
  ASSERT_EQ(writes.size(), 10 * pulse.size());
  for (std::size_t i = 0; i < writes.size(); i += pulse.size())
    EXPECT_EQ(std::vector<sim::PortWrite>(writes.begin() + static_cast<long>(i),
                                          writes.begin() + static_cast<long>(i + pulse.size())),
              pulse)
        << "pulse " << i / pulse.size();
  EXPECT_EQ(board().openings(), 10u);
}

}  // namespace
