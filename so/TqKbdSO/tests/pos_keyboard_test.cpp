// The PS/2 POS keyboard's POSKeyboard as an application meets it: registered from its module,
// opened through the POSKeyboard Control Object, against the simulated POS keyboard on the
// injected keyboard, with the registry of the test.
#include "co/pos_keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/keyboard/keyboard.h"
#include "platform/window/window.h"
#include "so/TqKbdSO/tests/pos_keyboard_test_support.h"

using namespace kbd_test;
namespace pk = platform::keyboard;
namespace pw = platform::window;
namespace wedge = opos::kbdwedge;

namespace {

using Pair = std::pair<const char*, const char*>;
using Number = std::pair<const char*, uint32_t>;

class TqKbdPosKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(platform::com::register_server(TQKBDSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    section_.reset();
    section_.forget_firmware();  // every claim asks the keyboard
    write_device_key();
  }
  void TearDown() override {
    kb_.reset();
    RealClock();
  }

  // A clock a hundred times slower than real time, from now on: the input thread's wait of
  // PeekInterval 500 ms becomes 50 s, so keys stay in the ring while the test looks at them.
  void SlowClock() {
    slow_ = std::make_unique<platform::clock::ScaledClock>(0.01, platform::clock::tick_count());
    platform::clock::set_clock(slow_.get());
  }
  void FastClock() {
    slow_ = std::make_unique<platform::clock::ScaledClock>(10.0, platform::clock::tick_count());
    platform::clock::set_clock(slow_.get());
  }
  // The system clock again; the object of the other clock stays until the test ends, for waits
  // that began under it.
  void RealClock() { platform::clock::set_clock(nullptr); }

  int32_t Open(const char* device = kDevice) {
    kb_ = std::make_unique<opos::co::POSKeyboard>();
    kb_->events().data = [this](int32_t status) {
      statuses_.push_back(status);
      data_.push_back(kb_->POSKeyData());
      types_.push_back(kb_->POSKeyEventType());
      after_dee_.push_back(kb_->DataEventEnabled());
      if (rearm_) kb_->SetDataEventEnabled(true);
    };
    return kb_->Open(device);
  }
  void OpenClaimed() {
    ASSERT_EQ(Open(), opos::kSuccess);
    ASSERT_EQ(kb_->ClaimDevice(3000), opos::kSuccess);
    ASSERT_TRUE(keyboard_.wait_reading());
  }
  void OpenEnabled() {
    ASSERT_NO_FATAL_FAILURE(OpenClaimed());
    Enable();
  }
  void Enable() {
    kb_->SetDeviceEnabled(true);
    ASSERT_EQ(kb_->ResultCode(), opos::kSuccess);
    kb_->SetDataEventEnabled(true);
  }

  // Types `bytes` (`events` key events) and waits until the keyboard knows what became of each:
  // until its last reports are those events (a report of an answer typed before may still come
  // in first).
  bool Type(const std::string& bytes, std::size_t events = 1) {
    EXPECT_EQ(wedge_test::strokes_of(bytes).size(), events);
    return TypeAndWait(keyboard_, bytes);
  }
  bool Press(int key) { return Type(sim::pos_key_event(key)); }
  bool LastPassed() const { return keyboard_.reports().back().passed; }
  bool WaitData(std::size_t n) {
    return Pump([&] { return data_.size() >= n; });
  }

  int32_t Dio(int32_t command, int32_t data, const std::string& text = {}) {
    BStr t = Wide(text);
    return kb_->DirectIO(command, &data, &t);
  }
  // The current layout: its slot and name.
  std::pair<int32_t, std::string> Current() {
    int32_t slot = -1;
    BStr name;
    EXPECT_EQ(kb_->DirectIO(wedge::kDirectIOCurrentLayout, &slot, &name), opos::kSuccess);
    return {slot, Text(name)};
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = registry_.folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  reg::TempRegistry registry_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  std::unique_ptr<platform::clock::ScaledClock> slow_;
  std::unique_ptr<opos::co::POSKeyboard> kb_;
  bool rearm_ = true;
  std::vector<int32_t> statuses_, data_, types_;
  std::vector<bool> after_dee_;
};

// ------------------------------------------------------------------------------------------
// Opening and the properties

TEST_F(TqKbdPosKeyboard, OpenServiceAnswersTheClassesPropertiesAndItsRules) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(kb_->State(), opos::kStateIdle);
  EXPECT_EQ(kb_->ServiceObjectVersion(), 1010001);
  EXPECT_EQ(kb_->CapPowerReporting(), 0);
  EXPECT_TRUE(kb_->CapStatisticsReporting());
  EXPECT_FALSE(kb_->CapKeyUp());
  EXPECT_EQ(kb_->EventTypes(), opos::kKbdEventDown);
  EXPECT_EQ(kb_->PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(Text(kb_->DeviceDescription()), "Orvanta 2000 Talmaro POS Keyboard");
  EXPECT_EQ(Text(kb_->DeviceName()), "Talmaro POS Keyboard");
  EXPECT_EQ(Text(kb_->ServiceObjectDescription()).rfind("OPOS POS Keyboard Service Object", 0), 0u);
  EXPECT_EQ(Text(kb_->GetPropertyString(12345)), "[Error]");
  EXPECT_EQ(kb_->GetPropertyNumber(12345), 0);

  kb_->SetEventTypes(opos::kKbdEventDownUp);
  EXPECT_EQ(kb_->ResultCode(), opos::kIllegal);
  kb_->SetEventTypes(opos::kKbdEventDown);
  EXPECT_EQ(kb_->ResultCode(), opos::kSuccess);
  kb_->SetPowerNotify(1);
  EXPECT_EQ(kb_->ResultCode(), opos::kIllegal);
  kb_->SetPowerNotify(0);
  EXPECT_EQ(kb_->ResultCode(), opos::kSuccess);
  kb_->SetDeviceEnabled(true);
  EXPECT_EQ(kb_->ResultCode(), opos::kNotClaimed);
  EXPECT_EQ(kb_->CheckHealth(1), opos::kNotClaimed);
  EXPECT_EQ(kb_->ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(kb_->ClearInput(), opos::kNotClaimed);
  BStr statistics;
  EXPECT_EQ(kb_->RetrieveStatistics(&statistics), opos::kNotClaimed);
  EXPECT_EQ(Dio(wedge::kDirectIOKeyClick, 1), opos::kNotClaimed);
  EXPECT_EQ(Dio(9, 0), opos::kIllegal);
  EXPECT_EQ(Dio(112, 0), opos::kIllegal) << "no event log or counters";

  ASSERT_EQ(kb_->ClaimDevice(3000), opos::kSuccess);
  EXPECT_EQ(kb_->ClaimDevice(0), opos::kSuccess) << "claimed already";
  EXPECT_TRUE(kb_->Claimed());
  EXPECT_EQ(kb_->CheckHealth(1), opos::kDisabled);
  EXPECT_EQ(Dio(wedge::kDirectIOKeyClick, 1), opos::kDisabled);
  kb_->SetDeviceEnabled(true);
  EXPECT_EQ(kb_->CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(kb_->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(kb_->CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(Text(kb_->CheckHealthText()), "External HCheck: Not Supported");
  EXPECT_EQ(kb_->CheckHealth(3), opos::kIllegal);
  EXPECT_EQ(Text(kb_->CheckHealthText()), "Interactive HCheck: Not Supported");
  kb_->SetPowerNotify(0);
  EXPECT_EQ(kb_->ResultCode(), opos::kIllegal) << "not while enabled";

  ASSERT_EQ(kb_->RetrieveStatistics(&statistics), opos::kSuccess);
  const std::string document = Text(statistics);
  EXPECT_NE(document.find("<DeviceCategory UPOS=\"POSKeyboard\"/>"), std::string::npos);
  EXPECT_NE(document.find("<ModelName>Type-050</ModelName>"), std::string::npos);
  EXPECT_NE(document.find("<FirmwareRevision>012</FirmwareRevision>"), std::string::npos);
  EXPECT_NE(document.find("<InstallationDate>2026/12/01</InstallationDate>"), std::string::npos);

  EXPECT_EQ(kb_->Close(), opos::kSuccess);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u) << "the claim's hook went with it";
  EXPECT_TRUE(pk::hook_chain(pk::WH_KEYBOARD).empty());
}

TEST_F(TqKbdPosKeyboard, WithoutADeviceKeyOpenFails) {
  kb_ = std::make_unique<opos::co::POSKeyboard>();
  EXPECT_EQ(kb_->Open("NoSuchPosKeyboard"), opos::kNoExist);
}

// ------------------------------------------------------------------------------------------
// Key data

struct KeyDataRow {
  const char* name;
  std::vector<Pair> texts;
  std::vector<Number> numbers;
  std::string bytes;  // what the keyboard types: one release
  bool taken;
  int32_t data;
};

void PrintTo(const KeyDataRow& row, std::ostream* os) { *os << row.name; }

class KeyData : public TqKbdPosKeyboard, public ::testing::WithParamInterface<KeyDataRow> {};

TEST_P(KeyData, IsWhatTheKeyTableAndTheFormatMakeOfTheRelease) {
  const KeyDataRow& row = GetParam();
  for (const auto& [name, value] : row.texts) set_text(name, value);
  for (const auto& [name, value] : row.numbers) set_number(name, value);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_TRUE(Type(row.bytes));
  EXPECT_EQ(LastPassed(), !row.taken);
  if (!row.taken) {
    EXPECT_EQ(kb_->DataCount(), 0);
    return;
  }
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(data_[0], row.data);
  EXPECT_EQ(kb_->POSKeyData(), row.data);
  EXPECT_EQ(statuses_[0], 0);
  EXPECT_EQ(types_[0], opos::kKbdKeyDown);
  EXPECT_FALSE(after_dee_[0]) << "the data event cleared DataEventEnabled";
}

const int32_t kKey1 = LongKeyData(2001, kBreak1);

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyData,
    ::testing::Values(
        KeyDataRow{"format_1001_by_default", {}, {}, sim::pos_key_event(1), true, kKey1},
        KeyDataRow{"Version_Behavior_1_2_0_gives_format_1002",
                   {{"Version_Behavior", "1.2.0"}},
                   {},
                   sim::pos_key_event(1),
                   true,
                   2001},
        KeyDataRow{"Version_Behavior_1_1_9_keeps_format_1001",
                   {{"Version_Behavior", "1.1.9"}},
                   {},
                   sim::pos_key_event(1),
                   true,
                   kKey1},
        KeyDataRow{"a_Version_Behavior_of_three_characters_is_not_read",
                   {{"Version_Behavior", "2.0"}},
                   {},
                   sim::pos_key_event(1),
                   true,
                   kKey1},
        KeyDataRow{"an_empty_POSKeyDataFormat_gives_format_1002",
                   {{"POSKeyDataFormat", ""}},
                   {},
                   sim::pos_key_event(1),
                   true,
                   2001},
        KeyDataRow{"POSKeyDataFormat_New_keeps_format_1001",
                   {{"POSKeyDataFormat", " new "}},
                   {},
                   sim::pos_key_event(1),
                   true,
                   kKey1},
        KeyDataRow{"POSKey01_replaces_the_first_value",
                   {},
                   {{"POSKey01", 0x1234}},
                   sim::pos_key_event(1),
                   true,
                   LongKeyData(0x1234, kBreak1)},
        KeyDataRow{"POSKey07_as_text_in_format_1002",
                   {{"POSKey07", "3007"}, {"Version_Behavior", "1.2.0"}},
                   {},
                   sim::pos_key_event(7),
                   true,
                   3007},
        KeyDataRow{"key_39_lies_beyond_the_38_keys_in_use", {}, {}, sim::pos_key_event(39), false, 0},
        KeyDataRow{"model_QNPKD_uses_50_keys",
                   {{"Model", "QNPKD"}},
                   {},
                   sim::pos_key_event(39),
                   true,
                   LongKeyData(2039, 0x8F)},
        KeyDataRow{
            "model_QNPKD_key_50", {{"Model", "QNPKD"}}, {}, sim::pos_key_event(50), true, LongKeyData(2050, 0xA9)},
        KeyDataRow{"model_QNPKC_uses_38_keys",
                   {{"Model", "QNPKC"}},
                   {},
                   sim::pos_key_event(38),
                   true,
                   LongKeyData(2038, 0xD8)},
        KeyDataRow{"model_names_compare_with_their_case", {{"Model", "qnpkd"}}, {}, sim::pos_key_event(39), false, 0},
        KeyDataRow{"the_release_alone_of_A_passes_on", {}, {}, "\x9E", false, 0},
        KeyDataRow{"the_release_alone_of_F_passes_on", {}, {}, "\xA1", false, 0},
        KeyDataRow{"the_release_alone_of_G_is_POS_key_7", {}, {}, "\xA2", true, LongKeyData(2007, 0xA2)}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqKbdPosKeyboard, APressAndItsReleasePassOn) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_TRUE(Type("\xE0\x1E\xE0\x9E", 2));
  const auto reports = keyboard_.reports();
  EXPECT_TRUE(reports[reports.size() - 2].passed);
  EXPECT_TRUE(reports.back().passed) << "a release after its press is no POS key";
  EXPECT_EQ(kb_->DataCount(), 0);
}

struct ModeRow {
  const char* name;
  bool focus_independent;
};

void PrintTo(const ModeRow& row, std::ostream* os) { *os << row.name; }

class InBothModes : public TqKbdPosKeyboard, public ::testing::WithParamInterface<ModeRow> {
 protected:
  void SetUp() override {
    TqKbdPosKeyboard::SetUp();
    if (GetParam().focus_independent) {
      set_text("Focus_Independent", "True");
      set_number("PeekInterval", 11);
    }
  }
};

TEST_P(InBothModes, AKeyWhileDisabledPassesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  ASSERT_TRUE(Press(1));
  EXPECT_TRUE(LastPassed());
  EXPECT_EQ(section_.waiting(), 0u);
  Enable();
  ASSERT_TRUE(Press(2));
  EXPECT_FALSE(LastPassed());
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(data_, std::vector<int32_t>{LongKeyData(2002, 0xB0)});
}

// AutoDisable switches off only where the input thread takes the keys.
TEST_P(InBothModes, AutoDisable) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  kb_->SetAutoDisable(true);
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(WaitData(1));
  const bool focus_independent = GetParam().focus_independent;
  ASSERT_TRUE(Pump([&] { return kb_->DeviceEnabled() != focus_independent; }));
  ASSERT_TRUE(Press(2));
  EXPECT_EQ(LastPassed(), focus_independent) << "a disabled device lets the next key pass";
}

INSTANTIATE_TEST_SUITE_P(Modes, InBothModes,
                         ::testing::Values(ModeRow{"direct", false}, ModeRow{"focus_independent", true}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// The input thread switches the device off before it queues the key: the key's handler reads
// DeviceEnabled false, and an enabling there stands for the next key.
TEST_F(TqKbdPosKeyboard, AKeyThatAutoDisablesFindsTheDeviceOffAndAnEnablingInItsHandlerStands) {
  set_text("Focus_Independent", "True");
  set_number("PeekInterval", 11);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  kb_->SetAutoDisable(true);
  bool enabled_in_handler = true;
  int32_t enabling = -1;
  kb_->events().data = [&](int32_t) {
    data_.push_back(kb_->POSKeyData());
    if (data_.size() == 1) {
      enabled_in_handler = kb_->DeviceEnabled();
      kb_->SetDeviceEnabled(true);
      enabling = kb_->ResultCode();
    }
    kb_->SetDataEventEnabled(true);
  };
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(WaitData(1));
  EXPECT_FALSE(enabled_in_handler) << "the handler found the device still enabled";
  EXPECT_EQ(enabling, opos::kSuccess);
  EXPECT_TRUE(kb_->DeviceEnabled()) << "the enabling in the handler was undone";
  ASSERT_TRUE(Press(2));
  EXPECT_FALSE(LastPassed()) << "the enabled device takes the next key";
  EXPECT_TRUE(WaitData(2)) << "and delivers it";
}

// ------------------------------------------------------------------------------------------
// Delivery

TEST_F(TqKbdPosKeyboard, DataEventEnabledHoldsEachKeyAndEachDataEventClearsIt) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  rearm_ = false;
  kb_->SetDeviceEnabled(true);
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(Press(2));
  EXPECT_FALSE(LastPassed());
  EXPECT_EQ(kb_->DataCount(), 2);
  EXPECT_TRUE(data_.empty());
  kb_->SetDataEventEnabled(true);
  ASSERT_TRUE(WaitData(1));
  EXPECT_FALSE(kb_->DataEventEnabled());
  EXPECT_EQ(kb_->DataCount(), 1);
  EXPECT_FALSE(Pump([&] { return data_.size() > 1; }, std::chrono::milliseconds(300)));
  kb_->SetDataEventEnabled(true);
  ASSERT_TRUE(WaitData(2));
  EXPECT_EQ(data_, (std::vector<int32_t>{kKey1, LongKeyData(2002, 0xB0)}));
  EXPECT_EQ(kb_->DataCount(), 0);
}

TEST_F(TqKbdPosKeyboard, FreezeEventsHoldsTheKeysUntilItEnds) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  kb_->SetFreezeEvents(true);
  ASSERT_EQ(kb_->ResultCode(), opos::kSuccess);
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(Press(2));
  EXPECT_FALSE(LastPassed());
  EXPECT_FALSE(Pump([&] { return !data_.empty(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(kb_->DataCount(), 2);
  kb_->SetFreezeEvents(false);
  ASSERT_TRUE(WaitData(2));
  EXPECT_EQ(data_, (std::vector<int32_t>{kKey1, LongKeyData(2002, 0xB0)}));
}

// From inside its own data event the application cannot close or release the device: the
// delivery waits for the handler to return.
TEST_F(TqKbdPosKeyboard, CloseAndReleaseInsideADataEventAnswer113) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  int32_t close_rc = -1, release_rc = -1;
  kb_->events().data = [&](int32_t) {
    close_rc = kb_->Close();
    release_rc = kb_->ReleaseDevice();
    data_.push_back(kb_->POSKeyData());
  };
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(close_rc, opos::kBusy);
  EXPECT_EQ(release_rc, opos::kBusy);
  EXPECT_TRUE(kb_->Claimed());
  EXPECT_EQ(kb_->ReleaseDevice(), opos::kSuccess) << "after the event";
  EXPECT_EQ(kb_->Close(), opos::kSuccess);
}

TEST_F(TqKbdPosKeyboard, BinaryConversionTakesNoneNibbleAndDecimal) {
  ASSERT_EQ(Open(), opos::kSuccess);
  kb_->SetBinaryConversion(2);
  EXPECT_EQ(kb_->ResultCode(), opos::kSuccess);
  EXPECT_EQ(kb_->BinaryConversion(), 2);
  kb_->SetBinaryConversion(3);
  EXPECT_EQ(kb_->ResultCode(), opos::kIllegal);
  EXPECT_EQ(kb_->BinaryConversion(), 2);
  kb_->SetBinaryConversion(1);
  EXPECT_EQ(Current(), (std::pair<int32_t, std::string>{0, "4>756=62657253657269616<"}))
      << "the layout's name \"NumberSerial\" two characters a byte";
}

TEST_F(TqKbdPosKeyboard, ClearInputDropsTheQueuedKeys) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  kb_->SetDeviceEnabled(true);
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(Press(2));
  ASSERT_EQ(kb_->DataCount(), 2);
  EXPECT_EQ(kb_->ClearInput(), opos::kSuccess);
  EXPECT_EQ(kb_->DataCount(), 0);
  EXPECT_EQ(kb_->State(), opos::kStateIdle);
  kb_->SetDataEventEnabled(true);
  ASSERT_TRUE(Press(3));
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(data_[0], LongKeyData(2003, 0xAE)) << "the first key delivered is the one after ClearInput";
}

// The reader takes what waits in the ring as soon as the hook announces a key, so keys wait in
// the ring only while the reader has not looked yet: the tests write them there as the hook does,
// and announce them when the reader is to take them.
class Ring : public TqKbdPosKeyboard {
 protected:
  // On a clock a hundred times slower, the longest PeekInterval lasts 50 s: keys left in the ring
  // stay there while the test looks at them, even should the input thread look at the ring after
  // they were left.
  void SetUp() override {
    TqKbdPosKeyboard::SetUp();
    set_text("Focus_Independent", "True");
    set_number("PeekInterval", 500);
    SlowClock();
  }
  // Keys 1 to `n` waiting in the ring as the hook writes them.
  void Waiting(int n) {
    for (int key = 1; key <= n; ++key)
      section_.push_unannounced(
          static_cast<uint32_t>(LongKeyData(2000 + key, static_cast<uint8_t>(sim::pos_key_event(key)[1]))));
  }
  // What the hook does after it writes a key: announce it, so that the input thread takes what
  // waits in the ring.
  void Announce() {
    auto written = psync::Event::open("TqKbdSO POSKBDAT written");
    ASSERT_TRUE(written);
    written->pulse();
  }
};

TEST_F(Ring, TheThirtyThirdWaitingKeyPassesOn) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Waiting(32);
  ASSERT_TRUE(Press(33));
  EXPECT_TRUE(keyboard_.reports().back().passed) << "the ring holds 32";
  EXPECT_EQ(section_.waiting(), 32u);
  EXPECT_TRUE(data_.empty());

  ASSERT_NO_FATAL_FAILURE(Announce());
  ASSERT_TRUE(WaitData(32));
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint32_t>(data_[i]) >> 16, 2001u + i) << i;
  EXPECT_EQ(section_.waiting(), 0u);
}

TEST_F(Ring, ClearInputDropsTheKeysWaitingInTheRing) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  Waiting(2);
  ASSERT_EQ(section_.waiting(), 2u);
  EXPECT_EQ(kb_->ClearInput(), opos::kSuccess);
  EXPECT_EQ(section_.waiting(), 0u);

  ASSERT_TRUE(Press(3));
  ASSERT_TRUE(WaitData(1));
  EXPECT_EQ(data_[0], LongKeyData(2003, 0xAE)) << "the first key delivered is the one after ClearInput";
}

// The reader sleeps until the hook announces a key: with the longest PeekInterval on a clock
// slowed so that it lasts 50 s, a key typed in focus-independent mode still arrives at once.
TEST_F(Ring, AKeyArrivesAtOnceWhateverThePeekInterval) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  const uint32_t start = platform::clock::tick_count();
  ASSERT_TRUE(Press(3));
  ASSERT_TRUE(WaitData(1));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 250u);
  EXPECT_EQ(data_[0], LongKeyData(2003, 0xAE));
}

