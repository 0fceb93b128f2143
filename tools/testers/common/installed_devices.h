// What the installed-device programs (the tester and the setup tool) share: the start window that
// shows one button per device class installed in the OPOS registry tree, and the device list of a
// class, its logical names ("name  = device key") before its device keys, with the rule that
// turns an entry back into a name.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ui/form.h"

namespace opos::testers {

// The names of a class key, as both programs list them: each logical device name with "  = " and
// its data, then each device key; at most 51 of each.
std::vector<std::string> DeviceEntries(std::string_view device_class);
// The logical names of a class key whose data is `device_key` exactly (letter case too), listed
// the same way.
std::vector<std::string> LogicalNamesOf(std::string_view device_class, std::string_view device_key);
// The name an entry stands for: the text before its first "=", blanks trimmed.
std::string EntryName(std::string_view entry);

// frmMain of the installed-device programs: a grid of 30 buttons, filled column by column with
// the names of the class keys that hold at least one device key, in enumeration order (the first
// 30 class keys looked at, "TqMultiPortBoard" exactly never), and "Exit" under it.
class ClassLauncher : public ui::Form {
 public:
  static constexpr int kButtons = 30;
  static constexpr int kRows = 6;
  static constexpr const char* kSkippedClass = "TqMultiPortBoard";

  // `picked` runs with the clicked button's caption.
  ClassLauncher(std::string caption, std::function<void(const std::string&)> picked);

  void Load() override;

  // "btnOposDev(3)".
  static std::string ButtonName(int index);
  // The captions of the visible buttons, in index order.
  std::vector<std::string> Classes() const;

  // Exit ends the program at once; without an exit action (tests, the main job) the form closes.
  void SetExitAction(std::function<void()> action) { exit_action_ = std::move(action); }

 private:
  std::function<void(const std::string&)> picked_;
  std::function<void()> exit_action_;
};

}  // namespace opos::testers
