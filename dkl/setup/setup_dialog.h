// The dialog shell of the DKL setup programs: one main dialog with the sorted list of the
// program's devices (a drop-down with an edit field), Add and Remove buttons, the program's own
// settings and OK; an About entry in the window's system menu. Each program (DKLOPOSCDSetup,
// DKLOPOSKBSetup, DKLOPOSLDSetup) lays out its controls, names what it lists and writes, and
// keeps the settings it showed; listing, adding and removing devices are the shell's.
//
// Only device keys whose default value is the program's ProgID exactly are the program's own:
// it lists only those, writes nothing over another Service Object's key and deletes only a key
// of its own.
#pragma once

#include <string>

#include "dkl/setup/device_entry.h"
#include "tools/ui/form.h"
#include "tools/ui/host.h"

namespace dkl::setup {

// The About dialog's texts.
struct AboutTexts {
  std::string menu_entry;  // the system menu's entry
  std::string caption;
  std::string version;  // the version line
  std::string button;
};

struct Program {
  std::string name;  // "DKLOPOSCDSetup": the dialog's caption
  std::string icon;  // the text of the program icon
  std::string prog_id;
  std::string device_class;
  std::string names_id;   // the device-name list
  std::string add_id;     // "Add Device"
  std::string remove_id;  // "Remove Device" or "Delete Device"
  AboutTexts about;
};

// The About dialog: the program icon, the version line, a copyright line and one button.
class AboutDialog : public opos::ui::Form {
 public:
  static constexpr const char* kCopyright = "Copyright (C) DKL";
  explicit AboutDialog(const Program& program);
};

class SetupDialog : public opos::ui::Form {
 public:
  // The About entry's command in the system menu.
  static constexpr int kAboutCommand = 16;

  SetupDialog(opos::ui::Host& host, Program program, int width, int height);

  // The dialog's start: lists the program's devices, selects the first and shows its settings.
  void Load() override;
  void AddDevice();
  void RemoveDevice();
  void ShowAbout();

  const Program& program() const { return program_; }

 protected:
  opos::ui::Host& host() { return host_; }
  opos::ui::Control& names() { return control(program_.names_id); }

  // A device of the program's ProgID is listed when this holds of its open key.
  virtual bool Lists(DeviceEntry&) { return true; }
  // A device listed at start, its key open: the program remembers its settings.
  virtual void Found(const std::string&, DeviceEntry&) {}
  // After the listing selected the first device.
  virtual void Started() {}
  // Whether the settings shown can be written (Add writes nothing otherwise).
  virtual bool CanWrite() { return true; }
  // Writes the program's values into the new key, after its default value.
  virtual void WriteValues(DeviceEntry& entry) = 0;
  // A device Add wrote, before its name is listed.
  virtual void Added(const std::string&) {}
  // After Add or Remove selected the first device.
  virtual void SelectedFirst() {}

 private:
  std::string KeyOf(const std::string& name) const { return program_.device_class + "\\" + name; }
  opos::ui::Host& host_;
  const Program program_;
};

}  // namespace dkl::setup
