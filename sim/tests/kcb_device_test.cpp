// The control board driven from the host end of a virtual port, as its service object drives a
// real one: replies and unsolicited frames on the wire, CTS on resets, commands as the board
// sees them.
#include "sim/kcb_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/testing/sim_process.h"
#include "sim/tests/sim_test_support.h"

namespace sim::testing {
namespace {

using namespace std::string_literals;

// A board on its own virtual port, mapped as COM10, and the host's port on it, set up as the
// board's link does it: 19200,N,8,1, RTS on, DTR off, event character ESC.
class KcbBench : public HostPort {
 public:
  explicit KcbBench(const SimulatorOptions& options = {}) : kcb_(unique_vport() + "-kcb", options) {
    map_.set("COM10", "vport:" + kcb_.sim().vport_name());
    open();
  }
  ~KcbBench() { close(); }
  // Opens the port (again) and sets it up.
  void open() {
    port_ = {};
    port_ = ps::open_port("\\\\.\\COM10", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
    if (!port_) return;
    ps::Dcb dcb;
    EXPECT_EQ(port().get_comm_state(dcb), 0u);
    EXPECT_EQ(ps::build_comm_dcb("19200,N,8,1", dcb), 0u);
    dcb.set_flag(ps::kDcbBinary, true);
    dcb.set_rts_control(ps::kRtsControlEnable);
    dcb.set_dtr_control(ps::kDtrControlDisable);
    dcb.EvtChar = kKcbEsc;
    EXPECT_EQ(port().set_comm_state(dcb), 0u);
    kcb_.recorder().wait_host_lines(false, true);
  }
  KcbDevice& board() { return kcb_.board(); }
  Simulator& sim() { return kcb_.sim(); }
  Recorder& rec() { return kcb_.recorder(); }
  bool cts() { return (port().get_comm_modem_status().status & ps::kMsCtsOn) != 0; }

 private:
  KcbSimulator kcb_;
  ps::MemoryPortMap map_;
};

const std::string kVersionRequest = "\x1B\x0A\x01";
const std::string kStatusRequest = "\x1B\x0B\x01";

TEST(KcbFrames, Builders) {
  EXPECT_EQ(kcb_command(0x09, 1), "\x1B\x09\x01");
  EXPECT_EQ(kcb_version_frame(1, 0x10), "\x1B\x00\x01\x10"s);
  EXPECT_EQ(kcb_status_frame(0x08, 0x81, 0x22, 0), "\x1B\x01\x08\x81\x22\x00"s);
  EXPECT_EQ(kcb_setting_frame(2, 0x11), "\x1B\x03\x02\x11\x00"s);
  EXPECT_EQ(kcb_odd_frame(2, "abcde"),
            "\x1B\x02"
            "abcde");
  EXPECT_NE(make_device("kcb"), nullptr);
}

// ---- Requests ------------------------------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::function<void(KcbDevice&)> setup;
  std::string request;
  std::string reply;
};
void PrintTo(const RequestCase& row, std::ostream* os) { *os << row.name; }

class KcbRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(KcbRequests, AnsweredOnTheWire) {
  const RequestCase& c = GetParam();
  KcbBench bench;
  ASSERT_TRUE(bench.opened());
  bench.board().set_auto_status(false);  // only the answer on the wire
  c.setup(bench.board());
  bench.board().set_auto_status(true);
  bench.write(c.request);
  EXPECT_EQ(bench.read(c.reply.size()), c.reply);
  EXPECT_EQ(bench.read_quiet(80), "") << "one answer only";
  EXPECT_EQ(bench.board().command_bytes(), std::vector<std::string>{c.request});
}

INSTANTIATE_TEST_SUITE_P(
    Kcb, KcbRequests,
    ::testing::Values(RequestCase{"DefaultVersion", [](KcbDevice&) {}, kVersionRequest, "\x1B\x00\x01\x05"s},
                      RequestCase{"ThreeFanVersion", [](KcbDevice& b) { b.set_firmware_version(1, 0x10); },
                                  kVersionRequest, "\x1B\x00\x01\x10"s},
                      RequestCase{"IdleStatus", [](KcbDevice&) {}, kStatusRequest, "\x1B\x01\x00\x80\x00\x00"s},
                      RequestCase{"BothDrawersOpenOnBattery",
                                  [](KcbDevice& b) {
                                    b.open_drawer(0);
                                    b.open_drawer(1);
                                    b.ac_fail();
                                    b.set_battery_low(true);
                                  },
                                  kStatusRequest, "\x1B\x01\x18\x83\x00\x00"s},
                      RequestCase{"NoPowerSupply", [](KcbDevice& b) { b.set_psu_present(false); }, kStatusRequest,
                                  "\x1B\x01\x00\x00\x00\x00"s},
                      RequestCase{"ErrorAndSpareBytes",
                                  [](KcbDevice& b) {
                                    b.set_error_byte(0x04);
                                    b.set_spare_byte(0x5A);
                                  },
                                  kStatusRequest, "\x1B\x01\x00\x80\x5A\x04"s},
                      RequestCase{"AllFanAlarms", [](KcbDevice& b) { b.set_fan_alarm(0xFF, true); }, kStatusRequest,
                                  "\x1B\x01\x83\x80\x00\x00"s}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Commands ------------------------------------------------------------------------------------

TEST(KcbCommands, KeptInOrderWithTimesWhateverTheWrites) {
  KcbBench bench;
  // The set-up a port owner runs, in awkward pieces, with stray bytes between commands.
  const std::vector<std::string> writes = {"\x1B\x08",
                                           "\x02"
                                           "\x7F\x1B\x07\x02\x1B",
                                           "\x02\x11", "\x00\x00"s, "\x1B\x04\x7E\x1B\x08\x01\x1B\x0E\x03\x1B\x01\x03"};
  for (const auto& w : writes) bench.write(w);
  const std::vector<std::string> want = {"\x1B\x08\x02", "\x1B\x07\x02", "\x1B\x02\x11", "\x1B\x04\x7E",
                                         "\x1B\x08\x01", "\x1B\x0E\x03", "\x1B\x01\x03"};
  ASSERT_TRUE(bench.board().wait_commands(want.size()));
  EXPECT_EQ(bench.board().command_bytes(), want) << "stray bytes between commands are dropped";
  const auto commands = bench.board().commands();
  for (std::size_t i = 1; i < commands.size(); ++i) EXPECT_LE(commands[i - 1].time, commands[i].time);
  EXPECT_EQ(bench.board().status_mode(), 1);
  EXPECT_EQ(bench.board().execute_mode(), 2);
  EXPECT_EQ(bench.board().psu_setting(), 0x11);
  EXPECT_EQ(bench.board().interrupt_mask(), 0x7E);
  EXPECT_EQ(bench.board().fan_mode(), 3);
  EXPECT_EQ(bench.read_quiet(80), "") << "settings are not answered unless asked for";
  EXPECT_TRUE(bench.board().wait_command("\x1B\x01\x03"));
  std::string all;
  for (const auto& w : writes) all += w;
  EXPECT_EQ(bench.rec().bytes(Record::Kind::HostData), all) << "the base keeps the raw bytes with their times";
  bench.board().clear_commands();
  EXPECT_TRUE(bench.board().commands().empty());
}

TEST(KcbCommands, SettingReports) {
  KcbBench bench;
  bench.write("\x1B\x02\x11"s);
  ASSERT_TRUE(bench.board().wait_commands(1));
  EXPECT_EQ(bench.read_quiet(80), "");
  bench.board().set_report_settings(true);
  bench.write("\x1B\x02\x01"s);
  EXPECT_EQ(bench.read(5), "\x1B\x03\x02\x01\x00"s);
  EXPECT_EQ(bench.board().psu_setting(), 1);
  ASSERT_TRUE(bench.board().send_setting_report(2, 0x65, 0x99));
  EXPECT_EQ(bench.read(5), "\x1B\x03\x02\x65\x99"s);
}

// ---- Drawers -------------------------------------------------------------------------------------

struct DrawerCase {
  const char* name;
  int drawer;
  uint8_t open_bit;
  std::string command;
};
void PrintTo(const DrawerCase& row, std::ostream* os) { *os << row.name; }

class KcbDrawers : public ::testing::TestWithParam<DrawerCase> {};

TEST_P(KcbDrawers, OpenByCommandClosedByTheTest) {
  const DrawerCase& c = GetParam();
  KcbBench bench;
  ASSERT_EQ(bench.port().set_comm_mask(ps::kEvRxFlag), 0u);
  bench.write(c.command);
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvRxFlag) << "the frame begins with ESC";
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, static_cast<uint8_t>(0x80 | c.open_bit)));
  EXPECT_TRUE(bench.board().drawer_open(c.drawer));
  EXPECT_FALSE(bench.board().drawer_open(1 - c.drawer));
  bench.write(c.command);
  ASSERT_TRUE(bench.board().wait_commands(2));
  EXPECT_EQ(bench.read_quiet(80), "") << "an open drawer opens no further";
  bench.board().close_drawer(c.drawer);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
  EXPECT_FALSE(bench.board().drawer_open(c.drawer));
  bench.board().close_drawer(c.drawer);
  EXPECT_EQ(bench.read_quiet(80), "") << "no change, no frame";
}

INSTANTIATE_TEST_SUITE_P(Kcb, KcbDrawers,
                         ::testing::Values(DrawerCase{"Drawer1", 0, kKcbDrawer1Open, "\x1B\x09\x00"s},
                                           DrawerCase{"Drawer2", 1, kKcbDrawer2Open, "\x1B\x09\x01"s}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KcbDrawerFaults, StuckDelayedAndUnknownDrawers) {
  KcbBench bench;
  bench.board().set_drawer_stuck(0, true);
  bench.write("\x1B\x09\x00\x1B\x09\x07"s);
  ASSERT_TRUE(bench.board().wait_commands(2));
  EXPECT_EQ(bench.read_quiet(100), "") << "a stuck drawer and drawer 7 do not open";
  EXPECT_FALSE(bench.board().drawer_open(0));

  bench.board().set_drawer_open_delay(200);
  const auto start = SteadyClock::now();
  bench.write("\x1B\x09\x01"s);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x82));
  EXPECT_GE(ms_since(start), 190);

