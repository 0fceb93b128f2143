// The restart of the device that provides the port: the wildcard match, the order of the classes,
// each result, and a restart that brings the port back through its removal and arrival.
#include <algorithm>

#include "framework/gen2/pnp/tests/pnp_comm_fixture.h"
#include "platform/pnp/pnp.h"
#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

namespace opos::gen2::pnp_test {

namespace {

namespace pnp = platform::pnp;
namespace psync = platform::sync;

struct MatchCase {
  const char* name;
  const char* text;
  const char* pattern;
  bool expected;
};

class MatchWildcard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcard, AsTheRestartSearchUsesIt) {
  const CTqPnPComm::PatternView view(GetParam().pattern);
  EXPECT_EQ(CTqPnPComm::MatchWildcard(GetParam().text, view), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchWildcard,
    ::testing::Values(
        MatchCase{"prefix_and_star_match_the_instance", "USB\\VID_0FE8&PID_9020\\A1234", "usb\\vid_0fe8&pid_9020*",
                  true},
        MatchCase{"prefix_and_star_match_a_hardware_id", "USB\\VID_0FE8&PID_9020&REV_0100", "USB\\VID_0FE8&PID_9020*",
                  true},
        MatchCase{"without_star_the_whole_text_case_ignored", "USB\\VID_0FE8&PID_9020", "usb\\Vid_0fe8&pid_9020", true},
        MatchCase{"without_star_a_prefix_is_not_enough", "USB\\VID_0FE8&PID_9020&REV_0100", "USB\\VID_0FE8&PID_9020",
                  false},
        MatchCase{"an_inner_piece_takes_its_first_occurrence", "USB\\VID_0FE8&PID_9020&MI_00\\A&MI_01", "USB*&MI_*01",
                  true},
        MatchCase{"the_last_piece_must_end_the_text", "USB\\VID_0FE8&PID_9020&REV_0100", "USB*PID_9020", false},
        MatchCase{"no_backtracking_after_the_first_occurrence", "abXcdXef", "a*X*Xcd", false},
        MatchCase{"stars_in_a_row_act_as_one", "ACPI\\PNP0501\\1", "ACPI\\**\\1", true},
        MatchCase{"a_lone_star_matches_anything", "", "*", true},
        MatchCase{"a_missing_prefix_fails", "FTDIBUS\\VID_0403", "USB*", false},
        MatchCase{"a_last_piece_longer_than_the_text", "USB\\A", "USB*ABCDEF", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MatchAnyMultiSz, NoListOrAnEmptyOneMatchesNothing) {
  const CTqPnPComm::PatternView view("*");
  EXPECT_FALSE(CTqPnPComm::MatchAnyMultiSz(nullptr, view));
  const std::vector<std::string> empty;
  EXPECT_FALSE(CTqPnPComm::MatchAnyMultiSz(&empty, view));
  const std::vector<std::string> two = {"ACPI\\PNP0501", "*PNP0501"};
  EXPECT_TRUE(CTqPnPComm::MatchAnyMultiSz(&two, CTqPnPComm::PatternView("*pnp0501")));
}

// Holds the restart mutex until told to let it go; exits 0 when it still owned it then.
OPOS_CHILD_ROLE(pnp_hold_restart_mutex) {
  auto mutex = psync::Mutex::create(kRestartMutexName);
  auto held = psync::Event::create(args.at(0) + ".held", true, false);
  auto go = psync::Event::create(args.at(0) + ".go", true, false);
  if (!mutex || !held || !go || !mutex->wait(5000).acquired()) return 3;
  held->set();
  if (!go->wait(60000).acquired()) return 4;
  return mutex->release() ? 0 : 1;
}

pnp::Device Real(const char* device_class, const char* instance) {
  pnp::Device d;
  d.device_class = device_class;
  d.instance_id = instance;
  d.syspath = "/sys/devices/no-such-device-for-the-test";
  return d;
}

TEST_F(PnpPort, TheUsbClassIsSearchedFirstAndPortsNotWhenItMatches) {
  Plug();
  uint32_t error = 0;
  auto restarted = std::move(psync::Event::create("", true, false).object);
  auto declared = pnp::VirtualDevice::declare(*device_, pnp::usb_serial_identities(0x0FE8, 0x9020, 0x0100, "T1"), error,
                                              [&] { restarted->set(); });
  ASSERT_TRUE(declared);
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "USB\\VID_0FE8&PID_9020*");
  std::vector<std::string> asked;
  comm.m_PresentDevices = [&](std::string_view device_class) {
    asked.emplace_back(device_class);
    auto all = pnp::present_devices(device_class);
    // Only this test's devices: a machine's own are none of the test's business.
    std::erase_if(*all, [&](const pnp::Device& d) { return d.vport != vport_; });
    return all;
  };
  uint32_t word = 77;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartDone);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"USB"}));
  ASSERT_TRUE(restarted->wait(10000).acquired());
  EXPECT_EQ(CountTag("PDR1"), 1);
}

