// AutoDisable of the remote keyboard's input classes as the application meets it: an input that
// switches the device off reaches the application only once the device is off, so that its
// handler reads DeviceEnabled false and an enabling made there stands.
#include <gtest/gtest.h>

#include <string>

#include "co/msr.h"
#include "co/pos_keyboard.h"
#include "sim/rkbdpo/rkbd_po_packets.h"
#include "so/TqRKbdSO/tests/rkbd_fixture.h"

namespace {

using namespace rkbd_test;

// A class and one input of it that queues a data event.
struct MsrRead {
  using CO = opos::co::MSR;
  static constexpr const char* kClass = "MSR";
  static constexpr const char* kProgId = "OPOS.MSR.TqRKbdSO.MSR.1";
  static constexpr int32_t kKind = opos::rkbdpo::kKindMSR;
  static std::string Input() { return sim::CardReadMessage({{2, 0, sim::IsoTrack23Characters("4111111111=2512101")}}); }
};
struct KeyPress {
  using CO = opos::co::POSKeyboard;
  static constexpr const char* kClass = "POSKeyboard";
  static constexpr const char* kProgId = "OPOS.POSKeyboard.TqRKbdSO.POSKey.1";
  static constexpr int32_t kKind = opos::rkbdpo::kKindPOSKeyboard;
  static std::string Input() { return sim::KeyPacket({{0, 1}}); }
};

template <class Input>
class AutoDisable : public RKbdDeviceTest<typename Input::CO> {
 protected:
  AutoDisable() : RKbdDeviceTest<typename Input::CO>(Input::kClass, Input::kProgId, Input::kKind) {}
  // Lets a held call go whatever the test's end, so that closing never waits on it.
  void TearDown() override {
    this->po().ReleaseHeld();
    RKbdDeviceTest<typename Input::CO>::TearDown();
  }
};

struct ClassName {
  template <class T>
  static std::string GetName(int) {
    return T::kClass;
  }
};
using Inputs = ::testing::Types<MsrRead, KeyPress>;
TYPED_TEST_SUITE(AutoDisable, Inputs, ClassName);

TYPED_TEST(AutoDisable, TheInputArrivesOnceTheDeviceIsOffAndAnEnablingInItsHandlerStands) {
  this->OpenEnabled();
  if (this->HasFatalFailure()) return;
  auto& d = this->device();
  d.SetAutoDisable(true);
  ASSERT_EQ(d.ResultCode(), opos::kSuccess);
  bool enabled_in_handler = true;
  int32_t enabling = -1;
  this->on_data_ = [&](int32_t) {
    if (this->data_.size() > 1) return;
    enabled_in_handler = d.DeviceEnabled();
    d.SetDeviceEnabled(true);
    enabling = d.ResultCode();
    d.SetDataEventEnabled(true);
  };

  // The input thread is kept inside its call that switches the keyboard off: by then nothing of
  // the input may wait for the application.
  this->po().HoldNext("SetPropertyNumber", opos::rkbdpo::kDeviceEnabled, 0);
  this->Fire(TypeParam::Input());
  ASSERT_TRUE(this->po().WaitHeld(5000)) << "AutoDisable switched the keyboard off";
  EXPECT_EQ(d.DataCount(), 0) << "the input was queued before the device went off";
  this->po().ReleaseHeld();

  d.SetDataEventEnabled(true);
  ASSERT_TRUE(this->WaitData(1));
  EXPECT_FALSE(enabled_in_handler) << "the handler found the device still enabled";
  EXPECT_EQ(enabling, opos::kSuccess);
  ASSERT_TRUE(this->Barrier());
  EXPECT_TRUE(d.DeviceEnabled()) << "the enabling in the handler was undone";
  this->Fire(TypeParam::Input());
  EXPECT_TRUE(this->WaitData(2)) << "the next input is delivered";
}

}  // namespace
