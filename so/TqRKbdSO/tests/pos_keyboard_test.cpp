// The remote keyboard's POSKeyboard as an application meets it: through the POSKeyboard Control
// Object, against the remote-keyboard Port Object simulator, which sends key and touch packets
// as its data records.
#include "co/pos_keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "co/testing/fake_control_object.h"
#include "opos/pos_keyboard.h"
#include "sim/rkbdpo/rkbd_po_packets.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"

namespace {

using namespace rkbd_test;
using sim::KeyEntry;
namespace pc = platform::com;

constexpr const char* kProgId = "OPOS.POSKeyboard.TqRKbdSO.POSKey.1";

class TqRKbdPOSKeyboard : public RKbdDeviceTest<opos::co::POSKeyboard> {
 protected:
  TqRKbdPOSKeyboard() : RKbdDeviceTest("POSKeyboard", kProgId, opos::rkbdpo::kKindPOSKeyboard) {}

  void Keys(const std::vector<KeyEntry>& keys, bool one_row = false) { Fire(sim::KeyPacket(keys, one_row)); }
  // Every data event, with DataEventEnabled set again after each.
  void CollectAll() {
    on_data_ = [this](int32_t) {
      types_.push_back(device().POSKeyEventType());
      device().SetDataEventEnabled(true);
    };
    device().SetDataEventEnabled(true);
  }
  int32_t Dio(int32_t command, int32_t data, const std::string& text = {}) {
    BStr t = Wide(text);
    return device().DirectIO(command, &data, &t);
  }
  // The Port Object's DirectIO calls since `from`, as {command, data}.
  std::vector<std::vector<int32_t>> PODirectIOs(std::size_t from = 0) const {
    std::vector<std::vector<int32_t>> out;
    const auto calls = CallsOf("DirectIO");
    for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].numbers);
    return out;
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = registry_.folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::size_t Sets(const std::vector<int32_t>& numbers) const {
    std::size_t n = 0;
    for (auto& c : CallsOf("SetPropertyNumber")) n += c.numbers == numbers;
    return n;
  }

  std::vector<int32_t> types_;
};

// ------------------------------------------------------------------------------------------
// OpenService and the properties

struct ModelCase {
  const char* name;
  const char* model;
  int32_t code;
  const char* device_name;
};
void PrintTo(const ModelCase& row, std::ostream* os) { *os << row.name; }

class KeyboardModel : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(KeyboardModel, GoesToThePortObjectWithItsCode) {
  const ModelCase& c = GetParam();
  if (c.model) SetText("Model", c.model);
  ASSERT_EQ(Open(), opos::kSuccess);
  const auto opens = CallsOf("OpenService");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].numbers, (std::vector<int32_t>{1, c.code}));
  EXPECT_EQ(Text(device().DeviceName()), c.device_name);
}

INSTANTIATE_TEST_SUITE_P(TqRKbdModels, KeyboardModel,
                         ::testing::Values(ModelCase{"Default", nullptr, 13, "Talmaro Many Item POSKeyboard"},
                                           ModelCase{"OneRowNative", "VRX61R_NATIVE", 128, "61R/M/U POSKeyboard"},
                                           ModelCase{"OneRowNss400", "VRX61R_NSS400", 128, "61R/M/U POSKeyboard"},
                                           ModelCase{"K6175", "K6175KB11", 12, "Talmaro Many Item POSKeyboard"},
                                           ModelCase{"TouchPanel", "KTP-EKB_U", 16, "Talmaro Many Item POSKeyboard"},
                                           ModelCase{"FirstNameWins", "K6175KB11 KTP-EKB", 12,
                                                     "Talmaro Many Item POSKeyboard"}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, OpenServiceSetsTheKeyboardsProperties) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().State(), opos::kStateIdle);
  EXPECT_EQ(device().ServiceObjectVersion(), 1010001);
  EXPECT_EQ(Text(device().ServiceObjectDescription()).rfind("OPOS POSKeyboard Service Object", 0), 0u);
  EXPECT_EQ(device().EventTypes(), opos::kKbdEventDown);
  EXPECT_FALSE(device().CapKeyUp());
  EXPECT_EQ(device().POSKeyData(), 0);
  EXPECT_EQ(device().OutputID(), 0);
  EXPECT_EQ(device().GetPropertyNumber(999), 0);
  EXPECT_EQ(Text(device().GetPropertyString(1000005)), "[Error]");
  device().SetEventTypes(opos::kKbdEventDownUp);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal) << "no key-up without CapKeyUp";
  device().SetPropertyNumber(opos::pidx::kbd::POSKeyData, 5);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(device().Close(), opos::kSuccess);
  EXPECT_FALSE(po().HasSink(1));
}

TEST_F(TqRKbdPOSKeyboard, KeyUpLetsTheApplicationAskForReleases) {
  SetText("Key_Up", "True");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_TRUE(device().CapKeyUp());
  device().SetEventTypes(opos::kKbdEventDownUp);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  device().SetEventTypes(3);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
}