// ------------------------------------------------------------------------------------------
// Layouts

TEST_F(TqKbdPosKeyboard, ALayoutSelectedWhileClaimedGivesTheKeysItsValues) {
  set_text("Version_Behavior", "1.2.0");
  const std::string file = WriteFile("layout.txt",
                                     "# the shop's keys\n"
                                     "LayoutName=Shop\n"
                                     "0x0000=0x1234, 0x0001=-5\n");
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  EXPECT_EQ(Current(), (std::pair<int32_t, std::string>{0, "NumberSerial"}));
  ASSERT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, file), opos::kSuccess);
  ASSERT_EQ(Dio(wedge::kDirectIOSelectLayout, 16), opos::kSuccess);
  EXPECT_EQ(Current(), (std::pair<int32_t, std::string>{16, "Shop"}));
  for (int key : {1, 2, 3}) ASSERT_TRUE(Press(key));
  ASSERT_TRUE(WaitData(3));
  EXPECT_EQ(data_, (std::vector<int32_t>{0x1234, -5, 2003}));
  EXPECT_EQ(section_.key_value(0), 0x1234) << "the shared key table holds the layout's values";

  ASSERT_EQ(Dio(wedge::kDirectIOResetLayouts, 0), opos::kSuccess);
  EXPECT_EQ(Current(), (std::pair<int32_t, std::string>{0, "NumberSerial"}));
  EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, 16), opos::kIllegal) << "the loaded layouts are gone";
  ASSERT_TRUE(Press(1));
  ASSERT_TRUE(WaitData(4));
  EXPECT_EQ(data_.back(), 2001) << "layout 0's values are back";
}

