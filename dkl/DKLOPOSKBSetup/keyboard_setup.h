// DKLOPOSKBSetup: creates and removes the POSKeyboard devices of the DKL keyboard Service Object
// (DKLOPOSKB) and sets whether each reports key releases (CapKeyUp). The program remembers the
// CapKeyUp of every device it listed or added, in the order found; selecting a device shows the
// one remembered last for its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dkl/setup/setup_dialog.h"

namespace dkl {

class KeyboardSetup : public setup::SetupDialog {
 public:
  static constexpr const char* kProgId = "DKLOPOSKB.DKLOPOSKBImpl.1";
  static constexpr const char* kNames = "1001";
  static constexpr const char* kCapKeyUp = "1004";
  static constexpr const char* kAdd = "1002";
  static constexpr const char* kRemove = "1003";

  struct Remembered {
    std::string name;
    int32_t cap_key_up = 0;
  };

  explicit KeyboardSetup(opos::ui::Host& host);
  const std::vector<Remembered>& remembered() const { return remembered_; }

 protected:
  void Found(const std::string& name, setup::DeviceEntry& entry) override;
  void Started() override;
  void WriteValues(setup::DeviceEntry& entry) override;
  void Added(const std::string& name) override;

 private:
  void ShowSelected();
  std::vector<Remembered> remembered_;
};

}  // namespace dkl