TEST_F(TqRKbdPOSKeyboard, AMissingDeviceKeyGives109) {
  device_ = std::make_unique<opos::co::POSKeyboard>();
  EXPECT_EQ(device().Open("NoSuchKeyboard"), opos::kNoExist);
}

TEST_F(TqRKbdPOSKeyboard, ClaimReleaseAndHealthRules) {
  ASSERT_EQ(Open(), opos::kSuccess);
  ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  EXPECT_EQ(po().CountCalls("Claim"), 1u);
  EXPECT_EQ(device().CheckHealth(1), opos::kDisabled);
  device().SetDeviceEnabled(true);
  ASSERT_TRUE(device().DeviceEnabled());
  device().SetPowerNotify(1);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal) << "not while enabled";
  EXPECT_EQ(device().CheckHealth(1), opos::kSuccess);
  EXPECT_EQ(Text(device().CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(device().CheckHealth(2), opos::kIllegal);
  EXPECT_EQ(device().ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(device().ReleaseDevice(), opos::kIllegal);
}

// ------------------------------------------------------------------------------------------
// Claim: the keyboard's line and its settings

struct ClaimCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<std::vector<int32_t>> sent;
};
void PrintTo(const ClaimCase& row, std::ostream* os) { *os << row.name; }

class KeyboardClaim : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(KeyboardClaim, SendsTheKeyboardSettings) {
  const ClaimCase& c = GetParam();
  for (const auto& [name, value] : c.settings) SetText(name, value);
  OpenClaimed();
  EXPECT_EQ(PODirectIOs(), c.sent);
}

constexpr int32_t kDefaultRate = 11 * 65536 + 2;
INSTANTIATE_TEST_SUITE_P(
    TqRKbdClaims, KeyboardClaim,
    ::testing::Values(
        ClaimCase{"Defaults", {}, {{4, kDefaultRate}, {3, 0}, {2, 1200}, {1, 1}}},
        ClaimCase{"ClickToneOutOfRange", {{"KeyClickTone", "300"}}, {{4, kDefaultRate}, {3, 0}, {2, 1200}, {1, 1}}},
        ClaimCase{"ClickOff", {{"KeyClickTone", "0"}}, {{4, kDefaultRate}, {3, 0}, {2, 0}, {1, 0}}},
        ClaimCase{"Typematic",
                  {{"TypeMaticEnable", "True"}, {"TypeMaticRate", "31"}, {"TypeMaticDelay", "4"}},
                  {{4, 11 * 65536 + 4}, {3, 1}, {2, 1200}, {1, 1}}},
        ClaimCase{
            "ModelClickingOnlyWhileEnabled", {{"Model", "K6175KB11"}}, {{4, kDefaultRate}, {3, 0}, {2, 1200}, {1, 0}}},
        ClaimCase{"TouchPanelTone",
                  {{"Model", "KTP-EKB"}, {"TouchClickTone", "600"}},
                  {{4, kDefaultRate}, {3, 0}, {2, 1200}, {1, 1}, {6, 600}}}),
    [](const ::testing::TestParamInfo<ClaimCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, AClaimWithoutTheLineFailsWith107AfterItsWait) {
  po().SetNamedEvent(kCts, false);
  FastClock(50.0);  // the 2000 ms in about 40 ms
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device().ClaimDevice(1000), opos::kNoHardware);
  EXPECT_FALSE(device().Claimed());
  EXPECT_EQ(device().PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(po().CountCalls("Release"), 1u);
  EXPECT_TRUE(PODirectIOs().empty());
  po().SetNamedEvent(kCts, true);
  EXPECT_EQ(device().ClaimDevice(0), opos::kSuccess) << "the claim was given back";
}

TEST_F(TqRKbdPOSKeyboard, ModelClickingOnlyWhileEnabledIsToldAtEachEnableChange) {
  SetText("Model", "K6175KB11");
  OpenClaimed();
  const std::size_t from = po().CountCalls("DirectIO");
  device().SetDeviceEnabled(true);
  device().SetDeviceEnabled(false);
  EXPECT_EQ(PODirectIOs(from), (std::vector<std::vector<int32_t>>{{1, 1}, {1, 0}}));
}

// ------------------------------------------------------------------------------------------
// Keys and layouts

struct LayoutCase {
  const char* name;
  int32_t layout;
  uint8_t row, column;
  std::vector<int32_t> newer;  // Version_Behavior 1.2.0
  std::vector<int32_t> older;  // 1.1.0
};
void PrintTo(const LayoutCase& row, std::ostream* os) { *os << row.name; }

int32_t Older(int32_t data, int32_t position) {
  return static_cast<int32_t>((static_cast<uint32_t>(data) << 16) + position);
}

class BuiltInLayout : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BuiltInLayout, TurnsAPositionIntoKeyDataInBothFormats) {
  const LayoutCase& c = GetParam();
  for (const char* version : {"1.2.0", "1.1.0"}) {
    SCOPED_TRACE(version);
    SetText("Version_Behavior", version);
    data_.clear();
    types_.clear();
    OpenEnabled();
    ASSERT_EQ(Dio(1, c.layout), opos::kSuccess);
    CollectAll();
    Keys({{c.row, c.column}});
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(data_, std::string(version) == "1.2.0" ? c.newer : c.older);
    for (int32_t t : types_) EXPECT_EQ(t, opos::kKbdKeyDown);
    ASSERT_EQ(device().Close(), opos::kSuccess);
  }
}

constexpr int32_t kZeroZero = 0x300000;
INSTANTIATE_TEST_SUITE_P(
    TqRKbdLayouts, BuiltInLayout,
    ::testing::Values(LayoutCase{"NumberSerialFirst", 0, 0, 0, {2000}, {Older(2000, 0x0000)}},
                      LayoutCase{"NumberSerialLast", 0, 6, 16, {2118}, {Older(2118, 0x0610)}},
                      LayoutCase{"NumberSerialOutside", 0, 7, 0, {}, {}},
                      LayoutCase{"K6183K11Digit7", 1, 4, 8, {55}, {Older(55, 0x0408)}},
                      LayoutCase{"K6183K11DoubleZero", 1, 7, 10, {48, 48}, {kZeroZero + 0x070A, kZeroZero + 0x070A}},
                      LayoutCase{"K6183K11Unlisted", 1, 0, 0, {2000}, {Older(2000, 0)}},
                      LayoutCase{"K6183K11SharedCode", 1, 6, 6, {2112}, {Older(2112, 0x0606)}},
                      LayoutCase{"K6183K11Enter", 1, 7, 13, {13}, {Older(13, 0x070D)}},
                      LayoutCase{"K6183K12DoubleZero", 2, 7, 4, {48, 48}, {kZeroZero + 0x0704, kZeroZero + 0x0704}},
                      LayoutCase{"K6183K12Digit7", 2, 4, 2, {55}, {Older(55, 0x0402)}},
                      LayoutCase{"K6183K12Row6", 2, 6, 0, {2107}, {Older(2107, 0x0600)}},
                      LayoutCase{"K6183K13DoubleZero", 3, 7, 14, {48, 48}, {kZeroZero + 0x070E, kZeroZero + 0x070E}},
                      LayoutCase{"K6183K13Row6", 3, 6, 10, {2116}, {Older(2116, 0x060A)}},
                      LayoutCase{"K6175KB11RNoKey", 4, 2, 6, {0}, {Older(0, 0x0206)}},
                      LayoutCase{"K6175KB11RDoubleZero", 4, 7, 9, {48, 48}, {kZeroZero + 0x0709, kZeroZero + 0x0709}},
                      LayoutCase{"K6175KB11RLastColumn", 4, 6, 13, {2073}, {Older(2073, 0x060D)}},
                      LayoutCase{"K6175KB11ROutside", 4, 7, 14, {}, {}},
                      LayoutCase{"K6175KB11LDoubleZero", 5, 7, 6, {48, 48}, {kZeroZero + 0x0706, kZeroZero + 0x0706}},
                      LayoutCase{"K6175KB11LRow6", 5, 6, 1, {2075}, {Older(2075, 0x0601)}},
                      LayoutCase{"VRX61RDoubleZero", 6, 0, 87, {48, 48}, {kZeroZero + 87, kZeroZero + 87}},
                      LayoutCase{"VRX61RDigit7", 6, 0, 31, {55}, {Older(55, 31)}},
                      LayoutCase{"VRX61RLast", 6, 0, 92, {2063}, {Older(2063, 92)}},
                      LayoutCase{"VRX61RNoKey", 6, 0, 0, {0}, {Older(0, 0)}},
                      LayoutCase{"Nss400DoubleZero", 7, 0, 89, {48, 48}, {kZeroZero + 89, kZeroZero + 89}},
                      LayoutCase{"Nss400Digit7", 7, 0, 33, {55}, {Older(55, 33)}},
                      LayoutCase{"Nss400Last", 7, 0, 92, {2077}, {Older(2077, 92)}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, TheOneRowKeyboardSendsColumnsAndNumbersItsTableFrom1999) {
  SetText("Model", "VRX61R");
  SetNumber("KeyRows", 1);
  SetNumber("KeyColumns", 93);
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  CollectAll();
  Keys({{0, 5}, {0, 92}}, true);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_, (std::vector<int32_t>{2004, 2091}));
}

TEST_F(TqRKbdPOSKeyboard, TheNativeOneRowKeyboardReportsRawPositions) {
  SetText("Model", "VRX61R_NATIVE");
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  CollectAll();
  Keys({{0, 5}, {0, 16}, {0, 17}}, true);  // table 0 keeps its 7 x 17 matrix: column 17 is outside
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_, (std::vector<int32_t>{5, 16}));
}

struct PacketCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> data;
};
void PrintTo(const PacketCase& row, std::ostream* os) { *os << row.name; }

