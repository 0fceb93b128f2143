#include "dkl/DKLOPOSLDSetup/line_display_setup.h"

namespace dkl {

using opos::ui::Kind;

LineDisplaySetup::LineDisplaySetup(opos::ui::Host& host)
    : SetupDialog(host,
                  {"DKLOPOSLDSetup",
                   "LD",
                   kProgId,
                   "LineDisplay",
                   kNames,
                   kAdd,
                   kDelete,
                   {"&About DKLOPOSLDSetup...", "About DKLOPOSLDSetup", "DKLOPOSLDSetup Version 1.0", "OK"}},
                  340, 160) {
  Add("lblLineDisplayName", Kind::kLabel, "LineDisplayName:", {12, 17, 124, 20});
  Add(kNames, Kind::kComboBox, "", {142, 12, 186, 28}).Sorted().Editable();
  Add("lblComPort", Kind::kLabel, "ComPort:", {12, 53, 124, 20});
  Add(kPorts, Kind::kComboBox, "", {142, 48, 186, 28}).Editable();
  Add("lblBaudrate", Kind::kLabel, "Baudrate:", {12, 89, 124, 20});
  Add(kBaudrates, Kind::kComboBox, "", {142, 84, 186, 28}).Editable();
  Add(kAdd, Kind::kButton, "Add Device", {12, 122, 110, 30});
  Add(kDelete, Kind::kButton, "Delete Device", {128, 122, 120, 30});
  Add("1", Kind::kButton, "OK", {254, 122, 74, 30}).Default();
  for (int n = 1; n <= 8; ++n) control(kPorts).AddItem("COM" + std::to_string(n));
  for (const char* b : {"9600", "19200", "38400"}) control(kBaudrates).AddItem(b);
  OnSelect(kNames, [this] { ShowSelected(); });
}

void LineDisplaySetup::Found(const std::string& name, setup::DeviceEntry& entry) {
  Remembered r{name, {}, {}};
  entry.ReadValueText("PortNumber", r.port);
  entry.ReadValueText("Baudrate", r.baudrate);
  remembered_.push_back(std::move(r));
}

// The first device found in the registry, whichever sorts first: the first port whose text holds
// the port number after its first character ("3" selects "COM3").
void LineDisplaySetup::Started() {
  if (remembered_.empty()) return;
  const Remembered& first = remembered_.front();
  auto& ports = control(kPorts);
  for (std::size_t i = 0; i < ports.items().size(); ++i)
    if (ports.items()[i].text.find(first.port, 1) != std::string::npos) {
      ports.Select(static_cast<int>(i));
      break;
    }
  ShowBaudrate(first.baudrate);
}

// A later selection: the port at the position the number gives.
void LineDisplaySetup::ShowSelected() {
  const std::string& name = names().text();
  for (auto it = remembered_.rbegin(); it != remembered_.rend(); ++it)
    if (it->name == name) {
      control(kPorts).Select(setup::LeadingNumber(it->port) - 1);
      ShowBaudrate(it->baudrate);
      return;
    }
}

// One of the listed rates is selected; any other leaves the selection as it is.
void LineDisplaySetup::ShowBaudrate(const std::string& baudrate) {
  auto& rates = control(kBaudrates);
  for (std::size_t i = 0; i < rates.items().size(); ++i)
    if (rates.items()[i].text == baudrate) rates.Select(static_cast<int>(i));
}

std::string LineDisplaySetup::PortText() { return std::to_string(control(kPorts).selection() + 1); }

void LineDisplaySetup::WriteValues(setup::DeviceEntry& entry) {
  entry.WriteTextValue("Description", "DKL OPOS Line Display");
  entry.WriteTextValue("Service", "DKLOPOSLD.dll");
  entry.WriteTextValue("Version", "1.0.0.18");
  entry.WriteTextValue("Baudrate", control(kBaudrates).text());
  entry.WriteTextValue("PortNumber", PortText());
}

void LineDisplaySetup::Added(const std::string& name) {
  remembered_.push_back({name, PortText(), control(kBaudrates).text()});
}

}  // namespace dkl