// A layout file's lines, loaded into slot 16 on and one of the layouts selected: what POS keys
// 1 to 4 then give (format 1002: the values themselves) and the layout's name.
struct LayoutLinesRow {
  const char* name;
  std::string text;
  const char* code_page;  // nullptr: the system's
  std::vector<Number> numbers;
  int32_t slot;
  std::string layout_name;
  std::vector<int32_t> keys;
};

void PrintTo(const LayoutLinesRow& row, std::ostream* os) { *os << row.name; }

class LayoutLines : public TqKbdPosKeyboard, public ::testing::WithParamInterface<LayoutLinesRow> {
 protected:
  void TearDown() override {
    unsetenv("OPOS_CODEPAGE");
    TqKbdPosKeyboard::TearDown();
  }
};

TEST_P(LayoutLines, GiveTheKeysTheirValues) {
  const LayoutLinesRow& row = GetParam();
  if (row.code_page) setenv("OPOS_CODEPAGE", row.code_page, 1);
  set_text("Version_Behavior", "1.2.0");
  for (const auto& [name, value] : row.numbers) set_number(name, value);
  const std::string file = WriteFile("layout.txt", row.text);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  ASSERT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, file), opos::kSuccess);
  ASSERT_EQ(Dio(wedge::kDirectIOSelectLayout, row.slot), opos::kSuccess);
  EXPECT_EQ(Current(), (std::pair<int32_t, std::string>{row.slot, row.layout_name}));
  for (int key = 1; key <= 4; ++key) ASSERT_TRUE(Press(key));
  ASSERT_TRUE(WaitData(4));
  EXPECT_EQ(data_, row.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LayoutLines,
    ::testing::Values(LayoutLinesRow{"two_items_on_one_line_the_second_negative",
                                     "0x0002=0x1234, 0x0003=-5\n",
                                     nullptr,
                                     {},
                                     16,
                                     "",
                                     {2001, 2002, 0x1234, -5}},
                      LayoutLinesRow{"a_name_up_to_its_first_blank_and_comments_passed_over",
                                     "# the shop's keys\n\n  # indented\nLayoutName = Shop Front\n0x0000=7\n=5\n",
                                     nullptr,
                                     {},
                                     16,
                                     "Shop",
                                     {7, 2002, 2003, 2004}},
                      LayoutLinesRow{"a_second_name_after_keys_fills_the_next_slot",
                                     "LayoutName=A\n0x0000=1\nLayoutName=B\n0x0001=2\n",
                                     nullptr,
                                     {},
                                     17,
                                     "B",
                                     {2001, 2, 2003, 2004}},
                      LayoutLinesRow{"positions_outside_the_rows_and_columns_are_ignored",
                                     "0x0004=9, 0x0100=8, 0x0001=6\n",
                                     nullptr,
                                     {{"KeyColumns", 4}},
                                     16,
                                     "",
                                     {2001, 6, 2003, 2004}},
                      LayoutLinesRow{"a_full_width_space_under_932_is_two_blanks",
                                     "LayoutName=\x81\x40Wide\n0x0000=\x81\x40\x35\n0x0001=8\n",
                                     "932",
                                     {},
                                     16,
                                     "Wide",
                                     {5, 8, 2003, 2004}},
                      LayoutLinesRow{"a_full_width_space_under_1252_ends_the_key_line",
                                     "0x0000=\x81\x40\x35\n0x0001=8\n",
                                     "1252",
                                     {},
                                     16,
                                     "",
                                     {2001, 8, 2003, 2004}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqKbdPosKeyboard, ALayoutSelectedWhileNotClaimedLeavesTheKeyTable) {
  const std::string file = WriteFile("layout.txt", "LayoutName=Shop\n0x0000=0x1234\n");
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, file), opos::kSuccess);
  ASSERT_EQ(Dio(wedge::kDirectIOSelectLayout, 16), opos::kSuccess);
  EXPECT_EQ(Current().first, 16);
  EXPECT_EQ(section_.key_value(0), 2001);
}

