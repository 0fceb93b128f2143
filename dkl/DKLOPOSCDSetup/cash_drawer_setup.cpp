#include "dkl/DKLOPOSCDSetup/cash_drawer_setup.h"

namespace dkl {

using opos::ui::Kind;

const std::vector<DrawerModel>& DrawerModels() {
  static const std::vector<DrawerModel> models = {
      {"VRQ", 0, 0x280, 0x280, 200, 0x01, 0x02, 0x00, 0x01, ""},
      {"PNM5500", 0, 0x800, 0x800, 200, 0x00, 0x40, 0xC0, 0x20, ""},
      {"PNM2240", 1, 0x2F, 0x2F, 200, 0x01, 0x02, 0x00, 0x10, "2e,87,2e,87,2e,07,2f,07,2e,f1."},
      {"QRV281", 1, 0x2F, 0x2F, 200, 0xFF, 0x02, 0xF1, 0x01, "2e,87,2e,87,2e,07,2f,07,2e,f1."},
      {"5820", 0, 0x408, 0x409, 200, 0xEF, 0xDF, 0xFF, 0x01, ""},
      {"LX450", 1, 0x802, 0x802, 200, 0x07, 0x17, 0x1F, 0x01, "800,05."},
      {"TB-27", 1, 0x48D, 0x48C, 200, 0x00, 0x00, 0x14, 0x07, "481,ff,485,eb."},
  };
  return models;
}

CashDrawerSetup::CashDrawerSetup(opos::ui::Host& host)
    : SetupDialog(host,
                  {"DKLOPOSCDSetup",
                   "CD",
                   kProgId,
                   "CashDrawer",
                   kNames,
                   kAdd,
                   kRemove,
                   {"About DKLOPOSCDSetup(&A)...", "關於 DKLOPOSCDSetup", "DKLOPOSCDSetup Version 1.0", "確定"}},
                  340, 132) {
  Add("lblModelName", Kind::kLabel, "Model Name:", {12, 17, 124, 20});
  Add(kModels, Kind::kComboBox, "", {142, 12, 186, 28}).Sorted();
  Add("lblCashdrawerName", Kind::kLabel, "Cashdrawer Name:", {12, 53, 124, 20});
  Add(kNames, Kind::kComboBox, "", {142, 48, 186, 28}).Sorted().Editable();
  Add(kAdd, Kind::kButton, "Add Device", {12, 92, 110, 30});
  Add(kRemove, Kind::kButton, "Remove Device", {128, 92, 120, 30});
  Add("1", Kind::kButton, "OK", {254, 92, 74, 30}).Default();
  for (const DrawerModel& m : DrawerModels()) control(kModels).AddItem(m.name);
}

bool CashDrawerSetup::Lists(setup::DeviceEntry& entry) {
  std::string drawer;
  return entry.ReadValueText("DrawerNumber", drawer) && setup::LeadingNumber(drawer) == 1;
}

void CashDrawerSetup::Started() { control(kModels).Select(0); }

const DrawerModel* CashDrawerSetup::SelectedModel() {
  for (const DrawerModel& m : DrawerModels())
    if (m.name == control(kModels).text()) return &m;
  return nullptr;
}

bool CashDrawerSetup::CanWrite() { return SelectedModel() != nullptr; }

void CashDrawerSetup::WriteValues(setup::DeviceEntry& entry) {
  const DrawerModel& m = *SelectedModel();
  entry.WriteNumberValue("DeviceID", 1);
  entry.WriteTextValue("PortType", "Direct I/O");
  entry.WriteNumberValue("PortNumber", 1);
  entry.WriteNumberValue("DrawerNumber", 1);
  entry.WriteNumberValue("PinNumber", 2);
  entry.WriteNumberValue("Timeout", 5000);
  entry.WriteTextValue("Version", "1.7.0");
  entry.WriteTextValue("ModelName", m.name);
  entry.WriteNumberValue("GPIO", m.gpio);
  if (m.gpio == 1) entry.WriteTextValue("initGPIO", m.init_gpio);
  entry.WriteNumberValue("OpenAddr", m.open_addr);
  entry.WriteNumberValue("Open1", m.open1);
  entry.WriteNumberValue("Open2", m.open2);
  entry.WriteNumberValue("Sleep", m.sleep);
  entry.WriteNumberValue("StatusAddr", m.status_addr);
  entry.WriteNumberValue("StatusMask", m.status_mask);
  entry.WriteNumberValue("Close", m.close);
}

}  // namespace dkl
