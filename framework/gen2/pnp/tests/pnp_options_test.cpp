// The options of the PnP serial port's other builds: an event source of its own with its level,
// the line escapes that keep the stored DCB in step, the timed modem-status read, a write whose
// completion the owner collects, the retry thread with its arm and disarm events and time-outs of
// their own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/gen2/pnp/tests/pnp_comm_fixture.h"

namespace opos::gen2::pnp_test {
namespace {

using platform::eventlog::EventType;

struct LevelCase {
  const char* name;
  int32_t level;
  bool warning_written;
  bool information_written;
};

class PnpOwnSource : public PnpPort, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(PnpOwnSource, LetsThroughWhatItsLevelAllowsUnderItsOwnName) {
  const LevelCase& c = GetParam();
  Plug();
  CTqPnPComm& comm = Comm(true);
  comm.m_OwnEventSource = CTqPnPComm::OwnEventSource{"TqPnPOwnTest", c.level, "1 station test printer"};
  comm.OpenEventSource();
  EXPECT_TRUE(comm.EventSourceOpen());
  EXPECT_EQ(comm.ReportEvent(1, EventType::error, 0xC000006C, "pWc0", {"extra"}), 0);
  ASSERT_EQ(BringUp(comm), 0);
  // The port's own information report goes through the own source too.
  ASSERT_EQ(device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  const auto warnings = Reported(0xC000006C);
  const auto removals = Reported(MSG_PNP_REMOVED);
  ASSERT_EQ(warnings.size(), c.warning_written ? 1u : 0u);
  EXPECT_EQ(removals.size(), c.information_written ? 1u : 0u);
  if (c.warning_written) {
    EXPECT_EQ(warnings[0].source, "TqPnPOwnTest");
    EXPECT_EQ(warnings[0].strings, (std::vector<std::string>{com_, "1 station test printer", "extra"}));
    EXPECT_EQ(warnings[0].data, "pWc0");
  }
  for (const auto& e : removals) EXPECT_EQ(e.source, "TqPnPOwnTest") << "not the owner's CTqRAS";
  comm.CloseEventSource();
  EXPECT_FALSE(comm.EventSourceOpen());
  EXPECT_EQ(comm.ReportEvent(1, EventType::error, 0xC000006C, {}), 0);
  EXPECT_EQ(Reported(0xC000006C).size(), warnings.size()) << "a closed source writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Levels, PnpOwnSource,
                         ::testing::Values(LevelCase{"none", 0, false, false}, LevelCase{"warnings", 1, true, false},
                                           LevelCase{"all", 2, true, true}),
                         [](const ::testing::TestParamInfo<LevelCase>& row) { return std::string(row.param.name); });

TEST_F(PnpPort, EscapesSetTheLineAndTheStoredControlTogether) {
  Plug();
  CTqPnPComm& comm = Comm(false);
  ASSERT_EQ(BringUp(comm), 0);
  comm.m_Dcb.set_rts_control(ps::kRtsControlHandshake);
  ASSERT_EQ(comm.ApplyState(), 0);
  // The lines reach the device end in order with the data: a byte written after them shows
  // that they have arrived.
  std::size_t sent = 0;
  const auto settled = [&] {
    uint32_t written = 0;
    EXPECT_EQ(WriteText(comm, "x", &written), 0u);
    return end_.WaitData(++sent);
  };
  EXPECT_EQ(comm.Escape(ps::kClrRts), 0u) << "allowed although the line handshook";
  EXPECT_EQ(comm.m_Dcb.rts_control(), ps::kRtsControlDisable);
  EXPECT_EQ(comm.Escape(ps::kClrDtr), 0u);
  EXPECT_EQ(comm.m_Dcb.dtr_control(), ps::kDtrControlDisable);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(device_->rts());
  EXPECT_FALSE(device_->dtr());
  EXPECT_EQ(comm.Escape(ps::kSetDtr), 0u);
  EXPECT_EQ(comm.Escape(ps::kSetRts), 0u);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(device_->dtr());
  EXPECT_TRUE(device_->rts());
  EXPECT_EQ(comm.Escape(ps::kSetBreak), ps::kErrorInvalidParameter);
}

TEST_F(PnpPort, TheTimedModemReadNotesItsTicks) {
  Plug();
  CTqPnPComm& comm = Comm(false);
  comm.m_TimedModemStatus = true;
  ASSERT_EQ(BringUp(comm), 0);
  uint32_t status = 0;
  EXPECT_EQ(comm.GetModemStatus(&status), 0u);
  EXPECT_EQ(status, ps::kMsCtsOn | ps::kMsDsrOn);
  EXPECT_GE(comm.ModemReadEnd() - comm.ModemReadStart(), 2u);
}

TEST_F(PnpPort, AHeldWriteIsCollectedOnceFlowControlLetsItGo) {
  Plug(ps::kMsCtsOn);  // DSR off: the write waits
  CTqPnPComm& comm = Comm(false);
  comm.m_Timeouts = {};  // no write time-out: the write waits as long as DSR is off
  ASSERT_EQ(BringUp(comm), 0);
  comm.m_Dcb.set_flag(ps::kDcbOutxDsrFlow, true);
  ASSERT_EQ(comm.SetState(nullptr), 0u);
  uint32_t written = 7;
  EXPECT_EQ(comm.Write(reinterpret_cast<const uint8_t*>("held"), 4, &written, false), ps::kErrorIoIncomplete);
  EXPECT_EQ(comm.WriteResult(&written, false), ps::kErrorIoIncomplete);
  EXPECT_FALSE(comm.WriteEvent().wait(50).acquired());
  device_->set_modem_lines(ps::kMsCtsOn | ps::kMsDsrOn);
  ASSERT_TRUE(comm.WriteEvent().wait(5000).acquired());
  EXPECT_EQ(comm.WriteResult(&written, false), 0u);
  EXPECT_EQ(written, 4u);
  EXPECT_FALSE(comm.WriteEvent().wait(0).acquired()) << "reset once collected";
  EXPECT_EQ(comm.WriteResult(&written, false), 0u) << "nothing left running";
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(end_.WaitData(4));
  EXPECT_EQ(end_.Data(), "held");
}

class PnpOptions : public PnpPort {
 protected:
  CTqPnPComm& OwnSource(bool usb) {
    CTqPnPComm& comm = Comm(usb);
    comm.m_OwnEventSource = CTqPnPComm::OwnEventSource{"TqPnPOwn", 2, "Keyboard"};
    comm.OpenEventSource();
    return comm;
  }
  // The device end hears of a line change on its own thread: bounded in real time.
  template <class F>
  static bool Line(F ok) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Bounded in real time: the retries run on the retry thread's own time-out.
  bool WaitRetries(CTqPnPComm& comm, int32_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (comm.RetriesDone() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(PnpOptions, AnOwnSourceReportsWithThePortAndTheDescriptionFirst) {
  CTqPnPComm& comm = OwnSource(false);
  EXPECT_TRUE(comm.EventSourceOpen());
  EXPECT_EQ(comm.ReportEvent(2, EventType::information, MSG_PNP_ARRIVED, {}, {"extra"}), 0);
  const auto entries = Reported(MSG_PNP_ARRIVED);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "TqPnPOwn");
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{com_, "Keyboard", "extra"}));
}

TEST_F(PnpOptions, TheLayersOwnReportsGoToItsSourceNotToTheDevicesRas) {
  CTqPnPComm& comm = OwnSource(true);
  EXPECT_EQ(BringUp(comm), opos::kFailure) << "nothing is plugged in";
  const auto entries = Reported(MSG_PNP_OPEN_FAILED);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "TqPnPOwn");
}

TEST_F(PnpOptions, TheRetryThreadArmedRestartsCountTimesAndDisarmedWaitsWithoutATimeOut) {
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "USB\\VID_FFFF*");
  comm.m_PresentDevices = [](std::string_view) {
    return std::optional<std::vector<platform::pnp::Device>>(std::vector<platform::pnp::Device>{});
  };
  comm.m_OwnEventSource = CTqPnPComm::OwnEventSource{"TqPnPOwn", 2, ""};
  comm.OpenEventSource();
  ASSERT_TRUE(comm.EventSourceOpen());
  comm.m_RetryCount = 3;
  comm.m_RetryInterval = 20;
  EXPECT_TRUE(comm.StartRetryThread());
  EXPECT_FALSE(comm.StartRetryThread()) << "one runs already";
  EXPECT_TRUE(comm.RetryThreadRunning());
  comm.ArmEvent().set();
  ASSERT_TRUE(WaitRetries(comm, 3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(comm.RetriesDone(), 3) << "no more than the count";
  const auto restarts = Reported(MSG_PNP_RESTART);
  ASSERT_EQ(restarts.size(), 3u);
  EXPECT_EQ(restarts[0].strings.back(), "Retry");
  EXPECT_EQ(Reported(MSG_PNP_SEPARATED).size(), 3u) << "no device was found to restart";
  comm.m_RetryCount = 100;
  comm.ArmEvent().set();
  ASSERT_TRUE(WaitRetries(comm, 5)) << "armed again, the count starts anew";
  comm.DisarmEvent().set();
  std::this_thread::sleep_for(30ms);
  const int32_t after = comm.RetriesDone();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(comm.RetriesDone(), after) << "disarmed";
  comm.StopRetryThread();
  EXPECT_FALSE(comm.RetryThreadRunning());
}

TEST_F(PnpOptions, EscapesSetTheDcbsControlModeAndTheLineAndTimeOutsApplyToAnOpenPort) {
  Plug();
  CTqPnPComm& comm = Comm(false);
  ASSERT_EQ(BringUp(comm), 0);
  EXPECT_EQ(comm.Escape(ps::kClrRts), 0u);
  EXPECT_EQ(comm.m_Dcb.rts_control(), ps::kRtsControlDisable);
  EXPECT_TRUE(Line([&] { return !device_->rts(); }));
  EXPECT_EQ(comm.Escape(ps::kSetRts), 0u);
  EXPECT_EQ(comm.m_Dcb.rts_control(), ps::kRtsControlEnable);
  EXPECT_TRUE(Line([&] { return device_->rts(); }));
  EXPECT_EQ(comm.Escape(ps::kClrDtr), 0u);
  EXPECT_TRUE(Line([&] { return !device_->dtr(); }));
  EXPECT_EQ(comm.Escape(99), ps::kErrorInvalidParameter);
  comm.m_Timeouts = {15, 5, 10, 20, 20};
  EXPECT_EQ(comm.SetTimeouts(), 0u);
  comm.ClosePort();
  EXPECT_EQ(comm.SetTimeouts(), 0u) << "a closed port has nothing to apply";
  EXPECT_EQ(comm.Escape(ps::kSetDtr), 0u);
  EXPECT_EQ(comm.m_Dcb.dtr_control(), ps::kDtrControlEnable) << "kept for the reopen";
}

}  // namespace
}  // namespace opos::gen2::pnp_test
