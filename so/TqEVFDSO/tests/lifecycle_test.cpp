// The PnP LineDisplay's lifecycle through the Control Object against the display simulator: the
// device key, OpenService's results, claims across processes, the bring-up at claim, DSR at
// claim, enabling, CheckHealth, DirectIO, and the statistics the display reports at enable.
#include <signal.h>

#include "so/TqEVFDSO/tests/evfd_fixture.h"
#include "tests/support/child_process.h"

namespace opos::tqevfdso::testing {

namespace {

// Another process that opens and claims the display until it is told to go, or killed.
OPOS_CHILD_ROLE(evfd_claim_and_hold) {
  (void)platform::com::register_server(TQEVFDSO_PATH, false);
  opos::co::LineDisplay display;
  if (display.Open(kDevice) != 0 || display.ClaimDevice(5000) != 0) return 3;
  auto claimed = psync::Event::create(args.at(0) + ".claimed", true, false);
  auto go = psync::Event::create(args.at(0) + ".go", true, false);
  if (!claimed || !go) return 4;
  claimed->set();
  if (!go->wait(60000).acquired()) return 5;
  display.Close();
  return 0;
}

TEST_F(Evfd, ClaimBringsTheDisplayToTheModelByteForByte) {
  Configure({});
  StartSim();
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  const std::string expected =
      Brightness('5') + Row(1, std::string(20, ' ')) + Row(2, std::string(20, ' ')) + Descriptors(0, 0, 0);
  EXPECT_EQ(Sim("wait-bytes " + std::to_string(expected.size())), "bytes " + Hex(expected));
  EXPECT_EQ(ld().PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(ld().ReleaseDevice(), opos::kSuccess);
}

TEST_F(Evfd, EnablingAsksTheDisplayForItsFactsAndTheyReachTheStatSubkeyWhenTheLastCloserGoes) {
  Configure({});
  StartSim();
  Start();
  EXPECT_EQ(Sim("requests"), "requests F=1 S=1 M=1 T=1 E=1 P=1 C=0 ");
  ld().Close();
  EXPECT_EQ(StatValue("FirmwareRevision"), "1.9.6");
  EXPECT_EQ(StatValue("SerialNumber"), "EV0012345");
  EXPECT_EQ(StatValue("ManufactureDate"), "2007-12-01");
  EXPECT_EQ(StatValue("HoursPoweredCount"), "123");
  EXPECT_EQ(StatValue("M_Configuration"), "CFG-2x20");
  EXPECT_EQ(StatValue("M_USBProductID"), "9020");
}

struct DsrCase {
  const char* name;
  bool error_disconnected;
  int32_t claim;
};

class DsrAtClaim : public Evfd, public ::testing::WithParamInterface<DsrCase> {};

TEST_P(DsrAtClaim, IsReportedAndFailsTheClaimOnlyWithErrorDisconnected) {
  Configure(GetParam().error_disconnected ? Values{{"ErrorDisconnected", "True"}} : Values{});
  StartSim();
  ASSERT_EQ(Sim("dsr off"), "dsr off");
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().ClaimDevice(3000), GetParam().claim);
  EXPECT_EQ(LogEntries(kNotConnected).size(), 1u);
  EXPECT_EQ(ld().Claimed(), GetParam().claim == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DsrAtClaim,
                         ::testing::Values(DsrCase{"without_error_disconnected_the_claim_goes_on", false, 0},
                                           DsrCase{"with_error_disconnected_107", true, opos::kNoHardware}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Evfd, OpenResultsOfAFailedOpenService) {
  // No device key.
  EXPECT_NE(ld().Open(kDevice), opos::kSuccess);
  // More rows than one digit can address.
  Configure({{"DeviceRows", "10"}});
  opos::co::LineDisplay big;
  EXPECT_EQ(big.Open(kDevice), opos::kIllegal);
  // Twice on one object.
  Configure({});
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  platform::com::DispatchDriver so;
  ASSERT_EQ(so.create_dispatch(kProgId), platform::com::kOk);
  auto open = [&](platform::com::DispatchDriver& d) {
    platform::com::DispId id = 0;
    EXPECT_EQ(d.get_id("OpenService", &id), platform::com::kOk);
    platform::com::Variant result;
    (void)d.invoke(
        id, platform::com::InvokeKind::Method,
        {platform::com::Variant(BStr(u"LineDisplay")), platform::com::Variant(Wide(kDevice)), platform::com::Variant()},
        &result);
    int32_t rc = 0;
    result.to_i4(&rc);
    return rc;
  };
  auto open_result = [&](platform::com::DispatchDriver& d) {
    platform::com::DispId id = 0;
    EXPECT_EQ(d.get_id("GetOpenResult", &id), platform::com::kOk);
    platform::com::Variant result;
    (void)d.invoke(id, platform::com::InvokeKind::Method, {}, &result);
    int32_t rc = 0;
    result.to_i4(&rc);
    return rc;
  };
  EXPECT_EQ(open(so), opos::kNoService);  // no Control Object to deliver to
  EXPECT_EQ(open_result(so), 452);
  (void)reg::local_machine().delete_tree(DeviceKey());
  platform::com::DispatchDriver missing;
  ASSERT_EQ(missing.create_dispatch(kProgId), platform::com::kOk);
  EXPECT_EQ(open(missing), opos::kNoExist);
  EXPECT_EQ(open_result(missing), 403);
  Configure({{"DeviceColumns", "256"}});
  platform::com::DispatchDriver wide;
  ASSERT_EQ(wide.create_dispatch(kProgId), platform::com::kOk);
  EXPECT_EQ(open(wide), opos::kIllegal);
  EXPECT_EQ(open_result(wide), 403);
}

TEST_F(Evfd, AClaimHeldInAnotherProcessGives112AndOneLeftByAKilledHolderIsTaken) {
  Configure({});
  StartSim();
  const std::string name = "evfdclaim" + std::to_string(::getpid());
  auto claimed = psync::Event::create(name + ".claimed", true, false);
  auto go = psync::Event::create(name + ".go", true, false);
  {
    opos::test::Child holder = opos::test::Child::spawn("evfd_claim_and_hold", {name});
    ASSERT_TRUE(claimed->wait(30000).acquired());
    ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
    EXPECT_EQ(ld().ClaimDevice(0), opos::kTimeout);
    go->set();
    EXPECT_EQ(holder.wait(), 0);
  }
  EXPECT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  ld().ReleaseDevice();
  claimed->reset();
  go->reset();
  opos::test::Child killed = opos::test::Child::spawn("evfd_claim_and_hold", {name});
  ASSERT_TRUE(claimed->wait(30000).acquired());
  killed.kill();
  killed.wait();
  EXPECT_EQ(ld().ClaimDevice(5000), opos::kSuccess);  // the dead holder's claim counts as obtained
}

TEST_F(Evfd, APowerFailWhileWaitingForTheClaimGives107) {
  Configure({});
  StartSim();
  opos::co::LineDisplay holder;
  ASSERT_EQ(holder.Open(kDevice), opos::kSuccess);
  ASSERT_EQ(holder.ClaimDevice(3000), opos::kSuccess);
  auto power_fail = psync::Event::create(kPowerFailEventName, true, false);
  ASSERT_TRUE(power_fail);
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().ClaimDevice(0), opos::kTimeout);
  power_fail->set();
  EXPECT_EQ(ld().ClaimDevice(0), opos::kNoHardware);
  power_fail->reset();
  holder.Close();
  EXPECT_EQ(ld().ClaimDevice(1000), opos::kSuccess);
}

TEST_F(Evfd, CheckHealthDirectIOAndTheReleaseAndCloseInOneCall) {
  Configure({});
  StartSim();
  ASSERT_EQ(ld().Open(kDevice), opos::kSuccess);
  EXPECT_EQ(ld().CheckHealth(1), opos::kNotClaimed);
  EXPECT_EQ(ld().ReleaseDevice(), opos::kIllegal);
  ASSERT_EQ(ld().ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(ld().CheckHealth(1), opos::kDisabled);
  ld().SetDeviceEnabled(true);
  EXPECT_EQ(ld().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(ld().CheckHealthText()), "VFD CTS Detected Successfully");
  EXPECT_EQ(ld().CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(ld().CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(ld().CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(ld().CheckHealthText()), "Interactive HCheck: Not Supported");
  ASSERT_EQ(Sim("cts off"), "cts off");
  EXPECT_TRUE(WaitFor([&] { return ld().CheckHealth(1) == opos::kNoHardware; }));
  EXPECT_EQ(Text(ld().CheckHealthText()), "VFD CTS Detect Failed");
  int32_t data = 0;
  BStr text;
  EXPECT_EQ(ld().DirectIO(111, &data, &text), opos::kSuccess);
  EXPECT_EQ(data, 2);  // Verbose1
  EXPECT_EQ(ld().DirectIO(100, &data, &text), opos::kIllegal);
  EXPECT_EQ(ld().Close(), opos::kSuccess);
}

}  // namespace

}  // namespace opos::tqevfdso::testing
