// The single cable's Scale as an application meets it: through the Scale Control Object, against
// the Port Object program and the line simulator, each a process of its own. ReadWeight in both
// modes over scripted scale answers, deadlines and cancellation, ZeroScale, the event-log entries,
// the device key's rules and the properties.
#include "co/scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opos/scale.h"
#include "so/TqCadnoSO/tests/cadno_fixture.h"

namespace cadno_test {
namespace {

using Steady = std::chrono::steady_clock;

// What a ReadWeight ended with.
struct Read {
  int32_t result, extended, weight;
  bool operator==(const Read&) const = default;
};
void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << r.result << ", " << r.extended << ", " << r.weight << "}";
}

// The platform's clock in this process, which holds one thread at its first zero-length wait
// once the test has armed it. The Scale looks at the line's events without waiting before each
// command it sends: a read's thread held there stands between two of its commands, none of them
// pending, until the test lets it go.
class HoldingClock final : public platform::clock::Clock {
 public:
  uint32_t tick_count() override { return system_.tick_count(); }
  platform::clock::LocalTime local_time() override { return system_.local_time(); }
  std::chrono::nanoseconds real_duration(uint32_t ms) override {
    if (ms == 0) HoldHere();
    return system_.real_duration(ms);
  }
  void Arm(std::thread::id thread) {
    std::lock_guard lk(mu_);
    armed_ = thread;
    held_ = released_ = false;
  }
  bool WaitHeld() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lk(mu_);
      armed_ = {};
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void HoldHere() {
    std::unique_lock lk(mu_);
    if (armed_ != std::this_thread::get_id()) return;
    armed_ = {};
    held_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_; });
  }

  platform::clock::SystemClock system_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id armed_;
  bool held_ = false, released_ = false;
};

class CadnoScale : public CadnoTest<opos::co::Scale> {
 protected:
  CadnoScale() : CadnoTest("Scale", "OPOS.Scale.TqCadnoSO.Scale.1") {}
  void SetUp() override {
    CadnoTest::SetUp();
    if (HasFatalFailure()) return;
    Sim("status 0 4");  // pounds, stable
    Sim("weight 00150");
  }
  void TearDown() override {
    CadnoTest::TearDown();
    if (holding_installed_) platform::clock::set_clock(nullptr);
  }
  void InstallHoldingClock() {
    platform::clock::set_clock(&holding_);
    holding_installed_ = true;
  }
  opos::co::Scale& s() { return *device_; }
  Read ReadWeight(int32_t timeout) {
    int32_t weight = -1;
    const int32_t rc = s().ReadWeight(&weight, timeout);
    EXPECT_EQ(rc, s().ResultCode());
    return {rc, s().ResultCodeExtended(), weight};
  }
  // The scale commands the simulator took since the last call, as "lines 13 11 ...".
  std::string Commands() { return Lines(); }
  std::size_t Entries(uint32_t id) {
    std::size_t n = 0;
    for (const auto& e : LogEntries())
      if (e.id == id && e.source == "TqCadnoSO") ++n;
    return n;
  }
  // The status commands among the lines since the last call (a release or a close also asks
  // the unit's remote messages for the statistics).
  int StatusCommands() {
    std::istringstream lines(Commands());
    int n = 0;
    for (std::string line; lines >> line;) n += line == "13" ? 1 : 0;
    return n;
  }

  HoldingClock holding_;
  bool holding_installed_ = false;
};

