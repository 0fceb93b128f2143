// Opening, claiming and enabling the POSPrinter through co/, against the Port Object program and
// the ESC/POS printer: defaults and the device key's values, the open results, the claim across
// processes, and what enabling sends and waits for.
#include <gtest/gtest.h>

#include <thread>

#include "co/testing/fake_control_object.h"
#include "platform/codepage/codepage.h"
#include "so/TqUPrt1SO/tests/uprt_fixture.h"
#include "tests/support/child_process.h"

namespace uprt_test {
namespace {

using opos::co::POSPrinter;
namespace pidx = opos::pidx;

class OpenTest : public UprtTest {
 protected:
  // The Service Object made and opened by hand, with a stand-in Control Object: OpenService's
  // result and GetOpenResult, which a Control Object does not show after a failed open.
  std::pair<int32_t, int32_t> OpenByHand(const std::string& name, int times = 1) {
    namespace pc = platform::com;
    pc::DispatchDriver so;
    if (!pc::succeeded(so.create_dispatch(kProgId))) return {-1, -1};
    auto control = opos::co::testing::FakeControlObject::create();
    const auto call = [&](std::string_view member, std::initializer_list<pc::Variant> args) {
      pc::DispId id = 0;
      pc::Variant result;
      int32_t n = -1;
      if (pc::succeeded(so.get_id(member, &id)) && !so.invoke(id, pc::InvokeKind::Method, args, &result))
        (void)result.to_i4(&n);
      return n;
    };
    int32_t rc = -1;
    for (int i = 0; i < times; ++i)
      rc = call("OpenService",
                {pc::Variant(BStr(u"POSPrinter")), pc::Variant(Wide(name)), pc::Variant::borrowed(control.get())});
    const int32_t open_result = call("GetOpenResult", {});
    (void)call("CloseService", {});
    return {rc, open_result};
  }
};

TEST_F(OpenTest, DefaultsAfterOpen) {
  ASSERT_EQ(Open(), opos::kSuccess);
  POSPrinter& p = *device_;
  EXPECT_EQ(p.Call("GetOpenResult", {}), 0);
  EXPECT_EQ(p.State(), opos::kStateIdle);
  EXPECT_EQ(p.ServiceObjectVersion(), 1009004);
  EXPECT_EQ(Text(p.DeviceDescription()), "Orvanta Talmaro 1station POSPrinter");
  EXPECT_EQ(Text(p.ServiceObjectDescription()).rfind("OPOS POSPrinter Service Object", 0), 0u);
  EXPECT_EQ(p.CapPowerReporting(), 1);
  EXPECT_EQ(p.PowerState(), opos::kPowerUnknown);
  EXPECT_EQ(p.OutputID(), 1);
  EXPECT_EQ(p.CapCharacterSet(), 11);
  EXPECT_TRUE(p.CapTransaction());
  EXPECT_TRUE(p.CapRecPresent());
  EXPECT_TRUE(p.CapCoverSensor());
  EXPECT_FALSE(p.CapJrnPresent());
  EXPECT_EQ(p.GetPropertyNumber(8553), 3);  // CapRecColor
  EXPECT_EQ(p.GetPropertyNumber(8037), 0);  // CartridgeNotify
  EXPECT_EQ(p.GetPropertyNumber(2), 0);     // DataEventEnabled
  EXPECT_EQ(Text(p.GetPropertyString(999)), "[Error]");
  EXPECT_EQ(Text(p.CharacterSetList()), "998");
  EXPECT_EQ(Text(p.RecLineCharsList()), "42,48,56");
  EXPECT_EQ(p.MapMode(), 1);
  EXPECT_EQ(p.RotateSpecial(), 1);
  EXPECT_EQ(p.ErrorLevel(), 1);
}

TEST_F(OpenTest, Twice) { EXPECT_EQ(OpenByHand(kDevice, 2), std::make_pair(opos::kIllegal, 451)); }

TEST_F(OpenTest, NoDeviceKey) { EXPECT_EQ(OpenByHand("Missing"), std::make_pair(opos::kNoExist, 403)); }

TEST_F(OpenTest, PortObjectNotRegistered) {
  sim::testing::SimProcess unregistering(TQUPRT1PO_PROGRAM, {"-UnregServer"});
  ASSERT_EQ(unregistering.wait(), 0);
  EXPECT_EQ(OpenByHand(kDevice), std::make_pair(opos::kNoService, 457));
}

struct SettingRow {
  const char* name;
  std::map<std::string, std::string> values;
  int32_t cap_character_set;
};
void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.name; }

class OpenSettings : public UprtTest, public ::testing::WithParamInterface<SettingRow> {};

TEST_P(OpenSettings, CapCharacterSet) {
  for (const auto& [name, value] : GetParam().values) Set(name, value);
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device_->CapCharacterSet(), GetParam().cap_character_set);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OpenSettings,
    ::testing::Values(SettingRow{"kanji_lower_case_is_the_default", {{"CapCharacterSet", "kanji"}}, 11},
                      SettingRow{"kana", {{"CapCharacterSet", "KANA"}}, 10},
                      SettingRow{"ascii", {{"CapCharacterSet", "ASCII"}}, 998},
                      SettingRow{
                          "korea_model_forces_kana", {{"CapCharacterSet", "ASCII"}, {"Model", "KPS_KOREA"}}, 10}),
    [](const ::testing::TestParamInfo<SettingRow>& row) { return std::string(row.param.name); });

