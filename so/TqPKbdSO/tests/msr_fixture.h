// What the MSR's tests share, on top of the keyboard's (pkbd_fixture.h: the registry, the event
// log, the Port Object program, the simulator): the MSR's device key and the device through its
// Control Object with every event it hears, and the cards the keyboard swipes.
#pragma once

#include <functional>

#include "co/msr.h"
#include "opos/msr.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "so/TqPKbdSO/tests/pkbd_fixture.h"

namespace pkbd_test {

inline constexpr uint32_t kReadError = 0xC0000072;
inline constexpr uint32_t kInvalidTracks = 0x4000006A;

struct ErrorSeen {
  int32_t result, extended, locus, response;
  int32_t state;  // State while the handler ran
};

class MsrTest : public KeylockTest {
 protected:
  static constexpr const char* kMsrName = "TestMsr";

  explicit MsrTest(int model = 13) : KeylockTest(model) {}

  void SetUp() override {
    KeylockTest::SetUp();
    if (HasFatalFailure()) return;
    InstallMsr({});
  }
  void TearDown() override {
    msrs_.clear();
    KeylockTest::TearDown();
  }

  std::string MsrModelText() const {
    switch (model_) {
      case 12:
        return "K6175KB11";
      case 32:
        return "KTP-POSKB_U";
      case 128:
        return "VRX61RMSR";
      default:
        return "K6183K11";
    }
  }
  std::string MsrKeyPath(const std::string& name = kMsrName) const {
    return std::string(opos::kServiceOposKey) + "\\MSR\\" + name;
  }
  // The MSR's device key (with its Stat subkey) and `values` (text; "" leaves one out).
  void InstallMsr(const std::map<std::string, std::string>& values, const std::string& name = kMsrName) {
    reg::Opened k = reg::local_machine().create(MsrKeyPath(name), reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("", "OPOS.MSR.TqPOSKbSO.MSR.1"), 0u);
    EXPECT_EQ(k.key.set_string("Port", kPort), 0u);
    EXPECT_EQ(k.key.set_string("EventLog", "Enable"), 0u);
    EXPECT_EQ(k.key.set_string("Model", MsrModelText()), 0u);
    EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);  // the reliability counters, in memory
    for (const auto& [value, text] : values) {
      if (!text.empty()) {
        EXPECT_EQ(k.key.set_string(value, text), 0u);
      }
    }
    EXPECT_TRUE(reg::local_machine().create(MsrKeyPath(name) + "\\Stat", reg::kKeyAllAccess));
  }

  // --- The MSR as the application has it; several may be open.
  struct Msr {
    opos::co::MSR co;
    std::vector<int32_t> data;
    std::vector<ErrorSeen> errors;
    std::vector<int32_t> statuses;
    std::vector<char> order;  // 'd' data, 'e' error, 's' status, as they came
    // The application's answer to an error; the proposed one when unset.
    std::function<int32_t(const ErrorSeen&)> respond;
  };
  Msr& AddMsr() {
    msrs_.push_back(std::make_unique<Msr>());
    Msr& m = *msrs_.back();
    m.co.events().data = [&m](int32_t status) {
      m.data.push_back(status);
      m.order.push_back('d');
    };
    m.co.events().error = [&m](int32_t rc, int32_t ext, int32_t locus, int32_t* response) {
      ErrorSeen e{rc, ext, locus, *response, m.co.State()};
      if (m.respond) *response = m.respond(e);
      m.errors.push_back(e);
      m.order.push_back('e');
    };
    m.co.events().status_update = [&m](int32_t s) {
      m.statuses.push_back(s);
      m.order.push_back('s');
    };
    return m;
  }
  Msr& msr() { return *msrs_.front(); }
  opos::co::MSR& co() { return msrs_.front()->co; }
  int32_t OpenMsr(const std::string& name = kMsrName) {
    if (msrs_.empty()) AddMsr();
    return co().Open(name);
  }
  // Opened, claimed, enabled, DataEventEnabled set.
  void Ready(const std::map<std::string, std::string>& values = {}) {
    if (!values.empty()) InstallMsr(values);
    ASSERT_EQ(OpenMsr(), opos::kSuccess);
    ASSERT_EQ(co().ClaimDevice(1000), opos::kSuccess);
    co().SetDeviceEnabled(true);
    ASSERT_EQ(co().ResultCode(), opos::kSuccess);
    ASSERT_TRUE(co().DeviceEnabled());
    co().SetDataEventEnabled(true);
  }

  // --- The keyboard's cards: "card 2 4111=2512" and the like.
  static std::string Card(const std::vector<std::pair<int, std::string>>& tracks) {
    std::string command = "card";
    for (const auto& [track, text] : tracks) command += " " + std::to_string(track) + " " + text;
    return command;
  }
  void Swipe(const std::vector<std::pair<int, std::string>>& tracks) { Sim(Card(tracks)); }
  // A card frame of the reader carrying `blocks` as they are.
  void Blocks(std::string_view blocks) { Sim("raw " + sim::to_spaced_hex(sim::kbd_frame(3, 0, 0, blocks))); }

  bool WaitData(std::size_t n, uint32_t ms = 5000) {
    return pump_until([&] { return msr().data.size() >= n; }, ms);
  }
  bool WaitErrors(std::size_t n, uint32_t ms = 5000) {
    return pump_until([&] { return msr().errors.size() >= n; }, ms);
  }
  // What no event announces (a record queued while DataEventEnabled is off, an entry of the
  // event log): looked at again every 20 ms while events are pumped, up to `ms`.
  bool Eventually(const std::function<bool()>& done, uint32_t ms = 5000) {
    const uint32_t start = platform::clock::tick_count();
    while (!pump_until(done, 20))
      if (platform::clock::ticks_between(start, platform::clock::tick_count()) >= ms) return done();
    return true;
  }
  bool WaitDataCount(int32_t n, uint32_t ms = 5000) {
    return Eventually([&] { return co().DataCount() == n; }, ms);
  }
  bool WaitEntries(uint32_t id, std::size_t n, uint32_t ms = 5000) {
    return Eventually([&] { return Entries(id).size() >= n; }, ms);
  }

  // A reliability counter (DirectIO 115 with data 1 gives the counters as text, 40 characters a
  // counter: the name padded to 28, the value in 10); -1 when it is not there.
  int64_t Counter(std::string_view name) {
    int32_t data = 1;
    BStr text;
    if (const int32_t rc = co().DirectIO(115, &data, &text); rc != opos::kSuccess) {
      ADD_FAILURE() << "DirectIO 115: " << rc << " " << co().ResultCodeExtended();
      return -1;
    }
    const std::string t = Text(text);
    for (std::size_t at = 0; at + 40 <= t.size(); at += 40)
      if (t.compare(at, name.size(), name) == 0) return std::stoll(t.substr(at + 28, 10));
    return -1;
  }

  std::vector<std::unique_ptr<Msr>> msrs_;
};

}  // namespace pkbd_test