TEST_F(CadnoScale, SynchronousReadsFollowTheStatusDigit) {
  OpenEnabled();
  struct Row {
    const char* name;
    const char* script;  // a simulator command before the read, or ""
    int32_t timeout;
    Read expected;
    const char* commands;
  } rows[] = {
      {"stable", "", 0, {0, 0, 1500}, "lines 13 11"},
      {"the same weight again", "status-seq 5", 0, {0, 0, 1500}, "lines 13"},
      {"not ready at once", "status-seq 0", 0, {112, 1, 0}, "lines 13"},
      {"not ready, then stable", "status-seq 014", -1, {0, 0, 1500}, "lines 13 13 13 11"},
      {"no weight", "status-seq 3", 0, {112, 0, 0}, "lines 13"},
      {"no weight, then unchanged", "status-seq 35", -1, {0, 0, 0}, "lines 13 13"},
      {"overweight", "status-seq 2", -1, {114, 201, 0}, "lines 13"},
      {"an unknown digit", "status-seq 7", -1, {111, 0, 0}, "lines 13"},
  };
  (void)Commands();
  for (const auto& r : rows) {
    if (*r.script) Sim(r.script);
    EXPECT_EQ(ReadWeight(r.timeout), r.expected) << r.name;
    EXPECT_EQ(Commands(), r.commands) << r.name;
    EXPECT_EQ(s().State(), opos::kStateIdle) << r.name << ": the command itself ended well";
  }
  EXPECT_EQ(Entries(0xC00000C9), 1u) << "overweight, written at level 2";
  int32_t level = 1;  // Enable: level 1 entries only
  BStr none;
  ASSERT_EQ(s().DirectIO(110, &level, &none), opos::kSuccess);
  Sim("status-seq 2");
  EXPECT_EQ(ReadWeight(0), (Read{114, 201, 0}));
  EXPECT_EQ(Entries(0xC00000C9), 1u) << "not below level 2";
}

TEST_F(CadnoScale, ANotReadyScaleIsAskedUntilTheReadsDeadline) {
  OpenEnabled();
  Sim("status 0 0");
  (void)Commands();
  const auto start = Steady::now();
  EXPECT_EQ(ReadWeight(500), (Read{112, 1, 0}));
  const auto took = Steady::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  const std::string commands = Commands();
  EXPECT_GT(commands.size(), std::string("lines 13 13").size()) << commands;
}

TEST_F(CadnoScale, WeightDigitsByTheWeightUnit) {
  struct Row {
    const char* name;
    uint32_t weight_unit;
    const char* status;
    const char* digits;
    int32_t weight;
  } rows[] = {
      {"five digits in pounds", 4, "status 0 4", "weight 00150", 1500},
      {"five digits in kilograms", 2, "status 1 4", "weight 00150", 150},
      {"six digits in kilograms", 2, "status 1 4", "weight 001500", 150},
      {"six digits in pounds", 4, "status 0 4", "weight 001500", 1500},
  };
  for (const auto& r : rows) {
    SetNumber("Weight_Unit", r.weight_unit);
    Sim(r.status);
    Sim(r.digits);
    OpenEnabled();
    EXPECT_EQ(s().WeightUnit(), static_cast<int32_t>(r.weight_unit)) << r.name;
    EXPECT_EQ(ReadWeight(0), (Read{0, 0, r.weight})) << r.name;
    EXPECT_EQ(s().Close(), opos::kSuccess);
  }
}

TEST_F(CadnoScale, AReplyAfterItsDeadlineIsIgnored) {
  OpenEnabled();
  Sim("scale-late 1200");
  const auto start = Steady::now();
  EXPECT_EQ(ReadWeight(0), (Read{112, 0, 0}));
  EXPECT_GE(Steady::now() - start, 700ms) << "Command_Timeout 750 ms";
  EXPECT_EQ(Entries(0xC0000070), 1u) << "the status timed out";
  std::this_thread::sleep_for(700ms);  // the late reply comes meanwhile, with no command pending
  EXPECT_EQ(ReadWeight(0), (Read{0, 0, 1500}));
}

TEST_F(CadnoScale, AWeightCommandThatTimesOutWritesNoEntry) {
  OpenEnabled();
  Sim("scale-skip 1 11");
  (void)Commands();
  EXPECT_EQ(ReadWeight(0), (Read{112, 0, 0}));
  EXPECT_EQ(Commands(), "lines 13 11");
  EXPECT_EQ(Entries(0xC0000070), 0u) << "no status time-out entry for a weight command";
}

