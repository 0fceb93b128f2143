// The display going away and coming back, through the Control Object against the simulator: a
// USB cable pulled and put back with and without windows, a storm of quick removals and arrivals,
// a break on the line, the replies after a reopen, and a line error that restarts the USB device.
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "so/TqEVFDSO/tests/evfd_fixture.h"

namespace opos::tqevfdso::testing {

namespace {

constexpr uint32_t kMsgRestart = 0x800003ED;
constexpr uint32_t kMsgOpenFailed = 0x400003EA;
constexpr uint32_t kMsgArrived = 0x400003EB;

struct RecoveryCase {
  const char* name;
  std::function<void(Evfd&)> run;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
};

class Recovery : public Evfd, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recovery, BringsTheDisplayBack) { GetParam().run(*this); }

// The rows and descriptors of a 2 x 20 display showing nothing.
std::string BlankDisplay() { return Row(1, std::string(20, ' ')) + Row(2, std::string(20, ' ')); }

void UsbUnplugWithWindows(Evfd& f) {
  f.Configure({{"MaxWindows", "2"}, {"MarqueeRefreshInterval", "80"}});
  f.StartSim();
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(f.ld().ClaimDevice(3000), opos::kSuccess);
  f.ld().SetPowerNotify(opos::kPowerNotifyEnabled);
  ASSERT_EQ(f.ld().ResultCode(), opos::kSuccess);
  f.ld().SetDeviceEnabled(true);
  ASSERT_TRUE(f.StatusCame(opos::kPowerOnline));
  EXPECT_EQ(f.ld().PowerState(), opos::kPowerOnline);
  f.statuses_.clear();

  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_TRUE(f.StatusCame(opos::kPowerOffOffline));
  EXPECT_EQ(f.ld().PowerState(), opos::kPowerOffOffline);
  ASSERT_EQ(f.Sim("clear"), "clear");
  const uint32_t back = platform::clock::tick_count();
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  ASSERT_TRUE(f.StatusCame(opos::kPowerOnline));
  // Only after the display has stayed for 1.5 s, on the device's clock.
  EXPECT_GE(platform::clock::ticks_between(back, platform::clock::tick_count()), 1500u);
  EXPECT_EQ(f.statuses_, (std::vector<int32_t>{opos::kPowerOffOffline, opos::kPowerOnline}));
  // Every row and the descriptors again.
  const std::string again = BlankDisplay() + Descriptors(0, 0, 0);
  EXPECT_EQ(f.Sim("wait-bytes " + std::to_string(again.size())), "bytes " + Hex(again));
}

void UsbUnplugWithoutWindows(Evfd& f) {
  f.Configure({});
  f.StartSim();
  f.Start();
  EXPECT_EQ(f.ld().PowerState(), opos::kPowerUnknown);
  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_EQ(f.Sim("clear"), "clear");
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  // No refresh thread: the arrival itself brings the display back.
  const std::string again = BlankDisplay() + Descriptors(0, 0, 0);
  EXPECT_EQ(f.Sim("wait-bytes " + std::to_string(again.size())), "bytes " + Hex(again));
  EXPECT_EQ(f.ld().PowerState(), opos::kPowerUnknown);
  EXPECT_TRUE(f.statuses_.empty());
}

// The trace library as the fake that can hold the next record of a tag on its way in, and so the
// thread that writes it; whatever fails, the held thread goes on when the row ends.
class TraceHold {
 public:
  ~TraceHold() { view_.release(); }
  void Hold(const std::string& tag) const { view_.hold(tag); }
  bool WaitHeld() const { return view_.wait_held(); }
  void Release() const { view_.release(); }
  // The records of `tag` written so far.
  std::size_t Count(std::string_view tag) const {
    std::size_t n = 0;
    for (const auto& r : view_.records()) n += r.bytes.compare(0, 4, tag) == 0 ? 1 : 0;
    return n;
  }

