// QRTSOposTest's forms of the remote keyboard's classes: TqRKbdSO through the remote-keyboard
// Port Object simulator, a process of its own. A key position and its change, a POS key in hex,
// a swiped card's tracks and a tone.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "opos/keylock.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/rkbdpo/rkbd_po_control.h"
#include "sim/rkbdpo/rkbd_po_packets.h"
#include "tests/support/child_process.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/testers/common/registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::qrts::TestForm;

const std::string kPort = "COM7";

class OnRemoteKeyboard : public ::testing::Test {
 protected:
  // The device `name` of `device_class` behind the Port Object, the Port Object reached and ready,
  // and the form with the device picked.
  void Reach(const std::string& device_class, const std::string& prog_id,
             const std::function<std::unique_ptr<TestForm>(opos::ui::Host&)>& make,
             std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    ASSERT_EQ(platform::com::register_server(TQRKBDSO_PATH, false), platform::com::kOk);
    ASSERT_TRUE(platform::com::succeeded(sim::RKbdPOControl::RegisterProgram(RKBD_PO_SIM_PROGRAM)));
    const std::string key = std::string(opos::kServiceOposKey) + "\\" + device_class + "\\Remote";
    Set(key, "", prog_id);
    Set(key, "Port", kPort);
    for (const auto& [value, data] : extra) Set(key, value, data);
    ASSERT_TRUE(platform::com::succeeded(po_.Connect()));
    po_.Reset();
    po_.SetPropertyNumber(opos::rkbdpo::kKeyboardReady, 1);
    po_.SetNamedEvent("RurIvuPO_CTS_" + kPort, true);
    host_.set_on_do_events([] { opos::co::pump_pending(); });
    form_ = make(host_);
    form_->Load();
    form_->Choose("lstDevs", (*form_)["lstDevs"].FindExact("Remote"));
  }
  void TearDown() override {
    if (form_) form_->Click("btnExit");
    form_.reset();
    // The Port Object's program ends with the test: one still running could call this process
    // back while it exits, its objects' statics already gone.
    if (po_.connected()) (void)opos::test::kill_and_wait_gone(static_cast<pid_t>(po_.ServerProcessId()));
  }
  static void Set(const std::string& key, const std::string& name, const std::string& value) {
    opos::testers::mreg::SetValue(reg::local_machine(), key, name, opos::testers::mreg::kRegSz, value);
  }
  std::string Status() const { return form_->control("txtStatus").text(); }
  bool Shows(const std::function<bool(const std::string&)>& pred) {
    return opos::co::pump_until([&] { return pred(Status()); }, 10000);
  }
  reg::TempRegistry registry_;
  sim::RKbdPOControl po_;
  opos::ui::testing::TestHost host_;
  std::unique_ptr<TestForm> form_;
};

TEST_F(OnRemoteKeyboard, AKeyPositionAndItsChange) {
  Reach("Keylock", "OPOS.Keylock.TqRKbdSO.Keylock.1", opos::qrts::MakeKeyLockForm);
  po_.SetPropertyNumber(opos::pidx::lock::KeyPosition, 1);
  po_.SetKeyPosition(kPort, 1);
  form_->Click("btnTest");
  EXPECT_EQ(Status(), "Position: 1");
  EXPECT_FALSE(form_->control_object()->Claimed());
  po_.SetKeyPosition(kPort, 3);
  EXPECT_TRUE(Shows([](const std::string& s) { return s == "Status Update - Position: 3"; })) << Status();
}

TEST_F(OnRemoteKeyboard, APosKeyInHex) {
  Reach("POSKeyboard", "OPOS.POSKeyboard.TqRKbdSO.POSKey.1", opos::qrts::MakeKeyboardForm,
        {{"Version_Behavior", "1.2.0"}});
  form_->Click("btnTest");
  ASSERT_EQ(Status(), "Depress POS Key");
  // Row 4, column 8 of the 7 by 17 matrix: key 2000 + 4 * 17 + 8, 0x81C.
  const std::string packet = sim::KeyPacket({{4, 8}});
  po_.FirePOData(opos::rkbdpo::kKindPOSKeyboard, 0, 0, static_cast<int32_t>(packet.size()), packet);
  ASSERT_TRUE(po_.Flush(10000));
  EXPECT_TRUE(Shows([](const std::string& s) { return s == "Keyboard Data: 0x81C"; })) << Status();
}

TEST_F(OnRemoteKeyboard, ASwipedCardsTracks) {
  Reach("MSR", "OPOS.MSR.TqRKbdSO.MSR.1", opos::qrts::MakeMsrForm, {{"MSRType", "ISO12"}});
  form_->Click("btnTest");
  ASSERT_EQ(Status(), "Swipe Card");
  const std::string track1 = "B4111111111111111^DOE/JOHN^2512101", track2 = "4111111111111111=2512101";
  const std::string card =
      sim::CardReadMessage({{1, 0, sim::IsoTrack1Characters(track1)}, {2, 0, sim::IsoTrack23Characters(track2)}});
  po_.FirePOData(opos::rkbdpo::kKindMSR, 0, 0, static_cast<int32_t>(card.size()), card);
  ASSERT_TRUE(po_.Flush(10000));
  EXPECT_TRUE(Shows([](const std::string& s) { return s.rfind("Data Event: ", 0) == 0; })) << Status();
  EXPECT_EQ((*form_)["txtTrack1"].text(), track1);
  EXPECT_EQ((*form_)["txtTrack2"].text(), track2);
  EXPECT_EQ((*form_)["txtTrack3"].text(), "");
}

TEST_F(OnRemoteKeyboard, ATone) {
  Reach("ToneIndicator", "OPOS.ToneIndicator.TqRKbdSO.Tone.1", opos::qrts::MakeToneForm);
  po_.SetToneEnd("SoundImmediate", sim::RKbdPOControl::kToneEndsAfter, 0, 0, 50);
  po_.SetToneEnd("Sound", sim::RKbdPOControl::kToneEndsAfter, 0, 0, 50);
  form_->Click("btnTest");
  EXPECT_EQ(Status(), "Tone Status: OK");
  EXPECT_TRUE(form_->control_object()->Claimed());
}

}  // namespace
