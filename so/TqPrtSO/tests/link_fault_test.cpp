// The printer's link when the printer or its line fails, through the POSPrinter Control Object
// against the printer simulator on a paced line: a receipt printed as forty asynchronous jobs, or
// as one synchronous call, with one frame refused, dropped, answered wrongly, answered through a
// stray or a lost byte, or not answered at all; the application answers the error event with a
// retry. What the printer printed is read from its paper: every line once. And the printer comes
// back after its cable was out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "co/pos_printer.h"
#include "opos/pos_printer.h"
#include "platform/clock/clock.h"
#include "so/TqPrtSO/tests/print_fixture.h"

namespace printer_test {
namespace {

using Fault = sim::PrinterDevice::FrameFault;

std::string Numbered(int i) { return "W-" + std::to_string(i); }

// How often each line is on the paper.
std::map<std::string, int> Counted(const std::vector<std::string>& lines) {
  std::map<std::string, int> n;
  for (const std::string& l : lines) ++n[l];
  return n;
}

// Lines `first` to `last` once each, and the lines of `twice` once more.
std::map<std::string, int> Expected(int first, int last, const std::vector<int>& twice = {}) {
  std::map<std::string, int> n;
  for (int i = first; i <= last; ++i) n[Numbered(i)] = 1;
  for (int i : twice) ++n[Numbered(i)];
  return n;
}

class LinkFaults : public Printing {
 protected:
  // A paced line, at the printer's 19200 baud; a fast clock (the line's pace with it) for the
  // rows that wait for the link's deadlines.
  sim::SimulatorOptions LineOptions() const override {
    sim::SimulatorOptions o;
    o.vport.pace = true;
    return o;
  }
  virtual bool FastClock() const { return false; }
  void SetUp() override {
    if (FastClock()) {
      clock_ = std::make_unique<platform::clock::ScaledClock>(10, 1000);
      platform::clock::set_clock(clock_.get());
    }
    Printing::SetUp();
  }
  void TearDown() override {
    Printing::TearDown();
    if (clock_) platform::clock::set_clock(nullptr);
  }
  bool Wait(const std::function<bool()>& done) { return pump_until(done, 200000); }

