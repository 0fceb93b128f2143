// The simulated devices, by name.
#include "sim/cdrw_device.h"
#include "sim/dkl_display.h"
#include "sim/echo_device.h"
#include "sim/evfd_device.h"
#include "sim/kcb_device.h"
#include "sim/power_board/power_board.h"
#include "sim/printer_device.h"
#include "sim/scanner_device.h"
#include "sim/simulator.h"
#include "sim/vfd_device.h"

namespace sim {

std::unique_ptr<Device> make_device(std::string_view name) {
  if (name == "echo") return std::make_unique<EchoDevice>();
  if (name == "kcb") return std::make_unique<KcbDevice>();                // the control board
  if (name == "cdrw") return std::make_unique<CdrwDevice>();              // the serial drawer unit
  if (name == "powerboard") return std::make_unique<PowerBoardDevice>();  // the POSPower board
  // "printer" plays the thermal printer; "printer:<model>" another model, by its short name or
  // its Model text ("printer:vrx-dot", "printer:AsianDot"), with the model's stations.
  if (name == "printer") return std::make_unique<PrinterDevice>();
  if (name.substr(0, 8) == "printer:") {
    if (auto model = parse_printer_model(name.substr(8)))
      return std::make_unique<PrinterDevice>(PrinterSetup::for_model(*model));
  }
  // "scanner" plays the default kind; "scanner:<kind>" another one, by its short name or its
  // ScannerType text ("scanner:tabletop", "scanner:VRX HAND").
  if (name == "scanner") return std::make_unique<ScannerDevice>();
  if (name.substr(0, 8) == "scanner:") {
    if (auto kind = parse_scanner_kind(name.substr(8))) return std::make_unique<ScannerDevice>(*kind);
  }
  // "vfd" plays a display of 2 rows of 20 columns; "vfd:<rows>x<columns>" another size.
  if (name == "vfd") return std::make_unique<VfdDevice>();
  if (name.substr(0, 4) == "vfd:") {
    if (auto geometry = parse_vfd_geometry(name.substr(4))) return std::make_unique<VfdDevice>(*geometry);
  }
  // "evfd" plays the PnP customer display of 2 rows of 20 columns; "evfd:<rows>x<columns>" another size.
  if (name == "evfd") return std::make_unique<EvfdDevice>();
  if (name.substr(0, 5) == "evfd:") {
    if (auto geometry = parse_vfd_geometry(name.substr(5))) return std::make_unique<EvfdDevice>(*geometry);
  }
  // "dkl-display" plays the DKL customer display of 2 rows of 20 characters.
  if (name == "dkl-display") return std::make_unique<DklDisplayDevice>();
  return nullptr;
}

}  // namespace sim
