// Enabling and what follows it, as an application meets it through the POSPrinter Control Object
// against the printer simulator: the commands each model gets, a failing command, the hard reset
// after a failed recovery, the narrow-pitch probe, the printer's own counters, the power failure
// and its return, the self-check and the recovery of ClearOutput.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "so/TqPrtSO/tests/printer_bench.h"

namespace printer_test {
namespace {

namespace ptr = opos::ptr;
namespace psync = platform::sync;

std::string Show(const sim::PrinterFrame& f) { return sim::describe_frame(f); }

std::vector<std::string> Shown(const std::vector<sim::PrinterFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (f.framed) out.push_back(Show(f));
  return out;
}

// The counter block's value of counter `index`, through DirectIO 115.
uint32_t Counter(opos::co::POSPrinter& printer, int index) {
  int32_t data = 1;
  BStr text;
  if (printer.DirectIO(115, &data, &text) != opos::kSuccess) return 0xFFFFFFFF;
  return static_cast<uint32_t>(std::stoul(Text(text).substr(static_cast<std::size_t>(index) * 40 + 28, 10)));
}

class TqPrtSOEnabling : public ::testing::Test {
 protected:
  virtual sim::PrinterSetup Setup() const { return {}; }
  virtual double ClockSpeed() const { return 0; }
  void SetUp() override {
    if (ClockSpeed() > 0) {
      clock_ = std::make_unique<platform::clock::ScaledClock>(ClockSpeed(), 1000);
      platform::clock::set_clock(clock_.get());
    }
    bench_ = std::make_unique<Bench>(Setup());
  }
  void TearDown() override {
    printer_->Close();
    bench_.reset();
    if (clock_) platform::clock::set_clock(nullptr);
  }
  uint32_t Patience() const { return ClockSpeed() > 0 ? static_cast<uint32_t>(20000 * ClockSpeed()) : 20000; }
  // Looks until `done` holds, pumping this thread between the looks.
  bool Eventually(const std::function<bool()>& done) {
    const uint32_t start = platform::clock::tick_count();
    while (platform::clock::ticks_between(start, platform::clock::tick_count()) < Patience())
      if (opos::co::pump_until(done, 20)) return true;
    return done();
  }
  sim::PrinterDevice& device() { return bench_->printer(); }

  std::unique_ptr<platform::clock::ScaledClock> clock_;
  std::unique_ptr<Bench> bench_;
  Printer printer_;
};

// ---- What enabling sends -------------------------------------------------------------------------

struct EnableCase {
  const char* name;
  sim::PrinterModel model;
  Values values;
  Values receipt;  // the Receipt subkey
  std::function<void(sim::PrinterDevice&)> printer;
  std::vector<std::string> frames;
  int32_t result, extended;
  std::function<void(opos::co::POSPrinter&)> check;
};
std::ostream& operator<<(std::ostream& o, const EnableCase& c) { return o << c.name; }

class TqPrtSOEnableSequence : public TqPrtSOEnabling, public ::testing::WithParamInterface<EnableCase> {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(GetParam().model); }
};

TEST_P(TqPrtSOEnableSequence, SendsTheModelsCommandsInOrder) {
  const EnableCase& c = GetParam();
  Values values{{"Model", std::string(sim::printer_model_text(c.model))}};
  if (sim::is_dot_impact(c.model)) values.push_back({"Present_Slip", "True"});
  values.insert(values.end(), c.values.begin(), c.values.end());
  WriteDeviceKey(values);
  if (!c.receipt.empty()) WriteSubkey("Receipt", c.receipt);
  c.printer(device());
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), c.result);
  EXPECT_EQ(printer_->ResultCodeExtended(), c.extended);
  EXPECT_EQ(printer_->DeviceEnabled(), c.result == opos::kSuccess);
  EXPECT_EQ(Shown(device().frames()), c.frames);
  c.check(*printer_);
}

const auto kAsIs = [](sim::PrinterDevice&) {};
const auto kNoCheck = [](opos::co::POSPrinter&) {};
const Values kNarrowReceipt{{"Line_Chars_List", "30,42"}, {"Line_Chars", "42"}};

