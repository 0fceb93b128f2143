// The test forms of QRTSOposTest, one per device class, and the launcher that opens them: the
// class names of the registry's buttons, upper-cased, name the forms.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/QRTSOposTest/power_control.h"
#include "tools/QRTSOposTest/test_form.h"
#include "tools/testers/common/installed_devices.h"

namespace opos::qrts {

// The forms, each with its Control Object (the power-supply form with `power`).
std::unique_ptr<TestForm> MakeScannerForm(ui::Host& host);
std::unique_ptr<TestForm> MakePrinterForm(ui::Host& host);
std::unique_ptr<TestForm> MakeLineDisplayForm(ui::Host& host);
std::unique_ptr<TestForm> MakeToneForm(ui::Host& host);
std::unique_ptr<TestForm> MakeKeyLockForm(ui::Host& host);
std::unique_ptr<TestForm> MakeKeyboardForm(ui::Host& host);
std::unique_ptr<TestForm> MakeMsrForm(ui::Host& host);
std::unique_ptr<TestForm> MakeCashDrawerForm(ui::Host& host);
std::unique_ptr<TestForm> MakeScaleForm(ui::Host& host);
std::unique_ptr<TestForm> MakeMicrForm(ui::Host& host);
std::unique_ptr<TestForm> MakePowerSupplyForm(ui::Host& host, std::unique_ptr<PowerControl> power);
std::unique_ptr<TestForm> MakePosPowerForm(ui::Host& host);

// frmMain of QRTSOposTest. A click shows the form of the button's class modally; without one
// the message "This Program does not include a test for the selected Device".
class Launcher final : public testers::ClassLauncher {
 public:
  using Factory = std::function<std::unique_ptr<TestForm>(ui::Host&)>;

  // The power-supply form is there when `power` makes the power control it hosts.
  explicit Launcher(ui::Host& host, PowerControlFactory power = nullptr);

  // The forms by upper-case class name.
  const std::map<std::string, Factory>& forms() const { return forms_; }

 private:
  void Open(const std::string& caption);
  ui::Host& host_;
  std::map<std::string, Factory> forms_;
};

}  // namespace opos::qrts