class KeyPacket : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(KeyPacket, GivesItsPressesAndNeverReadsPastWhatArrived) {
  const PacketCase& c = GetParam();
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  CollectAll();
  Fire(c.bytes);
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_, c.data);
}

std::string Packet(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdPackets, KeyPacket,
    ::testing::Values(PacketCase{"TwoKeys", sim::KeyPacket({{0, 1}, {0, 2}}), {2001, 2002}},
                      PacketCase{"AReleaseIsNoEvent", sim::KeyPacket({{0, 1, true}, {0, 2}}), {2002}},
                      PacketCase{"LengthFive", Packet({0x02, 5, 1, 0, 0, 0, 1, 0, 0}), {}},
                      PacketCase{"LengthClaimsMoreThanArrived", Packet({0x02, 200, 1, 0, 0, 0, 3, 0, 0, 4}), {2003}},
                      PacketCase{"LengthCutsAnEntry", Packet({0x02, 10, 1, 0, 0, 0, 3, 0, 0, 4, 0, 0}), {2003}},
                      PacketCase{"TwoBytes", Packet({0x02, 12}), {}}, PacketCase{"Empty", "", {}},
                      PacketCase{"HeaderOnly", Packet({0x02, 12, 1, 0, 0}), {}},
                      PacketCase{"TouchEntryCut", Packet({0x02, 11, 6, 0, 0, 0x80, 0x10, 0x01}), {}}),
    [](const ::testing::TestParamInfo<PacketCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, KeysWhileDisabledGiveNothing) {
  OpenClaimed();
  device().SetDataEventEnabled(true);
  Keys({{0, 1}});
  ASSERT_TRUE(Barrier());
  EXPECT_TRUE(data_.empty());
}

// A key is taken the moment the Port Object hands it over: with the longest PeekInterval on a
// clock slowed so that it lasts 20 s, the key still arrives at once.
TEST_F(TqRKbdPOSKeyboard, AKeyArrivesAtOnceWhateverThePeekInterval) {
  SetNumber("PeekInterval", 1000);
  FastClock(0.05);
  OpenEnabled();
  device().SetDataEventEnabled(true);
  const uint32_t start = platform::clock::tick_count();
  Keys({{0, 1}});
  ASSERT_TRUE(WaitData(1));
  EXPECT_LT(platform::clock::ticks_between(start, platform::clock::tick_count()), 500u);
}

TEST_F(TqRKbdPOSKeyboard, AStatusBehindAnUndeliveredKeyWaits) {
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  Keys({{0, 1}});
  ASSERT_TRUE(WaitFor([&] { return device().DataCount() == 1; }));
  po().FirePOStatusUpdate(1, 4321);
  ASSERT_TRUE(po().Flush(5000));
  EXPECT_FALSE(pump_until([&] { return !statuses_.empty(); }, 300));
  device().SetDataEventEnabled(true);
  ASSERT_TRUE(WaitStatuses(1));
  EXPECT_EQ(data_, (std::vector<int32_t>{2001}));
  EXPECT_EQ(device().POSKeyData(), 2001);
  EXPECT_EQ(device().DataCount(), 0);
}

TEST_F(TqRKbdPOSKeyboard, AutoDisableSwitchesOffOnceAfterAPacketOfThreeKeys) {
  OpenEnabled();
  device().SetAutoDisable(true);
  EXPECT_EQ(device().ResultCode(), opos::kSuccess);
  EXPECT_EQ(Sets({10, 1}), 1u) << "the keyboard keeps AutoDisable too";
  CollectAll();
  Keys({{0, 1}, {0, 2}, {0, 3}});
  ASSERT_TRUE(WaitData(3));
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_.size(), 3u);
  EXPECT_EQ(Sets({3, 0}), 1u);
  EXPECT_FALSE(device().DeviceEnabled()) << "the keyboard's word";
  EXPECT_EQ(device().PowerState(), opos::kPowerUnknown);
  Keys({{0, 4}});
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_.size(), 3u);
}

