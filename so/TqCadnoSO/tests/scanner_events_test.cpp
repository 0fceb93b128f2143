// The single cable's Scanner's events as the application hears them, through the Scanner Control
// Object against the Port Object program and the line simulator: what DataEventEnabled and
// FreezeEvents hold, AutoDisable, the power state from the Port Object's line events, the
// input-data error ahead of queued labels, and the error state until ClearInput.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co/scanner.h"
#include "so/TqCadnoSO/tests/cadno_fixture.h"

namespace cadno_test {
namespace {

class CadnoScannerEvents : public CadnoTest<opos::co::Scanner> {
 protected:
  CadnoScannerEvents() : CadnoTest("Scanner", "OPOS.Scanner.TqCadnoSO.Scanner.1") {}
  opos::co::Scanner& s() { return *device_; }
  // Waits until the Service Object has queued `count` data events.
  bool WaitDataCount(int32_t count) {
    return WaitUntil([&] { return s().DataCount() >= count; });
  }
};

TEST_F(CadnoScannerEvents, DataAndWhatFollowsItWaitForDataEventEnabled) {
  OpenClaimed();
  s().SetPowerNotify(1);
  Enable();
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(heard_, Heard{"status 2001"}) << "enabling with PowerNotify";
  Sim("label A1");
  ASSERT_TRUE(WaitDataCount(1));
  SetNamedEvent(kNotExist, true);  // the line is lost: a status behind the label
  EXPECT_TRUE(QuietFor(1)) << "both wait";
  s().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitHeard(3));
  EXPECT_EQ(heard_, (Heard{"status 2001", "data", "status 2004"})) << "in order once the label went";
  EXPECT_FALSE(s().DataEventEnabled()) << "cleared by the delivery";
  SetNamedEvent(kNotExist, false);
  ASSERT_TRUE(WaitHeard(4));
  EXPECT_EQ(heard_.back(), "status 2001") << "the line is back";
  EXPECT_EQ(s().PowerState(), opos::kPowerOnline);
}

TEST_F(CadnoScannerEvents, TheLineEventsGivePowerStatesOnlyWithPowerNotify) {
  OpenEnabled();
  SetNamedEvent(kNotExist, true);
  SetNamedEvent(kNotExist, false);
  Sim("label A1");  // a marker behind anything the line events could have queued
  s().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(heard_, Heard{"data"});
  EXPECT_EQ(s().PowerState(), opos::kPowerUnknown);
}

TEST_F(CadnoScannerEvents, AutoDisableDeliversTheFirstLabelAndDropsTheNext) {
  OpenEnabled();
  s().SetAutoDisable(true);
  ASSERT_EQ(s().ResultCode(), opos::kSuccess);
  EXPECT_TRUE(s().AutoDisable());
  bool enabled_in_handler = true;
  on_data_ = [&](int32_t) {
    enabled_in_handler = s().DeviceEnabled();
    s().SetDataEventEnabled(true);
  };
  s().SetDataEventEnabled(true);
  Sim("label C49012345678944901234567894");  // two labels in one line
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_FALSE(enabled_in_handler) << "off before the event reached the application";
  EXPECT_TRUE(QuietFor(1, 500)) << "the second label is dropped";
  EXPECT_FALSE(s().DeviceEnabled()) << "the connection was switched off";
  EXPECT_EQ(Ask("enabled?"), "enabled no");
  EXPECT_EQ(s().DataCount(), 0);
  Enable();
  Sim("label A2");
  ASSERT_TRUE(WaitHeard(2)) << "enabled again, it reads again";
}

TEST_F(CadnoScannerEvents, AnEnablingInTheHandlerOfAnAutoDisablingLabelHolds) {
  OpenEnabled();
  s().SetAutoDisable(true);
  const std::vector<std::string>& handler_saw = EnableAgainInHandler();
  s().SetDataEventEnabled(true);
  Sim("label A1");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(s().DeviceEnabled()) << "not undone behind the handler";
  EXPECT_EQ(Ask("enabled?"), "enabled yes");
  Sim("label A2");
  ASSERT_TRUE(WaitHeard(2)) << "the next label is delivered";
  EXPECT_EQ(handler_saw, (std::vector<std::string>{"0 0", "0 0"}))
      << "disabled before each label was delivered, enabled again there";
  EXPECT_TRUE(s().DeviceEnabled());
}

TEST_F(CadnoScannerEvents, ALostLineIsReportedAheadOfTheQueuedLabels) {
  OpenEnabled();
  Sim("label A1");
  Sim("label A2");
  ASSERT_TRUE(WaitDataCount(2));
  CutLine();  // the Port Object reports the lost line: 111, input, clear
  on_data_ = [&](int32_t) { s().SetDataEventEnabled(true); };
  ASSERT_TRUE(QuietFor(0, 300));
  s().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitHeard(4));
  EXPECT_EQ(heard_, (Heard{"error 114", "data", "data", "error 111"}));
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0], (ErrorSeen{opos::kExtended, 0, opos::kLocusInputData, opos::kResponseContinueInput}));
  EXPECT_EQ(errors_[1], (ErrorSeen{opos::kFailure, 0, opos::kLocusInput, opos::kResponseClear}));
  EXPECT_EQ(s().State(), opos::kStateError);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  EXPECT_EQ(s().ClearInput(), opos::kSuccess);
  EXPECT_EQ(s().State(), opos::kStateIdle);
}

TEST_F(CadnoScannerEvents, AnInputErrorWithoutQueuedLabelsComesAlone) {
  OpenEnabled();
  s().SetDataEventEnabled(true);
  CutLine();
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(QuietFor(1));
  EXPECT_EQ(heard_, Heard{"error 111"});
  EXPECT_EQ(s().State(), opos::kStateError);
  LineBack();
  Sim("label A1");
  s().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitHeard(2));
  EXPECT_EQ(s().State(), opos::kStateError) << "until ClearInput";
  EXPECT_EQ(s().ClearInput(), opos::kSuccess);
  EXPECT_EQ(s().State(), opos::kStateIdle);
}

TEST_F(CadnoScannerEvents, FreezeEventsHoldsEverything) {
  OpenClaimed();
  s().SetPowerNotify(1);
  s().SetFreezeEvents(true);
  ASSERT_EQ(s().ResultCode(), opos::kSuccess);
  Enable();
  s().SetDataEventEnabled(true);
  Sim("label A1");
  ASSERT_TRUE(WaitDataCount(1));
  SetNamedEvent(kNotExist, true);
  EXPECT_TRUE(QuietFor(0, 300)) << "neither status nor data";
  s().SetFreezeEvents(false);
  ASSERT_TRUE(WaitHeard(3));
  EXPECT_EQ(heard_, (Heard{"status 2001", "data", "status 2004"}));
  SetNamedEvent(kNotExist, false);
}

TEST_F(CadnoScannerEvents, ClearInputDropsQueuedLabels) {
  OpenEnabled();
  Sim("label A1");
  ASSERT_TRUE(WaitDataCount(1));
  EXPECT_EQ(s().ClearInput(), opos::kSuccess);
  EXPECT_EQ(s().DataCount(), 0);
  s().SetDataEventEnabled(true);
  EXPECT_TRUE(QuietFor(0));
  Sim("label A2");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(Text(s().ScanData()), "A2");
}

TEST_F(CadnoScannerEvents, LabelsWhileDisabledMakeNoEvent) {
  OpenClaimed();
  Sim("label A1");
  s().SetDataEventEnabled(true);
  EXPECT_TRUE(QuietFor(0));
  EXPECT_EQ(s().DataCount(), 0);
}

}  // namespace
}  // namespace cadno_test