// ---- Claiming ------------------------------------------------------------------------------------

class ClaimTest : public UprtTest {};

TEST_F(ClaimTest, HeldByAnotherProcess) {
  // The other holder: a process of this test that takes the claim mutex as a POSPrinter would.
  auto held = psync::Event::create("uprt-claim-held", true, false);
  ASSERT_TRUE(held);
  opos::test::Child holder = opos::test::Child::spawn("hold_claim");
  ASSERT_TRUE(held->wait(10000).acquired());
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device_->ClaimDevice(0), opos::kTimeout);
  SetNamed(kPowerFail, true);
  EXPECT_EQ(device_->ClaimDevice(0), opos::kNoHardware);
  SetNamed(kPowerFail, false);
  // The holder killed: its claim is the next claimer's.
  holder.kill();
  EXPECT_EQ(device_->ClaimDevice(5000), opos::kSuccess);
  EXPECT_TRUE(device_->Claimed());
}

TEST_F(ClaimTest, TwoObjectsOfOneThreadExcludeEachOther) {
  ASSERT_EQ(Open(), opos::kSuccess);
  POSPrinter other;
  ASSERT_EQ(other.Open(kDevice), opos::kSuccess);
  ASSERT_EQ(device_->ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(0), opos::kTimeout);
  EXPECT_EQ(device_->ReleaseDevice(), opos::kSuccess);
  EXPECT_EQ(other.ClaimDevice(0), opos::kSuccess);
  EXPECT_EQ(device_->ReleaseDevice(), opos::kIllegal);
  EXPECT_EQ(other.Close(), opos::kSuccess);
}