  std::unique_ptr<platform::clock::ScaledClock> clock_;
};

// ---- Forty asynchronous lines ----------------------------------------------------------------

struct AsyncCase {
  const char* name;
  Fault fault;
  uint8_t klass = sim::kAnswerFailed, bits = 0x01;
  int32_t error = opos::kFailure;  // the error event's result code; 0: no event, the link mends it
  std::vector<int> twice = {};     // lines printed twice: the printer took them and the line lost their answer
};
std::ostream& operator<<(std::ostream& o, const AsyncCase& c) { return o << c.name; }

class AsyncLinkFaults : public LinkFaults, public ::testing::WithParamInterface<AsyncCase> {
 protected:
  bool FastClock() const override { return GetParam().fault == Fault::kSilence; }
};

TEST_P(AsyncLinkFaults, EveryLineIsPrintedOnceAfterTheRetry) {
  const AsyncCase& c = GetParam();
  Start({{"Command_Timeout", "1000"}});
  printer_->SetAsyncMode(true);
  device().fault_frame(10, c.fault, c.klass, c.bits);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Print(ptr::kReceipt, Numbered(i) + "\n"), opos::kSuccess) << i;
  ASSERT_TRUE(Wait([&] { return completed_.size() >= 40; })) << completed_.size() << " jobs completed";
  EXPECT_EQ(Counted(Receipt()), Expected(0, 39, c.twice));
  if (c.error == 0) {
    EXPECT_TRUE(errors_.empty()) << "nothing to report";
  } else {
    ASSERT_FALSE(errors_.empty()) << "the fault is reported";
    EXPECT_EQ(errors_.front().first, c.error);
    EXPECT_EQ(errors_.size(), 1u) << "one event for the one fault";
  }
  std::vector<int32_t> ids = completed_;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "each job completes once";
  EXPECT_TRUE(Wait([&] { return printer_->State() == opos::kStateIdle; }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AsyncLinkFaults,
    ::testing::Values(AsyncCase{"RefusedForItsCheckByte", Fault::kRefused, sim::kAnswerFailed, 0x01},
                      AsyncCase{"RefusedAsACommandError", Fault::kRefused, sim::kAnswerFailed, 0x02},
                      AsyncCase{"RefusedWithClass40", Fault::kRefused, sim::kAnswerError, 0x00},
                      AsyncCase{"DroppedAndTheNextAnswered", Fault::kDropped},
                      AsyncCase{"AnsweredWithTheLastAnswerAgain", Fault::kRepeated},
                      AsyncCase{"AStrayByteBeforeItsAnswer", Fault::kStrayByte, 0, 0, 0},
                      AsyncCase{"AStrayAnswerBeforeItsAnswer", Fault::kStrayAnswer, 0, 0, 0},
                      AsyncCase{"ItsAnswersStatusByteLost", Fault::kStatusByteLost, 0, 0, 0},
                      AsyncCase{"ItsAnswersFirstByteLost", Fault::kFirstByteLost, 0, 0, opos::kFailure, {10}},
                      AsyncCase{"SilenceUntilTheDeadline", Fault::kSilence, 0, 0, opos::kTimeout}),
    [](const ::testing::TestParamInfo<AsyncCase>& i) { return std::string(i.param.name); });

// ---- One synchronous call of forty lines -----------------------------------------------------

struct SyncCase {
  const char* name;
  Fault fault;
  uint8_t klass = sim::kAnswerFailed, bits = 0x01;
  int32_t result = opos::kSuccess;
  std::vector<int> twice = {};
};
std::ostream& operator<<(std::ostream& o, const SyncCase& c) { return o << c.name; }

class SyncLinkFaults : public LinkFaults, public ::testing::WithParamInterface<SyncCase> {
 protected:
  bool FastClock() const override { return GetParam().fault == Fault::kSilence; }
};

std::string FortyLines() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += Numbered(i) + "\n";
  return text;
}

TEST_P(SyncLinkFaults, TheResultAgreesWithThePaper) {
  const SyncCase& c = GetParam();
  Start({{"Command_Timeout", "1000"}});
  device().fault_frame(1, c.fault, c.klass, c.bits);
  EXPECT_EQ(Print(ptr::kReceipt, FortyLines()), c.result);
  EXPECT_EQ(Counted(Receipt()), Expected(0, 39, c.twice));
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
  // The next call prints its lines once, in frames of several lines each.
  device().clear();
  EXPECT_EQ(Print(ptr::kReceipt, FortyLines()), opos::kSuccess);
  EXPECT_EQ(Counted(Receipt()), Expected(0, 39));
  EXPECT_GE(Frames().size(), 4u) << "the fault hit the second of several frames";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncLinkFaults,
    ::testing::Values(SyncCase{"RefusedForItsCheckByte", Fault::kRefused, sim::kAnswerFailed, 0x01},
                      SyncCase{"RefusedAsACommandError", Fault::kRefused, sim::kAnswerFailed, 0x02},
                      SyncCase{"RefusedWithClass40", Fault::kRefused, sim::kAnswerError, 0x00},
                      SyncCase{"DroppedAndTheNextAnswered", Fault::kDropped},
                      SyncCase{"AnsweredWithTheLastAnswerAgain", Fault::kRepeated},
                      SyncCase{"AStrayByteBeforeItsAnswer", Fault::kStrayByte},
                      SyncCase{"AStrayAnswerBeforeItsAnswer", Fault::kStrayAnswer},
                      SyncCase{"ItsAnswersStatusByteLost", Fault::kStatusByteLost},
                      SyncCase{"SilenceUntilTheDeadline", Fault::kSilence}),
    [](const ::testing::TestParamInfo<SyncCase>& i) { return std::string(i.param.name); });

// ---- The cable out and back ----------------------------------------------------------------

struct UnplugCase {
  const char* name;
  int32_t response;  // the application's answer to the error events
  // Brings the printer back once the line is back: 0.
  std::function<int32_t(opos::co::POSPrinter&)> bring_back;
};
std::ostream& operator<<(std::ostream& o, const UnplugCase& c) { return o << c.name; }

class Unplugged : public LinkFaults, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(Unplugged, ThePrinterComesBackOnceItsLineIsBack) {
  const UnplugCase& c = GetParam();
  Start();
  printer_->SetAsyncMode(true);
  on_error_ = [&](int32_t* response) { *response = c.response; };
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Print(ptr::kReceipt, Numbered(i) + "\n"), opos::kSuccess) << i;
  ASSERT_TRUE(device().wait_frames(10));
  ASSERT_EQ(bench_->sim().unplug(), 0u);
  ASSERT_TRUE(Wait([&] { return !errors_.empty(); })) << "the write fails";
  EXPECT_EQ(errors_.front(), std::make_pair(opos::kFailure, ptr::kExtWriteError));
  ASSERT_EQ(bench_->sim().replug(), 0u);
  EXPECT_EQ(c.bring_back(*printer_), opos::kSuccess);
  printer_->SetAsyncMode(false);
  device().clear();
  EXPECT_EQ(Print(ptr::kReceipt, "NEXT\n"), opos::kSuccess);
  EXPECT_EQ(Receipt(), std::vector<std::string>{"NEXT"}) << "the next receipt prints";
  EXPECT_EQ(printer_->State(), opos::kStateIdle);
}

INSTANTIATE_TEST_SUITE_P(Rows, Unplugged,
                         ::testing::Values(UnplugCase{"ClearOutput", opos::kResponseContinueInput,
                                                      [](opos::co::POSPrinter& p) { return p.ClearOutput(); }},
                                           UnplugCase{"DisableAndEnable", opos::kResponseContinueInput,
                                                      [](opos::co::POSPrinter& p) {
                                                        if (const int32_t rc = p.ClearOutput(); rc != opos::kSuccess)
                                                          return rc;
                                                        p.SetDeviceEnabled(false);
                                                        if (p.ResultCode() != opos::kSuccess) return p.ResultCode();
                                                        p.SetDeviceEnabled(true);
                                                        return p.ResultCode();
                                                      }},
                                           UnplugCase{"RetriedUntilItPrints", opos::kResponseRetry,
                                                      [](opos::co::POSPrinter& p) {
                                                        // The held receipt goes out by the application's retries.
                                                        return pump_until([&] { return p.State() == opos::kStateIdle; },
                                                                          20000)
                                                                   ? opos::kSuccess
                                                                   : p.State();
                                                      }}),
                         [](const ::testing::TestParamInfo<UnplugCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace printer_test