INSTANTIATE_TEST_SUITE_P(Rows, TqPrtSOEnableSequence,
                         ::testing::Values(EnableCase{"ThermalWithJournalAndReceipt",
                                                      sim::PrinterModel::Thermal,
                                                      {},
                                                      {},
                                                      kAsIs,
                                                      {"E1", "A4:80", "A6:00", "A4:00", "E8:01"},
                                                      opos::kSuccess,
                                                      0,
                                                      kNoCheck},
                                           EnableCase{"AsianThermalSetsItsCodePageLast",
                                                      sim::PrinterModel::AsianThermal,
                                                      {{"CharacterSetList", "998,936"}, {"CharacterSet", "936"}},
                                                      {},
                                                      kAsIs,
                                                      {"E1", "A4:80", "A6:00", "A4:00", "A7:40"},
                                                      opos::kSuccess,
                                                      0,
                                                      kNoCheck},
                                           EnableCase{"DotImpactGetsOnlyTheLinkReset",
                                                      sim::PrinterModel::VrxDot,
                                                      {},
                                                      {},
                                                      kAsIs,
                                                      {"E1"},
                                                      opos::kSuccess,
                                                      0,
                                                      kNoCheck},
                                           EnableCase{"DotImpactWithTheCoverBitReleasesTheSlip",
                                                      sim::PrinterModel::JapaneseDot,
                                                      {},
                                                      {},
                                                      [](sim::PrinterDevice& d) { d.set_cover_open(true); },
                                                      {"E1", "C4"},
                                                      opos::kSuccess,
                                                      0,
                                                      kNoCheck},
                                           EnableCase{"AFailingModeCommandStopsTheSequence",
                                                      sim::PrinterModel::Thermal,
                                                      {},
                                                      {},
                                                      [](sim::PrinterDevice& d) { d.fail_command(0xA4, 0x10, 0x02); },
                                                      {"E1", "A4:80", "E1"},
                                                      opos::kFailure,
                                                      ptr::kExtCommandError,
                                                      kNoCheck},
                                           EnableCase{"ANarrowPitchThePrinterRefusesLeavesTheLists",
                                                      sim::PrinterModel::Thermal,
                                                      {},
                                                      kNarrowReceipt,
                                                      [](sim::PrinterDevice& d) { d.set_narrow_pitch(false); },
                                                      {"E1", "A4:80", "A6:00", "A4:30", "A6:02", "E1", "E8:01"},
                                                      opos::kSuccess,
                                                      0,
                                                      [](opos::co::POSPrinter& p) {
                                                        EXPECT_EQ(Text(p.RecLineCharsList()), "30,40,45");
                                                        EXPECT_EQ(p.RecLineChars(), 40);
                                                      }},
                                           EnableCase{"ANarrowPitchThePrinterTakesStays",
                                                      sim::PrinterModel::Thermal,
                                                      {},
                                                      kNarrowReceipt,
                                                      kAsIs,
                                                      {"E1", "A4:80", "A6:00", "A4:30", "A6:02", "E8:01"},
                                                      opos::kSuccess,
                                                      0,
                                                      [](opos::co::POSPrinter& p) {
                                                        EXPECT_EQ(Text(p.RecLineCharsList()), "30,42");
                                                        EXPECT_EQ(p.RecLineChars(), 42);
                                                      }}),
                         [](const auto& row) { return std::string(row.param.name); });

// The simulated printer of the counter row keeps no counters.
class TqPrtSONoCounters : public TqPrtSOEnabling {
 protected:
  sim::PrinterSetup Setup() const override {
    sim::PrinterSetup s;
    s.hardware_counters = false;
    return s;
  }
};

TEST_F(TqPrtSONoCounters, EnablesAndClearsTheCounters) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
  EXPECT_EQ(printer_->ResultCodeExtended(), 0);
  for (int i = 15; i < 20; ++i) EXPECT_EQ(Counter(*printer_, i), 0u) << i;
  printer_->SetDeviceEnabled(false);
  device().clear();
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(Shown(device().frames()), (std::vector<std::string>{"E1", "A4:80", "A6:00", "A4:00"}))
      << "asked once per OpenService";
}

