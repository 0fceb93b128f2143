#include "tools/QRTSOposSetup/setup.h"

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "tools/testers/common/registry.h"

namespace opos::qrts {

namespace {

namespace mreg = testers::mreg;

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

platform::registry::Key Root() { return platform::registry::local_machine(); }

}  // namespace

DeviceSetup::DeviceSetup(std::string dev_class_key, std::string dev_key)
    : Form(kCaption, 520, 330), dev_class_key_(std::move(dev_class_key)), dev_key_(std::move(dev_key)) {
  Add("lblDevName", ui::Kind::kLabel, "Device Name", {16, 12, 100, 20});
  Add("lblDevKey", ui::Kind::kLabel, "", {120, 12, 380, 20});
  Add("Frame2", ui::Kind::kLabel, "Port Settings", {16, 44, 240, 20});
  Add("lblPort", ui::Kind::kLabel, "\"Port\"", {16, 68, 160, 20});
  Add("txtPort", ui::Kind::kTextBox, "", {16, 88, 240, 24});
  Add("lblInit", ui::Kind::kLabel, "\"Port_Initialize_String\"", {16, 118, 200, 20});
  Add("txtRate", ui::Kind::kTextBox, "", {16, 138, 240, 24});
  Add("cmdSavePortSettings", ui::Kind::kButton, "Update Port Settings", {16, 172, 240, 28});
  Add("Frame3", ui::Kind::kLabel, "Logical Devices", {272, 44, 232, 20});
  Add("lstDevs", ui::Kind::kComboBox, "", {272, 68, 232, 24});
  Add("lblDelKey", ui::Kind::kLabel, "Remove Logical Device", {272, 98, 232, 20});
  Add("txtLDev", ui::Kind::kTextBox, "", {272, 118, 232, 24});
  Add("cmdAddName", ui::Kind::kButton, "Add Logical Device", {272, 148, 232, 28});
  Add("cmdRemoveDev", ui::Kind::kButton, "Remove Selected Logical Device", {272, 180, 232, 28});
  Add("Frame4", ui::Kind::kLabel, "Other Settings", {16, 216, 240, 20}).SetVisible(false);
  Add("Label1", ui::Kind::kLabel, "Drawer Open Status:", {16, 240, 140, 20}).SetVisible(false);
  Add("obNormal", ui::Kind::kCheckBox, "Normal", {160, 240, 90, 20}).SetVisible(false);
  Add("obInvert", ui::Kind::kCheckBox, "Invert", {160, 262, 90, 20}).SetVisible(false);
  Add("btcUpdateOther", ui::Kind::kButton, "Update Settings", {16, 286, 240, 28}).SetVisible(false);
  Add("cmdExit", ui::Kind::kButton, "Exit", {404, 286, 100, 28});

  OnChange("txtPort", [this] { port_changed_ = true; });
  OnChange("txtRate", [this] { init_changed_ = true; });
  OnClick("cmdSavePortSettings", [this] { SavePortSettings(); });
  OnClick("btcUpdateOther", [this] { UpdateOther(); });
  OnClick("cmdAddName", [this] { AddName(); });
  OnClick("cmdRemoveDev", [this] { RemoveName(); });
  OnClick("cmdExit", [this] { Close(kOk); });
  // Option buttons: a click selects one and clears the other.
  for (const char* name : {"obNormal", "obInvert"})
    OnClick(name, [this, name] {
      for (const char* other : {"obNormal", "obInvert"}) control(other).SetChecked(other == name);
    });
}

std::string DeviceSetup::ClassKey() const { return std::string(kServiceOposKey) + "\\" + dev_class_key_; }
std::string DeviceSetup::DeviceKey() const { return ClassKey() + "\\" + dev_key_; }

void DeviceSetup::Load() {
  // A picked logical name stands for the device key it names: followed once.
  if (std::string v = mreg::QueryValue(Root(), ClassKey(), dev_key_); !v.empty()) dev_key_ = std::move(v);
  control("lblDevKey").SetText(dev_key_);
  control("txtPort").SetText(mreg::QueryValue(Root(), DeviceKey(), "Port"));
  control("txtRate").SetText(mreg::QueryValue(Root(), DeviceKey(), "Port_Initialize_String"));
  port_changed_ = init_changed_ = false;
  FillLogicalNames();
  if (Upper(dev_class_key_) == "CASHDRAWER" && Upper(mreg::QueryValue(Root(), DeviceKey(), "Model")) == "KPS9DPR_DR") {
    const std::string mode = Upper(mreg::QueryValue(Root(), DeviceKey(), "Status_Mode"));
    control("obNormal").SetChecked(mode == "NORMAL");
    control("obInvert").SetChecked(mode == "INVERT");
    for (const char* name : {"Frame4", "Label1", "obNormal", "obInvert", "btcUpdateOther"})
      control(name).SetVisible(true);
  }
}

void DeviceSetup::FillLogicalNames() {
  ui::Control& list = control("lstDevs");
  list.ClearItems();
  for (std::string& entry : testers::LogicalNamesOf(dev_class_key_, dev_key_)) list.AddItem(std::move(entry));
}

void DeviceSetup::SavePortSettings() {
  if (port_changed_) {
    const std::string port = control("txtPort").text();
    if (port.size() > 4 && port.size() < 7 && Upper(port.substr(0, 3)) == "COM")
      control("txtPort").SetText("\\\\.\\" + port);
    mreg::SetValue(Root(), DeviceKey(), "Port", mreg::kRegSz, control("txtPort").text());
  }
  if (init_changed_)
    mreg::SetValue(Root(), DeviceKey(), "Port_Initialize_String", mreg::kRegSz, control("txtRate").text());
}

void DeviceSetup::UpdateOther() {
  if (control("obNormal").checked())
    mreg::SetValue(Root(), DeviceKey(), "Status_Mode", mreg::kRegSz, "Normal");
  else if (control("obInvert").checked())
    mreg::SetValue(Root(), DeviceKey(), "Status_Mode", mreg::kRegSz, "Invert");
}

void DeviceSetup::AddName() {
  const std::string& name = control("txtLDev").text();
  if (!name.empty()) mreg::SetValue(Root(), ClassKey(), name, mreg::kRegSz, dev_key_);
  FillLogicalNames();
}

void DeviceSetup::RemoveName() {
  const ui::Control& list = control("lstDevs");
  if (list.selection() >= 0)
    mreg::DeleteValue(Root(), ClassKey(),
                      testers::EntryName(list.items()[static_cast<std::size_t>(list.selection())].text));
  FillLogicalNames();
}

KeyList::KeyList(ui::Host& host, std::string dev_class_key)
    : Form(kCaption, 300, 120), host_(host), dev_class_key_(std::move(dev_class_key)) {
  Add("lstDevs", ui::Kind::kComboBox, "", {16, 16, 268, 24});
  Add("cmdExit", ui::Kind::kButton, "Exit", {100, 72, 100, 28});
  OnClick("cmdExit", [this] { Close(kOk); });
  OnSelect("lstDevs", [this] {
    const ui::Control& list = control("lstDevs");
    if (list.selection() < 0) return;
    const std::string entry = list.items()[static_cast<std::size_t>(list.selection())].text;
    DeviceSetup setup(dev_class_key_, entry.empty() ? std::string() : testers::EntryName(entry));
    host_.ShowModal(setup);
    FillDeviceList();
  });
}

void KeyList::FillDeviceList() {
  ui::Control& list = control("lstDevs");
  list.ClearItems();
  for (std::string& entry : testers::DeviceEntries(dev_class_key_)) list.AddItem(std::move(entry));
}

SetupLauncher::SetupLauncher(ui::Host& host)
    : ClassLauncher(kCaption, [&host](const std::string& caption) {
        KeyList list(host, caption);
        host.ShowModal(list);
      }) {}

}  // namespace opos::qrts
