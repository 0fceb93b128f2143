// The options of the keyboard Port Object's build of the port: an event source of the layer's
// own with its logging level, the retry thread with its arm and disarm events, time-outs and line
// escapes of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/gen2/pnp/tests/pnp_comm_fixture.h"

namespace opos::gen2::pnp_test {
namespace {

using platform::eventlog::EventType;

class PnpOptions : public PnpPort {
 protected:
  CTqPnPComm& OwnSource(bool usb) {
    CTqPnPComm& comm = Comm(usb);
    comm.m_EventSourceName = "TqPnPOwn";
    comm.m_Description = "Keyboard";
    EXPECT_EQ(comm.OpenEventSource(), 0);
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

TEST_F(PnpOptions, ALoggingLevelBelowTheReportsWritesNothingAndThe9xFamilyOpensNoSource) {
  CTqPnPComm& comm = OwnSource(false);
  comm.m_LogLevel = 1;
  EXPECT_EQ(comm.ReportEvent(2, EventType::information, MSG_PNP_ARRIVED, {}), 0);
  EXPECT_EQ(comm.ReportEvent(1, EventType::warning, MSG_PNP_RESTART, {}), 0);
  EXPECT_TRUE(Reported(MSG_PNP_ARRIVED).empty());
  EXPECT_EQ(Reported(MSG_PNP_RESTART).size(), 1u);
  comm.CloseEventSource();
  EXPECT_FALSE(comm.EventSourceOpen());
  comm.m_NtFamily = false;
  EXPECT_EQ(comm.OpenEventSource(), 0);
  EXPECT_FALSE(comm.EventSourceOpen());
  EXPECT_EQ(comm.m_LogLevel, 0);
}

TEST_F(PnpOptions, TheRetryThreadArmedRestartsCountTimesAndDisarmedWaitsWithoutATimeOut) {
  CTqPnPComm& comm = Comm(true, kRestartPortDepend, "USB\\VID_FFFF*");
  comm.m_PresentDevices = [](std::string_view) {
    return std::optional<std::vector<platform::pnp::Device>>(std::vector<platform::pnp::Device>{});
  };
  comm.m_EventSourceName = "TqPnPOwn";
  ASSERT_EQ(comm.OpenEventSource(), 0);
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