 private:
  struct Folder : opos::gen1::test::TempFolder {
    Folder() { add_fake(FAKE_QVLDUMP_FULL); }
  };
  Folder folder_;
  opos::gen1::test::ScopedEnv setting_{"OPOS_TRACE_FOLDER", folder_.path()};
  opos::gen1::test::FakeQvl view_{folder_};
};

const Values kTwoWindows = {{"MaxWindows", "2"}, {"MarqueeRefreshInterval", "80"}};

// Configured with `values` (windows among them), opened, claimed, enabled with PowerNotify, and
// online.
void StartWithWindows(Evfd& f, const Values& values, bool usb = true) {
  f.Configure(values, usb);
  f.StartSim();
  ASSERT_EQ(f.ld().Open(kDevice), opos::kSuccess);
  ASSERT_EQ(f.ld().ClaimDevice(3000), opos::kSuccess);
  f.ld().SetPowerNotify(opos::kPowerNotifyEnabled);
  f.ld().SetDeviceEnabled(true);
  ASSERT_TRUE(f.StatusCame(opos::kPowerOnline));
  f.statuses_.clear();
}

// The port layer has tried to reopen the port on `n` arrivals.
bool Reopened(Evfd& f, std::size_t n) {
  return WaitFor([&] { return f.LogEntries(kMsgArrived).size() + f.LogEntries(kMsgOpenFailed).size() >= n; });
}

// Three removals and arrivals in quick succession, the last two while the port-event thread is
// still at the first arrival (held as it traces "mPnP"): the display comes back after the last
// arrival and shows the text written while it was away.
void AStormOfThreeQuickCycles(Evfd& f) {
  const TraceHold trace;
  ASSERT_NO_FATAL_FAILURE(StartWithWindows(f, kTwoWindows));
  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_TRUE(f.StatusCame(opos::kPowerOffOffline));
  EXPECT_EQ(f.ld().DisplayText(Wide("STORM"), 0), opos::kSuccess) << "a text while away is taken";
  trace.Hold("mPnP");
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  ASSERT_TRUE(trace.WaitHeld()) << "the port-event thread took the arrival";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(f.Sim("unplug"), "unplug 0");
    ASSERT_EQ(f.Sim("replug"), "replug 0");
  }
  ASSERT_TRUE(Reopened(f, 3));
  trace.Release();
  EXPECT_TRUE(WaitFor([&] { return f.ld().PowerState() == opos::kPowerOnline; })) << "the display came back";
  EXPECT_TRUE(f.Shows(1, "STORM" + std::string(15, ' ')));
}

// A removal and an arrival both over while the refresh thread is sending a row (held as the port
// traces "pWrt" after the write): the display still counts as lost and is painted again.
void AGoAndComeBetweenTwoLooks(Evfd& f) {
  const TraceHold trace;
  Values values = kTwoWindows;
  values.emplace_back("Trace_Tick", "True");
  ASSERT_NO_FATAL_FAILURE(StartWithWindows(f, values));
  trace.Hold("pWrt");
  ASSERT_EQ(f.ld().DisplayText(Wide("X"), 0), opos::kSuccess);
  ASSERT_TRUE(trace.WaitHeld()) << "the refresh thread sent the row";
  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  ASSERT_TRUE(Reopened(f, 1));
  ASSERT_EQ(f.Sim("clear"), "clear");
  trace.Release();
  ASSERT_TRUE(f.StatusCame(opos::kPowerOnline));
  EXPECT_EQ(f.statuses_, (std::vector<int32_t>{opos::kPowerOffOffline, opos::kPowerOnline}));
  const std::string again = Row(1, "X" + std::string(19, ' ')) + Row(2, std::string(20, ' ')) + Descriptors(0, 0, 0);
  EXPECT_EQ(f.Sim("wait-bytes " + std::to_string(again.size())), "bytes " + Hex(again));
}

// The removal's pass finds the port back already (held as it traces "MPnP" while the display is
// plugged in again), as when a line error's restart is quicker than the thread: the arrival's own
// event, which comes after, paints nothing more. One removal and one arrival, one repaint.
void ARemovalThatFindsThePortBack(Evfd& f) {
  const TraceHold trace;
  f.Configure({});
  f.StartSim();
  f.Start();
  const std::size_t present = trace.Count("mPnP");
  trace.Hold("MPnP");
  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_TRUE(trace.WaitHeld()) << "the port-event thread took the removal";
  ASSERT_EQ(f.Sim("clear"), "clear");
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  ASSERT_TRUE(Reopened(f, 1));
  trace.Release();
  const std::string again = BlankDisplay() + Descriptors(0, 0, 0);
  EXPECT_EQ(f.Sim("wait-bytes " + std::to_string(again.size())), "bytes " + Hex(again));
  // The arrival's pass has begun ("mPnP" again); a DSR loss is taken after it has ended, and a
  // text written then reaches the display after whatever that pass sent.
  ASSERT_TRUE(WaitFor([&] { return trace.Count("mPnP") >= present + 2; })) << "the arrival was taken";
  const std::size_t losses = trace.Count("MPnP");
  ASSERT_EQ(f.Sim("dsr off"), "dsr off");
  ASSERT_TRUE(WaitFor([&] { return trace.Count("MPnP") > losses; })) << "the DSR loss was taken";
  ASSERT_EQ(f.ld().DisplayText(Wide("END"), 0), opos::kSuccess);
  ASSERT_TRUE(f.Shows(1, "END" + std::string(17, ' ')));
  EXPECT_EQ(f.Sim("bytes"), "bytes " + Hex(again + Row(1, "END" + std::string(17, ' '))));
}

