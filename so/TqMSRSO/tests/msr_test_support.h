// What the MSR tests share: the module registered in a registry of the test's own, the
// simulated POS keyboard with its card reader, the device key, the MSR Control Object with its
// events recorded, the event log, and a view of the data section that the library shares with
// every process.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/msr.h"
#include "opos/msr.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "sim/pos_keyboard.h"
#include "so/common/wedge_keyboard/tests/wedge_test_support.h"

namespace msr_test {

namespace reg = platform::registry;
namespace psync = platform::sync;
using opos::co::BStr;
using opos::co::pump_until;

inline constexpr const char* kProgId = "OPOS.MSR.tqmsrso.tqkbd.1";
inline constexpr const char* kDevice = "TestPosMSR";
inline constexpr uint32_t kReadError = 0xC0000072;
inline constexpr uint32_t kInvalidTracks = 0x4000006A;
inline constexpr uint32_t kNotConnected = 0xC000006B;

// The bytes of a text property, as the application's code page gives them back.
inline std::string Text(const BStr& s) { return platform::codepage::bstr_to_bytes(s); }

inline std::string device_key(const std::string& device = kDevice) {
  return std::string(opos::kServiceOposKey) + "\\MSR\\" + device;
}

// The device key as most tests want it: a short poll, a short firmware wait, and the keyboard's
// numbers from the key (type 50, firmware 150), so that a claim asks the keyboard nothing.
inline void write_device_key(const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().create(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", kProgId), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);  // the entries of level 2 too
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  EXPECT_EQ(k.key.set_string("InstallDate", "2026/12/01"), 0u);
  EXPECT_EQ(k.key.set_dword("PeekInterval", 20), 0u);
  EXPECT_EQ(k.key.set_dword("Detect_Timeout", 5000), 0u);
  EXPECT_EQ(k.key.set_dword("KeyboardType", 50), 0u);
  EXPECT_EQ(k.key.set_dword("FirmwareVersion", 150), 0u);
}

inline void set_text(std::string_view name, std::string_view value, const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().open(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string(name, value), 0u);
}

inline void set_number(std::string_view name, uint32_t value, const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().open(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_dword(name, value), 0u);
}

inline void remove_value(std::string_view name, const std::string& device = kDevice) {
  reg::Opened k = reg::local_machine().open(device_key(device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  (void)k.key.delete_value(name);  // a value that was not there is as good
}

// The section ".TQMSRDT" as every process that loads the library sees it, by byte offset.
class SharedSection {
 public:
  enum Word : std::size_t {
    HookHandle = 0,
    Collecting = 4,
    WorkCount = 8,
    IgnoreKbdType = 40,
    HandOffLength = 344,
    Firmware2 = 348,
    Firmware1 = 352,
    LowLevel = 364,
    PendingLength = 676,
    Discard = 680,
  };
  static constexpr std::size_t kHandOff = 44;
  SharedSection() {
    std::array<std::byte, 684> initial{};
    const uint8_t pattern[5] = {0x38, 0x4F, 0x50, 0x49, 0x38};
    std::memcpy(initial.data() + 24, pattern, 5);
    memory_ = std::move(psync::open_module_section("TqMSRSO", ".TQMSRDT", initial).object);
  }
  bool ok() const { return memory_ != nullptr; }
  uint32_t get(Word w) const { return std::atomic_ref<uint32_t>(word(w)).load(); }
  void set(Word w, uint32_t v) { std::atomic_ref<uint32_t>(word(w)).store(v); }
  uint8_t byte(std::size_t offset) const { return std::atomic_ref<uint8_t>(bytes()[offset]).load(); }
  // A record of `data` in the hand-off buffer, as the hook leaves it there but unannounced.
  void hand_off_unannounced(std::string_view data) {
    for (std::size_t i = 0; i < data.size(); ++i)
      std::atomic_ref<uint8_t>(bytes()[kHandOff + i]).store(static_cast<uint8_t>(data[i]));
    set(HandOffLength, static_cast<uint32_t>(data.size()));
  }
  // No record under way or waiting, as at load.
  void clear_records() {
    for (Word w : {Collecting, WorkCount, HandOffLength, PendingLength, Discard}) set(w, 0);
    for (std::size_t i = 44; i < 344; ++i) std::atomic_ref<uint8_t>(bytes()[i]).store(0);
    for (std::size_t i = 376; i < 676; ++i) std::atomic_ref<uint8_t>(bytes()[i]).store(0);
  }
  // The firmware numbers stay for the life of the section, and of the record "Orvanta Keyboard
  // FW Version" while anything holds it: a test that wants the keyboard asked forgets them.
  void forget_firmware() {
    set(Firmware1, 0);
    set(Firmware2, 0);
    wedge_test::forget_firmware_record();
  }

 private:
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(memory_->data()); }
  uint32_t& word(Word w) const { return *reinterpret_cast<uint32_t*>(bytes() + w); }
  std::unique_ptr<psync::SharedMemory> memory_;
};

using wedge_test::wait_for;

// What the application read in its data event (or after an error event).
struct CardRead {
  int32_t status = 0;
  std::array<std::string, 4> tracks;
  std::string account, expiration, first, middle, surname, title, service, suffix, discretionary1, discretionary2;
};

struct ErrorSeen {
  int32_t result, extended, locus, response;
  bool operator==(const ErrorSeen&) const = default;
};
inline void PrintTo(const ErrorSeen& e, std::ostream* os) {
  *os << "{" << e.result << ", 0x" << std::hex << e.extended << std::dec << ", " << e.locus << ", " << e.response
      << "}";
}

inline CardRead ReadCard(opos::co::MSR& msr, int32_t status) {
  CardRead r;
  r.status = status;
  r.tracks = {Text(msr.Track1Data()), Text(msr.Track2Data()), Text(msr.Track3Data()), Text(msr.Track4Data())};
  r.account = Text(msr.AccountNumber());
  r.expiration = Text(msr.ExpirationDate());
  r.first = Text(msr.FirstName());
  r.middle = Text(msr.MiddleInitial());
  r.surname = Text(msr.Surname());
  r.title = Text(msr.Title());
  r.service = Text(msr.ServiceCode());
  r.suffix = Text(msr.Suffix());
  r.discretionary1 = Text(msr.Track1DiscretionaryData());
  r.discretionary2 = Text(msr.Track2DiscretionaryData());
  return r;
}

// The fixture: the module, the keyboard, the device key, the application's MSR.
class MsrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    ASSERT_EQ(platform::com::register_server(TQMSRSO_PATH, false), platform::com::kOk);
    ASSERT_EQ(keyboard_.error(), 0u);
    ASSERT_TRUE(section_.ok());
    section_.clear_records();
    write_device_key();
  }
  void TearDown() override {
    msr_.reset();
    section_.clear_records();
    unsetenv("OPOS_EVENTLOG");
  }

  int32_t Open() {
    msr_ = std::make_unique<opos::co::MSR>();
    msr_->events().data = [this](int32_t status) {
      reads_.push_back(ReadCard(*msr_, status));
      if (on_data_) on_data_();
    };
    msr_->events().error = [this](int32_t rc, int32_t rce, int32_t locus, int32_t* response) {
      errors_.push_back({rc, rce, locus, *response});
      error_reads_.push_back(ReadCard(*msr_, 0));
      if (answer_) *response = answer_(errors_.back());
    };
    return msr_->Open(kDevice);
  }
  void OpenClaimed() {
    ASSERT_EQ(Open(), opos::kSuccess);
    ASSERT_EQ(msr_->ClaimDevice(3000), opos::kSuccess);
    ASSERT_TRUE(keyboard_.wait_reading());
  }
  // Claimed, enabled, data events on.
  void OpenEnabled() {
    OpenClaimed();
    if (HasFatalFailure()) return;
    msr_->SetDeviceEnabled(true);
    ASSERT_EQ(msr_->ResultCode(), opos::kSuccess);
    ASSERT_TRUE(keyboard_.reader_on());
    msr_->SetDataEventEnabled(true);
  }
  opos::co::MSR& msr() { return *msr_; }

  // Swipes and runs this thread's messages (the hook among them) until every key is reported.
  std::size_t Swipe(const sim::Card& card, sim::SwipeHeader header = sim::SwipeHeader::Keyboard,
                    bool all_tracks = false) {
    keyboard_.clear();
    const std::size_t n = keyboard_.swipe(card, header, all_tracks);
    EXPECT_GT(n, 0u) << "the reader is off";
    EXPECT_TRUE(wait_for([&] { return keyboard_.reports().size() >= n; }));
    return n;
  }
  std::size_t SwipeRecord(std::string_view record, sim::SwipeHeader header = sim::SwipeHeader::Keyboard) {
    keyboard_.clear();
    const std::size_t n = keyboard_.swipe_record(record, header);
    EXPECT_TRUE(wait_for([&] { return keyboard_.reports().size() >= n; }));
    return n;
  }
  // How many of the keys of the last swipe reached the applications.
  std::size_t Passed() const {
    std::size_t n = 0;
    for (const auto& r : keyboard_.reports()) n += r.passed;
    return n;
  }
  bool WaitReads(std::size_t n) {
    return pump_until([&] { return reads_.size() >= n; }, 10000);
  }
  bool WaitErrors(std::size_t n) {
    return pump_until([&] { return errors_.size() >= n; }, 10000);
  }
  std::vector<platform::eventlog::Entry> Entries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  bool WaitEntries(uint32_t id, std::size_t n) {
    return wait_for([&] { return Entries(id).size() >= n; });
  }
  // A reliability counter, through the counter text of DirectIO 115.
  int64_t Counter(std::string_view name) {
    int32_t data = 1;
    BStr text;
    if (msr_->DirectIO(115, &data, &text) != opos::kSuccess) return -1;
    const std::string t = Text(text);
    for (std::size_t at = 0; at + 40 <= t.size(); at += 40)
      if (t.compare(at, name.size(), name) == 0) return std::stoll(t.substr(at + 28, 10));
    return -1;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  sim::PosKeyboard keyboard_;
  SharedSection section_;
  std::unique_ptr<opos::co::MSR> msr_;
  std::vector<CardRead> reads_, error_reads_;
  std::vector<ErrorSeen> errors_;
  std::function<void()> on_data_;
  std::function<int32_t(const ErrorSeen&)> answer_;
};

// Cards the tests swipe.
inline const std::string kTrack1Text = "B4111111111111111^DOE/JOHN Q.MR^2512101000000";
inline const std::string kTrack2Text = "4111111111111111=2512101";
inline sim::Card IsoCard() { return {{sim::kTrackIso1, kTrack1Text}, {sim::kTrackIso2, kTrack2Text}}; }

}  // namespace msr_test
