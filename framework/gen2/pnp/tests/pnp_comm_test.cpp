// The PnP serial port against a virtual port and its device end: removal and arrival, the
// owner's activity, the error handling of USB and RS-232 ports, the close, and a close while a
// read and a write are in progress on other threads.
#include <atomic>
#include <thread>

#include "framework/gen2/pnp/tests/pnp_comm_fixture.h"
#include "platform/window/window.h"

namespace opos::gen2::pnp_test {

namespace {

namespace pw = platform::window;
using platform::eventlog::Entry;

struct EdgeCase {
  const char* name;
  std::function<void(PnpPort&)> run;
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

class PnpPortEdges : public PnpPort, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PnpPortEdges, Behave) { GetParam().run(*this); }

void UnplugWhileActive(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm), 0);
  ASSERT_EQ(f.device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_EQ(f.CountTag("PRMV"), 1);
  EXPECT_EQ(f.Reported(MSG_PNP_REMOVED).size(), 1u);
  uint32_t written = 99;
  EXPECT_EQ(f.WriteText(comm, "lost", &written), 0u);  // nothing written, and that is success
  EXPECT_EQ(written, 0u);
}

void ReplugReopensWithTheSettings(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm, "19200,E,7,2"), 0);
  comm.m_Dcb.set_dtr_control(ps::kDtrControlDisable);
  ASSERT_EQ(comm.ApplyState(), 0);
  ASSERT_EQ(f.device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  comm.RemovalEvent().reset();
  ASSERT_EQ(f.device_->replug(), 0u);
  ASSERT_TRUE(comm.ArrivalEvent().wait(10000).acquired());
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_EQ(f.Reported(MSG_PNP_ARRIVED).size(), 1u);
  uint32_t written = 0;
  EXPECT_EQ(f.WriteText(comm, "back", &written), 0u);
  EXPECT_EQ(written, 4u);
  ASSERT_TRUE(f.end_.WaitData(4));
  const ps::LineSettings s = f.device_->settings();
  EXPECT_EQ(s, (ps::LineSettings{19200, 7, ps::kEvenParity, ps::kTwoStopBits}));
  EXPECT_FALSE(f.device_->dtr());
  EXPECT_TRUE(f.device_->rts());
  EXPECT_FALSE(comm.RemovalEvent().wait(0).acquired());
}

void AnotherNameOrTypeChangesNothing(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm), 0);
  pw::DevBroadcastPort other;
  other.name = "COM250";
  comm.OnDeviceChange(pw::DBT_DEVICEREMOVECOMPLETE, &other);
  pw::DevBroadcastPort volume;
  volume.name = f.com_;
  volume.device_type = 2;
  comm.OnDeviceChange(pw::DBT_DEVICEREMOVECOMPLETE, &volume);
  comm.OnDeviceChange(pw::DBT_DEVICEREMOVECOMPLETE, nullptr);
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_FALSE(comm.RemovalEvent().wait(0).acquired());
  EXPECT_EQ(f.CountTag("PRMV"), 0);
  // The name matches whatever its case.
  pw::DevBroadcastPort lower;
  for (char c : f.com_) lower.name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  comm.OnDeviceChange(pw::DBT_DEVICEREMOVECOMPLETE, &lower);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_TRUE(comm.RemovalEvent().wait(0).acquired());
}

void AnArrivalWhileNotActiveIsOnlyTraced(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm), 0);
  ASSERT_EQ(f.device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  comm.m_Active = false;
  ASSERT_EQ(f.device_->replug(), 0u);
  ASSERT_TRUE(f.WaitTag("PARV"));
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_FALSE(comm.ArrivalEvent().wait(0).acquired());
  EXPECT_TRUE(f.Reported(MSG_PNP_ARRIVED).empty());
}

void RestartType0RetriesTheOpenOnce(PnpPort& f) {
  CTqPnPComm& comm = f.Comm(true, kRestartNone, "USB\\VID_0FE8*");  // nothing plugged in
  comm.m_Active = true;
  EXPECT_EQ(comm.Open(), opos::kFailure);
  EXPECT_EQ(f.CountTag("PCrt"), 1);
  EXPECT_EQ(f.CountTag("pCrt"), 1);
  const std::vector<Entry> failed = f.Reported(MSG_PNP_OPEN_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].data, Word(ps::kErrorFileNotFound));
  EXPECT_TRUE(f.Reported(MSG_PNP_RESTART).empty());
}

void UsbWriteErrorWithRestartType1(PnpPort& f) {
  f.Plug();
  // No watch: the failing write comes before any removal notice.
  CTqPnPComm& comm = f.Comm(true, kRestartPortDepend, "USB\\VID_0FE8&PID_FFFF*");
  comm.m_Active = true;
  ASSERT_EQ(comm.Open(), 0);
  ASSERT_EQ(f.device_->unplug(), 0u);
  EXPECT_NE(f.WriteUntilFailure(comm), 0u);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_TRUE(comm.RemovalEvent().wait(0).acquired());
  const std::vector<Entry> restart = f.Reported(MSG_PNP_RESTART);
  ASSERT_EQ(restart.size(), 1u);
  ASSERT_FALSE(restart[0].strings.empty());
  EXPECT_EQ(restart[0].strings.back(), "WriteFile");
  const std::vector<Entry> separated = f.Reported(MSG_PNP_SEPARATED);
  ASSERT_EQ(separated.size(), 1u);
  EXPECT_EQ(separated[0].data, Word(kRestartNothing) + Word(0));
  EXPECT_EQ(f.CountTag("pWPT"), 1);
}

