// The SOIF members of a connection as a Service Object calls them, over the program started by
// COM, against the keyboard simulator: the device key, the engine's shared settings, the
// properties, WritePort, ReadPort, DirectIO, CheckHealth, the claim and GetHardwareRAS.
#include <gtest/gtest.h>

#include <thread>

#include "po/TqPKbdPO/tests/program_test_support.h"

namespace opos::tqpkbdpo::test {
namespace {

class Members : public KbdProgram {
 protected:
  void SetUp() override {
    KbdProgram::SetUp();
    Install("Keylock", "KbdLock");
    Install("MSR", "KbdMsr");
    Install("POSKeyboard", "KbdKeys");
  }
  static std::unique_ptr<psync::Event> Named(const std::string& name) {
    return std::move(psync::Event::create(name, true, false).object);
  }
};

TEST_F(Members, TheDeviceKeysDefaultsReachTheKeyboardOnCom7AsModel13) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0) << "Port COM7 when the key has none";
  EXPECT_EQ(keys.driver.GetPropertyNumber(9), 2) << "State";
  EXPECT_EQ(keys.driver.GetPropertyNumber(101), 1009006);
  EXPECT_EQ(keys.driver.GetPropertyNumber(102), 13) << "the model the keyboard reported";
  EXPECT_EQ(keys.driver.GetPropertyNumber(103), 1);
  EXPECT_EQ(keys.driver.GetPropertyNumber(105) & 0x30, 0x30) << "CTS and DSR";
  EXPECT_EQ(keys.driver.GetPropertyNumber(14), 2000);
  EXPECT_EQ(keys.driver.GetPropertyNumber(501), 1);
  EXPECT_EQ(keys.driver.GetPropertyNumber(4001), 255) << "model 13 has no keylock";
  EXPECT_EQ(keys.driver.GetPropertyNumber(5), 0);
  EXPECT_EQ(keys.driver.GetPropertyString(1000002), "");
  EXPECT_EQ(keys.driver.GetPropertyString(42), "[Error]");
}

TEST_F(Members, AKeyThatCannotBeOpenedIs109AndAKindOutsideOneToSixIs106WithNothingMade) {
  Connection c;
  EXPECT_EQ(c.Open(u"POSKeyboard", u"Missing", kKeys), 109);
  EXPECT_EQ(c.Open(u"POSKeyboard", u"KbdKeys", 7), 106);
  EXPECT_EQ(c.Open(u"POSKeyboard", u"KbdKeys", 0), 106);
  EXPECT_EQ(Ask("wait-host open 300"), "host closed") << "no engine opened the port";
  EXPECT_EQ(c.Raw("GetPropertyNumber", {pc::Variant(9)}), 1) << "State stays closed";
}

TEST_F(Members, APortThatDoesNotAnswerIs111) {
  Install("POSKeyboard", "Elsewhere", {{"Port", "COM19"}});
  Connection c;
  EXPECT_EQ(c.Open(u"POSKeyboard", u"Elsewhere", kKeys), 111);
}

