#include "tools/testers/common/installed_devices.h"

#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "tools/testers/common/device_picker.h"
#include "tools/testers/common/registry.h"

namespace opos::testers {

namespace {

std::string ClassKey(std::string_view device_class) {
  return std::string(kServiceOposKey) + "\\" + std::string(device_class);
}

}  // namespace

std::vector<std::string> DeviceEntries(std::string_view device_class) {
  const platform::registry::Key root = platform::registry::local_machine();
  const std::string key = ClassKey(device_class);
  std::vector<std::string> names(DevicePicker::kMaxNames), entries;
  const int32_t logical = mreg::EnumValueNames(root, key, names);
  for (int32_t i = 0; i < logical; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    entries.push_back(name + "  = " + mreg::QueryValue(root, key, name));
  }
  const int32_t keys = mreg::EnumSubKeys(root, key, names);
  for (int32_t i = 0; i < keys; ++i) entries.push_back(names[static_cast<std::size_t>(i)]);
  return entries;
}

std::vector<std::string> LogicalNamesOf(std::string_view device_class, std::string_view device_key) {
  const platform::registry::Key root = platform::registry::local_machine();
  const std::string key = ClassKey(device_class);
  std::vector<std::string> names(DevicePicker::kMaxNames), entries;
  const int32_t logical = mreg::EnumValueNames(root, key, names);
  for (int32_t i = 0; i < logical; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    const std::string data = mreg::QueryValue(root, key, name);
    if (data == device_key) entries.push_back(name + "  = " + data);
  }
  return entries;
}

std::string EntryName(std::string_view entry) { return ui::Trim(entry.substr(0, entry.find('='))); }

std::string ClassLauncher::ButtonName(int index) { return "btnOposDev(" + std::to_string(index) + ")"; }

ClassLauncher::ClassLauncher(std::string caption, std::function<void(const std::string&)> picked)
    : Form(std::move(caption), 10080 / ui::kTwipsPerPixel, 7320 / ui::kTwipsPerPixel), picked_(std::move(picked)) {
  for (int i = 0; i < kButtons; ++i) {
    const int column = i / kRows, row = i % kRows;
    const std::string name = ButtonName(i);
    Add(name, ui::Kind::kButton, "OposDev", ui::Twips(240 + 1920 * column, 360 + 960 * row, 1572, 732))
        .SetVisible(false);
    OnClick(name, [this, name] {
      if (picked_) picked_(control(name).text());
    });
  }
  Add("btnExit", ui::Kind::kButton, "Exit", ui::Twips(3600, 6240, 1212, 612));
  OnClick("btnExit", [this] {
    if (exit_action_)
      exit_action_();
    else
      Close(kOk);
  });
}

void ClassLauncher::Load() {
  const platform::registry::Key root = platform::registry::local_machine();
  std::vector<std::string> classes(DevicePicker::kMaxNames), scratch(DevicePicker::kMaxNames);
  int32_t n = mreg::EnumSubKeys(root, kServiceOposKey, classes);
  if (n > kButtons) n = kButtons;
  int k = 0;
  for (int32_t i = 0; i < n; ++i) {
    const std::string& name = classes[static_cast<std::size_t>(i)];
    if (name == kSkippedClass) continue;
    if (mreg::EnumSubKeys(root, ClassKey(name), scratch) == 0) continue;
    ui::Control& button = control(ButtonName(k++));
    button.SetText(name);
    button.SetVisible(true);
  }
}

std::vector<std::string> ClassLauncher::Classes() const {
  std::vector<std::string> out;
  for (int i = 0; i < kButtons; ++i)
    if (const ui::Control& b = control(ButtonName(i)); b.visible()) out.push_back(b.text());
  return out;
}

}  // namespace opos::testers
