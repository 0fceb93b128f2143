// The printer drawer's device object against the test Port Object, registered in the test's
// registry under the printer Port Object's ProgID, for what the printer cannot be made to do: the
// Port Object refusing, a scripted completion, the engine's events set by the test. Through co/,
// or through the object's dispatch interface where co/ would stop a call first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "co/testing/fake_control_object.h"
#include "framework/gen2/tests/test_port_object.h"
#include "platform/com/server.h"
#include "platform/thread/thread.h"
#include "so/TqUPrDwSO/tests/prdw_fixture.h"
#include "tests/support/child_process.h"

namespace prdw_test {
namespace {

namespace pc = platform::com;
namespace t2 = opos::gen2::test;

constexpr const char* kPrinterPortObject = "OPOS.PortObject.TqUPrt1PO.SOIF.1";
constexpr int32_t kConnection = 7;
const std::string kConnectionEvent = std::string("RurIvuPO_DR1_") + kPort + "_7";

// Takes the drawer-request mutex and ends holding it: the mutex is abandoned.
OPOS_CHILD_ROLE(abandon_request) {
  auto m = std::move(psync::Mutex::create(args.at(0)).object);
  return m && m->wait(0).acquired() ? 0 : 1;
}

// The object made by its ProgID and called by name, as co/ would not call it.
class Direct {
 public:
  Direct() {
    if (pc::create_instance(kProgId, &object_) == pc::kOk) driver_.attach(object_.get(), false);
    control_ = opos::co::testing::FakeControlObject::create();
  }
  ~Direct() {
    (void)Call("CloseService", {});
    driver_.detach();
  }
  int32_t Call(const char* name, std::initializer_list<pc::Variant> args) {
    pc::DispId id = 0;
    pc::Variant result;
    if (!driver_.get() || driver_.get_id(name, &id) != pc::kOk) return -1;
    if (driver_.invoke(id, pc::InvokeKind::Method, args, &result)) return -1;
    int32_t v = -1;
    result.to_i4(&v);
    return v;
  }
  int32_t Open(const std::string& device) {
    return Call("OpenService",
                {pc::Variant(BStr(u"CashDrawer")), pc::Variant(Wide(device)), pc::Variant::borrowed(control_.get())});
  }
  int32_t OpenResult() { return Call("GetOpenResult", {}); }