TEST_F(TqPrtSOEnabling, ThePrintersCountersAreReadAtTheFirstEnablingAndAtRelease) {
  WriteDeviceKey({});
  device().set_hardware_counters({100, 200, 300, 400, 500});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Counter(*printer_, 15 + i), 100u * (i + 1)) << 15 + i;
  device().set_hardware_counters({101, 201, 301, 401, 501});
  device().clear();
  ASSERT_EQ(printer_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(Shown(device().frames()), std::vector<std::string>{"E8:01"});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Counter(*printer_, 15 + i), 100u * (i + 1) + 1) << 15 + i;
}

TEST_F(TqPrtSOEnabling, CheckHealthAsksThePrinterToCheckItself) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  device().clear();
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(Text(printer_->CheckHealthText()), "Internal HCheck: Successful");
  device().fail_command(0xE2, 0x10, 0x04);
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kFailure);
  EXPECT_EQ(printer_->ResultCodeExtended(), ptr::kExtMechanicalError);
  EXPECT_EQ(Text(printer_->CheckHealthText()), "Internal HCheck: Fail");
  EXPECT_EQ(Shown(device().frames()), (std::vector<std::string>{"E2", "E2", "E1"}));
}

struct ClearCase {
  const char* name;
  sim::PrinterModel model;
  std::function<void(sim::PrinterDevice&)> printer;  // before ClearOutput
  int32_t result;
  std::vector<std::string> frames;
};
std::ostream& operator<<(std::ostream& o, const ClearCase& c) { return o << c.name; }

class TqPrtSOClearOutput : public TqPrtSOEnabling, public ::testing::WithParamInterface<ClearCase> {
 protected:
  sim::PrinterSetup Setup() const override { return sim::PrinterSetup::for_model(GetParam().model); }
};