TEST_F(TqKbdPosKeyboard, LayoutCommandsRefuseWhatIsNotThere) {
  const std::string file = WriteFile("layout.txt", "0x0000=1\n");
  ASSERT_EQ(Open(), opos::kSuccess);  // MaxUserTables 16: slots 0 to 31
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 15, file), opos::kIllegal);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 32, file), opos::kIllegal);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, registry_.folder() + "/missing.txt"), opos::kNoExist);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, ""), opos::kIllegal);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, std::string(600, 'x')), opos::kIllegal) << "a name too long";
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 31, file), opos::kSuccess);
  EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, 31), opos::kSuccess);
  EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, 5), opos::kIllegal) << "an empty slot";
  EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, 32), opos::kIllegal);
  EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, -1), opos::kIllegal);
  EXPECT_EQ(Current().first, 31);
}

// A layout file is a regular file of a bounded size: devices without end are refused at once.
TEST_F(TqKbdPosKeyboard, LayoutFilesThatNeverEndAreRefused) {
  ASSERT_EQ(Open(), opos::kSuccess);
  for (const char* device : {"/dev/zero", "/dev/urandom"}) {
    EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 16, device), opos::kFailure) << device;
    EXPECT_EQ(Dio(wedge::kDirectIOSelectLayout, 16), opos::kIllegal) << device << ": nothing was loaded";
  }
}

