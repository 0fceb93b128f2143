// Event delivery over the program started by COM, against the keyboard simulator: replies kept
// for GetHardwareRAS, keys and keylock frames, the card reader's merged tracks, the CanInvoke
// mutex held by the Service Object (or by a process that died holding it), a POData that throws,
// and a disabled connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "framework/gen1/core/device.h"
#include "platform/eventlog/eventlog_reader.h"
#include "po/TqPKbdPO/tests/program_test_support.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "tests/support/child_process.h"

namespace opos::tqpkbdpo::test {
namespace {

constexpr uint32_t kDeliveryException = 0xC00003E9;

// What the reader's merge makes of the tracks' frames: the first frame's head, each frame's track
// block, and a check byte; byte 1 the low 8 bits of the length. `bare`: model 128's blocks.
std::string Merged(const std::vector<std::pair<int, std::string>>& tracks, bool bare = false) {
  std::string m;
  for (const auto& [track, text] : tracks) {
    const std::string f = sim::PosKbdPart::track_frame(track, text, bare);
    if (m.empty()) {
      m = f.substr(0, f.size() - 1);
    } else {
      m += f.substr(5, f.size() - 6);
    }
  }
  m += '\0';
  m[1] = static_cast<char>(m.size() & 0xFF);
  m.back() = static_cast<char>(sim::kbd_checksum(m.substr(0, m.size() - 1)));
  return m;
}

std::string Card(const std::vector<std::pair<int, std::string>>& tracks) {
  std::string command = "card";
  for (const auto& [track, text] : tracks) command += " " + std::to_string(track) + " " + text;
  return command;
}

class Delivery : public KbdProgram {
 protected:
  explicit Delivery(int model = 13) : KbdProgram(model) {}
  void SetUp() override {
    KbdProgram::SetUp();
    log_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("OPOS_EVENTLOG"); }
  std::vector<platform::eventlog::Entry> Entries(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }
  // Opens an enabled connection of `kind` on a device key with `values`.
  void OpenEnabled(Connection& c, const char* device_class, int32_t kind,
                   const std::map<std::string, std::string>& values = {}) {
    const std::string name = std::string("Kbd") + device_class;
    Install(device_class, name, values);
    ASSERT_EQ(c.Open(std::u16string(device_class, device_class + std::strlen(device_class)),
                     std::u16string(name.begin(), name.end()), kind),
              0);
    if (kind == kMsr) {
      ASSERT_EQ(c.driver.Claim(), 0);
    }
    ASSERT_EQ(c.Enable(), 0);
  }
  static std::unique_ptr<psync::Event> Named(const std::string& name) {
    return std::move(psync::Event::create(name, true, false).object);
  }
  std::string log_;
};

TEST_F(Delivery, AReplyFillsTheReplyBufferAndSetsRasAndIsNeverPOData) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys);
  auto ras = Named("KestaPosPO_RAS_COM7");
  ras->reset();
  ASSERT_EQ(keys.Write(std::string("\x02\x06\x00\x00\x0B\x00", 6), kKeys), 0)
      << "a requester command on slot 0 of the link, for this connection's slot";
  ASSERT_TRUE(ras->wait(5000).acquired());
  std::string reply(12, '\0');
  int32_t length = 12;
  ASSERT_EQ(keys.driver.GetHardwareRAS(1, reply, 0, &length), 0);
  EXPECT_EQ(sim::to_spaced_hex(reply.substr(0, 2) + reply.substr(4, 7)), "02 0C 00 0B 01 02 03 04 05");
  Sim("keys 01 02 00");
  ASSERT_TRUE(keys.sink->Wait(1));
  EXPECT_EQ(keys.sink->Data(), std::vector<std::string>{sim::kbd_frame(1, 0, 0, std::string("\x01\x02\x00", 3))})
      << "only the key";
}

TEST_F(Delivery, AKeyBecomesPODataWithTheKindAsItsSlotAndAutoDisableLeavesTheDeviceDisabled) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys);
  ASSERT_EQ(keys.driver.SetPropertyNumber(10, 1), 0);
  Sim("keys 04 08 00");
  ASSERT_TRUE(keys.sink->Wait(1));
  const SinkCall call = keys.sink->Calls()[0];
  EXPECT_EQ(call.name, "POData");
  EXPECT_EQ(call.a, 0);
  EXPECT_EQ(call.b, kKeys);
  EXPECT_EQ(call.c, 9);
  // The delivery thread disables the device once POData has returned to it, so the test's read
  // may come first: give it a generous while.
  int32_t enabled = 1;
  for (int i = 0; i < 500 && (enabled = keys.driver.GetPropertyNumber(3)) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(enabled, 0) << "AutoDisable";
}