TEST_F(CadnoScale, AnAsynchronousWeightThatTimesOutIsAskedForAgainWithTheStatus) {
  OpenEnabled();
  s().SetAsyncMode(true);
  s().SetDataEventEnabled(true);
  Sim("scale-skip 1 11");
  (void)Commands();
  int32_t weight = -1;
  ASSERT_EQ(s().ReadWeight(&weight, 5000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(1, 10000));
  EXPECT_EQ(data_, std::vector<int32_t>{1500});
  EXPECT_EQ(Commands(), "lines 13 11 13 11");
}

TEST_F(CadnoScale, AReplyOfTheWrongKindIsIgnoredAndTheCommandEndsByItsDeadline) {
  OpenEnabled();
  Sim("scale-wrong");
  EXPECT_EQ(ReadWeight(0), (Read{112, 0, 0}));
  EXPECT_EQ(ReadWeight(0), (Read{0, 0, 1500}));
}

TEST_F(CadnoScale, AReplyLongerThanTenBytesIsIgnored) {
  OpenEnabled();
  Sim("scale-skip 1");
  int32_t weight = -1;
  int32_t rc = -1;
  std::thread reading([&] { rc = s().ReadWeight(&weight, 0); });
  EXPECT_TRUE(SawLine("13"));
  Sim("line 13000004XXXXXX");  // a status reply and more
  reading.join();
  EXPECT_EQ(rc, opos::kTimeout);
}

TEST_F(CadnoScale, ACancelFromAnotherThreadEndsTheRead) {
  // A command that stays pending for the whole test: the cancel finds it waiting.
  SetNumber("Command_Timeout", 60000);
  OpenEnabled();
  const struct {
    const char* name;
    const char* script;   // what the scale leaves unanswered
    const char* pending;  // the command on the line when the cancel comes
    int32_t timeout;
  } rows[] = {
      {"the status command", "scale-silent on", "13", -1},
      // A read whose time has passed ends as cancelled too, not as timed out.
      {"the weight command", "scale-skip 1 11", "11", 0},
  };
  for (const auto& r : rows) {
    Sim(r.script);
    (void)Commands();
    bool seen = false;
    int32_t cleared = -1;
    std::thread cancel([&] {
      // The command on the line: the read waits for its reply.
      seen = SawLine(r.pending);
      cleared = s().ClearInput();
    });
    int32_t weight = -1;
    // Each call's own result: ResultCode is the object's, and the other thread's ClearInput may
    // set it after the read has.
    const int32_t result = s().ReadWeight(&weight, r.timeout);
    const int32_t extended = s().ResultCodeExtended();
    cancel.join();
    EXPECT_TRUE(seen) << r.name;
    EXPECT_EQ(cleared, opos::kSuccess) << r.name;
    EXPECT_EQ(result, opos::kFailure) << r.name;
    EXPECT_EQ(extended, 300) << r.name;
    EXPECT_EQ(s().State(), opos::kStateIdle) << r.name;
    Sim("scale-silent off");
  }
}

TEST_F(CadnoScale, ACancelBetweenTwoStatusCommandsEndsTheRead) {
  // A command that goes out stays pending: only a cancel ends the read.
  SetNumber("Command_Timeout", 60000);
  OpenEnabled();
  InstallHoldingClock();
  const struct {
    const char* name;
    std::function<void()> cancel;  // on the application's thread, while the read is held
    std::function<void()> again;   // the device ready for the next read
    int32_t state;                 // once the read has ended
  } rows[] = {
      {"ClearInput", [&] { EXPECT_EQ(s().ClearInput(), opos::kSuccess); }, [] {}, opos::kStateIdle},
      {"disabling",
       [&] {
         s().SetDeviceEnabled(false);
         EXPECT_EQ(s().ResultCode(), opos::kSuccess);
       },
       [&] { Enable(); }, opos::kStateIdle},
      {"ReleaseDevice", [&] { EXPECT_EQ(s().ReleaseDevice(), opos::kSuccess); },
       [&] {
         ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
         Enable();
       },
       opos::kStateIdle},
      {"Close",
       [&] {
         // Close waits for the read to end: the read goes on once the release inside Close has
         // cancelled it, which Claimed shows.
         std::thread release([&] {
           for (int i = 0; i < 1000 && s().Claimed(); ++i) std::this_thread::sleep_for(5ms);
           holding_.Release();
         });
         EXPECT_EQ(s().Close(), opos::kSuccess);
         release.join();
       },
       [&] { OpenEnabled(); }, opos::kStateClosed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const bool closing = r.state == opos::kStateClosed;
    Sim("scale-silent on");
    (void)Commands();
    std::unique_ptr<psync::Event> ended = std::move(psync::Event::create("", true, false).object);
    ASSERT_TRUE(ended);
    int32_t result = -1, extended = -1, weight = -1;
    std::thread reader([&] {
      // Each call's own result: ResultCode is the object's.
      result = s().ReadWeight(&weight, -1);
      if (!closing) extended = s().ResultCodeExtended();
      ended->set();
    });
    // The first status command, pending: the read is held at its next command once the answer
    // has come, not ready, so that the read asks again.
    const bool sent = SawLine("13");
    holding_.Arm(reader.get_id());
    Sim("line 1300000");
    const bool held = sent && holding_.WaitHeld();
    if (held) r.cancel();
    holding_.Release();
    if (!ended->wait(10000).acquired()) {
      ADD_FAILURE() << "the read went on after the cancel";
      // As a cancel of a pending command ends it, for the next row.
      (void)s().ClaimDevice(3000);
      (void)s().ClearInput();
    }
    reader.join();
    EXPECT_TRUE(held) << "the read was not held between its commands";
    EXPECT_EQ(result, opos::kFailure);
    if (!closing) {
      EXPECT_EQ(extended, 300);
    }
    EXPECT_EQ(s().State(), r.state);
    EXPECT_EQ(StatusCommands(), 1) << "nothing sent once cancelled";
    Sim("scale-silent off");
    r.again();
    EXPECT_EQ(ReadWeight(0), (Read{0, 0, 1500})) << "the next read";
  }
}

TEST_F(CadnoScale, DeadlinesSurviveTheWrapOfTheTick) {
  OpenEnabled();
  Sim("scale-silent on");
  // The tick wraps 200 ms into the command's 750 ms.
  fast_clock_ = std::make_unique<platform::clock::ScaledClock>(1.0, 0xFFFFFFFFu - 200u);
  platform::clock::set_clock(fast_clock_.get());
  const auto start = Steady::now();
  EXPECT_EQ(ReadWeight(0), (Read{112, 0, 0}));
  const auto took = Steady::now() - start;
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3s);
}

TEST_F(CadnoScale, ZeroScaleByItsOutcome) {
  OpenEnabled();
  (void)Commands();
  EXPECT_EQ(s().ZeroScale(), opos::kSuccess);
  EXPECT_EQ(Commands(), "lines 1Z");
  Sim("zero 1");
  EXPECT_EQ(s().ZeroScale(), opos::kFailure);
}

TEST_F(CadnoScale, ALostLineEndsThePendingReadWithTheRequestsEntry) {
  OpenEnabled();
  Sim("scale-silent on");
  std::thread cut([&] {
    std::this_thread::sleep_for(200ms);  // while the status command waits
    CutLine();
  });
  const Read read = ReadWeight(-1);
  cut.join();
  EXPECT_EQ(read.result, opos::kFailure) << "the Port Object's report of the lost line";
  EXPECT_EQ(s().State(), opos::kStateError);
  bool found = false;
  for (const auto& e : LogEntries())
    if (e.id == 0xC000006F) found = e.strings.size() >= 3 && e.strings[2] == "request to Scale";
  EXPECT_TRUE(found) << "0xC000006F with %3 \"request to Scale\"";
}

TEST_F(CadnoScale, AsynchronousReadsEndAsEvents) {
  OpenEnabled();
  s().SetAsyncMode(true);
  s().SetDataEventEnabled(true);
  int32_t weight = -1;
  // The scale keeps its replies until the second read was tried: the first is under way then.
  Sim("scale-hold on");
  EXPECT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess) << "at once";
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(s().ReadWeight(&weight, 2000), opos::kBusy) << "one read at a time";
  Sim("scale-hold off");
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(data_, std::vector<int32_t>{1500}) << "the data event's status is the weight";
  EXPECT_EQ(s().State(), opos::kStateIdle);

  Sim("status-seq 2");
  s().SetDataEventEnabled(true);
  EXPECT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(2));
  EXPECT_EQ(errors_.back(), (ErrorSeen{114, 201, opos::kLocusInput, opos::kResponseClear}));
  EXPECT_TRUE(WaitUntil([&] { return s().State() == opos::kStateIdle; })) << "after the error event";

  Sim("status 0 0");
  s().SetDataEventEnabled(true);
  EXPECT_EQ(s().ReadWeight(&weight, 300), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(3));
  EXPECT_EQ(errors_.back(), (ErrorSeen{112, 1, opos::kLocusInput, opos::kResponseClear})) << "the read's deadline";
  Sim("status 0 4");

  // A follow-up that cannot be sent: the line is lost while the status reply is on its way.
  Sim("status-seq 0");
  Sim("scale-late 300");
  s().SetDataEventEnabled(true);
  EXPECT_EQ(s().ReadWeight(&weight, 5000), opos::kSuccess);
  SetNamedEvent(kNotExist, true);
  ASSERT_TRUE(WaitHeard(4));
  SetNamedEvent(kNotExist, false);
  EXPECT_EQ(errors_.back(), (ErrorSeen{107, 0, opos::kLocusInput, opos::kResponseClear}));
}

