// The device picker against the test's registry: what it lists and in which order, what each
// pick returns, what it keeps from one call to the next, and a logical name it listed opened
// through co/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "co/line_display.h"
#include "co/testing/scripted_service_object.h"
#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/testers/common/device_picker.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
using opos::testers::DevicePicker;
using opos::ui::Form;
using opos::ui::testing::TestHost;

const std::string kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\LineDisplay";

std::vector<std::string> Entries(const Form& f) {
  std::vector<std::string> out;
  for (const auto& item : f.control("lstDevs").items()) out.push_back(item.text);
  return out;
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::Opened k = reg::local_machine().create(kClassKey, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("Front", "Display1"), 0u);
    ASSERT_EQ(k.key.set_string("Back", "Display2"), 0u);
    ASSERT_TRUE(k.key.create("Display1", reg::kKeyAllAccess));
    ASSERT_TRUE(k.key.create("Display2", reg::kKeyAllAccess));
  }
  // One call whose shown form `act` drives; `shown` gets what the form showed as it opened.
  std::string Call(std::function<void(Form&)> act, std::string* shown_text = nullptr, int* shown_selection = nullptr) {
    host_.ExpectModal(DevicePicker::kCaption, [&, act](Form& f) {
      if (shown_text) *shown_text = f["lstDevs"].text();
      if (shown_selection) *shown_selection = f["lstDevs"].selection();
      act(f);
    });
    return picker_.GetDeviceName(host_, "LineDisplay");
  }
  reg::TempRegistry registry_;
  TestHost host_;
  DevicePicker picker_;
};

TEST_F(PickerTest, ListsLogicalNamesWithTheirKeysThenTheDeviceKeys) {
  std::vector<std::string> entries;
  std::string text;
  int selection = 0;
  EXPECT_EQ(Call(
                [&](Form& f) {
                  entries = Entries(f);
                  f.Click("cmdOK");
                },
                &text, &selection),
            "DefaultLineDisplay");
  EXPECT_EQ(entries, (std::vector<std::string>{"Front  = Display1", "Back  = Display2", "Display1", "Display2"}));
  EXPECT_EQ(text, "DefaultLineDisplay") << "the first call shows the default name";
  EXPECT_EQ(selection, -1);
}

TEST_F(PickerTest, WhatEachPickReturns) {
  struct Row {
    const char* name;
    std::function<void(Form&)> act;
    const char* returned;
  };
  const Row rows[] = {
      {"a logical name", [](Form& f) { f.Choose("lstDevs", 0); }, "Front"},
      {"a device key", [](Form& f) { f.Choose("lstDevs", 3); }, "Display2"},
      {"typed with blanks", [](Form& f) { f.Type("lstDevs", "  Typed Name  "); }, "Typed Name"},
      {"typed with =", [](Form& f) { f.Type("lstDevs", "Left = Right = More"); }, "Left"},
      {"cleared", [](Form& f) { f.Type("lstDevs", ""); }, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DevicePicker fresh;
    host_.ExpectModal(DevicePicker::kCaption, [&](Form& f) {
      r.act(f);
      f.Click("cmdOK");
    });
    EXPECT_EQ(fresh.GetDeviceName(host_, "LineDisplay"), r.returned);
  }
}

TEST_F(PickerTest, CancelReturnsCancelAndTheNextCallShowsTheDefaultAgain) {
  EXPECT_EQ(Call([](Form& f) {
              f.Type("lstDevs", "Something");
              f.Click("cmdCancel");
            }),
            "cancel");
  std::string text;
  EXPECT_EQ(Call([](Form& f) { f.Click("cmdCancel"); }, &text), "cancel");
  EXPECT_EQ(text, "DefaultLineDisplay");
  // Escape and the close box do not close it: only its buttons do.
  DevicePicker& p = picker_;
  p.Reopen();
  p.CloseRequested();
  EXPECT_FALSE(p.closed());
}

TEST_F(PickerTest, TheListPositionIsKeptAcrossCallsWhateverItNowHolds) {
  EXPECT_EQ(Call([](Form& f) {
              f.Choose("lstDevs", 2);
              f.Click("cmdOK");
            }),
            "Display1");
  // A new logical name moves every entry down by one.
  reg::Opened k = reg::local_machine().open(kClassKey, reg::kKeyAllAccess);
  ASSERT_EQ(k.key.set_string("Side", "Display1"), 0u);
  std::string text;
  int selection = -1;
  EXPECT_EQ(Call([](Form& f) { f.Click("cmdOK"); }, &text, &selection), "Side");
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(text, "Side  = Display1");
  // A typed name is kept as the choice for the next call with nothing selected.
  EXPECT_EQ(Call([](Form& f) {
              f.Type("lstDevs", "Typed");
              f.Click("cmdOK");
            }),
            "Typed");
  EXPECT_EQ(Call([](Form& f) { f.Click("cmdOK"); }, &text), "Typed");
  EXPECT_EQ(text, "Typed");
}

TEST_F(PickerTest, AMissingClassKeyListsNothing) {
  DevicePicker fresh;
  std::vector<std::string> entries{"x"};
  std::string text;
  host_.ExpectModal(DevicePicker::kCaption, [&](Form& f) {
    entries = Entries(f);
    text = f["lstDevs"].text();
    f.Click("cmdOK");
  });
  EXPECT_EQ(fresh.GetDeviceName(host_, "Scale"), "DefaultScale");
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(text, "DefaultScale");
}

TEST_F(PickerTest, ALogicalNamePickIsOpenedByTheControlObject) {
  opos::co::testing::scripted_devices().reset();
  opos::co::testing::ScriptedDevice& so = opos::co::testing::install_scripted("LineDisplay", "Display1");
  const std::string name = Call([](Form& f) {
    f.Choose("lstDevs", 0);
    f.Click("cmdOK");
  });
  ASSERT_EQ(name, "Front");
  opos::co::LineDisplay ld;
  EXPECT_EQ(ld.Open(name), opos::kSuccess);
  EXPECT_TRUE(so.is_open());
  ASSERT_FALSE(so.calls().empty());
  EXPECT_EQ(so.calls()[0].describe(), "OpenService(\"LineDisplay\", \"Display1\", <object>)");
  EXPECT_EQ(ld.DeviceName(), u"Display1");
}

TEST(StatisticsViewer, ShowsTheTextUntilItsOk) {
  TestHost host;
  std::string shown;
  host.ExpectModal(opos::testers::StatisticsViewer::kCaption, [&](Form& f) {
    shown = f["txtStats"].text();
    f.Click("cmdOK");
    EXPECT_TRUE(f.closed());
  });
  opos::testers::ShowStatistics(host, "<UPOSStat/>");
  EXPECT_EQ(shown, "<UPOSStat/>");
}

}  // namespace