TEST_F(Members, PortsThatDifferInCaseShareOneEngineAndTheLastOpenDecidesItsSettings) {
  Install("POSKeyboard", "LowerCase", {{"Port", "com7"}, {"DetectionSignal", "DSR"}});
  Connection a, b;
  ASSERT_EQ(a.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  ASSERT_EQ(b.Open(u"POSKeyboard", u"LowerCase", kKeys), 0);
  EXPECT_EQ(a.driver.GetPropertyNumber(106), 0);
  EXPECT_EQ(b.driver.GetPropertyNumber(106), 1) << "one engine: the second entry of its slot";
  // The second key asked for CTS or DSR as presence: CTS alone going leaves the keyboard there.
  auto cts = Named("RurIvuPO_CTS_COM7");
  Sim("cts off");
  // The line change reaches the program's port on the port's own thread.
  int32_t status = 0x30;
  for (int i = 0; i < 500 && (status & 0x10); ++i) {
    status = a.driver.GetPropertyNumber(105);
    if (status & 0x10) std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(status & 0x30, 0x20);
  EXPECT_TRUE(cts->wait(0).acquired()) << "DSR still counts";
  Sim("cts on");
}

TEST_F(Members, FreedConnectionIndexesAreTakenAgain) {
  Connection a, b;
  ASSERT_EQ(a.Open(u"Keylock", u"KbdLock", kKeylock), 0);
  ASSERT_EQ(b.Open(u"Keylock", u"KbdLock", kKeylock), 0);
  EXPECT_EQ(b.driver.GetPropertyNumber(106), 1);
  ASSERT_EQ(a.driver.Close(), 0);
  Connection c;
  ASSERT_EQ(c.Open(u"Keylock", u"KbdLock", kKeylock), 0);
  EXPECT_EQ(c.driver.GetPropertyNumber(106), 0);
}

TEST_F(Members, PropertiesThatCannotBeWrittenAre106) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  for (int32_t index : {1, 5, 6, 7, 9, 12, 14, 101, 102, 103, 105, 106, 501, 4001, 99999})
    EXPECT_EQ(keys.driver.SetPropertyNumber(index, 1), 106) << index;
  EXPECT_EQ(keys.driver.SetPropertyNumber(11, 3), 106) << "BinaryConversion 3";
  EXPECT_EQ(keys.driver.SetPropertyNumber(11, 2), 0);
  EXPECT_EQ(keys.driver.SetPropertyNumber(7003, 3), 106) << "TracksToRead on a keys connection";
  EXPECT_EQ(keys.driver.SetPropertyNumber(4, 1), 0);
  EXPECT_EQ(keys.driver.GetPropertyNumber(4), 1);
  EXPECT_EQ(keys.driver.SetPropertyNumber(13, 1), 0) << "PowerNotify while disabled";
  ASSERT_EQ(keys.Enable(), 0);
  EXPECT_EQ(keys.driver.SetPropertyNumber(13, 0), 106) << "PowerNotify while enabled";
  EXPECT_EQ(keys.driver.SetPropertyString(1000001, u"x"), keys.driver.GetPropertyNumber(6))
      << "SetPropertyString answers the last result";
}

TEST_F(Members, WritePortRefusesSlot7LengthZeroAShortArrayAndAClosedConnection) {
  Connection keys;
  EXPECT_EQ(keys.Create(), 0);
  EXPECT_EQ(keys.Raw("WritePort", {pc::Variant(0), pc::Variant(6), pc::Variant(pc::Bytes(6, 0)), pc::Variant(0),
                                   pc::Variant(0), pc::Variant(0)}),
            101);
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  const std::string ping("\x02\x06\x01\x00\x00\x00", 6);
  EXPECT_EQ(keys.Write(ping, 7), 106);
  EXPECT_EQ(keys.Raw("WritePort", {pc::Variant(1), pc::Variant(0), pc::Variant(pc::Bytes(6, 0)), pc::Variant(0),
                                   pc::Variant(0), pc::Variant(0)}),
            106);
  EXPECT_EQ(keys.Raw("WritePort", {pc::Variant(1), pc::Variant(8), pc::Variant(pc::Bytes(6, 0)), pc::Variant(0),
                                   pc::Variant(0), pc::Variant(0)}),
            106)
      << "eight bytes asked of an array of six";
  EXPECT_EQ(keys.Write(ping, 1), 0);
  ASSERT_EQ(keys.driver.Close(), 0);
  EXPECT_EQ(keys.Write(ping, 1), 101);
}

TEST_F(Members, ReadPortGivesZerosAndDirectIO3Is106) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  // Six arguments, as this Port Object has them.
  pc::Variant held(pc::Bytes(4, 0x55));
  int32_t a = 7, count = 7, c = 7;
  EXPECT_EQ(keys.Raw("ReadPort", {pc::Variant(1), pc::Variant(4), pc::Variant(&held), pc::Variant(&a),
                                  pc::Variant(&count), pc::Variant(&c)}),
            0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(c, 7) << "the sixth is left alone";
  EXPECT_EQ(*held.bytes(), pc::Bytes(4, 0x55)) << "and so is the data";
  int32_t data = 0;
  pc::BStr text;
  EXPECT_EQ(keys.driver.DirectIO(3, &data, &text), 106);
  EXPECT_EQ(keys.driver.DirectIO(5, &data, &text), 106) << "the keylock request is a keylock connection's";
}

TEST_F(Members, DirectIO2SendsTheKeyClickPitchAndDirectIO5AsksForTheKeylock) {
  sim_.reset();
  model_ = 32;
  SetUp();
  Install("Keylock", "KbdLock");
  Install("POSKeyboard", "KbdKeys");
  Connection keys, lock;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  ASSERT_EQ(lock.Open(u"Keylock", u"KbdLock", kKeylock), 0);
  int32_t pitch = 2400;
  pc::BStr text;
  EXPECT_EQ(keys.driver.DirectIO(2, &pitch, &text), 0);
  auto ras = Named("KestaPosPO_RAS_COM7");
  ras->reset();
  int32_t none = 0;
  EXPECT_EQ(lock.driver.DirectIO(5, &none, &text), 0);
  ASSERT_TRUE(ras->wait(5000).acquired()) << "the reply reached the keylock connection";
  std::string reply(7, '\0');
  int32_t length = 7;
  EXPECT_EQ(lock.driver.GetHardwareRAS(2, reply, 0, &length), 0);
  EXPECT_EQ(reply.substr(0, 2), std::string("\x02\x07", 2));
  EXPECT_EQ(static_cast<uint8_t>(reply[5]), 1) << "the keylock's position";
  bool click = false;
  for (const std::string& f : Frames()) click = click || (f.rfind("02 08 04", 0) == 0 && f.substr(12, 5) == "07 01");
  EXPECT_TRUE(click) << "the key click went out";
}

TEST_F(Members, CheckHealthNeedsAClaimedEnabledConnection) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  EXPECT_EQ(keys.driver.CheckHealth(1), 103);
  ASSERT_EQ(keys.driver.Claim(), 0);
  EXPECT_EQ(keys.driver.CheckHealth(1), 105);
  ASSERT_EQ(keys.Enable(), 0);
  const std::pair<int32_t, const char*> levels[] = {{1, "Internal HCheck: Not Supported"},
                                                    {2, "External HCheck: Not Supported"},
                                                    {3, "Interactive HCheck: Not Supported"}};
  for (auto [level, text] : levels) {
    EXPECT_EQ(keys.driver.CheckHealth(level), 106) << level;
    EXPECT_EQ(keys.driver.GetPropertyString(1000001), text) << level;
  }
  EXPECT_EQ(keys.driver.CheckHealth(4), 106);
}

