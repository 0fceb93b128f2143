// The DKL objects' shared pieces on their own: the frozen queue, firing by name, the device key's
// values as text.
#include <gtest/gtest.h>

#include "co/testing/fake_control_object.h"
#include "dkl/common/dkl_object.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
using opos::co::testing::FakeControlObject;

class Probe final : public dkl::DklObject {
 public:
  using DklObject::BindControl;
  using DklObject::OpenDeviceKey;
  using DklObject::Queue;
  using DklObject::QueueOrFire;
  using DklObject::ReadValueAsText;
  using DklObject::SetFrozen;
  void Update(int32_t status) {
    QueueOrFire({dkl::QueuedEvent::kStatusUpdate, "SOStatusUpdate", {dkl::EventArg::I4(status)}});
  }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{};
    return map;
  }
};

pc::Ref<Probe> MakeProbe() { return pc::Ref<Probe>::adopt(new Probe()); }

std::vector<int32_t> Statuses(const FakeControlObject& co) {
  std::vector<int32_t> out;
  for (const auto& c : co.calls())
    if (c.name == "SOStatusUpdate") out.push_back(c.numbers.at(0));
  return out;
}

TEST(DklQueue, FiftyFiveFrozenUpdatesLeaveTheFirst49AndTheNewest) {
  auto co = FakeControlObject::create();
  auto probe = MakeProbe();
  probe->BindControl(co.get(), u"Drawer");
  probe->SetFrozen(1);
  for (int32_t i = 1; i <= 55; ++i) probe->Update(i);
  EXPECT_EQ(probe->Queue().size(), 50u);
  EXPECT_TRUE(Statuses(*co.get()).empty());
  probe->SetFrozen(0);
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 49; ++i) expected.push_back(i);
  expected.push_back(55);
  EXPECT_EQ(Statuses(*co.get()), expected);
}

TEST(DklQueue, AHandlerThatFreezesAgainStopsTheFlushAndTheNextGoesOn) {
  auto co = FakeControlObject::create();
  auto probe = MakeProbe();
  probe->BindControl(co.get(), u"Drawer");
  co->set_on_call([&](const FakeControlObject::Call& c) {
    if (c.numbers.at(0) == 2) probe->SetFrozen(1);
  });
  probe->SetFrozen(1);
  for (int32_t i = 1; i <= 4; ++i) probe->Update(i);
  probe->SetFrozen(0);
  EXPECT_EQ(Statuses(*co.get()), (std::vector<int32_t>{1, 2}));
  probe->SetFrozen(0);
  EXPECT_EQ(Statuses(*co.get()), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(DklQueue, WithoutAControlObjectFiringDoesNothing) {
  auto probe = MakeProbe();
  probe->Update(1);  // no Control Object yet: nothing to call, nothing to crash
  EXPECT_EQ(probe->Queue().size(), 0u);
}

TEST(DklDeviceKey, ValuesReadAsText) {
  reg::TempRegistry registry;
  reg::Opened k =
      reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\Drawer", reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  ASSERT_EQ(k.key.set_dword("Timeout", 5000), 0u);
  ASSERT_EQ(k.key.set_dword("Negative", 0xFFFFFFFFu), 0u);
  ASSERT_EQ(k.key.set_value("Blob", reg::kRegBinary, std::string("\x01\x02", 2)), 0u);
  ASSERT_EQ(k.key.set_string("Version", "1.7.0"), 0u);
  ASSERT_EQ(k.key.set_string("Long", std::string(2000, 'x')), 0u);
  auto probe = MakeProbe();
  EXPECT_FALSE(probe->OpenDeviceKey("CashDrawer", "Other"));
  ASSERT_TRUE(probe->OpenDeviceKey("CashDrawer", "Drawer"));
  EXPECT_EQ(probe->ReadValueAsText("Timeout"), "5000");
  EXPECT_EQ(probe->ReadValueAsText("Negative"), "-1");
  EXPECT_EQ(probe->ReadValueAsText("Blob"), "?");
  EXPECT_EQ(probe->ReadValueAsText("Version"), "1.7.0");
  EXPECT_EQ(probe->ReadValueAsText("Missing"), std::nullopt);
  EXPECT_EQ(probe->ReadValueAsText("Long"), std::nullopt);  // more than the 1024-byte buffer holds
}

TEST(DklText, ConvertsWithTheAnsiCodePage) {
  EXPECT_EQ(dkl::ToWide("Drawer 1"), u"Drawer 1");
  EXPECT_EQ(dkl::ToAnsi(u"Drawer 1"), "Drawer 1");
  EXPECT_EQ(dkl::DecimalValue("  640 "), 640);
  EXPECT_EQ(dkl::DecimalValue("x"), 0);
  EXPECT_EQ(dkl::DecimalValue("-3"), -3);
}

}  // namespace
