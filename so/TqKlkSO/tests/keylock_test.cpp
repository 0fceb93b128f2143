// The POS keyboard's Keylock as an application meets it: registered from its module, opened
// through the Keylock Control Object, against the simulated POS keyboard on the injected
// keyboard, with the registry and event log of the test.
#include "co/keylock.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "opos/keylock.h"
#include "platform/clock/clock.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/keyboard/keyboard.h"
#include "so/TqKlkSO/tests/keylock_test_support.h"

using namespace klk_test;
namespace pk = platform::keyboard;

namespace {

constexpr uint32_t kNoAnswerEvent = 0xC000006B;

std::string Text(const BStr& s) { return std::string(s.begin(), s.end()); }

class TqKlkKeylock : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQKLKSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    write_device_key();
  }
  void TearDown() override {
    keylock_.reset();
    if (fast_clock_) {
      platform::clock::set_clock(nullptr);
      fast_clock_.reset();
    }
    unsetenv("OPOS_EVENTLOG");
  }
  void FastClock(double speed) {
    fast_clock_ = std::make_unique<platform::clock::ScaledClock>(speed, 1000);
    platform::clock::set_clock(fast_clock_.get());
  }

  // Opens the keylock; it owns the hook (nobody else has it), so the keyboard is then read for it.
  int32_t Open() {
    keylock_ = std::make_unique<opos::co::Keylock>();
    keylock_->events().status_update = [this](int32_t s) { statuses_.push_back(s); };
    const int32_t rc = keylock_->Open(kDevice);
    if (rc == opos::kSuccess) {
      EXPECT_TRUE(keyboard_.wait_reading());
    }
    return rc;
  }
  void OpenEnabled() {
    ASSERT_EQ(Open(), opos::kSuccess);
    keylock_->SetDeviceEnabled(true);
    ASSERT_EQ(keylock_->ResultCode(), opos::kSuccess);
  }
  bool WaitStatus(int32_t status) {
    return pump_until([&] { return !statuses_.empty() && statuses_.back() == status; }, 10000);
  }
  // Waits until the keyboard knows what became of the key event `bytes` that came after the last
  // clear (typed, or sent by the keyboard for a turn): its report, the last one.
  std::optional<pk::KeyReport> ReportOf(const std::string& bytes) {
    const std::vector<pk::Stroke> strokes = wedge_test::strokes_of(bytes);
    if (!wait_for([&] { return wedge_test::reports_end_with(keyboard_.reports(), strokes); })) return std::nullopt;
    return keyboard_.reports().back();
  }
  std::optional<pk::KeyReport> Typed(const std::string& bytes) {
    keyboard_.clear();
    keyboard_.type(bytes);
    return ReportOf(bytes);
  }
  int32_t DirectIO(int32_t command, int32_t* data) {
    BStr text;
    return keylock_->DirectIO(command, data, &text);
  }
  std::size_t Entries(uint32_t id) {
    std::size_t n = 0;
    for (auto& e : platform::eventlog::read_log(log_path_).entries) n += e.id == id;
    return n;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  std::unique_ptr<platform::clock::ScaledClock> fast_clock_;
  std::unique_ptr<opos::co::Keylock> keylock_;
  std::vector<int32_t> statuses_;
};

// ------------------------------------------------------------------------------------------
// Opening, properties, the members that do not apply