 private:
  pc::Ref<pc::Dispatch> object_;
  pc::DispatchDriver driver_;
  pc::Ref<opos::co::testing::FakeControlObject> control_;
};

class PrDwDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(pc::register_server(TQUPRDWSO_PATH, false), pc::kOk);
    ASSERT_EQ(t2::RegisterTestPortObject(TEST_PO_PROGRAM), pc::kOk);
    ServePrinterProgId();
    ASSERT_EQ(po_.Connect(), pc::kOk);
    po_.Reset();
    po_.SetNumber(103, 1);
    po_.SetNumber(106, kConnection);
    WriteDeviceKey(kDrawer1, {});
    WriteDeviceKey(kDrawer2, {});
    for (const char* prefix : {"RurIvuPO_NotExist_", "RurIvuPO_Busy_", "RurIvuPO_CTS_", "RurIvuPO_DR1Status_"})
      engine_.push_back(Named(prefix + std::string(kPort)));
    power_fail_ = Named(kPowerFail);
    Cts()->set();  // the printer's line is there
  }
  void TearDown() override {
    po_.Reset();
    po_.Release();
    for (auto& e : engine_) e->reset();
    power_fail_->reset();
    unsetenv("OPOS_EVENTLOG");
  }
  // The test Port Object answers for the printer Port Object's ProgID.
  void ServePrinterProgId() {
    const pc::ClassEntry alias{t2::kTestPOClsid, kPrinterPortObject, "Test Port Object as the printer's", nullptr};
    ASSERT_EQ(pc::register_local_server(alias, TEST_PO_PROGRAM), pc::kOk);
  }
  void ForgetPrinterProgId() { ASSERT_EQ(reg::classes_root().delete_tree(kPrinterPortObject), 0u); }
  psync::Event* NotExist() { return engine_[0].get(); }
  psync::Event* Busy() { return engine_[1].get(); }
  psync::Event* Cts() { return engine_[2].get(); }
  psync::Event* Sensor() { return engine_[3].get(); }
  std::vector<platform::eventlog::Entry> Reported(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  t2::TestPOControl po_;
  std::vector<std::unique_ptr<psync::Event>> engine_;
  std::unique_ptr<psync::Event> power_fail_;
};

// ---- The device key ----------------------------------------------------------------------------

struct KeyRow {
  const char* name;
  Values values;
  const char* open_service;  // kind and parameter as the Port Object got them
  const char *drawer, *on, *off;
  int32_t cap_status;
};

class PrDwKeys : public PrDwDouble, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(PrDwKeys, TheKeyReachesThePortObjectAsItsRulesSay) {
  const KeyRow& row = GetParam();
  WriteDeviceKey("Keyed", row.values);
  Drawer d("Keyed");
  ASSERT_EQ(d.Open(), opos::kSuccess);
  EXPECT_EQ(po_.Arguments("OpenService"), row.open_service);
  EXPECT_EQ(po_.Arguments("SetPropertyNumber1101"), row.drawer);
  EXPECT_EQ(po_.Arguments("SetPropertyNumber1102"), row.on);
  EXPECT_EQ(po_.Arguments("SetPropertyNumber1103"), row.off);
  EXPECT_EQ(d->CapStatus() ? 1 : 0, row.cap_status);
  EXPECT_EQ(d->PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(d->CapPowerReporting(), opos::kPowerReportingStandard);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrDwKeys,
    ::testing::Values(
        // The key holds only the ProgID: the defaults (CapStatus false, drawer 1, 100 and 400 ms).
        KeyRow{"empty_key_defaults", {{"Port", ""}, {"CapStatus", ""}, {"DrawerNo", ""}}, "3 0", "1", "100", "400", 0},
        KeyRow{"on_timer_511_stays", {{"OnTimer", "511"}}, "3 0", "1", "511", "400", 1},
        KeyRow{"on_timer_512_gives_100", {{"OnTimer", "512"}}, "3 0", "1", "100", "400", 1},
        KeyRow{"on_timer_10_stays", {{"OnTimer", "10"}}, "3 0", "1", "10", "400", 1},
        KeyRow{"off_timer_39_gives_400", {{"OffTimer", "39"}}, "3 0", "1", "100", "400", 1},
        KeyRow{"off_timer_40_stays", {{"OffTimer", "40"}}, "3 0", "1", "100", "40", 1},
        KeyRow{"drawer_2_is_kind_4", {{"DrawerNo", "2"}}, "4 0", "2", "100", "400", 1},
        KeyRow{"drawer_3_gives_1", {{"DrawerNo", "3"}}, "3 0", "1", "100", "400", 1},
        KeyRow{"cap_status_false_text", {{"CapStatus", "False"}}, "3 0", "1", "100", "400", 0}),
    [](const ::testing::TestParamInfo<KeyRow>& row) { return std::string(row.param.name); });

TEST_F(PrDwDouble, AnEmptyKeyWatchesTheDefaultPort) {
  reg::Opened k = reg::local_machine().create(DeviceKey("Bare"), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_string("", kProgId), 0u);
  ASSERT_TRUE(reg::local_machine().create(DeviceKey("Bare") + "\\Stat", reg::kKeyAllAccess));  // the statistics' own
  Drawer d("Bare");
  ASSERT_EQ(d.Start(), opos::kSuccess) << "a clear \"not exist\" event of \\\\.\\COM33";
  auto sensor = Named("RurIvuPO_DR1Status_//./COM33");
  sensor->set();
  EXPECT_TRUE(d.WaitStatuses({opos::kDrawerOpen}));
  sensor->reset();
  EXPECT_TRUE(d.WaitStatuses({opos::kDrawerOpen, opos::kDrawerClosed}));
}

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(PrDwDouble, OpenResultsSayWhatFailedAndEachFailureUndoesItsSteps) {
  {
    Direct d;
    EXPECT_EQ(d.Open("NoSuchDrawer"), opos::kNoExist);
    EXPECT_EQ(d.OpenResult(), 403);
  }
  {
    ForgetPrinterProgId();
    Direct d;
    EXPECT_EQ(d.Open(kDrawer1), opos::kFailure);
    EXPECT_EQ(d.OpenResult(), 457);
    ServePrinterProgId();
    EXPECT_EQ(d.Open(kDrawer1), opos::kSuccess) << "nothing of the failed open is left in the way";
    EXPECT_EQ(d.Open(kDrawer1), opos::kIllegal);
    EXPECT_EQ(d.OpenResult(), 451);
  }
  {
    po_.SetAnswer("OpenService", opos::kNoHardware);
    Direct d;
    EXPECT_EQ(d.Open(kDrawer1), opos::kNoHardware);
    EXPECT_EQ(d.OpenResult(), 458);
    po_.SetAnswer("OpenService", 0);
    EXPECT_EQ(d.Open(kDrawer1), opos::kSuccess);
  }
  EXPECT_NE(po_.Calls().find("Close"), std::string::npos) << "the open connection was closed with its object";
}

// ---- Claiming ----------------------------------------------------------------------------------

TEST_F(PrDwDouble, ClaimingAgainstThePowerFailEventAndThePortObject) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  {
    // Held by another claimant during a power failure: 107 at once.
    auto other = std::move(psync::Claim::create(std::string("RurIvuPO_DR1Claim_") + kPort).object);
    ASSERT_TRUE(other && other->wait(0).acquired());
    power_fail_->set();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d->ClaimDevice(5000), opos::kNoHardware);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    power_fail_->reset();
    EXPECT_EQ(d->ClaimDevice(0), opos::kTimeout);
  }
  // The Port Object refuses: 107, and the claim mutex stays free.
  po_.SetAnswer("Claim", opos::kTimeout);
  EXPECT_EQ(d->ClaimDevice(1000), opos::kNoHardware);
  {
    auto other = std::move(psync::Claim::create(std::string("RurIvuPO_DR1Claim_") + kPort).object);
    ASSERT_TRUE(other && other->wait(0).acquired()) << "left free";
  }
  po_.SetAnswer("Claim", 0);
  // With the mutex free, the claim goes ahead to the Port Object even during a power failure.
  power_fail_->set();
  EXPECT_EQ(d->ClaimDevice(1000), opos::kSuccess);
  power_fail_->reset();
  EXPECT_TRUE(d->Claimed());
  EXPECT_NE(po_.Calls().find("Claim"), std::string::npos);
  EXPECT_EQ(d->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(d->ReleaseDevice(), opos::kIllegal);
}

TEST_F(PrDwDouble, DrawerTwoClaimsItsOwnMutex) {
  Drawer two(kDrawer2);
  ASSERT_EQ(two.Open(), opos::kSuccess);
  auto other = std::move(psync::Claim::create(std::string("RurIvuPO_DR2Claim_") + kPort).object);
  ASSERT_TRUE(other && other->wait(0).acquired());
  EXPECT_EQ(two->ClaimDevice(0), opos::kTimeout);
  other->release();
  EXPECT_EQ(two->ClaimDevice(0), opos::kSuccess);
  auto first = std::move(psync::Claim::create(std::string("RurIvuPO_DR1Claim_") + kPort).object);
  EXPECT_TRUE(first->wait(0).acquired()) << "drawer 1's claim is another";
}

TEST_F(PrDwDouble, ErrorDisconnectedNeedsThePrintersLine) {
  WriteDeviceKey(kDrawer1, {{"ErrorDisconnected", "True"}});
  Cts()->reset();
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  EXPECT_EQ(d->ClaimDevice(1000), opos::kNoHardware);
  Cts()->set();
  EXPECT_EQ(d->ClaimDevice(1000), opos::kSuccess);
  Cts()->reset();
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kNoHardware);
}