TEST_F(TqKbdPosKeyboard, MaxUserTablesSetsTheSlots) {
  set_number("MaxUserTables", 112);
  const std::string file = WriteFile("layout.txt", "0x0000=1\n");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 127, file), opos::kSuccess);
  EXPECT_EQ(Dio(wedge::kDirectIOLoadLayouts, 128, file), opos::kIllegal);
}

// ------------------------------------------------------------------------------------------
// The keyboard's settings

struct SettingRow {
  const char* name;
  std::vector<Number> numbers;
  int32_t command, data, result;
  std::vector<uint8_t> codes;  // what the keyboard got
  int typematic_byte;          // its typematic setting afterwards (-1: none asked)
};

void PrintTo(const SettingRow& row, std::ostream* os) { *os << row.name; }

class KeyboardSetting : public TqKbdPosKeyboard, public ::testing::WithParamInterface<SettingRow> {};

TEST_P(KeyboardSetting, ReachesTheKeyboardWithItsCode) {
  const SettingRow& row = GetParam();
  for (const auto& [name, value] : row.numbers) set_number(name, value);
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  keyboard_.clear();
  EXPECT_EQ(Dio(row.command, row.data), row.result);
  // The mode off behind it, so that the keyboard has had everything once it has that.
  ASSERT_EQ(Dio(wedge::kDirectIOKeyboardMode, 0), opos::kSuccess);
  ASSERT_TRUE(keyboard_.wait_commands(row.codes.size() + 1));
  std::vector<uint8_t> expected = row.codes;
  expected.push_back(0x05);
  EXPECT_EQ(keyboard_.codes(), expected);
  EXPECT_EQ(keyboard_.settings().typematic_byte, row.typematic_byte);
  EXPECT_TRUE(keyboard_.broken().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyboardSetting,
    ::testing::Values(SettingRow{"key_click_on_sends_the_tone_1200_by_default", {}, 4, 1, 0, {0x12}, -1},
                      SettingRow{"key_click_on_with_KeyClickTone_600", {{"KeyClickTone", 600}}, 4, 1, 0, {0x11}, -1},
                      SettingRow{"key_click_off", {{"KeyClickTone", 600}}, 4, 0, 0, {0x1F}, -1},
                      SettingRow{"a_tone_while_the_click_is_off_is_only_kept", {}, 5, 2400, 0, {}, -1},
                      SettingRow{
                          "a_tone_while_the_click_is_on_is_sent", {{"KeyClickTone", 1200}}, 5, 2400, 0, {0x14}, -1},
                      SettingRow{"a_tone_of_500_Hz", {{"KeyClickTone", 1200}}, 5, 500, 106, {}, -1},
                      SettingRow{"typematic_on", {}, 6, 1, 0, {0x03}, -1},
                      SettingRow{"typematic_off", {}, 6, 0, 0, {0x04}, -1},
                      SettingRow{"the_mode_on", {}, 8, 7, 0, {0x06}, -1},
                      SettingRow{"typematic_rate_20_delay_3", {}, 7, 20 << 16 | 3, 0, {}, pk::typematic_byte(20, 750)},
                      SettingRow{"typematic_rate_30_delay_4", {}, 7, 30 << 16 | 4, 0, {}, pk::typematic_byte(30, 1000)},
                      SettingRow{"typematic_rate_31", {}, 7, 31 << 16 | 2, 106, {}, -1},
                      SettingRow{"typematic_rate_1", {}, 7, 1 << 16 | 2, 106, {}, -1},
                      SettingRow{"typematic_delay_0", {}, 7, 10 << 16, 106, {}, -1},
                      SettingRow{"typematic_delay_5", {}, 7, 10 << 16 | 5, 106, {}, -1}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(TqKbdPosKeyboard, OnThe9xFamilyCommandsGoToTheControllerAndTheTypematicRequestFails) {
  SystemVersion version("4.10");
  ASSERT_NO_FATAL_FAILURE(OpenEnabled());
  keyboard_.clear();
  EXPECT_EQ(Dio(wedge::kDirectIOKeyClick, 1), opos::kSuccess);
  ASSERT_TRUE(keyboard_.wait_commands(1));
  EXPECT_EQ(keyboard_.commands()[0].code, 0x12);
  EXPECT_EQ(keyboard_.commands()[0].path, sim::KeyboardPath::Controller);
  EXPECT_EQ(Dio(wedge::kDirectIOTypematicRate, 10 << 16 | 2), opos::kFailure) << "no keyboard device";
}

// ------------------------------------------------------------------------------------------
// The claim's firmware query

TEST_F(TqKbdPosKeyboard, AClaimWithoutAFirmwareAnswerFailsWith107AndTakesItsHookAway) {
  section_.forget_firmware();
  keyboard_.set_silent(true);
  FastClock();  // the 3000 ms wait in 300 ms
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(kb_->ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(kb_->Claimed());
  EXPECT_EQ(count_code(keyboard_.codes(), 0x02), 1);
  EXPECT_EQ(section_.get(SharedSection::HookHandle), 0u);
  EXPECT_TRUE(pk::hook_chain(pk::WH_KEYBOARD).empty());

  keyboard_.set_silent(false);
  keyboard_.set_firmware(7, 31);
  ASSERT_EQ(kb_->ClaimDevice(1000), opos::kSuccess) << "the claim came free again";
  EXPECT_EQ(section_.get(SharedSection::Firmware1), 7u);
  EXPECT_EQ(section_.get(SharedSection::Firmware2), 31u);
  BStr statistics;
  ASSERT_EQ(kb_->RetrieveStatistics(&statistics), opos::kSuccess);
  EXPECT_NE(Text(statistics).find("<ModelName>Type-007</ModelName>"), std::string::npos);
}

TEST_F(TqKbdPosKeyboard, AKnownFirmwareIsNotAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenClaimed());
  ASSERT_EQ(kb_->ReleaseDevice(), opos::kSuccess);
  keyboard_.clear();
  ASSERT_EQ(kb_->ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(count_code(keyboard_.codes(), 0x02), 0);
}

}  // namespace
