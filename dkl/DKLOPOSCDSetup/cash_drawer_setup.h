// DKLOPOSCDSetup: creates and removes the CashDrawer devices of the Super-I/O cash drawer Service
// Object (BRNIT8XCD). The installer picks the terminal's board model and types a device name; Add
// writes the model's port addresses, bytes and timing into the device key, which the Service
// Object reads at OpenService. Every device it writes is drawer 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dkl/setup/setup_dialog.h"

namespace dkl {

// One board model: I/O ports and bytes, the pulse width in ms, and the GPIO set-up writes of
// the GPIO models ("" on the others).
struct DrawerModel {
  std::string name;
  uint32_t gpio = 0;
  uint32_t open_addr = 0, status_addr = 0;
  uint32_t sleep = 0;
  uint32_t open1 = 0, open2 = 0, close = 0;
  uint32_t status_mask = 0;
  std::string init_gpio;
};

// The board models, in the table's order.
const std::vector<DrawerModel>& DrawerModels();

class CashDrawerSetup : public setup::SetupDialog {
 public:
  static constexpr const char* kProgId = "BRNIT8XCD.SO";
  // Controls: the model list, the device names, Add, Remove, OK.
  static constexpr const char* kModels = "1005";
  static constexpr const char* kNames = "1006";
  static constexpr const char* kAdd = "1002";
  static constexpr const char* kRemove = "1003";

  explicit CashDrawerSetup(opos::ui::Host& host);

 protected:
  bool Lists(setup::DeviceEntry& entry) override;
  void Started() override;
  bool CanWrite() override;
  void WriteValues(setup::DeviceEntry& entry) override;

 private:
  const DrawerModel* SelectedModel();
};

}  // namespace dkl