TEST_F(TqKlkKeylock, OpenServiceLearnsThePositionFromTheKeyboardAndAnswersItsProperties) {
  keyboard_.set_key_position(4);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_GE(count_code(keyboard_.codes(), 0x01), 1) << "the hook owner asked for the position";
  EXPECT_EQ(keylock_->KeyPosition(), 4) << "disabled: the position learnt at open";
  EXPECT_EQ(keylock_->State(), opos::kStateIdle);
  EXPECT_EQ(keylock_->PositionCount(), 4);
  EXPECT_EQ(keylock_->ServiceObjectVersion(), 1010001);
  EXPECT_EQ(keylock_->CapPowerReporting(), 0);
  EXPECT_TRUE(keylock_->CapStatisticsReporting());
  EXPECT_EQ(keylock_->PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(Text(keylock_->DeviceDescription()), "Orvanta, K6175KB Talmaro Keylock");
  EXPECT_EQ(Text(keylock_->DeviceName()), "Talmaro Keylock");
  EXPECT_EQ(Text(keylock_->ServiceObjectDescription()).rfind("OPOS Keylock Service Object", 0), 0u);
  EXPECT_EQ(Text(keylock_->GetPropertyString(12345)), "[Error]");
  EXPECT_EQ(keylock_->GetPropertyNumber(12345), 0);

  EXPECT_EQ(keylock_->ClaimDevice(1000), opos::kIllegal);
  EXPECT_EQ(keylock_->ResultCodeExtended(), 0);
  EXPECT_EQ(keylock_->ReleaseDevice(), opos::kIllegal);
  keylock_->SetPowerNotify(1);
  EXPECT_EQ(keylock_->ResultCode(), opos::kIllegal);
  keylock_->SetPowerNotify(0);
  EXPECT_EQ(keylock_->ResultCode(), opos::kSuccess);
  EXPECT_EQ(keylock_->CheckHealth(1), opos::kDisabled);
  keylock_->SetDeviceEnabled(true);
  EXPECT_EQ(keylock_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(keylock_->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(keylock_->CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(keylock_->CheckHealthText()), "External HCheck: Not Supported");
  keylock_->SetPowerNotify(0);
  EXPECT_EQ(keylock_->ResultCode(), opos::kIllegal) << "not while enabled";
  EXPECT_EQ(keylock_->Close(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u) << "the owner removed its hook";
}

TEST_F(TqKlkKeylock, WithoutADeviceKeyOpenFails) {
  keylock_ = std::make_unique<opos::co::Keylock>();
  EXPECT_EQ(keylock_->Open("NoSuchKeylock"), opos::kNoExist);
}

TEST_F(TqKlkKeylock, KeyPositionWhileEnabledAsksTheKeyboard) {
  OpenEnabled();
  keyboard_.set_key_position(3);  // quietly: only a question finds it out
  keyboard_.clear();
  EXPECT_EQ(keylock_->KeyPosition(), 3);
  EXPECT_EQ(keyboard_.codes(), std::vector<uint8_t>{0x01});
}

TEST_F(TqKlkKeylock, ATurnBecomesOneStatusUpdateOnTheOpeningThreadAndNoApplicationSeesIt) {
  OpenEnabled();
  const auto me = std::this_thread::get_id();
  std::thread::id seen_on;
  keylock_->events().status_update = [&](int32_t s) {
    statuses_.push_back(s);
    seen_on = std::this_thread::get_id();
  };
  keyboard_.clear();
  keyboard_.turn_key(3);
  ASSERT_TRUE(WaitStatus(3));
  EXPECT_EQ(statuses_, std::vector<int32_t>{3});
  EXPECT_EQ(seen_on, me);
  const std::optional<pk::KeyReport> report = ReportOf(sim::keylock_event(3));
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->passed);
}

// The reader sleeps until the hook announces a turn: with the longest PeekInterval on a clock
// slowed so that it lasts 100 s, the turn still arrives at once.
TEST_F(TqKlkKeylock, ATurnArrivesAtOnceWhateverThePeekInterval) {
  set_value("PeekInterval", 5000);
  FastClock(0.05);
  OpenEnabled();
  keyboard_.clear();
  const uint32_t start = platform::clock::tick_count();
  keyboard_.turn_key(3);
  ASSERT_TRUE(WaitStatus(3));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 2500u);
}

TEST_F(TqKlkKeylock, WhileDisabledTurnsAreTrackedButNotReported) {
  ASSERT_EQ(Open(), opos::kSuccess);
  keyboard_.turn_key(1);
  ASSERT_TRUE(wait_for([&] { return keylock_->KeyPosition() == 1; }));
  keylock_->SetDeviceEnabled(true);
  keyboard_.turn_key(2);
  ASSERT_TRUE(WaitStatus(2));
  EXPECT_EQ(statuses_, std::vector<int32_t>{2});
}

TEST_F(TqKlkKeylock, RetrieveStatisticsNamesTheKeyboardsFirmware) {
  section_.forget_firmware();
  keyboard_.set_firmware(7, 3);
  ASSERT_EQ(Open(), opos::kSuccess);
  BStr statistics;
  ASSERT_EQ(keylock_->RetrieveStatistics(&statistics), opos::kSuccess);
  const std::string doc = Text(statistics);
  EXPECT_NE(doc.find("<ModelName>Type-007</ModelName>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<FirmwareRevision>003</FirmwareRevision>"), std::string::npos);
  EXPECT_NE(doc.find("<Interface>PS/2</Interface>"), std::string::npos);
  EXPECT_NE(doc.find("<InstallationDate>2026/12/01</InstallationDate>"), std::string::npos);
  EXPECT_NE(doc.find("<Name>HoursPoweredCount</Name>"), std::string::npos);
}

// ------------------------------------------------------------------------------------------
// DirectIO

TEST_F(TqKlkKeylock, DirectIO1WithTheDeviceKeysNumbersAsksNothing) {
  set_value("KeyboardType", 5);
  set_value("FirmwareVersion", 12);
  ASSERT_EQ(Open(), opos::kSuccess);
  keyboard_.clear();
  int32_t data = 0;
  EXPECT_EQ(DirectIO(1, &data), opos::kSuccess);
  EXPECT_EQ(data, 5012);
  EXPECT_TRUE(keyboard_.bytes().empty());
}

TEST_F(TqKlkKeylock, DirectIO1AsksTheKeyboardOnceAndSwallowsItsAnswer) {
  section_.forget_firmware();
  keyboard_.set_firmware(50, 12);
  ASSERT_EQ(Open(), opos::kSuccess);  // its statistics ask
  int32_t data = 0;
  EXPECT_EQ(DirectIO(1, &data), opos::kSuccess);
  EXPECT_EQ(data, 50012);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x02), 1) << "the second time the shared numbers answer";
  for (const auto& r : keyboard_.reports()) EXPECT_TRUE(r.synthesized || !r.passed) << "an answer key passed";
}