TEST_P(TqPrtSOClearOutput, ResynchronisesTheEnabledPrinter) {
  const ClearCase& c = GetParam();
  Values values{{"Model", std::string(sim::printer_model_text(c.model))}};
  if (sim::is_dot_impact(c.model)) values.push_back({"Present_Slip", "True"});
  WriteDeviceKey(values);
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  device().clear();
  c.printer(device());
  EXPECT_EQ(printer_->ClearOutput(), c.result);
  EXPECT_EQ(Shown(device().frames()), c.frames);
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TqPrtSOClearOutput,
    ::testing::Values(ClearCase{"Thermal", sim::PrinterModel::Thermal, kAsIs, opos::kSuccess, {"E1"}},
                      ClearCase{"DotImpactWithTheCoverBit",
                                sim::PrinterModel::VrxDot,
                                [](sim::PrinterDevice& d) { d.set_cover_open(true); },
                                opos::kSuccess,
                                {"E1", "C4"}},
                      ClearCase{"AFailingRecoveryIsTheResult",
                                sim::PrinterModel::Thermal,
                                [](sim::PrinterDevice& d) { d.fail_command(0xE1, 0x60, 0x00); },
                                opos::kFailure,
                                {"E1", "E1"}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- The hard reset and the power ----------------------------------------------------------------

class TqPrtSOEnablingFastClock : public TqPrtSOEnabling {
 protected:
  double ClockSpeed() const override { return 10; }
};

// The hard reset's times as the printer sees them: each edge of the line reaches it a moment after
// the host made it, and under load one moment may be longer than the other. The clock runs at its
// own speed here: a faster one would make a few real milliseconds of such a moment look like tens.
class TqPrtSOHardReset : public TqPrtSOEnabling {};
constexpr uint32_t kLineLagMs = 20;

TEST_F(TqPrtSOHardReset, ARecoveryThatFailsLeadsToTheHardReset) {
  WriteDeviceKey({});
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  // The first link reset is answered "printer reset" (only that or the link reset's own class
  // completes it); the one that recovers from it passes, but the failure stands.
  device().fail_command(0xE1, 0x60, 0x00, 1);
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(printer_->DeviceEnabled());
  const auto pulses = device().dtr_pulse_records();
  ASSERT_EQ(pulses.size(), 1u);
  // 50 ms high.
  const uint32_t high = platform::clock::ticks_between(pulses[0].raised_tick, pulses[0].dropped_tick);
  EXPECT_GE(high, 50u - kLineLagMs);
  EXPECT_LE(high, 50u + kLineLagMs);
  const auto frames = device().frames();
  std::vector<std::string> after;
  uint32_t first_after = 0;
  for (const auto& f : frames) {
    if (f.time < pulses[0].dropped) continue;
    if (after.empty()) first_after = f.tick;
    after.push_back(Show(f));
  }
  EXPECT_EQ(after, (std::vector<std::string>{"E1", "A4:80", "A6:00", "A4:00", "E8:01"}));
  EXPECT_GE(platform::clock::ticks_between(pulses[0].dropped_tick, first_after), 4000u - kLineLagMs)
      << "the printer's start-up time";
}

TEST_F(TqPrtSOEnablingFastClock, APortWhoseDtrWasOnWaitsForThePrintersStartUpBeforeTheLinkReset) {
  WriteDeviceKey({{"Port", "COM10"}});
  const uint32_t before = platform::clock::tick_count();
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetDeviceEnabled(true);
  ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  const auto frames = device().frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(platform::clock::ticks_between(before, frames[0].tick), 4000u);
}

struct PowerCase {
  const char* name;
  int32_t notify;
  std::vector<int32_t> statuses;  // the power StatusUpdates, in order
};
std::ostream& operator<<(std::ostream& o, const PowerCase& c) { return o << c.name; }

class TqPrtSOPower : public TqPrtSOEnablingFastClock, public ::testing::WithParamInterface<PowerCase> {
 protected:
  double ClockSpeed() const override { return 20; }
};

TEST_P(TqPrtSOPower, AFailureRefusesTheLinkUntilThePrinterHasStartedAgain) {
  const PowerCase& c = GetParam();
  WriteDeviceKey({});
  auto power = psync::Event::create(kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  printer_->SetPowerNotify(c.notify);
  printer_->SetDeviceEnabled(true);
  ASSERT_EQ(printer_->ResultCode(), opos::kSuccess);
  const int32_t online = printer_->PowerState();
  const std::size_t pulses = device().dtr_pulse_records().size();

  power.object->set();
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kNoHardware);
  power.object->reset();
  // This check sees the power back: the line is reset and the start-up time begins.
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kNoHardware);
  const uint32_t returned = platform::clock::tick_count();
  EXPECT_EQ(printer_->CheckHealth(opos::kHealthInternal), opos::kNoHardware) << "within the start-up time";
  // After the start-up time commands pass again.
  ASSERT_TRUE(Eventually([&] { return printer_->CheckHealth(opos::kHealthInternal) == opos::kSuccess; }));
  EXPECT_GE(platform::clock::ticks_between(returned, platform::clock::tick_count()), 3900u);
  EXPECT_EQ(device().dtr_pulse_records().size(), pulses + 1) << "one line reset for the return";

  const auto power_statuses = [&] {
    std::vector<int32_t> out;
    for (int32_t s : printer_.statuses())
      if (s >= opos::kPowerOnline) out.push_back(s);
    return out;
  };
  if (!c.statuses.empty()) {
    EXPECT_TRUE(Eventually([&] { return power_statuses().size() >= c.statuses.size(); }));
  }
  opos::co::pump_until([] { return false; }, 100);
  EXPECT_EQ(power_statuses(), c.statuses);
  EXPECT_EQ(printer_->PowerState(), online);
}

INSTANTIATE_TEST_SUITE_P(Rows, TqPrtSOPower,
                         ::testing::Values(PowerCase{"WithPowerNotify",
                                                     opos::kPowerNotifyEnabled,
                                                     {opos::kPowerOnline, opos::kPowerOffOffline, opos::kPowerOnline}},
                                           PowerCase{"WithoutPowerNotify", opos::kPowerNotifyDisabled, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(TqPrtSOEnablingFastClock, EnablingWithinTheStartUpTimeAfterThePowerReturnedWaitsForItsEnd) {
  WriteDeviceKey({});
  auto power = psync::Event::create(kPowerFailEventName, true, false);
  ASSERT_TRUE(power);
  ASSERT_EQ(printer_.Start(), opos::kSuccess);
  power.object->set();
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(printer_->DeviceEnabled());
  EXPECT_EQ(printer_->PowerState(), opos::kPowerUnknown);
  power.object->reset();
  device().clear();
  const uint32_t start = platform::clock::tick_count();
  printer_->SetDeviceEnabled(true);
  EXPECT_EQ(printer_->ResultCode(), opos::kSuccess);
  const auto frames = device().frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_GE(platform::clock::ticks_between(start, frames[0].tick), 4000u);
}

}  // namespace
}  // namespace printer_test