// ---- Enabling and PowerState -------------------------------------------------------------------

TEST_F(PrDwDouble, EnablingNeedsThePortObjectsReadinessAndItsAnswer) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  po_.SetNumber(103, 0);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kNoHardware);
  po_.SetNumber(103, 1);
  po_.SetAnswer("SetPropertyNumber", opos::kFailure);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kFailure);
  EXPECT_FALSE(d->DeviceEnabled());
  po_.SetAnswer("SetPropertyNumber", 0);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess) << "enabling needs no claim";
  EXPECT_TRUE(d->DeviceEnabled());
}

struct PowerRow {
  const char* name;
  bool cap_offline;
  bool cts;           // at enabling
  int32_t at_enable;  // PowerState once enabled
  int32_t lost;       // after the printer is lost
  int32_t back;       // after it is back with its line
};

class PrDwPower : public PrDwDouble, public ::testing::WithParamInterface<PowerRow> {};

TEST_P(PrDwPower, PowerStateFollowsThePrinter) {
  const PowerRow& row = GetParam();
  WriteDeviceKey(kDrawer1, {{"CapOffline", row.cap_offline ? "True" : "False"}});
  if (!row.cts) Cts()->reset();
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  d->SetPowerNotify(opos::kPowerNotifyEnabled);
  ASSERT_EQ(d->ResultCode(), opos::kSuccess);
  d->SetDeviceEnabled(true);
  ASSERT_EQ(d->ResultCode(), opos::kSuccess);
  EXPECT_EQ(d->PowerState(), row.at_enable);
  d->SetPowerNotify(opos::kPowerNotifyDisabled);
  EXPECT_EQ(d->ResultCode(), opos::kIllegal) << "not while enabled";
  ASSERT_TRUE(d.WaitStatuses({row.at_enable}));
  NotExist()->set();
  std::vector<int32_t> want = {row.at_enable};
  if (row.lost != row.at_enable) want.push_back(row.lost);
  EXPECT_TRUE(d.StaysAt(want, 300ms));
  EXPECT_EQ(d->PowerState(), row.lost);
  Cts()->set();
  NotExist()->reset();
  if (row.back != row.lost) want.push_back(row.back);
  EXPECT_TRUE(d.StaysAt(want, 300ms));
  EXPECT_EQ(d->PowerState(), row.back);
  d->SetDeviceEnabled(false);
  EXPECT_EQ(d->PowerState(), opos::kPowerUnknown);
}