TEST_F(ClaimTest, ErrorDisconnectedWithoutCts) {
  Set("ErrorDisconnected", "True");
  ASSERT_EQ(Open(), opos::kSuccess);
  Sim("dsr off");
  auto cts = Named("RurIvuPO_CTS_");
  ASSERT_TRUE(WaitUntil([&] { return !cts->wait(0).acquired(); }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device_->ClaimDevice(5000), opos::kNoHardware);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

struct BitmapRow {
  const char* name;
  const char* value;
  bool loaded;
};

TEST_F(ClaimTest, BitmapRecords) {
  // 21 characters with a lower-case flag: read, letter quality set; 20 characters: ignored.
  SetReceipt("Bitmap_1", "t,0100,0064,0010,0C80");
  SetReceipt("Bitmap_2", "T,0100,0064,0010,0C8");
  ASSERT_EQ(Open(), opos::kSuccess);
  EXPECT_EQ(device_->ClaimDevice(1000), opos::kSuccess);
}

// ---- Enabling ------------------------------------------------------------------------------------

class EnableTest : public UprtTest {};

TEST_F(EnableTest, SendsTheInitialisation) {
  OpenEnabled();
  // ESC = 1, the long normal state (font 1 for 48 characters), the state prefix.
  const std::string normal =
      B({0x1B, 0x61, 0x00, 0x1B, 0x21, 0x00, 0x1D, 0x42, 0x00, 0x1C, 0x21, 0x00, 0x1B, 0x4D, 0x01,
         0x1C, 0x28, 0x41, 0x02, 0x00, 0x30, 0x01, 0x1D, 0x28, 0x4E, 0x02, 0x00, 0x30, 0x31});
  const std::string prefix = B({0x1B, 0x74, 0x00, 0x1B, 0x52, 0x00, 0x1C, 0x43, 0x00, 0x1B, 0x33, 60,   0x1B,
                                0x7B, 0x00, 0x1B, 0x63, 0x34, 0xFC, 0x1D, 0x4C, 0x00, 0x00, 0x1D, 0x62, 0x00});
  EXPECT_TRUE(Saw(B({0x1B, 0x3D, 0x01}) + normal + prefix));
  EXPECT_EQ(device_->RecLineChars(), 48);
  EXPECT_EQ(device_->RecLineSpacing(), 30);
  EXPECT_EQ(device_->PowerState(), opos::kPowerOnline);
  EXPECT_EQ(device_->State(), opos::kStateIdle);
  // The first reading after enabling reports the cover and the paper once.
  ASSERT_TRUE(WaitHeard(2));
  EXPECT_EQ(heard_, (std::vector<std::string>{"status 12", "status 26"}));
  EXPECT_EQ(device_->CheckHealth(opos::kHealthInternal), opos::kSuccess);
  EXPECT_EQ(Text(device_->CheckHealthText()), "Internal HCheck: Successful");
  EXPECT_EQ(device_->CheckHealth(opos::kHealthExternal), opos::kIllegal);
  EXPECT_EQ(Text(device_->CheckHealthText()), "External HCheck: Not Supported");
}

struct LineRow {
  const char* name;
  const char* list;  // nullptr: none
  const char* chars;
  int32_t expected_chars;
};
void PrintTo(const LineRow& r, std::ostream* os) { *os << r.name; }

class EnableLines : public UprtTest, public ::testing::WithParamInterface<LineRow> {};

TEST_P(EnableLines, ReceiptSettings) {
  const LineRow& r = GetParam();
  Remove("Line_Chars_List", "\\Receipt");
  Remove("Line_Chars", "\\Receipt");
  if (r.list) SetReceipt("Line_Chars_List", r.list);
  if (r.chars) SetReceipt("Line_Chars", r.chars);
  OpenEnabled();
  EXPECT_EQ(device_->RecLineChars(), r.expected_chars);
}

INSTANTIATE_TEST_SUITE_P(Receipt, EnableLines,
                         ::testing::Values(LineRow{"none_gives_48", nullptr, nullptr, 48},
                                           LineRow{"listed_48", "42,48,56", "48", 48},
                                           LineRow{"listed_56", "42,48,56", "56", 56},
                                           LineRow{"four_found_in_the_text", "42,48,56", "4", 42},
                                           LineRow{"fifty_not_in_the_text", "42,48,56", "50", 50},
                                           LineRow{"five_in_56", "56", "5", 56},
                                           LineRow{"seven_not_in_56", "56", "7", 7}),
                         [](const ::testing::TestParamInfo<LineRow>& row) { return std::string(row.param.name); });

TEST_F(EnableTest, WaitsWhileBusyThenGoesOn) {
  FastClock(20);
  OpenClaimed();
  // The printer offline: the Port Object keeps Busy set.
  auto busy = Named("RurIvuPO_Busy_");
  Change("offline on");
  ASSERT_TRUE(WaitUntil([&] { return busy->wait(0).acquired(); }));
  const uint32_t start = platform::clock::tick_count();
  device_->SetDeviceEnabled(true);
  const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
  EXPECT_EQ(device_->ResultCode(), opos::kSuccess);
  EXPECT_TRUE(device_->DeviceEnabled());
  EXPECT_GE(spent, 7400u);
  EXPECT_LT(spent, 12000u);
}

TEST_F(EnableTest, NotExistHeld) {
  FastClock(20);
  OpenClaimed();
  // The printer lost the Port Object's way: CTS gone during a power failure.
  auto not_exist = Named("RurIvuPO_NotExist_");
  SetNamed(kPowerFail, true);
  Sim("cts off");
  ASSERT_TRUE(not_exist->wait(Real(5000)).acquired());
  SetNamed(kPowerFail, false);
  const uint32_t start = platform::clock::tick_count();
  device_->SetDeviceEnabled(true);
  EXPECT_EQ(device_->ResultCode(), opos::kNoHardware);
  EXPECT_GE(platform::clock::ticks_between(start, platform::clock::tick_count()), 7400u);
  EXPECT_FALSE(device_->DeviceEnabled());
}

TEST_F(EnableTest, PowerFailureWhileOffline) {
  FastClock(5);
  OpenClaimed();
  Change("offline on");
  // The power failure comes while enabling waits for the offline printer.
  std::thread fail([] {
    platform::clock::sleep_ms(1000);
    SetNamed(kPowerFail, true);
  });
  device_->SetDeviceEnabled(true);
  fail.join();
  EXPECT_EQ(device_->ResultCode(), opos::kNoHardware);
  EXPECT_FALSE(device_->DeviceEnabled());
  EXPECT_EQ(device_->PowerState(), opos::kPowerUnknown);
}

}  // namespace
}  // namespace uprt_test

// The claim holder of HeldByAnotherProcess: takes the claim as a device object and keeps it.
OPOS_CHILD_ROLE(hold_claim) {
  auto claim = platform::sync::Claim::create(std::string("RurIvuPO_Claim_") + uprt_test::kPort);
  if (!claim || !claim->wait(0).acquired()) return 1;
  auto held = platform::sync::Event::create("uprt-claim-held", true, false);
  if (!held) return 1;
  held->set();
  auto never = platform::sync::Event::create("", true, false);
  (void)never->wait(platform::sync::kInfinite);
  return 0;
}