TEST_F(TqRKbdPOSKeyboard, AutoDisableRefusedByTheKeyboardTakesTheKeyboardsWord) {
  ASSERT_EQ(Open(), opos::kSuccess);
  po().SetAnswerFor("SetPropertyNumber", 10, opos::kIllegal);
  device().SetAutoDisable(true);
  EXPECT_EQ(device().ResultCode(), opos::kIllegal);
  EXPECT_FALSE(device().AutoDisable());
  po().SetPropertyNumber(10, 1);
  device().SetAutoDisable(false);
  EXPECT_TRUE(device().AutoDisable());
}

// ------------------------------------------------------------------------------------------
// Touch

struct TouchCase {
  const char* name;
  std::string packet;
  bool key_up;
  int32_t data;  // 0: no event
  int32_t type;
};
void PrintTo(const TouchCase& row, std::ostream* os) { *os << row.name; }

class Touch : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(Touch, GivesItsCoordinates) {
  const TouchCase& c = GetParam();
  if (c.key_up) SetText("Key_Up", "True");
  SetText("Model", "KTP-EKB");
  OpenEnabled();
  if (c.key_up) device().SetEventTypes(opos::kKbdEventDownUp);
  CollectAll();
  Fire(c.packet);
  ASSERT_TRUE(Barrier());
  if (c.data == 0) {
    EXPECT_TRUE(data_.empty());
    return;
  }
  EXPECT_EQ(data_, (std::vector<int32_t>{c.data}));
  EXPECT_EQ(types_, (std::vector<int32_t>{c.type}));
}

