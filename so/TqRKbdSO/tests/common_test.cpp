// The services the remote-keyboard device classes share, tested on their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/sync/sync.h"
#include "so/TqRKbdSO/rkbd_common.h"
#include "tests/support/child_process.h"

namespace {

namespace reg = platform::registry;
namespace psync = platform::sync;
namespace rk = opos::tqrkbdso;

struct ModelCase {
  const char* model;
  int32_t code;
};

TEST(TqRKbdCommon, ModelCodes) {
  const ModelCase cases[] = {
      {"VRX61R", 128}, {"K6175KB11", 12}, {"K6175KB11 and VRX61R", 128}, {"61RKeyLock", 13}, {"", 13}};
  for (const auto& c : cases) EXPECT_EQ(rk::ModelCode(c.model), c.code) << c.model;
}

struct InterfaceCase {
  const char* name;
  bool key;
  const char* value_name;
  const char* data;
  const char* expected;
};
void PrintTo(const InterfaceCase& row, std::ostream* os) { *os << row.name; }

class SerialInterface : public ::testing::TestWithParam<InterfaceCase> {
 protected:
  reg::TempRegistry registry_;
};

TEST_P(SerialInterface, IsNamedFromSerialComm) {
  const InterfaceCase& c = GetParam();
  if (c.key) {
    reg::Opened k = reg::local_machine().create("HARDWARE\\DEVICEMAP\\SERIALCOMM", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    EXPECT_EQ(k.key.set_string("\\Device\\Other9", "COM9"), 0u);
    if (*c.value_name) {
      EXPECT_EQ(k.key.set_string(c.value_name, c.data), 0u);
    }
  }
  EXPECT_EQ(rk::GetSerialInterfaceName("COM7"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(TqRKbdCases, SerialInterface,
                         ::testing::Values(InterfaceCase{"NoKey", false, "", "", "Unknown"},
                                           InterfaceCase{"NoMatch", true, "", "", "USB"},
                                           InterfaceCase{"Serial", true, "\\Device\\Serial0", "COM7", "RS232"},
                                           InterfaceCase{"UsbSerial", true, "\\Device\\USBSER000", "COM7", "USB"},
                                           InterfaceCase{"ShortName", true, "\\Device\\Se", "COM7", "USB"}),
                         [](const ::testing::TestParamInfo<InterfaceCase>& i) { return std::string(i.param.name); });

constexpr const char* kClaimName = "RurIvuSO_COM7_Test";

OPOS_CHILD_ROLE(hold_claim_and_die) {
  std::unique_ptr<psync::Claim> claim;
  if (rk::ClaimMutex(claim, kClaimName, nullptr, 1000) != 0) return 1;
  auto held = psync::Event::create("claim_held", true, false);
  if (!held) return 2;
  held.object->set();
  ::_exit(0);  // dies holding the claim
}

TEST(TqRKbdClaim, AClaimWhoseHolderDiedIsObtained) {
  auto held = psync::Event::create("claim_held", true, false);
  ASSERT_TRUE(held);
  auto child = opos::test::Child::spawn("hold_claim_and_die");
  ASSERT_TRUE(held.object->wait(10000).acquired());
  EXPECT_EQ(child.wait(), 0);
  std::unique_ptr<psync::Claim> claim;
  EXPECT_EQ(rk::ClaimMutex(claim, kClaimName, nullptr, 5000), opos::kSuccess);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->held());
}

TEST(TqRKbdClaim, APowerFailureEndsTheWaitWith107AndATimeOutWith112) {
  std::unique_ptr<psync::Claim> mine;
  ASSERT_EQ(rk::ClaimMutex(mine, kClaimName, nullptr, 1000), opos::kSuccess);
  auto power_fail = psync::Event::create("", true, false);
  ASSERT_TRUE(power_fail);
  std::unique_ptr<psync::Claim> other;
  EXPECT_EQ(rk::ClaimMutex(other, kClaimName, power_fail.object.get(), 50), opos::kTimeout);
  EXPECT_FALSE(other);
  power_fail.object->set();
  EXPECT_EQ(rk::ClaimMutex(other, kClaimName, power_fail.object.get(), 5000), opos::kNoHardware);
  EXPECT_FALSE(other);
}

OPOS_CHILD_ROLE(hold_tco_request) {
  auto request = psync::Mutex::create(rk::kTcoRequestMutexName);
  auto held = psync::Event::create("tco_held", true, false);
  auto go_on = psync::Event::create("tco_go_on", true, false);
  if (!request || !held || !go_on) return 1;
  if (!request.object->wait(1000).acquired()) return 2;
  held.object->set();
  // A live holder that hangs until the test lets it go.
  if (!go_on.object->wait(30000).acquired()) return 3;
  request.object->release();
  return 0;
}

TEST(TqRKbdHardwareRequest, AHolderInAnotherProcessBoundsTheWaitAndKeepsTheRequestsApart) {
  auto held = psync::Event::create("tco_held", true, false);
  auto go_on = psync::Event::create("tco_go_on", true, false);
  ASSERT_TRUE(held && go_on);
  rk::RKbdObjects objects;
  ASSERT_TRUE(objects.Create("COM7"));
  objects.TcoRequestTimeout = 200;
  opos::gen1::CPODriver po;  // never created: its number answers 0
  auto child = opos::test::Child::spawn("hold_tco_request");
  ASSERT_TRUE(held.object->wait(10000).acquired());
  EXPECT_EQ(rk::RequestHardwareNumber(po, objects, 7, 0x99, 112), "N/A") << "not made while the other holds it";
  EXPECT_EQ(rk::RequestHardwareText(po, objects, 9, 0x0E40, 0, 1000103), "N/A");
  go_on.object->set();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(rk::RequestHardwareNumber(po, objects, 7, 0x99, 112), "0") << "made once it is free";
  objects.Close();
}

}  // namespace