TEST_F(CadnoScale, AnInputDataErrorGoesAheadOfQueuedWeights) {
  OpenEnabled();
  s().SetAsyncMode(true);
  int32_t weight = -1;
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return s().DataCount() == 1; }));
  Sim("status-seq 2");
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return s().State() == opos::kStateError; }));
  on_data_ = [&](int32_t) { s().SetDataEventEnabled(true); };
  s().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitHeard(3));
  EXPECT_EQ(heard_, (Heard{"error 114", "data", "error 114"}));
  EXPECT_EQ(errors_.front(), (ErrorSeen{114, 0, opos::kLocusInputData, opos::kResponseContinueInput}));
  EXPECT_EQ(errors_.back(), (ErrorSeen{114, 201, opos::kLocusInput, opos::kResponseClear}));
}

TEST_F(CadnoScale, WithoutQueuedWeightsTheErrorComesAlone) {
  OpenEnabled();
  s().SetAsyncMode(true);
  s().SetDataEventEnabled(true);
  Sim("status-seq 2");
  int32_t weight = -1;
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(QuietFor(1));
  EXPECT_EQ(heard_, Heard{"error 114"});
}

TEST_F(CadnoScale, AutoDisableDisablesAfterTheWeight) {
  OpenEnabled();
  s().SetAsyncMode(true);
  s().SetAutoDisable(true);
  s().SetDataEventEnabled(true);
  bool enabled_in_handler = true;
  on_data_ = [&](int32_t) { enabled_in_handler = s().DeviceEnabled(); };
  int32_t weight = -1;
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_EQ(data_, std::vector<int32_t>{1500}) << "delivered";
  EXPECT_FALSE(enabled_in_handler) << "off before the weight reached the application";
  EXPECT_FALSE(s().DeviceEnabled());
  EXPECT_EQ(s().ReadWeight(&weight, 0), opos::kDisabled);
  Enable();
  s().SetDataEventEnabled(true);
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(2)) << "enabled again at the Port Object too";
}