void Rs232WriteErrorKeepsTheHandle(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(false, kRestartPortDepend, "ACPI\\NONE*");
  ASSERT_EQ(f.BringUp(comm), 0);
  ASSERT_EQ(f.device_->unplug(), 0u);
  EXPECT_NE(f.WriteUntilFailure(comm), 0u);
  EXPECT_TRUE(comm.IsOpen());
  EXPECT_FALSE(comm.RemovalEvent().wait(0).acquired());
  EXPECT_EQ(f.Reported(MSG_PNP_RESTART).size(), 1u);  // the restart still runs
  EXPECT_EQ(f.Reported(MSG_PNP_SEPARATED).size(), 1u);
}

void CloseTwice(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm), 0);
  EXPECT_TRUE(comm.WatchRunning());
  EXPECT_TRUE(comm.Close());
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_TRUE(comm.RemovalEvent().wait(0).acquired());  // it was open
  EXPECT_FALSE(comm.m_Active);
  EXPECT_FALSE(comm.Close());
  EXPECT_FALSE(comm.WatchRunning());
}

void ModemStatusWhileClosed(PnpPort& f) {
  CTqPnPComm& comm = f.Comm(true);
  uint32_t status = 0xFF;
  EXPECT_EQ(comm.GetModemStatus(&status), 0u);
  EXPECT_EQ(status, 0u);
  uint32_t errors = 7;
  EXPECT_EQ(comm.GetErrors(&errors, nullptr), 0u);
  EXPECT_EQ(errors, 0u);
  uint32_t word = 5;
  EXPECT_EQ(comm.WaitEvent(&word), 0u);  // no wait is pending
  EXPECT_FALSE(comm.WaitEventHandle().wait(0).acquired());
  uint8_t buffer[4];
  uint32_t read = 9;
  EXPECT_EQ(comm.Read(buffer, sizeof buffer, &read, true), 0u);
  EXPECT_EQ(read, 0u);
}

// A wait asked for once the port went gives no events: the events of the wait before it came
// again every time, and an owner that waits again at once never looked at the removal.
void AWaitAfterTheRemovalGivesNoEventsOfTheWaitBefore(PnpPort& f) {
  f.Plug();
  CTqPnPComm& comm = f.Comm(true);
  ASSERT_EQ(f.BringUp(comm), 0);
  ASSERT_EQ(comm.WaitEvent(nullptr), ps::kErrorIoPending);
  f.device_->set_modem_lines(ps::kMsCtsOn);
  ASSERT_TRUE(comm.WaitEventHandle().wait(10000).acquired()) << "DSR dropped";
  EXPECT_EQ(comm.EventWord(), ps::kEvDsr);
  ASSERT_EQ(f.device_->unplug(), 0u);
  ASSERT_TRUE(comm.RemovalEvent().wait(10000).acquired());
  uint32_t word = 5;
  EXPECT_EQ(comm.WaitEvent(&word), 0u);  // no wait is pending
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(comm.EventWord(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PnpPortEdges,
    ::testing::Values(EdgeCase{"unplug_while_active_closes_and_reports", UnplugWhileActive},
                      EdgeCase{"replug_reopens_with_the_settings_in_force", ReplugReopensWithTheSettings},
                      EdgeCase{"another_name_or_type_changes_nothing", AnotherNameOrTypeChangesNothing},
                      EdgeCase{"an_arrival_while_not_active_is_only_traced", AnArrivalWhileNotActiveIsOnlyTraced},
                      EdgeCase{"restart_type_0_retries_the_open_once", RestartType0RetriesTheOpenOnce},
                      EdgeCase{"usb_write_error_with_restart_type_1", UsbWriteErrorWithRestartType1},
                      EdgeCase{"rs232_write_error_keeps_the_handle", Rs232WriteErrorKeepsTheHandle},
                      EdgeCase{"close_twice", CloseTwice},
                      EdgeCase{"modem_status_while_closed", ModemStatusWhileClosed},
                      EdgeCase{"a_wait_after_the_removal_gives_no_events_of_the_wait_before",
                               AWaitAfterTheRemovalGivesNoEventsOfTheWaitBefore}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PnpPort, ACloseDuringAReadAndAWriteOnOtherThreadsEndsThemAndFreesNothingInUse) {
  Plug(ps::kMsDsrOn);  // CTS off: a write with CTS flow control waits
  CTqPnPComm& comm = Comm(false);
  comm.m_Timeouts = {};  // reads and writes wait for ever
  ASSERT_EQ(BringUp(comm), 0);
  comm.m_Dcb.set_flag(ps::kDcbOutxCtsFlow, true);
  ASSERT_EQ(comm.ApplyState(), 0);
  uint32_t read_result = 0, write_result = 0, read_count = 1, written = 1;
  std::thread reader([&] {
    uint8_t buffer[64];
    read_result = comm.Read(buffer, sizeof buffer, &read_count, true);
  });
  std::thread writer([&] {
    const std::string bytes(512, 'w');
    write_result = comm.Write(reinterpret_cast<const uint8_t*>(bytes.data()), 512, &written, true);
  });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!(comm.ReadPending() && comm.WritePending()) && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_TRUE(comm.ReadPending() && comm.WritePending());
  comm.Close();
  reader.join();
  writer.join();
  EXPECT_NE(read_result, 0u);
  EXPECT_EQ(read_count, 0u);
  EXPECT_NE(write_result, 0u);
  EXPECT_LT(written, 512u);
  EXPECT_FALSE(comm.IsOpen());
}

}  // namespace

}  // namespace opos::gen2::pnp_test
