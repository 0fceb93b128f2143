// The options of the PnP serial port's other builds: an event source of its own with its level,
// the line escapes that keep the stored DCB in step, the timed modem-status read and a write
// whose completion the owner collects.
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

}  // namespace

}  // namespace opos::gen2::pnp_test
