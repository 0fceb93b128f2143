// The hook procedure's steps, with journal records of the test's own: which records count, the
// repeated record, the key byte, and the events that go out at the next pump.
#include <gtest/gtest.h>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "dkl/DKLOPOSKB/pos_keyboard.h"
#include "opos/opos.h"
#include "opos/pos_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
namespace pk = platform::keyboard;
using opos::co::testing::FakeControlObject;

struct Record {
  int code;
  uint32_t message;
  uint8_t vk;
  uint32_t time;
};

struct RecordCase {
  const char* name;
  std::vector<Record> records;
  std::vector<int32_t> keys;  // the key bytes queued, in order
};

class JournalRecords : public ::testing::TestWithParam<RecordCase> {
 protected:
  void SetUp() override {
    reg::Opened k =
        reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\POSKeyboard\\Kbd", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("", "DKLOPOSKB.DKLOPOSKBImpl.1"), 0u);
    ASSERT_EQ(k.key.set_dword("CapKeyUp", 1), 0u);
    co_ = FakeControlObject::create();
    so_ = pc::Ref<dkloposkb::DKLOPOSKBImpl>::adopt(new dkloposkb::DKLOPOSKBImpl());
    ASSERT_EQ(so_->OpenService(u"POSKeyboard", u"Kbd", co_.get()), opos::kSuccess);
    ASSERT_EQ(so_->ClaimDevice(0), opos::kSuccess);
    so_->SetPropertyNumber(opos::pidx::DeviceEnabled, 1);
  }
  void TearDown() override { so_->CloseService(); }
  void Feed(const Record& r) {
    pk::EventMsg msg{r.message, static_cast<uint32_t>(r.vk | 0x1E << 8), 1, r.time, 0};
    EXPECT_EQ(so_->OnJournalRecord(r.code, 0, reinterpret_cast<pk::LParam>(&msg)), 0);
  }
  std::size_t DataEvents() const { return co_->count("SOData"); }

  reg::TempRegistry registry_;
  pc::Ref<FakeControlObject> co_;
  pc::Ref<dkloposkb::DKLOPOSKBImpl> so_;
};

TEST_P(JournalRecords, QueueTheKeysThatCount) {
  const RecordCase& c = GetParam();
  std::vector<int32_t> seen;
  co_->set_on_call([&](const FakeControlObject::Call& call) {
    if (call.name == "SOData") seen.push_back(so_->GetPropertyNumber(opos::pidx::kbd::POSKeyData));
  });
  for (const Record& r : c.records) Feed(r);
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::DataCount), static_cast<int32_t>(c.keys.size()));
  EXPECT_EQ(DataEvents(), 0u);  // nothing goes out inside the hook procedure
  opos::co::pump_until([&] { return seen.size() >= c.keys.size(); }, 5000);
  opos::co::pump_pending();
  EXPECT_EQ(seen, c.keys);
}

const RecordCase kRecordCases[] = {
    {"OnePress", {{pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100}}, {0x41}},
    {"TheSameRecordTwiceIsOneKey",
     {{pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100}, {pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100}},
     {0x41}},
    {"TwoKeysOfOneMillisecondAreTwo",
     {{pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100}, {pk::HC_ACTION, pk::WM_KEYDOWN, 0x42, 100}},
     {0x41, 0x42}},
    {"APressAndItsReleaseOfOneMillisecond",
     {{pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100},
      {pk::HC_ACTION, pk::WM_KEYUP, 0x41, 100},
      {pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100}},
     {0x41, 0x41}},
    {"OnlyHcAction", {{1, pk::WM_KEYDOWN, 0x41, 100}, {3, pk::WM_KEYDOWN, 0x42, 101}}, {}},
    {"OnlyKeyDownAndKeyUp", {{pk::HC_ACTION, pk::WM_SYSKEYDOWN, 0x41, 100}, {pk::HC_ACTION, 0x0200, 0x42, 101}}, {}},
    {"TheLowByteOfTheVirtualKey", {{pk::HC_ACTION, pk::WM_KEYDOWN, 0xFF, 100}}, {0xFF}},
};

INSTANTIATE_TEST_SUITE_P(Records, JournalRecords, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& r) { return std::string(r.param.name); });

TEST_F(JournalRecords, NothingWhileDisabled) {
  so_->SetPropertyNumber(opos::pidx::DeviceEnabled, 0);
  Feed({pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100});
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::DataCount), 0);
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::kbd::POSKeyEventType), 0);
}

TEST_F(JournalRecords, KeyUpWithEventTypesTwoSetsTheEventTypeOfEveryKey) {
  so_->SetPropertyNumber(opos::pidx::kbd::EventTypes, opos::kKbdEventDownUp);
  Feed({pk::HC_ACTION, pk::WM_KEYDOWN, 0x41, 100});
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::kbd::POSKeyEventType), opos::kKbdKeyDown);
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::DataCount), 0);
  Feed({pk::HC_ACTION, pk::WM_KEYUP, 0x41, 101});
  EXPECT_EQ(so_->GetPropertyNumber(opos::pidx::DataCount), 1);
  ASSERT_TRUE(opos::co::pump_until([&] { return DataEvents() == 1; }, 5000));
  EXPECT_EQ(co_->calls().back().numbers, std::vector<int32_t>{opos::kKbdKeyUp});
}

}  // namespace