  bench.board().set_auto_status(false);
  bench.board().close_drawer(1);
  EXPECT_EQ(bench.read_quiet(80), "") << "without automatic status the host must ask";
  bench.write(kStatusRequest);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
}

TEST(KcbDrawerFaults, ADrawerThatSpringsShut) {
  KcbBench bench;
  // At once: the closed report right behind the open one.
  bench.board().set_drawer_close_after_open(0);
  bench.write("\x1B\x09\x00"s);
  EXPECT_EQ(bench.read(12), kcb_status_frame(0, 0x81) + kcb_status_frame(0, 0x80));
  EXPECT_FALSE(bench.board().drawer_open(0));

  // Later: open first, closed after the time set.
  bench.board().set_drawer_close_after_open(150);
  const auto start = SteadyClock::now();
  bench.write("\x1B\x09\x01"s);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x82));
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
  EXPECT_GE(ms_since(start), 140);
  EXPECT_FALSE(bench.board().drawer_open(1));
}

// ---- Power ---------------------------------------------------------------------------------------

struct PowerCase {
  const char* name;
  std::function<void(KcbDevice&)> before;  // quietly, before the change
  std::function<void(KcbDevice&)> change;
  std::optional<uint8_t> power;  // the power byte of the unsolicited frame; nullopt: none
  uint8_t drawers = 0x80;
};
void PrintTo(const PowerCase& row, std::ostream* os) { *os << row.name; }

class KcbPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(KcbPower, ChangesAreReported) {
  const PowerCase& c = GetParam();
  KcbBench bench;
  bench.board().set_auto_status(false);
  c.before(bench.board());
  bench.board().set_auto_status(true);
  c.change(bench.board());
  if (c.power) {
    EXPECT_EQ(bench.read(6), kcb_status_frame(*c.power, c.drawers));
  }
  EXPECT_EQ(bench.read_quiet(80), "");
}

const auto kNothing = [](KcbDevice&) {};

INSTANTIATE_TEST_SUITE_P(
    Kcb, KcbPower,
    ::testing::Values(
        PowerCase{"AcFailure", kNothing, [](KcbDevice& b) { b.ac_fail(); }, kKcbAcFail},
        PowerCase{"AcReturn", [](KcbDevice& b) { b.ac_fail(); }, [](KcbDevice& b) { b.ac_return(); }, 0x00},
        PowerCase{"AcFailureWithLowBattery", [](KcbDevice& b) { b.set_battery_low(true); },
                  [](KcbDevice& b) { b.ac_fail(); }, 0x18},
        PowerCase{"BatteryLow", kNothing, [](KcbDevice& b) { b.set_battery_low(true); }, kKcbBatteryLow},
        PowerCase{"CpuFan", kNothing, [](KcbDevice& b) { b.set_fan_alarm(kKcbCpuFanAlarm, true); }, 0x01},
        PowerCase{"Fan", kNothing, [](KcbDevice& b) { b.set_fan_alarm(kKcbFanAlarm, true); }, 0x02},
        PowerCase{"ChassisFan", kNothing, [](KcbDevice& b) { b.set_fan_alarm(kKcbChassisFanAlarm, true); }, 0x80},
        PowerCase{"FanAlarmGone", [](KcbDevice& b) { b.set_fan_alarm(kKcbFanAlarm | kKcbCpuFanAlarm, true); },
                  [](KcbDevice& b) { b.set_fan_alarm(kKcbFanAlarm, false); }, 0x01},
        PowerCase{"ChargeError", kNothing, [](KcbDevice& b) { b.set_charge_error(true); }, kKcbChargeError},
        PowerCase{"CmosBattery", kNothing, [](KcbDevice& b) { b.set_power_bits(kKcbCmosBatteryLow, true); }, 0x20},
        PowerCase{"DumpSwitch", kNothing, [](KcbDevice& b) { b.set_power(kKcbDumpSwitch); }, 0x04},
        PowerCase{"PowerSupplyGone", kNothing, [](KcbDevice& b) { b.set_psu_present(false); }, 0x00, 0x00},
        PowerCase{"SameAgain", [](KcbDevice& b) { b.ac_fail(); }, [](KcbDevice& b) { b.ac_fail(); }, std::nullopt},
        PowerCase{"NotAFan", kNothing, [](KcbDevice& b) { b.set_fan_alarm(kKcbAcFail, true); }, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(KcbPowerRepeats, ChargeErrorReportedAgainOnRequest) {
  KcbBench bench;
  bench.board().set_charge_error(true);
  const std::string frame = kcb_status_frame(kKcbChargeError, 0x80);
  EXPECT_EQ(bench.read(6), frame);
  ASSERT_TRUE(bench.board().send_status());
  ASSERT_TRUE(bench.board().send_status());
  EXPECT_EQ(bench.read(12), frame + frame) << "a lasting error is reported as often as asked";
}

// ---- Resets --------------------------------------------------------------------------------------

struct ResetCase {
  const char* name;
  bool by_dtr;
  KcbResetAnswer answer;
};
void PrintTo(const ResetCase& row, std::ostream* os) { *os << row.name; }

class KcbResets : public ::testing::TestWithParam<ResetCase> {};

TEST_P(KcbResets, CtsFollowsTheReset) {
  const ResetCase& c = GetParam();
  KcbBench bench;
  EXPECT_EQ(bench.board().resets(), 0) << "opening the port and dropping DTR is no pulse";
  bench.board().set_reset_timing({80, 250, c.answer});
  bench.write("\x1B\x04\x7E\x1B\x08\x01"s);
  ASSERT_TRUE(bench.board().wait_commands(2));
  ASSERT_EQ(bench.port().set_comm_mask(ps::kEvCts), 0u);
  ASSERT_TRUE(bench.cts());

  const auto start = SteadyClock::now();
  if (c.by_dtr) {
    ASSERT_EQ(bench.port().escape_comm_function(ps::kSetDtr), 0u);
    ASSERT_EQ(bench.port().escape_comm_function(ps::kClrDtr), 0u);
  } else {
    bench.write("\x1B\x06\x03"s);
  }
  ASSERT_TRUE(bench.board().wait_resets(1));
  EXPECT_EQ(bench.board().dtr_pulses(), c.by_dtr ? 1 : 0);

  if (c.answer == KcbResetAnswer::CtsStaysOn) {
    EXPECT_EQ(bench.read_quiet(400), "");
    EXPECT_TRUE(bench.cts()) << "the board did not go into reset";
    EXPECT_FALSE(bench.board().in_reset());
    EXPECT_EQ(bench.board().interrupt_mask(), 0x7E);
    return;
  }
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  const auto dropped = ms_since(start);
  EXPECT_GE(dropped, 70);
  EXPECT_FALSE(bench.cts());
  EXPECT_TRUE(bench.board().in_reset());
  bench.write(kStatusRequest);
  ASSERT_TRUE(bench.board().wait_commands(c.by_dtr ? 3 : 4));
  if (c.answer == KcbResetAnswer::CtsStaysOff) {
    EXPECT_FALSE(bench.board().wait_ready(500ms));
    EXPECT_FALSE(bench.cts());
    EXPECT_EQ(bench.read_quiet(50), "") << "a board in reset answers nothing";
    return;
  }
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_TRUE(bench.cts());
  EXPECT_TRUE(bench.board().wait_ready());
  EXPECT_EQ(bench.read_quiet(50), "") << "the request made during the reset is not answered";
  EXPECT_EQ(bench.board().interrupt_mask(), 0) << "settings are back at their defaults";
  EXPECT_EQ(bench.board().status_mode(), 0);
  bench.write(kStatusRequest);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
  // The record shows the line changes in order, and how long the board kept CTS down by its own
  // clock (the port above sees each change a little late, the drop perhaps later than the rise).
  std::vector<uint32_t> cts;
  std::vector<SteadyClock::time_point> at;
  for (const Record& r : bench.rec().records())
    if (r.kind == Record::Kind::DeviceLines) {
      cts.push_back(r.lines & ps::kMsCtsOn);
      at.push_back(r.time);
    }
  ASSERT_EQ(cts, (std::vector<uint32_t>{0, ps::kMsCtsOn}));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at[1] - at[0]).count(), 230);
}

INSTANTIATE_TEST_SUITE_P(Kcb, KcbResets,
                         ::testing::Values(ResetCase{"DtrPulse", true, KcbResetAnswer::Normal},
                                           ResetCase{"SoftReset", false, KcbResetAnswer::Normal},
                                           ResetCase{"DtrPulseNoAnswer", true, KcbResetAnswer::CtsStaysOn},
                                           ResetCase{"SoftResetNoAnswer", false, KcbResetAnswer::CtsStaysOn},
                                           ResetCase{"DtrPulseNeverBack", true, KcbResetAnswer::CtsStaysOff},
                                           ResetCase{"SoftResetNeverBack", false, KcbResetAnswer::CtsStaysOff}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(KcbResetKinds, ReopeningThePortIsNoPulse) {
  KcbBench bench;
  ASSERT_TRUE(bench.opened());
  for (int i = 0; i < 3; ++i) {
    bench.open();  // the next owner takes the port
    ASSERT_TRUE(bench.opened());
  }
  ASSERT_TRUE(bench.rec().wait_host_lines(false, true));
  bench.write(kStatusRequest);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
  EXPECT_EQ(bench.board().dtr_pulses(), 0);
  EXPECT_EQ(bench.board().resets(), 0);
  EXPECT_TRUE(bench.cts());
}

TEST(KcbResetKinds, OtherArgumentsAndDtrRisingAloneDoNotReset) {
  KcbBench bench;
  bench.board().set_reset_timing({10, 10, KcbResetAnswer::Normal});
  bench.write("\x1B\x06\x01"s);
  ASSERT_EQ(bench.port().escape_comm_function(ps::kSetDtr), 0u);
  ASSERT_TRUE(bench.rec().wait_host_lines(true, true));
  ASSERT_TRUE(bench.board().wait_commands(1));
  EXPECT_EQ(bench.board().resets(), 0);
  ASSERT_EQ(bench.port().set_comm_mask(ps::kEvCts), 0u);
  ASSERT_EQ(bench.port().escape_comm_function(ps::kClrDtr), 0u);
  EXPECT_TRUE(bench.board().wait_resets(1)) << "the pulse ends when DTR drops";
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_EQ(bench.port().wait_comm_event().event_mask, ps::kEvCts);
  EXPECT_TRUE(bench.board().wait_ready());
  EXPECT_TRUE(bench.cts());
}

TEST(KcbResetKinds, DelaysFollowTheSystemClock) {
  // The default delays (CTS off after 100 ms, back 2000 ms later) on a clock 20 times faster.
  platform::clock::ScaledClock fast(20.0, 1000);
  platform::clock::set_clock(&fast);
  struct Restore {
    ~Restore() { platform::clock::set_clock(nullptr); }
  } restore;
  KcbBench bench;
  const auto start = SteadyClock::now();
  bench.write("\x1B\x06\x03"s);
  ASSERT_TRUE(bench.board().wait_resets(1));
  EXPECT_TRUE(bench.board().wait_ready());
  EXPECT_LT(ms_since(start), 1000);
  std::vector<uint32_t> cts;
  ASSERT_TRUE(bench.rec().wait_for([&](const std::vector<Record>& rs) {
    cts.clear();
    for (const Record& r : rs)
      if (r.kind == Record::Kind::DeviceLines) cts.push_back(r.lines & ps::kMsCtsOn);
    return cts.size() >= 2;
  }));
  EXPECT_EQ(cts, (std::vector<uint32_t>{0, ps::kMsCtsOn}));
}

// ---- Frames the host must sort out ---------------------------------------------------------------

TEST(KcbWire, GarbageSplitFramesAndOddTypes) {
  KcbBench bench;
  const std::string version = kcb_version_frame(1, 0x10);
  const std::string status = kcb_status_frame(0x08, 0x81);
  const std::string odd2 = kcb_odd_frame(2, "\x01\x02\x03\x04\x05");
  const std::string odd4 = kcb_odd_frame(4, "\x09\x09\x09\x09\x09");
  const std::string bad_type = kcb_odd_frame(5, "\x01\x02");
  const std::string garbage = "\x00\x7F\xFF"s;
  const std::vector<std::string> frames = {garbage, version, odd2, status, bad_type, odd4, kcb_setting_frame(2, 1)};
  std::string all;
  for (const auto& f : frames) all += f;
  // Cuts inside the version frame, inside the status frame and just after an ESC.
  ASSERT_TRUE(bench.board().send_frames(frames, Split{{5, 16, 21}, 60}));
  EXPECT_EQ(bench.read(all.size()), all);
  std::vector<Record> pieces;
  ASSERT_TRUE(bench.rec().wait_for([&](const std::vector<Record>& rs) {
    pieces.clear();
    for (const Record& r : rs)
      if (r.kind == Record::Kind::DeviceData) pieces.push_back(r);
    return pieces.size() >= 4;
  }));
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].bytes, all.substr(0, 5));
  EXPECT_EQ(pieces[1].bytes, all.substr(5, 11));
  EXPECT_EQ(pieces[3].bytes, all.substr(21));
  for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GE(pieces[i].time - pieces[i - 1].time, 50ms);

  ASSERT_TRUE(bench.board().send_raw("\x1B\x01\x00"s));
  EXPECT_EQ(bench.read(3), "\x1B\x01\x00"s) << "a frame cut short stays short";
}

TEST(KcbWire, SimulatorFaultsApply) {
  KcbBench bench;
  bench.sim().inject_garbage("\x55\xAA");
  bench.write(kVersionRequest);
  EXPECT_EQ(bench.read(6), "\x55\xAA\x1B\x00\x01\x05"s);
  bench.sim().split_answers(2, 50);
  bench.write(kStatusRequest);
  EXPECT_EQ(bench.read(6), kcb_status_frame(0, 0x80));
  bench.sim().split_answers(0, 0);
  bench.sim().set_silent(true);
  bench.write(kVersionRequest);
  ASSERT_TRUE(bench.board().wait_commands(3));
  EXPECT_EQ(bench.read_quiet(100), "");
}

// ---- The program ---------------------------------------------------------------------------------

TEST(KcbProgram, AnswersAsTheBoard) {
  const std::string vport = unique_vport() + "-kcbproc";
  SimProcess proc = SimProcess::opos_sim({"kcb", vport});
  ASSERT_TRUE(proc.wait_ready(vport));

  ps::MemoryPortMap map;
  map.set("COM10", "vport:" + vport);
  auto port = ps::open_port("COM10", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  EXPECT_TRUE(port) << port.error;
  if (port) {
    EXPECT_TRUE(port->write(kVersionRequest + "\x1B\x09\x01" + kStatusRequest).ok());
    EXPECT_EQ(read_n(*port.port, 16), "\x1B\x00\x01\x05"s + kcb_status_frame(0, 0x82) + kcb_status_frame(0, 0x82));
    port.port.reset();
  }
  EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
}  // namespace sim::testing
