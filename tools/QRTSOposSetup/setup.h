// QRTSOposSetup: edits the settings of installed devices in the OPOS registry tree. frmMain picks
// the device class, frmKeyList lists its devices and logical names, frmSetup edits one device:
// its Port and Port_Initialize_String, the drawer-open status mode of the cash drawer of the
// KPS9DPR_DR printer, and the logical names that point to it. Every write goes straight to the
// registry; the tool shows no message boxes and talks to no device.
#pragma once

#include <string>

#include "tools/testers/common/installed_devices.h"
#include "tools/ui/form.h"
#include "tools/ui/host.h"

namespace opos::qrts {

inline constexpr const char* kSetupProgram = "QRTSOposSetup";

class DeviceSetup final : public ui::Form {
 public:
  static constexpr const char* kCaption = "Device Setup";
  DeviceSetup(std::string dev_class_key, std::string dev_key);

  void Load() override;

  const std::string& dev_key() const { return dev_key_; }
  bool port_changed() const { return port_changed_; }
  bool init_changed() const { return init_changed_; }

 private:
  std::string ClassKey() const;
  std::string DeviceKey() const;
  void FillLogicalNames();
  void SavePortSettings();
  void UpdateOther();
  void AddName();
  void RemoveName();
  std::string dev_class_key_, dev_key_;
  bool port_changed_ = false, init_changed_ = false;
};

class KeyList final : public ui::Form {
 public:
  static constexpr const char* kCaption = "Device List";
  KeyList(ui::Host& host, std::string dev_class_key);

  void Load() override { FillDeviceList(); }

 private:
  void FillDeviceList();
  ui::Host& host_;
  std::string dev_class_key_;
};

class SetupLauncher final : public testers::ClassLauncher {
 public:
  static constexpr const char* kCaption = "QRTSOposSetup - Select Device Type";
  explicit SetupLauncher(ui::Host& host);
};

}  // namespace opos::qrts
