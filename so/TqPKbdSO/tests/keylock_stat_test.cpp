// The Keylock's statistics on the keyboard of model 32, which answers the statistics requests:
// what the keyboard reports, the communication error counter shared with the Port Object, the
// entries the application may not write, and the requests' serialisation between Service Objects.
#include <thread>

#include "sim/poskbd/pos_kbd_line.h"
#include "so/TqPKbdSO/tests/pkbd_fixture.h"

namespace pkbd_test {
namespace {

using namespace std::chrono_literals;

class KeylockStatistics : public KeylockTest {
 protected:
  KeylockStatistics() : KeylockTest(32) {}
  // Enabled, with the enabling's key-position answer delivered: a request finds CanInvoke taken
  // while the Port Object delivers and then gives way at once, which is not what these tests see.
  void OpenEnabledAndSettled() {
    ASSERT_NO_FATAL_FAILURE(OpenEnabled());
    ASSERT_TRUE(pump_until([&] { return device().KeyPosition() != 0; }, 5000)) << "the position answer";
    auto can_invoke = psync::Mutex::create("KestaPosPO_CanInvoke_COM7");
    ASSERT_TRUE(can_invoke.object);
    ASSERT_TRUE(can_invoke.object->wait(5000).acquired()) << "the Port Object's delivery is done";
    can_invoke.object->release();
  }
  std::string Retrieve(const std::string& names = "") {
    BStr xml = Wide(names);
    EXPECT_EQ(device().RetrieveStatistics(&xml), opos::kSuccess);
    return Text(xml);
  }
  // An equipment entry's text.
  static std::string Equipment(const std::string& xml, const std::string& name) {
    const std::size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos) return "(none)";
    const std::size_t e = xml.find("</" + name + ">", at);
    return e == std::string::npos ? "(no end)" : xml.substr(at + name.size() + 2, e - at - name.size() - 2);
  }
  static std::string Value(const std::string& xml, const std::string& name) {
    const std::size_t at = xml.find("<Name>" + name + "</Name>");
    if (at == std::string::npos) return "(none)";
    const std::size_t v = xml.find("<Value>", at);
    const std::size_t e = xml.find("</Value>", v);
    if (v == std::string::npos || e == std::string::npos) return "(no value)";
    return xml.substr(v + 7, e - v - 7);
  }
};

TEST_F(KeylockStatistics, TheKeyboardsAnswersFillTheDeviceEntries) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabledAndSettled());
  const std::string xml = Retrieve();
  EXPECT_EQ(device().ResultCodeExtended(), 0);
  EXPECT_EQ(Equipment(xml, "SerialNumber"), sim::kKbdSerialNumber);
  EXPECT_EQ(Equipment(xml, "ManufactureDate"), sim::kKbdManufactureDate);
  EXPECT_EQ(Equipment(xml, "FirmwareRevision"), sim::kKbdFirmwareRevision);
  EXPECT_EQ(Value(xml, "HoursPoweredCount"), std::to_string(sim::kKbdHoursPowered));
  EXPECT_EQ(Value(xml, "LockPositionChangeCount"), std::to_string(sim::kKbdLockChanges));
  EXPECT_EQ(Value(xml, "M_Configuration"), std::string(1, sim::kKbdConfiguration));
  EXPECT_NE(xml.find("<DeviceCategory UPOS=\"Keylock\"/>"), std::string::npos);
}

TEST_F(KeylockStatistics, TheCommunicationErrorCountGoesToThePortObjectAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabledAndSettled());
  EXPECT_EQ(device().UpdateStatistics(Wide("CommunicationErrorCount=7")), opos::kSuccess);
  EXPECT_EQ(Value(Retrieve("CommunicationErrorCount"), "CommunicationErrorCount"), "7")
      << "handed over (operation 3), read back from the Port Object (operation 1)";
  EXPECT_EQ(device().ResetStatistics(Wide("CommunicationErrorCount")), opos::kSuccess);
  EXPECT_EQ(Value(Retrieve("CommunicationErrorCount"), "CommunicationErrorCount"), "0");
}

TEST_F(KeylockStatistics, DeviceEntriesCannotBeResetAndADisabledDeviceIsNotRefreshed) {
  ASSERT_EQ(Open(), opos::kSuccess);
  (void)Retrieve();
  EXPECT_EQ(device().ResultCodeExtended(), 400) << "retrieved while disabled";
  ASSERT_NO_FATAL_FAILURE(Enable(device()));
  EXPECT_EQ(device().ResetStatistics(Wide("HoursPoweredCount")), opos::kIllegal);
  EXPECT_EQ(device().ResultCodeExtended(), 0);
}

// The enabling asks the keyboard for its unit record while the answers to the key position
// requests come in (every keylock connection gets them): the record is taken all the same, and a
// disabled device, which asks nothing, shows it.
TEST_F(KeylockStatistics, TheEnablingsRequestGetsItsAnswerAmongTheKeyPositionReplies) {
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_NO_FATAL_FAILURE(Enable(device()));
  device().SetDeviceEnabled(false);
  const std::string xml = Retrieve();
  EXPECT_EQ(device().ResultCodeExtended(), 400) << "retrieved while disabled";
  EXPECT_EQ(Equipment(xml, "SerialNumber"), sim::kKbdSerialNumber);
  EXPECT_EQ(Value(xml, "LockPositionChangeCount"), std::to_string(sim::kKbdLockChanges));
}

TEST_F(KeylockStatistics, ARequestWaitsAtMost1000msForAnotherHolderAndTakesOverADeadOne) {
  ASSERT_NO_FATAL_FAILURE(OpenEnabledAndSettled());
  // Another Service Object's exchange, on a thread of its own (the mutex is recursive for its owner).
  auto held = NamedEvent(""), done = NamedEvent("");
  std::thread holder([&] {
    auto m = psync::Mutex::create("KestaPosPO_GetSetRAS_COM7");
    ASSERT_TRUE(m.object->wait(0).acquired());
    held->set();
    (void)done->wait(psync::kInfinite);
    m.object->release();
  });
  ASSERT_TRUE(held->wait(5000).acquired());
  const auto start = std::chrono::steady_clock::now();
  (void)Retrieve();
  EXPECT_EQ(device().ResultCodeExtended(), 400) << "not refreshed";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  done->set();
  holder.join();

  // A holder that ends without giving the mutex back: its handle stays open past its end.
  std::unique_ptr<psync::Mutex> kept;
  std::thread dead([&kept] {
    auto m = psync::Mutex::create("KestaPosPO_GetSetRAS_COM7");
    ASSERT_TRUE(m.object->wait(0).acquired());
    kept = std::move(m.object);
  });
  dead.join();
  const std::string xml = Retrieve();
  EXPECT_EQ(device().ResultCodeExtended(), 0) << "the dead holder's mutex counts as obtained";
  EXPECT_EQ(Equipment(xml, "SerialNumber"), sim::kKbdSerialNumber);
}

}  // namespace
}  // namespace pkbd_test
