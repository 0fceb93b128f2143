#include "tools/testers/common/device_picker.h"

#include <vector>

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "tools/testers/common/registry.h"

namespace opos::testers {

DevicePicker::DevicePicker() : Form(kCaption, 300, 112) {
  Add("lstDevs", ui::Kind::kComboBox, "", {10, 34, 280, 24}).Editable();
  Add("lblDev", ui::Kind::kLabel, "Input / Select Device Name", {10, 10, 280, 20});
  Add("cmdOK", ui::Kind::kButton, "OK", {60, 74, 80, 26}).Default();
  Add("cmdCancel", ui::Kind::kButton, "Cancel", {160, 74, 80, 26});
  OnClick("cmdOK", [this] {
    const ui::Control& list = control("lstDevs");
    choice_ = list.selection() >= 0 ? list.items()[static_cast<std::size_t>(list.selection())].text : list.text();
    Close(kOk);
  });
  OnClick("cmdCancel", [this] {
    choice_ = "cancel";
    Close(kCancel);
  });
  // An edit copies the entry at the list position into the choice; OK and Cancel overwrite it.
  OnChange("lstDevs", [this] {
    const ui::Control& list = control("lstDevs");
    choice_ = list.selection() >= 0 ? list.items()[static_cast<std::size_t>(list.selection())].text : std::string();
  });
}

std::string DevicePicker::GetDeviceName(ui::Host& host, std::string_view device_class) {
  ui::Control& list = control("lstDevs");
  const int position = list.selection();
  list.ClearItems();
  if (choice_.empty() || choice_ == "cancel") choice_ = "Default" + std::string(device_class);

  const platform::registry::Key root = platform::registry::local_machine();
  const std::string key = std::string(kServiceOposKey) + "\\" + std::string(device_class);
  std::vector<std::string> names(kMaxNames);
  const int32_t logical = mreg::EnumValueNames(root, key, names);
  for (int32_t i = 0; i < logical; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    list.AddItem(name + "  = " + mreg::QueryValue(root, key, name));
  }
  const int32_t keys = mreg::EnumSubKeys(root, key, names);
  for (int32_t i = 0; i < keys; ++i) list.AddItem(names[static_cast<std::size_t>(i)]);

  list.Select(position);  // whatever now stands at that position
  if (list.selection() < 0) list.SetText(choice_);
  host.ShowModal(*this);
  if (choice_.empty()) return {};
  return ui::Trim(std::string_view(choice_).substr(0, choice_.find('=')));
}

StatisticsViewer::StatisticsViewer(std::string statistics) : Form(kCaption, 480, 360) {
  Add("txtStats", ui::Kind::kTextBox, std::move(statistics), {10, 10, 460, 300}).MultiLine();
  Add("cmdOK", ui::Kind::kButton, "OK", {200, 320, 80, 28}).Default();
  OnClick("cmdOK", [this] { Close(kOk); });
}

void ShowStatistics(ui::Host& host, std::string statistics) {
  StatisticsViewer viewer(std::move(statistics));
  host.ShowModal(viewer);
}

}  // namespace opos::testers