TEST_F(CadnoScale, AnEnablingInTheHandlerOfAnAutoDisablingWeightHolds) {
  OpenEnabled();
  s().SetAsyncMode(true);
  s().SetAutoDisable(true);
  s().SetDataEventEnabled(true);
  const std::vector<std::string>& handler_saw = EnableAgainInHandler();
  int32_t weight = -1;
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess);
  ASSERT_TRUE(WaitHeard(1));
  EXPECT_TRUE(s().DeviceEnabled()) << "not undone behind the handler";
  ASSERT_EQ(s().ReadWeight(&weight, 2000), opos::kSuccess) << "enabled at the Port Object too";
  ASSERT_TRUE(WaitHeard(2)) << "the next weight is delivered";
  EXPECT_EQ(data_, (std::vector<int32_t>{1500, 1500}));
  EXPECT_EQ(handler_saw, (std::vector<std::string>{"0 0", "0 0"}))
      << "disabled before each weight was delivered, enabled again there";
  EXPECT_TRUE(s().DeviceEnabled());
}

TEST_F(CadnoScale, DeviceKeyRules) {
  struct Row {
    const char* name;
    const char* value;
    int32_t number;  // -1: the value is missing
    int32_t weight_unit, maximum_weight;
  } rows[] = {
      {"Weight_Unit 0", "Weight_Unit", 0, 4, 30000},       {"Weight_Unit 5", "Weight_Unit", 5, 4, 30000},
      {"Weight_Unit 1", "Weight_Unit", 1, 1, 30000},       {"Maximum_Weight missing", "Maximum_Weight", -1, 4, 30000},
      {"Maximum_Weight 0", "Maximum_Weight", 0, 4, 30000}, {"Maximum_Weight 6000", "Maximum_Weight", 6000, 4, 6000},
  };
  for (const auto& r : rows) {
    if (r.number < 0)
      RemoveValue(r.value);
    else
      SetNumber(r.value, static_cast<uint32_t>(r.number));
    ASSERT_EQ(Open(), opos::kSuccess) << r.name;
    EXPECT_EQ(s().WeightUnit(), r.weight_unit) << r.name;
    EXPECT_EQ(s().MaximumWeight(), r.maximum_weight) << r.name;
    EXPECT_EQ(s().Close(), opos::kSuccess);
    RemoveValue(r.value);
  }
  // Command_Timeout missing: 750 ms.
  OpenEnabled();
  Sim("scale-silent on");
  const auto start = Steady::now();
  EXPECT_EQ(ReadWeight(0), (Read{112, 0, 0}));
  const auto took = Steady::now() - start;
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(CadnoScale, AKilogramScaleCannotBeEnabledForPounds) {
  Sim("status 1 4");
  OpenClaimed();
  s().SetDeviceEnabled(true);
  EXPECT_EQ(s().ResultCode(), opos::kFailure);
  EXPECT_FALSE(s().DeviceEnabled());
  EXPECT_EQ(s().State(), opos::kStateIdle);
}

TEST_F(CadnoScale, PropertyRules) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(s().State(), opos::kStateIdle);
  s().SetUnitPrice(12345);
  EXPECT_EQ(s().ResultCode(), opos::kNotClaimed);
  s().SetStatusNotify(1);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal) << "in every state";
  int32_t level = 0;
  BStr none;
  EXPECT_EQ(s().DirectIO(111, &level, &none), opos::kSuccess) << "the event-log level, unclaimed";
  EXPECT_EQ(level, 2);
  level = 1;
  EXPECT_EQ(s().DirectIO(110, &level, &none), opos::kSuccess) << "set, unclaimed";
  EXPECT_EQ(s().DirectIO(1, &level, &none), opos::kIllegal);
  ASSERT_EQ(s().ClaimDevice(3000), opos::kSuccess);
  s().SetPowerNotify(1);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal) << "no power reporting";
  s().SetPowerNotify(0);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess);
  Enable();
  s().SetDeviceEnabled(true);
  EXPECT_EQ(s().ResultCode(), opos::kSuccess) << "enabled already";
  s().SetUnitPrice(12345);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal);
  EXPECT_EQ(s().UnitPrice(), 0);
  EXPECT_EQ(s().SalesPrice(), 0);
  s().SetTareWeight(10);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal);
  s().SetStatusNotify(1);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal);
  EXPECT_EQ(s().DisplayText(u"abc"), opos::kIllegal);
  EXPECT_TRUE(s().StatusNotify());
  EXPECT_TRUE(s().CapDisplay());
  EXPECT_TRUE(s().CapZeroScale());
  EXPECT_FALSE(s().CapDisplayText());
  EXPECT_FALSE(s().CapPriceCalculating());
  EXPECT_FALSE(s().CapTareWeight());
  EXPECT_FALSE(s().CapStatusUpdate());
  EXPECT_EQ(s().CapPowerReporting(), 0);
  EXPECT_EQ(s().PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(s().ServiceObjectVersion(), 1010001);
  EXPECT_EQ(Text(s().DeviceDescription()), "Orvanta Talmaro Cadnova with Scale");
  EXPECT_EQ(Text(s().DeviceName()), "Talmaro Cadnova with Scale");
  EXPECT_EQ(Text(s().ServiceObjectDescription()).rfind("OPOS Scale Service Object", 0), 0u);
  EXPECT_EQ(Text(s().GetPropertyString(999)), "[Error]");
  EXPECT_EQ(s().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(s().CheckHealthText()), "Internal HCheck: Complete");
  EXPECT_EQ(s().CheckHealth(2), opos::kIllegal);
  s().SetPropertyNumber(77, 1);
  EXPECT_EQ(s().ResultCode(), opos::kIllegal);
  EXPECT_EQ(s().Close(), opos::kSuccess);
  EXPECT_EQ(s().State(), opos::kStateClosed);
}

TEST_F(CadnoScale, APortObjectThatFindsNoUnitFailsTheOpenWithItsEntry) {
  Sim("cts off");  // the unit never raises CTS
  EXPECT_EQ(Open(), opos::kNoHardware);
  std::size_t entries = 0;
  for (const auto& e : LogEntries())
    if (e.id == 0xC000006B && e.source == "TqCadnoSO") ++entries;
  EXPECT_EQ(entries, 1u) << "0xC000006B";
  Sim("cts on");
  EXPECT_EQ(Open(), opos::kSuccess) << "and opens once the unit is there";
}

}  // namespace
}  // namespace cadno_test