TEST_F(Delivery, ADisabledConnectionGetsNoPODataAndDeliversAgainOnceEnabled) {
  Connection keys;
  Install("POSKeyboard", "KbdKeys");
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  SimDone("keys 01 01 00");
  // The reply to a request comes after the key on the line and through the same queue: once it
  // is kept, the key has been dealt with.
  auto ras = Named("KestaPosPO_RAS_COM7");
  ras->reset();
  ASSERT_EQ(keys.Write(std::string("\x02\x06\x00\x00\x0B\x00", 6), kKeys), 0);
  ASSERT_TRUE(ras->wait(5000).acquired());
  ASSERT_EQ(keys.Enable(), 0);
  Sim("keys 02 02 00");
  ASSERT_TRUE(keys.sink->Wait(1));
  EXPECT_EQ(keys.sink->Data(), std::vector<std::string>{sim::kbd_frame(1, 0, 0, std::string("\x02\x02\x00", 3))});
}

TEST_F(Delivery, APODataThatThrowsIsReportedWithItsKindAndCodeOnce) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys, {{"EventLog", "Enable"}});
  keys.sink->Throw(1);
  Sim("keys 01 01 00");
  Sim("keys 02 02 00");
  ASSERT_TRUE(keys.sink->Wait(2));
  const auto entries = Entries(kDeliveryException);
  ASSERT_EQ(entries.size(), 1u) << "the call after it cleared the exception";
  EXPECT_EQ(entries[0].source, "TqPKBDSO");
  EXPECT_EQ(entries[0].type, 1);
  EXPECT_EQ(entries[0].strings,
            (std::vector<std::string>{"COM7", "KbdPOSKeyboardPOSKeyboard", "POData", "OLE Dispatch Exception"}));
  EXPECT_EQ(entries[0].data, std::string("\x05\x00\x00\x00", 4));
}

TEST_F(Delivery, WithEventLogDisableAThrowingPODataWritesNothing) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys, {{"EventLog", "Disable"}});
  keys.sink->Throw(1);
  Sim("keys 01 01 00");
  Sim("keys 02 02 00");
  ASSERT_TRUE(keys.sink->Wait(2));
  EXPECT_TRUE(Entries(kDeliveryException).empty());
}

// A record waits while the Service Object holds the CanInvoke mutex, however long: the Data
// event asks it to give the mutex up, and the record arrives once it does.
TEST_F(Delivery, ARecordWaitsForTheCanInvokeMutexAndArrivesAfterItsRelease) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys, {{"Message_Interval", "50"}});
  auto mutex = psync::Mutex::create("KestaPosPO_CanInvoke_COM7");
  ASSERT_TRUE(mutex);
  ASSERT_TRUE(mutex->wait(0).acquired());
  auto data = Named("KestaPosPO_Data_COM7");
  Sim("keys 03 03 00");
  ASSERT_TRUE(data->wait(5000).acquired()) << "the Port Object asks for the mutex";
  EXPECT_FALSE(keys.sink->Wait(1, 600ms)) << "more than five Message_Intervals";
  ASSERT_TRUE(mutex->release());
  ASSERT_TRUE(keys.sink->Wait(1));
  EXPECT_EQ(keys.sink->Data(), std::vector<std::string>{sim::kbd_frame(1, 0, 0, std::string("\x03\x03\x00", 3))});
}

OPOS_CHILD_ROLE(kbd_hold_can_invoke) {
  auto mutex = psync::Mutex::create("KestaPosPO_CanInvoke_COM7");
  if (!mutex || !mutex->wait(0).acquired()) return 1;
  auto ready = psync::Event::create(args.at(0), true, false);
  if (!ready) return 2;
  ready->set();
  for (;;) pause();
}

TEST_F(Delivery, AMutexLeftByAHolderThatDiedCountsAsObtained) {
  Connection keys;
  OpenEnabled(keys, "POSKeyboard", kKeys, {{"Message_Interval", "50"}});
  const std::string ready_name = UniqueName("holding");
  auto ready = Named(ready_name);
  opos::test::Child holder = opos::test::Child::spawn("kbd_hold_can_invoke", {ready_name});
  ASSERT_TRUE(ready->wait(10000).acquired());
  Sim("keys 05 05 00");
  EXPECT_FALSE(keys.sink->Wait(1, 600ms));
  holder.kill();
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  ASSERT_TRUE(keys.sink->Wait(1));
}