// Detect_Timeout 5000: 51 rounds of 100 ms, on a clock five times as fast.
TEST_F(TqKlkKeylock, DirectIO1WithoutAnAnswerGives107AndReports) {
  set_value("Detect_Timeout", 5000);
  section_.forget_firmware();
  keyboard_.set_silent(true);
  FastClock(5.0);
  ASSERT_EQ(Open(), opos::kSuccess);
  const std::size_t at_open = Entries(kNoAnswerEvent);
  EXPECT_EQ(at_open, 1u) << "the statistics of OpenService asked too";
  int32_t data = -1;
  EXPECT_EQ(DirectIO(1, &data), opos::kNoHardware);
  EXPECT_EQ(data, -1);
  EXPECT_EQ(Entries(kNoAnswerEvent), at_open + 1);
}

struct PathRow {
  const char* name;
  const char* version;
  sim::KeyboardPath path;
};

void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class DirectIOPaths : public TqKlkKeylock, public ::testing::WithParamInterface<PathRow> {};

TEST_P(DirectIOPaths, Commands2To16SendTheirCodesAnd0And17NothingAtAll) {
  SystemVersion version(GetParam().version);
  ASSERT_EQ(Open(), opos::kSuccess);
  const uint8_t codes[] = {0x2F, 0x11, 0x12, 0x14, 0x1F, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x01};
  for (int32_t command = 2; command <= 16; ++command) {
    SCOPED_TRACE("command " + std::to_string(command));
    keyboard_.clear();
    int32_t data = 0;
    EXPECT_EQ(DirectIO(command, &data), opos::kSuccess);
    ASSERT_TRUE(wait_for([&] { return keyboard_.commands().size() >= 1; }));
    ASSERT_EQ(keyboard_.commands().size(), 1u);
    EXPECT_EQ(keyboard_.commands()[0].code, codes[command - 2]);
    EXPECT_EQ(keyboard_.commands()[0].path, GetParam().path);
    EXPECT_FALSE(keyboard_.commands()[0].mixed_paths);
    if (command == 2) {
      // On the NT family the two typematic requests (1000 ms, 2/s) and (500 ms, 8/s) make the
      // driver send 7F and 2F; on the 9x family the frame goes byte by byte.
      std::vector<uint8_t> bytes;
      for (const auto& b : keyboard_.bytes()) bytes.push_back(b.byte);
      EXPECT_EQ(bytes, (std::vector<uint8_t>{0xF3, 0x7F, 0xF3, 0x2F}));
    }
  }
  for (int32_t command : {0, 17}) {
    keyboard_.clear();
    int32_t data = 0;
    EXPECT_EQ(DirectIO(command, &data), opos::kIllegal) << command;
    EXPECT_TRUE(keyboard_.bytes().empty()) << command;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, DirectIOPaths,
                         ::testing::Values(PathRow{"NT_typematic_requests", "NT", sim::KeyboardPath::Device},
                                           PathRow{"Windows95_controller", "4.0", sim::KeyboardPath::Controller},
                                           PathRow{"Windows98_controller", "4.10", sim::KeyboardPath::Controller}),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------------------------------
// The hook, in both layouts

struct LayoutRow {
  const char* name;
  const char* version;
  int kind;
};

void PrintTo(const LayoutRow& row, std::ostream* os) { *os << row.name; }

class HookLayouts : public TqKlkKeylock, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P(HookLayouts, OnlyTheKeylocksReleasesAreTakenAndSwallowed) {
  SystemVersion version(GetParam().version);
  section_.forget_firmware();
  keyboard_.set_firmware(50, 12);
  OpenEnabled();
  EXPECT_EQ(pk::hook_chain(GetParam().kind).size(), 1u);
  keyboard_.clear();
  keyboard_.turn_key(4);
  ASSERT_TRUE(WaitStatus(4));
  // The turn's StatusUpdate may come before the keyboard hears the hook's verdict on it, and the
  // firmware answer's last key may be reported after the clear: the turn's own report is awaited,
  // so that no report is left to come in for the keys below.
  ASSERT_TRUE(ReportOf(sim::keylock_event(4)));

  struct Key {
    const char* name;
    std::string bytes;
    bool passed;
  };
  // The press comes last: after it, the ordinary layout no longer takes a release of that key
  // for the keylock's (its previous-state bit is set).
  const Key keys[] = {
      {"a release of E0 scan 1", "\xE0\x81", true},
      {"a release of E0 scan 6", "\xE0\x86", true},
      {"a release of the keylock's scan 3: position 2", "\xE0\x83", false},
      {"a press of the keylock's scan 3", "\xE0\x03", true},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    const std::optional<pk::KeyReport> report = Typed(k.bytes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->passed, k.passed);
  }
  ASSERT_TRUE(WaitStatus(2));
  ASSERT_TRUE(Typed("\xE0\x83"));  // lets the key go again; it leaves the position at 2
  keyboard_.clear();
  keyboard_.turn_key(1);
  ASSERT_TRUE(WaitStatus(1));
  ASSERT_TRUE(ReportOf(sim::keylock_event(1)));
  EXPECT_EQ(statuses_, (std::vector<int32_t>{4, 2, 1})) << "the keys that passed changed nothing";

  // The firmware answer: Alt, 5, 0, Alt, Alt, 1, 2, Alt, every event swallowed.
  section_.forget_firmware();
  keyboard_.clear();
  int32_t data = 0;
  EXPECT_EQ(DirectIO(1, &data), opos::kSuccess);
  EXPECT_EQ(data, 50012);
  EXPECT_EQ(section_.get(SharedSection::Firmware1), 50u);
  EXPECT_EQ(section_.get(SharedSection::Firmware2), 12u);
  ASSERT_TRUE(wait_for([&] { return keyboard_.reports().size() >= 8; }));
  for (const auto& r : keyboard_.reports()) EXPECT_FALSE(r.passed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HookLayouts,
                         ::testing::Values(LayoutRow{"NT_low_level", "NT", pk::WH_KEYBOARD_LL},
                                           LayoutRow{"Windows98_ordinary_hook", "4.10", pk::WH_KEYBOARD}),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------------------------------
// WaitForKeylockChange, on a clock five times as fast

enum class Meanwhile { Nothing, TurnTo3, PowerFails };

struct WaitRow {
  const char* name;
  int32_t position;
  int32_t timeout;
  Meanwhile meanwhile;
  int32_t result;
};

void PrintTo(const WaitRow& row, std::ostream* os) { *os << row.name; }

class WaitForChange : public TqKlkKeylock, public ::testing::WithParamInterface<WaitRow> {};

TEST_P(WaitForChange, AnswersAsTheKeyAndTheClockSay) {
  const WaitRow& row = GetParam();
  FastClock(5.0);
  keyboard_.set_key_position(2);
  OpenEnabled();
  auto power_fail = psync::Event::create("Orvanta PowerFail Event", true, false);
  ASSERT_TRUE(power_fail);
  std::thread meanwhile([&] {
    if (row.meanwhile == Meanwhile::TurnTo3) keyboard_.turn_key(3);
    if (row.meanwhile == Meanwhile::PowerFails) power_fail->set();
  });
  const int32_t rc = keylock_->WaitForKeylockChange(row.position, row.timeout);
  meanwhile.join();
  power_fail->reset();
  EXPECT_EQ(rc, row.result);
  EXPECT_EQ(keylock_->ResultCode(), row.result);
  if (row.meanwhile == Meanwhile::TurnTo3) {
    keyboard_.turn_key(4);
    ASSERT_TRUE(WaitStatus(4));
    EXPECT_EQ(statuses_, std::vector<int32_t>{4}) << "the change the wait took is no StatusUpdate";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitForChange,
    ::testing::Values(WaitRow{"any_position_without_waiting", 0, 0, Meanwhile::Nothing, opos::kSuccess},
                      WaitRow{"another_position_without_waiting", 3, 0, Meanwhile::Nothing, opos::kTimeout},
                      WaitRow{"the_position_it_has", 2, 1000, Meanwhile::Nothing, opos::kSuccess},
                      WaitRow{"position_5_beyond_PositionCount", 5, 1000, Meanwhile::Nothing, opos::kIllegal},
                      WaitRow{"position_minus_1", -1, 1000, Meanwhile::Nothing, opos::kIllegal},
                      WaitRow{"nothing_turns_within_the_time", 3, 2000, Meanwhile::Nothing, opos::kTimeout},
                      WaitRow{"a_turn_to_it_meanwhile", 3, 60000, Meanwhile::TurnTo3, opos::kSuccess},
                      WaitRow{"the_power_fails_meanwhile", 3, 60000, Meanwhile::PowerFails, opos::kFailure}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TqKlkKeylock, WaitForKeylockChangeNeedsAnEnabledDevice) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(keylock_->WaitForKeylockChange(0, 0), opos::kDisabled);
  ASSERT_EQ(keylock_->Close(), opos::kSuccess);
  EXPECT_EQ(keylock_->WaitForKeylockChange(0, 0), opos::kClosed);
}

}  // namespace