TEST_F(PnpPort, NothingToRestartWithoutAPatternAMatchOrAnErrorWord) {
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "");
  std::vector<std::string> asked;
  comm.m_PresentDevices = [&](std::string_view device_class) {
    asked.emplace_back(device_class);
    return std::optional<std::vector<pnp::Device>>(std::vector<pnp::Device>{Real("PORTS", "ACPI\\PNP0501\\1")});
  };
  uint32_t word = 77;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartNothing);
  EXPECT_EQ(word, 0u);
  EXPECT_TRUE(asked.empty());
  // A restart that finds nothing is reported as the port separated, with 101.
  EXPECT_EQ(comm.RestartOnError("PEEV", 0x80), kRestartNothing);
  ASSERT_EQ(Reported(MSG_PNP_SEPARATED).size(), 1u);
  EXPECT_EQ(Reported(MSG_PNP_SEPARATED)[0].data, Word(kRestartNothing) + Word(0));
  EXPECT_EQ(Reported(MSG_PNP_RESTART)[0].strings.back(), "COMEvent");

  comm.m_RestartHardwareId = "USB\\VID_FFFF*";
  word = 77;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartNothing);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"USB", "PORTS"}));
  EXPECT_EQ(comm.RestartDevice(nullptr), kRestartNothing);
}

TEST_F(PnpPort, ARefusedRestartOfARealDeviceAnswers103WithItsError) {
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "ACPI\\PNP0501*");
  comm.m_PresentDevices = [](std::string_view device_class) {
    std::vector<pnp::Device> list;
    if (device_class == "PORTS") list.push_back(Real("PORTS", "ACPI\\PNP0501\\1"));
    return std::optional<std::vector<pnp::Device>>(list);
  };
  uint32_t word = 0;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartFailed);  // AllowRestart is not set
  EXPECT_EQ(word, pnp::kErrorAccessDenied);
  EXPECT_EQ(comm.RestartOnError("PCFL", 2), kRestartFailed);
  ASSERT_EQ(Reported(MSG_PNP_SEPARATED).size(), 1u);
  EXPECT_EQ(Reported(MSG_PNP_SEPARATED)[0].data, Word(kRestartFailed) + Word(pnp::kErrorAccessDenied));
  EXPECT_EQ(Reported(MSG_PNP_RESTART)[0].strings.back(), "CreateFile");
}

TEST_F(PnpPort, AnotherProcessHoldingTheRestartMutexPastTheLimitGives102AndAReopenStillGoesOn) {
  Plug();
  const std::string name = Unique("pnpmutex");
  auto held = psync::Event::create(name + ".held", true, false);
  auto go = psync::Event::create(name + ".go", true, false);
  opos::test::Child child = opos::test::Child::spawn("pnp_hold_restart_mutex", {name});
  ASSERT_TRUE(held->wait(20000).acquired());

  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "USB\\VID_0FE8*");
  comm.m_RestartMutexWait = 200;
  uint32_t word = 77;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartNoMutex);
  EXPECT_EQ(word, 77u);  // untouched

  // A reopen that could not have the mutex goes on, and lets go of nothing it does not own.
  comm.m_RestartType = kRestartNone;
  ASSERT_EQ(BringUp(comm), 0);
  ASSERT_EQ(device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  ASSERT_EQ(device_->replug(), 0u);
  ASSERT_TRUE(comm.ArrivalEvent().wait(10000).acquired());
  EXPECT_TRUE(comm.IsOpen());
  go->set();
  EXPECT_EQ(child.wait(), 0);  // it still owned the mutex
}

TEST_F(PnpPort, ARestartOfAUsbDisplayBringsThePortBackThroughItsRemovalAndArrival) {
  Plug();
  uint32_t error = 0;
  auto declared =
      pnp::VirtualDevice::declare(*device_, pnp::usb_serial_identities(0x0FE8, 0x9021, 0x0100, vport_), error);
  ASSERT_TRUE(declared);
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "USB\\VID_0FE8&PID_9021\\" + vport_);
  ASSERT_EQ(BringUp(comm), 0);
  uint32_t word = 77;
  EXPECT_EQ(comm.RestartDevice(&word), kRestartDone);
  EXPECT_EQ(word, 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  ASSERT_TRUE(comm.ArrivalEvent().wait(10000).acquired());
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_EQ(declared->restarts(), 1);
  uint32_t written = 0;
  EXPECT_EQ(WriteText(comm, "again", &written), 0u);
  ASSERT_TRUE(end_.WaitData(5));
}

}  // namespace

}  // namespace opos::gen2::pnp_test