INSTANTIATE_TEST_SUITE_P(Rows, PrDwPower,
                         ::testing::Values(PowerRow{"online_then_off_offline", false, true, 2001, 2004, 2001},
                                           PowerRow{"online_then_off", true, true, 2001, 2002, 2001},
                                           PowerRow{"off_offline_without_line", false, false, 2004, 2004, 2001},
                                           PowerRow{"offline_without_line", true, false, 2003, 2002, 2001}),
                         [](const ::testing::TestParamInfo<PowerRow>& row) { return std::string(row.param.name); });

TEST_F(PrDwDouble, APowerFailureDuringTheWaitForALostPrinterEndsIt) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  NotExist()->set();
  std::thread fail([&] {
    std::this_thread::sleep_for(100ms);
    power_fail_->set();
  });
  const auto start = std::chrono::steady_clock::now();
  d->SetDeviceEnabled(true);
  fail.join();
  EXPECT_EQ(d->ResultCode(), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  power_fail_->reset();
  NotExist()->reset();
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->ResultCode(), opos::kSuccess) << "the printer found again: no wait";
}

// ---- Properties and statistics -----------------------------------------------------------------

TEST_F(PrDwDouble, PropertyAndStatisticsEdges) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  d->SetPropertyString(opos::pidx::DeviceName, u"x");
  EXPECT_EQ(d->ResultCode(), opos::kIllegal);
  EXPECT_EQ(Text(d->DeviceDescription()), "Orvanta Talmaro CashDrawer");
  EXPECT_EQ(d->ServiceObjectVersion(), 1009001);
  EXPECT_FALSE(d->CapStatusMultiDrawerDetect());
  BStr all;
  EXPECT_EQ(d->RetrieveStatistics(&all), opos::kSuccess);
  EXPECT_EQ(d->ResultCodeExtended(), 400) << "disabled";
  EXPECT_NE(Text(all).find("DrawerFailedOpenCount"), std::string::npos);
  EXPECT_EQ(d->UpdateStatistics(u"DeviceCategory=Box"), opos::kDisabled) << "needs the device ready";
  ASSERT_EQ(d->ClaimDevice(1000), opos::kSuccess);
  d->SetDeviceEnabled(true);
  EXPECT_EQ(d->UpdateStatistics(u"DeviceCategory=Box"), opos::kIllegal) << "a fixed entry";
  EXPECT_EQ(d->UpdateStatistics(u"DrawerGoodOpenCount=5"), opos::kSuccess);
  EXPECT_EQ(d.Statistic("DrawerGoodOpenCount"), "5");
  EXPECT_EQ(d->ResetStatistics(u"DrawerGoodOpenCount"), opos::kSuccess);
  EXPECT_EQ(d.Statistic("DrawerGoodOpenCount"), "0");
  int32_t result = 0;
  EXPECT_EQ(d->CompareFirmwareVersion(u"f", &result), opos::kIllegal);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(d->CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(Text(d->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(d->CheckHealth(opos::kHealthInteractive), opos::kIllegal);
}

TEST_F(PrDwDouble, ThePortObjectsDirectIOAndStatusUpdateReachTheApplicationItsDataDoesNot) {
  Drawer d(kDrawer1);
  std::vector<int32_t> dio;
  d->events().direct_io = [&](int32_t n, int32_t*, BStr*) { dio.push_back(n); };
  ASSERT_EQ(d.Start(), opos::kSuccess);
  po_.FirePOData(0, 3, 0, pc::Variant());
  int32_t data = 0;
  BStr text;
  po_.FirePODirectIO(42, &data, &text);
  po_.FirePOStatusUpdate(77);
  EXPECT_TRUE(d.StaysAt({77}));
  EXPECT_EQ(dio, std::vector<int32_t>{42});
}

// ---- OpenDrawer's completions ------------------------------------------------------------------

struct CompletionRow {
  const char* name;
  bool cap_status;
  int32_t ret, result, extended;  // what GetOutputResult gives
  int32_t expect;
  const char* good;
  uint32_t reported;  // 0: nothing written
};

class PrDwCompletion : public PrDwDouble, public ::testing::WithParamInterface<CompletionRow> {};

TEST_P(PrDwCompletion, OpenDrawerTakesTheCompletionAsItsRulesSay) {
  const CompletionRow& row = GetParam();
  WriteDeviceKey(kDrawer1, {{"CapStatus", row.cap_status ? "True" : "False"}, {"OpenDrawer_Timeout", "400"}});
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  po_.AddOutputResult(row.ret, row.result, row.extended);
  po_.SetEventDuring("OpenDrawer", kConnectionEvent);
  EXPECT_EQ(d->OpenDrawer(), row.expect);
  EXPECT_EQ(d.Statistic("DrawerGoodOpenCount"), row.good);
  EXPECT_EQ(d.Statistic("DrawerFailedOpenCount"), std::string(row.good) == "1" ? "0" : "1");
  if (row.reported != 0) {
    EXPECT_EQ(Reported(row.reported).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrDwCompletion,
    ::testing::Values(
        CompletionRow{"no_sensor_completed", false, 0, 0, 0, opos::kSuccess, "1", 0},
        CompletionRow{"no_sensor_completion_failed", false, 0, opos::kTimeout, 0, opos::kTimeout, "0", 0xC0000070},
        // A completion with the sensor leaves the answer to the sensor, which stays closed.
        CompletionRow{"sensor_completed_times_out", true, 0, 0, 0, opos::kFailure, "0", kMsgFailed},
        // Nothing completed signals nothing.
        CompletionRow{"nothing_completed", false, 199, 0, 0, opos::kFailure, "0", kMsgFailed},
        // A refusal of GetOutputResult is the failure, with its code.
        CompletionRow{"refused_is_the_failure", false, opos::kIllegal, 0, 0, opos::kIllegal, "0", 0x4000006A}),
    [](const ::testing::TestParamInfo<CompletionRow>& row) { return std::string(row.param.name); });

TEST_F(PrDwDouble, DrawerTwoTakesItsCompletionFromItsOwnConnectionEvent) {
  WriteDeviceKey(kDrawer2, {{"CapStatus", "False"}, {"OpenDrawer_Timeout", "300"}});
  Drawer two(kDrawer2);
  ASSERT_EQ(two.Start(), opos::kSuccess);
  po_.AddOutputResult(0, 0, 0);
  po_.SetEventDuring("OpenDrawer", kConnectionEvent);  // drawer 1's
  EXPECT_EQ(two->OpenDrawer(), opos::kFailure) << "not its event: nothing completed in time";
  po_.SetEventDuring("OpenDrawer", std::string("RurIvuPO_DR2_") + kPort + "_7");
  EXPECT_EQ(two->OpenDrawer(), opos::kSuccess);
}

TEST_F(PrDwDouble, APulseRefusedByThePortObjectIsCountedAndReported) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  po_.SetAnswer("OpenDrawer", opos::kFailure);
  EXPECT_EQ(d->OpenDrawer(), opos::kFailure);
  EXPECT_EQ(d.Statistic("DrawerFailedOpenCount"), "1");
  const auto entries = Reported(kMsgFailed);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(std::find(entries[0].strings.begin(), entries[0].strings.end(), " open drawer "), entries[0].strings.end());
}

// ---- Closing -----------------------------------------------------------------------------------

// What the stopping thread's pump sets: it runs first in Close's wait for the Port Object
// thread, so after the stop has been given.
psync::Event* g_after_stop = nullptr;
void SetAfterStop() {
  if (g_after_stop) g_after_stop->set();
}

TEST_F(PrDwDouble, CloseEndsThePortObjectThreadThatTheStopFoundInsideACall) {
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Open(), opos::kSuccess);
  auto held = Named("prdw-held"), release = Named("prdw-release"), closed = Named("prdw-closed");
  auto connection = Named(kConnectionEvent);
  po_.HoldDuring("GetOutputResult", "prdw-held", "prdw-release");
  connection->set();  // a completion: the thread asks for it, and the call holds it
  ASSERT_TRUE(held->wait(10000).acquired());
  connection->reset();
  // The call answers once the stop was given; the thread then ends its round (the callback
  // records' queue looked at and emptied) before it waits again.
  g_after_stop = release.get();
  platform::thread::set_stop_wait_pump(&SetAfterStop);
  std::thread watchdog([&] {
    if (closed->wait(20000).acquired()) return;
    ADD_FAILURE() << "Close still waits for the Port Object thread, which lost its stop";
    po_.FirePOStatusUpdate(1);  // a record wakes the thread, so that the test can end
  });
  EXPECT_EQ(d->Close(), opos::kSuccess);
  closed->set();
  watchdog.join();
  platform::thread::set_stop_wait_pump(nullptr);
  g_after_stop = nullptr;
}

// ---- The drawer-request mutex ------------------------------------------------------------------

TEST_F(PrDwDouble, APulseGoesAheadAfterItsTimeWithoutTakingTheMutexFromItsHolder) {
  WriteDeviceKey(kDrawer1, {{"CapStatus", "False"}, {"OpenDrawer_Timeout", "300"}});
  const std::string name = std::string("RurIvuPO_DrwReq_") + kPort;
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  auto held = Named("holder-has-it");
  auto done = Named("holder-may-go");
  std::thread holder([&] {
    auto m = std::move(psync::Mutex::create(name).object);
    if (!m || !m->wait(0).acquired()) return;
    held->set();
    (void)done->wait(20000);
    EXPECT_TRUE(m->release()) << "still its own";
  });
  ASSERT_TRUE(held->wait(5000).acquired());
  po_.AddOutputResult(0, 0, 0);
  po_.SetEventDuring("OpenDrawer", kConnectionEvent);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "it waited for the mutex first";
  done->set();
  holder.join();
}

TEST_F(PrDwDouble, AnAbandonedRequestMutexCountsAsObtainedAndIsGivenBack) {
  WriteDeviceKey(kDrawer1, {{"CapStatus", "False"}, {"OpenDrawer_Timeout", "3000"}});
  const std::string name = std::string("RurIvuPO_DrwReq_") + kPort;
  auto keep = std::move(psync::Mutex::create(name).object);  // the name outlives the child
  ASSERT_EQ(opos::test::Child::spawn("abandon_request", {name}).wait(), 0);
  Drawer d(kDrawer1);
  ASSERT_EQ(d.Start(), opos::kSuccess);
  po_.AddOutputResult(0, 0, 0);
  po_.SetEventDuring("OpenDrawer", kConnectionEvent);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d->OpenDrawer(), opos::kSuccess);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const psync::WaitResult w = keep->wait(0);
  EXPECT_EQ(w.status, psync::WaitStatus::Signaled) << "released by the pulse that took it over";
  if (w.acquired()) keep->release();
}

}  // namespace
}  // namespace prdw_test