constexpr int32_t kTouched = static_cast<int32_t>(0x81208090u);  // Y 288, X 144, bits 31 and 15
INSTANTIATE_TEST_SUITE_P(
    TqRKbdTouches, Touch,
    ::testing::Values(TouchCase{"Press", sim::TouchPacket(0x80, 144, 288), false, kTouched, opos::kKbdKeyDown},
                      TouchCase{"ReleaseNotAskedFor", sim::TouchPacket(0x82, 144, 288), false, 0, 0},
                      TouchCase{"Release", sim::TouchPacket(0x82, 144, 288), true, kTouched, opos::kKbdKeyUp},
                      TouchCase{"NotAValidTouch", sim::TouchPacket(0x00, 144, 288), false, 0, 0},
                      TouchCase{"ACoordinateByteWithBit7", Packet({0x02, 11, 6, 0, 0, 0x80, 0x90, 0x01, 0x20, 0x02, 0}),
                                false, 0, 0}),
    [](const ::testing::TestParamInfo<TouchCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------------------------------------
// DirectIO: layouts

TEST_F(TqRKbdPOSKeyboard, TheLayoutFileOfTheExampleMakesTwoTables) {
  const std::string path = WriteFile("layout.txt",
                                     "# the register's keys\n"
                                     "LayoutName=Register\n"
                                     "0x0000=2001, 0x0001=2002\n"
                                     "0x070A=-1\n"
                                     "LayoutName=Second\n"
                                     "0x0000=5\n");
  SetText("Version_Behavior", "1.2.0");
  SetNumber("KeyRows", 8);  // the example's double-zero key lies in row 7
  OpenEnabled();
  ASSERT_EQ(Dio(2, 16, path), opos::kSuccess);
  ASSERT_EQ(Dio(1, 16), opos::kSuccess);
  int32_t selected = -1;
  BStr name;
  ASSERT_EQ(device().DirectIO(3, &selected, &name), opos::kSuccess);
  EXPECT_EQ(selected, 16);
  EXPECT_EQ(Text(name), "Register");
  CollectAll();
  Keys({{0, 0}, {0, 1}, {7, 10}, {0, 2}});
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_, (std::vector<int32_t>{2001, 2002, 48, 48, 2002}));
  ASSERT_EQ(Dio(1, 17), opos::kSuccess);
  Keys({{0, 0}});
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_.back(), 5);
  ASSERT_EQ(Dio(0, 0), opos::kSuccess);
  EXPECT_EQ(Dio(1, 16), opos::kIllegal) << "the user tables are gone";
  ASSERT_EQ(device().DirectIO(3, &selected, &name), opos::kSuccess);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(Text(name), "NumberSerial");
}

struct FileCase {
  const char* name;
  std::string content;
  std::vector<std::pair<int32_t, std::string>> tables;  // slot, name of what is there afterwards
  std::vector<int32_t> keys;                            // table 16: keys 0x0000 to 0x0002
};
void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }

class LayoutFile : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<FileCase> {};