TEST_F(Delivery, AKeylockConnectionGetsNoPODataButAutoDisableStillDisablesIt) {
  sim_.reset();
  model_ = 32;
  KbdProgram::SetUp();
  Connection lock;
  OpenEnabled(lock, "Keylock", kKeylock);
  ASSERT_EQ(lock.driver.SetPropertyNumber(10, 1), 0);
  auto key_lock = Named("RurIvuPO_KeyLock_COM7");
  Sim("turn 3");
  for (int i = 0; i < 500 && lock.driver.GetPropertyNumber(3) != 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(lock.driver.GetPropertyNumber(3), 0) << "AutoDisable";
  EXPECT_EQ(lock.driver.GetPropertyNumber(4001), 3);
  EXPECT_TRUE(lock.sink->Data().empty());
}

struct MergeRow {
  const char* name;
  int model;
  std::vector<std::vector<std::pair<int, std::string>>> cards;  // sent in order, one command each
  std::vector<std::string> expected;
};

class Merge : public Delivery, public ::testing::WithParamInterface<MergeRow> {
 protected:
  Merge() : Delivery(GetParam().model) {}
};

TEST_P(Merge, TracksOfOneCardBecomeOneRecord) {
  const MergeRow& row = GetParam();
  Connection msr;
  OpenEnabled(msr, "MSR", kMsr, {{"InterTrack_Timeout", "300"}});
  for (const auto& card : row.cards) Sim(Card(card));
  ASSERT_TRUE(msr.sink->Wait(row.expected.size()));
  EXPECT_FALSE(msr.sink->Wait(row.expected.size() + 1, 700ms));
  const auto data = msr.sink->Data();
  ASSERT_EQ(data.size(), row.expected.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(sim::to_spaced_hex(data[i]), sim::to_spaced_hex(row.expected[i])) << i;
    EXPECT_EQ(msr.sink->Calls()[i].c, static_cast<int32_t>(row.expected[i].size())) << "POData's length, whole";
  }
}

std::vector<MergeRow> MergeRows() {
  const std::string long1(100, 'A'), long2(100, '1'), long3(100, '2');
  return {
      {"Tracks1And2", 13, {{{1, "AB"}, {2, "12"}}}, {Merged({{1, "AB"}, {2, "12"}})}},
      {"ASecondTrack1StartsANewCard", 13, {{{1, "AB"}, {1, "CD"}}}, {Merged({{1, "AB"}}), Merged({{1, "CD"}})}},
      {"Track4AloneAtOnce", 13, {{{4, "XYZ"}}}, {Merged({{4, "XYZ"}})}},
      {"Track4OfModel128Waits", 128, {{{4, "XYZ"}, {1, "AB"}}}, {Merged({{4, "XYZ"}, {1, "AB"}}, true)}},
      {"OverTwoHundredFiftyFiveBytes",
       13,
       {{{1, long1}, {2, long2}, {3, long3}}},
       {Merged({{1, long1}, {2, long2}, {3, long3}})}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, Merge, ::testing::ValuesIn(MergeRows()),
                         [](const ::testing::TestParamInfo<MergeRow>& row_info) { return row_info.param.name; });

TEST_F(Delivery, ClearInputDuringACardDropsItAndFramesWithoutATrackAreDropped) {
  Connection msr;
  OpenEnabled(msr, "MSR", kMsr, {{"InterTrack_Timeout", "1500"}});
  Sim(Card({{1, "AB"}}));
  ASSERT_EQ(Ask("wait-host open 0"), "host open");
  std::this_thread::sleep_for(100ms);  // the track is on its way; nothing announces its arrival
  ASSERT_EQ(msr.driver.ClearInput(), 0);
  // Track numbers 0 and 9, and a frame too short to hold one.
  Sim("raw " + sim::to_spaced_hex(sim::kbd_frame(3, 0, 0, std::string("\x00\x00\x41", 3))));
  Sim("raw " + sim::to_spaced_hex(sim::kbd_frame(3, 0, 0, std::string("\x09\x00\x41", 3))));
  Sim("raw " + sim::to_spaced_hex(sim::kbd_frame(3, 0, 0)));
  Sim(Card({{4, "Q"}}));
  ASSERT_TRUE(msr.sink->Wait(1));
  EXPECT_FALSE(msr.sink->Wait(2, 1700ms)) << "nothing of the cleared card";
  EXPECT_EQ(msr.sink->Data(), std::vector<std::string>{Merged({{4, "Q"}})});
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
