// DKLOPOSLDSetup: creates and removes the LineDisplay devices of the DKL serial line display
// Service Object (DKLOPOSLD) and sets their serial port and baud rate. The program remembers the
// port number and baud rate texts of every device it listed or added, in the order found;
// selecting a device shows the ones remembered last for its name.
#pragma once

#include <string>
#include <vector>

#include "dkl/setup/setup_dialog.h"

namespace dkl {

class LineDisplaySetup : public setup::SetupDialog {
 public:
  static constexpr const char* kProgId = "DKLOPOSLD.so.1";
  static constexpr const char* kNames = "1000";
  static constexpr const char* kPorts = "1001";
  static constexpr const char* kBaudrates = "1002";
  static constexpr const char* kAdd = "1003";
  static constexpr const char* kDelete = "1004";

  struct Remembered {
    std::string name;
    std::string port;      // PortNumber as text
    std::string baudrate;  // Baudrate as text
  };

  explicit LineDisplaySetup(opos::ui::Host& host);
  const std::vector<Remembered>& remembered() const { return remembered_; }

 protected:
  void Found(const std::string& name, setup::DeviceEntry& entry) override;
  void Started() override;
  void WriteValues(setup::DeviceEntry& entry) override;
  void Added(const std::string& name) override;
  void SelectedFirst() override { ShowSelected(); }

 private:
  void ShowSelected();
  void ShowBaudrate(const std::string& baudrate);
  std::string PortText();
  std::vector<Remembered> remembered_;
};

}  // namespace dkl