TEST_P(LayoutFile, IsReadAsItsLinesSay) {
  const FileCase& c = GetParam();
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  EXPECT_EQ(Dio(2, 16, WriteFile("layout.txt", c.content)), opos::kSuccess);
  for (const auto& [slot, table] : c.tables) {
    ASSERT_EQ(Dio(1, slot), opos::kSuccess) << slot;
    int32_t selected = 0;
    BStr name;
    ASSERT_EQ(device().DirectIO(3, &selected, &name), opos::kSuccess);
    EXPECT_EQ(Text(name), table);
  }
  if (c.tables.empty()) {
    EXPECT_EQ(Dio(1, 16), opos::kIllegal);
    return;
  }
  ASSERT_EQ(Dio(1, 16), opos::kSuccess);
  CollectAll();
  Keys({{0, 0}, {0, 1}, {0, 2}});
  ASSERT_TRUE(Barrier());
  EXPECT_EQ(data_, c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdLayoutFiles, LayoutFile,
    ::testing::Values(FileCase{"KeysBeforeTheFirstName",
                               "0x0000=7\nLayoutName=Next\n0x0000=8\n",
                               {{16, ""}, {17, "Next"}},
                               {7, 2001, 2002}},
                      FileCase{"OnlyComments", "# nothing\n\n   # more\n", {}, {}},
                      FileCase{"ValuesOfEveryForm",
                               "LayoutName=Forms\n0x0000=0x, 0x0001=-5, 0x0002=0xFFFFFFFF\n",
                               {{16, "Forms"}},
                               {2000, -5, -1}},
                      FileCase{
                          "NameCutAtItsFirstBlank", "layoutname = My Table\n0x0001=9\n", {{16, "My"}}, {2000, 9, 2002}},
                      FileCase{"CarriageReturnsAndTrailingText",
                               "LayoutName=Crlf\r\n0x0000=11 ; comment\r\n",
                               {{16, "Crlf"}},
                               {11, 2001, 2002}}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, LayoutCommandsRefuseWhatIsNotThere) {
  SetNumber("MaxUserTables", 0);  // 16
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(Dio(2, 15, WriteFile("l.txt", "0x0000=1\n")), opos::kIllegal);
  EXPECT_EQ(Dio(2, 32, WriteFile("l.txt", "0x0000=1\n")), opos::kIllegal);
  EXPECT_EQ(Dio(2, 31, WriteFile("l.txt", "0x0000=1\n")), opos::kSuccess);
  EXPECT_EQ(Dio(2, 16, registry_.folder() + "/missing.txt"), opos::kNoExist);
  EXPECT_EQ(Dio(2, 16, ""), opos::kIllegal);
  EXPECT_EQ(Dio(1, 8), opos::kIllegal) << "an empty built-in slot";
  EXPECT_EQ(Dio(1, 32), opos::kIllegal);
  ASSERT_EQ(Dio(1, 7), opos::kSuccess);
  int32_t selected = 0;
  BStr name;
  ASSERT_EQ(device().DirectIO(3, &selected, &name), opos::kSuccess);
  EXPECT_EQ(Text(name), "VRX61R_NSS400");
}

TEST_F(TqRKbdPOSKeyboard, ReplacingTheSelectedTableWhileKeysArriveIsSafe) {
  SetText("Version_Behavior", "1.2.0");
  const std::string first = WriteFile("a.txt", "LayoutName=A\n0x0000=1\n");
  const std::string second = WriteFile("b.txt", "LayoutName=B\n0x0000=2\n");
  OpenEnabled();
  ASSERT_EQ(Dio(2, 16, first), opos::kSuccess);
  ASSERT_EQ(Dio(1, 16), opos::kSuccess);
  CollectAll();
  constexpr int kKeys = 200;
  std::thread keys([&] {
    for (int i = 0; i < kKeys; ++i) po().FirePOData(1, 0, 0, 9, sim::KeyPacket({{0, 0}}));
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Dio(2, 16, i % 2 ? first : second), opos::kSuccess);
    opos::co::pump_pending();
  }
  keys.join();
  ASSERT_TRUE(po().Flush(10000));
  ASSERT_TRUE(WaitData(kKeys));
  for (int32_t d : data_) EXPECT_TRUE(d == 1 || d == 2) << d;
}

TEST_F(TqRKbdPOSKeyboard, ASelectionLeftEmptyByAReopenFallsBackToTable0) {
  // The same device object over two opens, as an application that keeps it does.
  auto control = opos::co::testing::FakeControlObject::create();
  pc::DispatchDriver so;
  ASSERT_EQ(so.create_dispatch(kProgId), pc::kOk);
  const auto call = [&](std::string_view member, std::initializer_list<pc::Variant> args) {
    pc::DispId id = 0;
    EXPECT_EQ(so.get_id(member, &id), pc::kOk) << member;
    pc::Variant result;
    EXPECT_FALSE(so.invoke(id, pc::InvokeKind::Method, args, &result)) << member;
    int32_t n = -1;
    result.to_i4(&n);
    return n;
  };
  const auto open = [&] {
    return call("OpenService", {pc::BStr(u"POSKeyboard"), Wide(DeviceName()), pc::Variant::borrowed(control.get())});
  };
  ASSERT_EQ(open(), opos::kSuccess);
  int32_t data = 16;
  BStr text = Wide(WriteFile("l.txt", "LayoutName=Mine\n0x0000=1\n"));
  ASSERT_EQ(call("DirectIO", {int32_t{2}, pc::Variant(&data), pc::Variant(&text)}), opos::kSuccess);
  ASSERT_EQ(call("DirectIO", {int32_t{1}, pc::Variant(&data), pc::Variant(&text)}), opos::kSuccess);
  ASSERT_EQ(call("CloseService", {}), opos::kSuccess);
  ASSERT_EQ(open(), opos::kSuccess);
  ASSERT_EQ(call("DirectIO", {int32_t{3}, pc::Variant(&data), pc::Variant(&text)}), opos::kSuccess);
  EXPECT_EQ(data, 0);
  EXPECT_EQ(Text(text), "NumberSerial");
  ASSERT_EQ(call("CloseService", {}), opos::kSuccess);
}

// ------------------------------------------------------------------------------------------
// DirectIO: settings and touch areas

struct SettingCase {
  const char* name;
  bool claimed;
  int32_t command, data, expected;
  std::vector<std::vector<int32_t>> sent;
};
void PrintTo(const SettingCase& row, std::ostream* os) { *os << row.name; }

class KeyboardSetting : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(KeyboardSetting, IsStoredAndSentWhenClaimed) {
  const SettingCase& c = GetParam();
  ASSERT_EQ(Open(), opos::kSuccess);
  if (c.claimed) {
    ASSERT_EQ(device().ClaimDevice(1000), opos::kSuccess);
  }
  const std::size_t from = po().CountCalls("DirectIO");
  EXPECT_EQ(Dio(c.command, c.data), c.expected);
  EXPECT_EQ(PODirectIOs(from), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdSettings, KeyboardSetting,
    ::testing::Values(
        SettingCase{"ClickNotClaimed", false, 4, 0, 0, {}}, SettingCase{"ClickClaimed", true, 4, 0, 0, {{1, 0}}},
        SettingCase{"ToneZeroRefused", true, 5, 0, 106, {}}, SettingCase{"Tone600", true, 5, 600, 0, {{2, 600}}},
        SettingCase{"TypematicOn", true, 6, 5, 0, {{3, 1}}}, SettingCase{"RateOne", true, 7, 1 * 65536 + 2, 106, {}},
        SettingCase{"Rate31", true, 7, 31 * 65536 + 2, 106, {}}, SettingCase{"DelayZero", true, 7, 11 * 65536, 106, {}},
        SettingCase{"DelayFive", true, 7, 11 * 65536 + 5, 106, {}},
        SettingCase{"Rate30Delay4", true, 7, 30 * 65536 + 4, 0, {{4, 30 * 65536 + 4}}},
        SettingCase{"NotSupported", true, 8, 0, 106, {}}, SettingCase{"TouchToneZero", true, 9, 0, 0, {{6, 0}}},
        SettingCase{"TouchTone300", true, 9, 300, 106, {}}, SettingCase{"Unknown", true, 12, 0, 106, {}}),
    [](const ::testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, ASettingWhileThePowerFailsIsKeptButNotSent) {
  OpenClaimed();
  po().SetNamedEvent(kPowerFail, true);
  const std::size_t from = po().CountCalls("DirectIO");
  EXPECT_EQ(Dio(5, 2400), opos::kNoHardware);
  EXPECT_TRUE(PODirectIOs(from).empty());
}

const std::string kAreaText =
    "AreaNumber=1, Top=0, Bottom=2048, Left=0, Right=2048\n"
    "AreaNumber=2, Top=2048, Bottom=4096, Left=2048, Right=4096\n";

// An area's record as the keyboard gets it: nibble text, two characters a byte.
std::string Nibbles(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) {
    s += static_cast<char>(0x30 + (b >> 4));
    s += static_cast<char>(0x30 + (b & 0x0F));
  }
  return s;
}

TEST_F(TqRKbdPOSKeyboard, TheAreaTextOfTheExampleDefinesTwoQuartersAndEnablesThem) {
  SetText("Model", "KTP-EKB");
  OpenClaimed();
  const std::size_t from = po().CountCalls("DirectIO");
  EXPECT_EQ(Dio(10, 0, kAreaText), opos::kSuccess);
  const auto calls = CallsOf("DirectIO");
  ASSERT_EQ(calls.size(), from + 1);
  EXPECT_EQ(calls.back().numbers, (std::vector<int32_t>{7, 3}));
  ASSERT_EQ(calls.back().texts.size(), 1u);
  EXPECT_EQ(Text(calls.back().texts[0]), Nibbles({0x01, 0, 0, 0, 0x10, 0, 0, 0, 0x10,  // left 0, right 2048...
                                                  0x02, 0, 0x10, 0, 0x20, 0, 0x10, 0, 0x20}));
  EXPECT_EQ(Dio(11, 0xFF), opos::kSuccess);
  EXPECT_EQ(CallsOf("DirectIO").back().numbers, (std::vector<int32_t>{9, 3})) << "only the defined areas";
  device().SetDeviceEnabled(true);
  EXPECT_EQ(CallsOf("DirectIO").back().numbers, (std::vector<int32_t>{9, 3}));
  device().SetDeviceEnabled(false);
  EXPECT_EQ(CallsOf("DirectIO").back().numbers, (std::vector<int32_t>{9, 0}));
}

struct AreaCase {
  const char* name;
  int32_t source;
  std::string text;  // or the file's content
  int32_t expected;
  int32_t mask;  // sent with command 7
};
void PrintTo(const AreaCase& row, std::ostream* os) { *os << row.name; }

class TouchAreas : public TqRKbdPOSKeyboard, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(TouchAreas, AreAcceptedWholeAndValid) {
  const AreaCase& c = GetParam();
  ASSERT_EQ(Open(), opos::kSuccess);
  const std::string given = c.source == 1 ? WriteFile("areas.txt", c.text) : c.text;
  EXPECT_EQ(Dio(10, c.source, given), c.expected);
  const auto calls = CallsOf("DirectIO");
  if (c.mask == 0) {
    EXPECT_TRUE(calls.empty()) << "sent whether claimed or not, but only what was accepted";
  } else {
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].numbers, (std::vector<int32_t>{7, c.mask}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    TqRKbdAreas, TouchAreas,
    ::testing::Values(AreaCase{"Example", 0, kAreaText, 0, 3}, AreaCase{"FromAFile", 1, kAreaText, 0, 3},
                      AreaCase{"TopEqualsBottomIsDropped", 0,
                               "AreaNumber=1,Top=5,Bottom=5,Left=0,Right=9\nAreaNumber=3,Top=0,Bottom=1,Left=0,Right=1",
                               0, 4},
                      AreaCase{"OnlyInvalidAreas", 0, "AreaNumber=9,Top=0,Bottom=1,Left=0,Right=1", 106, 0},
                      AreaCase{"AMissingKey", 0, "AreaNumber=1,Top=0,Bottom=1,Left=0", 106, 0},
                      AreaCase{"HexadecimalAndComments", 0,
                               "# quarter\nAreaNumber=0x2, Top=0x800, Bottom=0x1000, Left=0, Right=0x800 # end", 0, 2},
                      AreaCase{"ALaterNumberReplaces", 0,
                               "AreaNumber=1,Top=0,Bottom=1,Left=0,Right=1\nAreaNumber=1,Top=0,Bottom=9,Left=0,Right=9",
                               0, 1},
                      AreaCase{"AcrossLines", 0, "AreaNumber=4\nTop=0,Bottom=10\nLeft=0,Right=10\n", 0, 8},
                      AreaCase{"EmptyFile", 1, "", 106, 0}, AreaCase{"BadSource", 2, kAreaText, 106, 0}),
    [](const ::testing::TestParamInfo<AreaCase>& i) { return std::string(i.param.name); });

TEST_F(TqRKbdPOSKeyboard, AMissingAreaFileGives109AndAFailingKeyboardItsCode) {
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(Dio(10, 1, registry_.folder() + "/none.txt"), opos::kNoExist);
  EXPECT_EQ(Dio(10, 1, "/dev/zero"), opos::kFailure) << "a device without end is no area file";
  po().SetAnswerFor("DirectIO", 7, opos::kFailure);
  EXPECT_EQ(Dio(10, 0, kAreaText), opos::kFailure);
}

// ------------------------------------------------------------------------------------------
// Statistics

TEST_F(TqRKbdPOSKeyboard, StatisticsCarryThePressedKeysAndThePerKeyCounters) {
  po().SetPropertyNumber(opos::rkbdpo::kKeyPressedCount, 4711);
  po().SetPropertyNumber(opos::rkbdpo::kPoweredMinutes, 125);
  for (int32_t i = 0; i < opos::rkbdpo::kKeyCounters; ++i)
    po().SetPropertyNumber(opos::rkbdpo::kFirstKeyCounter + i, i + 1);
  po().SetPropertyNumber(opos::rkbdpo::kFirstKeyCounter + 23, -3);  // D01
  po().SetPropertyString(opos::rkbdpo::kHardwareAnswerText, Wide(std::string(47, 'x')));
  OpenClaimed();
  BStr stats;
  ASSERT_EQ(device().RetrieveStatistics(&stats), opos::kSuccess);
  const std::string xml = Text(stats);
  const auto has = [&](const std::string& name, const std::string& value) {
    return xml.find("<Name>" + name + "</Name>\r\n\t\t\t<Value>" + value + "</Value>") != std::string::npos;
  };
  EXPECT_TRUE(has("HoursPoweredCount", "2")) << xml;
  EXPECT_TRUE(has("KeyPressedCount", "4711")) << xml;
  EXPECT_TRUE(has("N0-N00_Counts", "N0(1) N1(2) N2(3) N3(4) N4(5) N5(6) N6(7) N7(8) N8(9) N9(10) N00(11)")) << xml;
  EXPECT_TRUE(
      has("Pos.A01-A10_Counts", "A01(12) A02(13) A03(14) A04(15) A05(16) A06(17) A07(18) A08(19) A09(20) A10(21)"))
      << xml;
  EXPECT_TRUE(has("Pos.B01-C01-D01_Counts", "B01(22) C01(23) D01( )")) << xml;
  EXPECT_NE(xml.find("61R/M"), std::string::npos) << "a 47-character block: " << xml;
  EXPECT_EQ(xml.find("xxxx"), std::string::npos) << xml;
}

// ------------------------------------------------------------------------------------------
// The Port Object in a process of its own

using TqRKbdPOSKeyboardLocalServer = LocalServer<TqRKbdPOSKeyboard>;

TEST_F(TqRKbdPOSKeyboardLocalServer, KeysFromTheServerAreDataEventsOnTheOpeningThread) {
  EXPECT_NE(po().ServerProcessId(), platform::com::current_process());
  SetText("Version_Behavior", "1.2.0");
  OpenEnabled();
  CollectAll();
  Keys({{0, 1}, {0, 2}});
  ASSERT_TRUE(WaitData(2));
  EXPECT_EQ(data_, (std::vector<int32_t>{2001, 2002}));
  for (auto id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(device().Close(), opos::kSuccess);
}

}  // namespace