TEST_F(Members, ClaimAndRelease) {
  Connection keys;
  ASSERT_EQ(keys.Open(u"POSKeyboard", u"KbdKeys", kKeys), 0);
  EXPECT_EQ(keys.driver.Release(), 106) << "not claimed";
  EXPECT_EQ(keys.driver.Claim(), 0);
  EXPECT_EQ(keys.driver.Claim(), 0) << "claimed already";
  EXPECT_EQ(keys.driver.GetPropertyNumber(1), 1);
  ASSERT_EQ(keys.Enable(), 0);
  EXPECT_EQ(keys.driver.Release(), 0);
  EXPECT_EQ(keys.driver.GetPropertyNumber(1), 0);
  EXPECT_EQ(keys.driver.GetPropertyNumber(3), 0) << "Release disables";
}

struct RasRow {
  const char* name;
  int32_t operation;
  std::string bytes;
  int32_t length;
  int32_t result;
};

class HardwareRas : public Members, public ::testing::WithParamInterface<RasRow> {};

TEST_P(HardwareRas, OperationsOnTheSlotsCounter) {
  const RasRow& row = GetParam();
  Connection lock;
  ASSERT_EQ(lock.Open(u"Keylock", u"KbdLock", kKeylock), 0);
  std::string bytes = row.bytes;
  int32_t length = row.length;
  EXPECT_EQ(lock.driver.GetHardwareRAS(2, bytes, row.operation, &length), row.result);
  if (row.result != 0) return;
  std::string counter(20, '\0');
  int32_t n = 20;
  ASSERT_EQ(lock.driver.GetHardwareRAS(2, counter, 1, &n), 0);
  counter.resize(static_cast<std::size_t>(n));
  if (row.operation >= 2) {
    EXPECT_EQ(counter, row.bytes.substr(0, static_cast<std::size_t>(row.length)));
  }
  if (row.operation == 1) {
    EXPECT_EQ(counter, "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HardwareRas,
                         ::testing::Values(RasRow{"ReadTheCounter", 1, std::string(20, '\0'), 20, 0},
                                           RasRow{"OfferAStart", 2, "1234", 4, 0},
                                           RasRow{"SetIt", 3, "9876543210", 10, 0},
                                           RasRow{"NineteenDigits", 3, "9223372036854775807", 19, 0},
                                           RasRow{"TwentyDigits", 3, "12345678901234567890", 20, 106},
                                           RasRow{"LengthPastTheArray", 3, "12", 5, 106},
                                           RasRow{"ReplyPastTheArray", 0, std::string(4, '\0'), 8, 106},
                                           RasRow{"ReplyPastTheBuffer", 0, std::string(600, '\0'), 600, 106},
                                           RasRow{"OtherOperation", 4, "1", 1, 106}),
                         [](const ::testing::TestParamInfo<RasRow>& row_info) { return row_info.param.name; });

TEST_F(Members, GetHardwareRASBeforeOpenServiceIs101) {
  Connection lock;
  ASSERT_EQ(lock.Create(), 0);
  int32_t length = 4;
  pc::Variant array(pc::Bytes(4, 0));
  EXPECT_EQ(lock.Raw("GetHardwareRAS", {pc::Variant(2), pc::Variant(&array), pc::Variant(0), pc::Variant(&length)}),
            101);
}

}  // namespace
}  // namespace opos::tqpkbdpo::test