void ABreakWithDsrOn(Evfd& f) {
  ASSERT_NO_FATAL_FAILURE(StartWithWindows(
      f, {{"MaxWindows", "1"}, {"MarqueeRefreshInterval", "80"}, {"DSRRestartTimeout", "800"}}, false));
  const uint32_t at = platform::clock::tick_count();
  ASSERT_EQ(f.Sim("break"), "break");
  ASSERT_TRUE(f.StatusCame(opos::kPowerOffOffline));
  ASSERT_TRUE(f.StatusCame(opos::kPowerOnline));
  // Back once DSRRestartTimeout has run out and the display then stayed for 1.5 s.
  EXPECT_GE(platform::clock::ticks_between(at, platform::clock::tick_count()), 800u + 1500u);
}

void RepliesAfterAReopen(Evfd& f) {
  f.Configure({});
  f.StartSim();
  f.Start();
  ASSERT_EQ(f.Sim("unplug"), "unplug 0");
  ASSERT_EQ(f.Sim("clear"), "clear");
  ASSERT_EQ(f.Sim("replug"), "replug 0");
  ASSERT_EQ(f.Sim("wait-bytes 60"), "bytes " + Hex(BlankDisplay() + Descriptors(0, 0, 0)));
  ASSERT_EQ(f.Sim("info F 2.0.1"), "info F 2.0.1");
  f.ld().SetDeviceEnabled(false);
  f.ld().SetDeviceEnabled(true);  // asks again, and the replies come through the reopened port
  EXPECT_EQ(f.Sim("requests"), "requests F=2 S=2 M=2 T=2 E=2 P=2 C=0 ");
  f.ld().Close();
  EXPECT_EQ(StatValue("FirmwareRevision"), "2.0.1");
}

void ALineErrorRestartsTheUsbDevice(Evfd& f) {
  f.Configure({{"RestartType", " port_depend "}, {"RestartHardwareID", "USB\\VID_0FE8&PID_9020*"}});
  f.StartSim();
  f.Start();
  ASSERT_EQ(f.Sim("clear"), "clear");
  ASSERT_EQ(f.Sim("line-error"), "line-error");
  // The port came back after the restart: the display is painted again.
  ASSERT_EQ(f.Sim("wait-bytes 60"), "bytes " + Hex(BlankDisplay() + Descriptors(0, 0, 0)));
  EXPECT_EQ(f.Sim("restarts"), "restarts 1");
  ASSERT_TRUE(WaitFor([&] { return !f.LogEntries(kMsgRestart).empty(); }));
  EXPECT_EQ(f.LogEntries(kMsgRestart)[0].strings.back(), "COMEvent");
  EXPECT_TRUE(f.LogEntries(0x800003EE).empty());  // the restart succeeded
  f.ld().SetDeviceEnabled(false);
  f.ld().SetDeviceEnabled(true);
  EXPECT_EQ(f.Sim("requests"), "requests F=2 S=2 M=2 T=2 E=2 P=2 C=0 ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Recovery,
    ::testing::Values(RecoveryCase{"usb_unplug_with_windows_2004_then_2001", UsbUnplugWithWindows},
                      RecoveryCase{"usb_unplug_without_windows", UsbUnplugWithoutWindows},
                      RecoveryCase{"a_storm_of_three_quick_cycles", AStormOfThreeQuickCycles},
                      RecoveryCase{"a_go_and_come_between_two_looks", AGoAndComeBetweenTwoLooks},
                      RecoveryCase{"a_removal_that_finds_the_port_back", ARemovalThatFindsThePortBack},
                      RecoveryCase{"a_break_with_dsr_on", ABreakWithDsrOn},
                      RecoveryCase{"replies_after_a_reopen", RepliesAfterAReopen},
                      RecoveryCase{"a_line_error_restarts_the_usb_device", ALineErrorRestartsTheUsbDevice}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace opos::tqevfdso::testing
