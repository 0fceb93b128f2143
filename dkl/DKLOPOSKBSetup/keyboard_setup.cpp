#include "dkl/DKLOPOSKBSetup/keyboard_setup.h"

namespace dkl {

using opos::ui::Kind;

KeyboardSetup::KeyboardSetup(opos::ui::Host& host)
    : SetupDialog(host,
                  {"DKLOPOSKBSetup",
                   "KB",
                   kProgId,
                   "POSKeyboard",
                   kNames,
                   kAdd,
                   kRemove,
                   {"About DKLOPOSKBSetup(&A)...", "關於 DKLOPOSKBSetup", "DKLOPOSKBSetup Version 1.0", "確定"}},
                  340, 126) {
  Add("lblKeyboardName", Kind::kLabel, "Keyboard Name:", {12, 17, 124, 20});
  Add(kNames, Kind::kComboBox, "", {142, 12, 186, 28}).Sorted().Editable();
  Add(kCapKeyUp, Kind::kCheckBox, "CapKeyUp", {142, 50, 150, 24});
  Add(kAdd, Kind::kButton, "Add Device", {12, 86, 110, 30});
  Add(kRemove, Kind::kButton, "Remove Device", {128, 86, 120, 30});
  Add("1", Kind::kButton, "OK", {254, 86, 74, 30}).Default();
  OnSelect(kNames, [this] { ShowSelected(); });
}

void KeyboardSetup::Found(const std::string& name, setup::DeviceEntry& entry) {
  std::string cap;
  entry.ReadValueText("CapKeyUp", cap);
  remembered_.push_back({name, setup::LeadingNumber(cap)});
}

// The first device found in the registry, whichever sorts first.
void KeyboardSetup::Started() {
  if (!remembered_.empty()) control(kCapKeyUp).SetChecked(remembered_.front().cap_key_up != 0);
}

void KeyboardSetup::ShowSelected() {
  const std::string& name = names().text();
  for (auto it = remembered_.rbegin(); it != remembered_.rend(); ++it)
    if (it->name == name) {
      control(kCapKeyUp).SetChecked(it->cap_key_up != 0);
      return;
    }
}

void KeyboardSetup::WriteValues(setup::DeviceEntry& entry) {
  entry.WriteNumberValue("CapKeyUp", control(kCapKeyUp).checked() ? 1 : 0);
  entry.WriteTextValue("Description", "DKL OPOS Keyboard");
  entry.WriteTextValue("Service", "DKLOPOSKB.dll");
  entry.WriteTextValue("Version", "1.0.0.18");
}

void KeyboardSetup::Added(const std::string& name) {
  remembered_.push_back({name, control(kCapKeyUp).checked() ? 1 : 0});
}

}  // namespace dkl
