#include "dkl/setup/setup_dialog.h"

#include "platform/registry/registry.h"

namespace dkl::setup {

using opos::ui::Kind;

AboutDialog::AboutDialog(const Program& program) : Form(program.about.caption, 300, 104) {
  SetIcon(program.icon);
  Add("icon", Kind::kPicture, program.icon, {14, 14, 32, 32});
  Add("version", Kind::kLabel, program.about.version, {60, 14, 226, 20});
  Add("copyright", Kind::kLabel, kCopyright, {60, 38, 226, 20});
  Add("1", Kind::kButton, program.about.button, {206, 66, 80, 28}).Default();
  OnClick("1", [this] { Close(kOk); });
}

SetupDialog::SetupDialog(opos::ui::Host& host, Program program, int width, int height)
    : Form(program.name, width, height), host_(host), program_(std::move(program)) {
  SetIcon(program_.icon);
  AddSystemMenu(program_.about.menu_entry, kAboutCommand, [this] { ShowAbout(); });
}

void SetupDialog::Load() {
  OnClick(program_.add_id, [this] { AddDevice(); });
  OnClick(program_.remove_id, [this] { RemoveDevice(); });
  // Every change has been written when it was made.
  OnClick("1", [this] { Close(kOk); });

  DeviceEntry list(host_);
  for (const std::string& name : list.ListDeviceEntries(program_.device_class)) {
    DeviceEntry entry(host_);
    std::string prog_id;
    if (!entry.OpenDeviceEntry(KeyOf(name)) || !entry.ReadValueText("", prog_id) || prog_id != program_.prog_id)
      continue;
    if (!Lists(entry)) continue;
    names().AddItem(name);
    Found(name, entry);
  }
  names().Select(0);
  Started();
}

void SetupDialog::AddDevice() {
  const std::string name = opos::ui::Trim(names().text());
  if (name.empty()) return;
  // A listed name that begins with it counts as the same device.
  if (names().FindPrefix(name) >= 0) return;
  // A separator would make the name a path to a key elsewhere.
  if (name.find('\\') != std::string::npos) return;
  if (!CanWrite()) return;
  DeviceEntry entry(host_);
  // Another Service Object's key is never listed, so the search above cannot find it: it stays.
  if (entry.OpenDeviceEntry(KeyOf(name)) && entry.OwnerOf(program_.prog_id) == DeviceEntry::Owner::kOther) return;
  entry.Close();
  entry.DeleteDeviceEntry(program_.device_class, name);
  if (!entry.CreateDeviceEntry(KeyOf(name))) return;
  entry.WriteTextValue("", program_.prog_id);
  WriteValues(entry);
  entry.Close();
  Added(name);
  names().AddItem(name);
  names().Select(0);
  SelectedFirst();
}

void SetupDialog::RemoveDevice() {
  const std::string name = opos::ui::Trim(names().text());
  if (name.empty()) return;
  // Only the entry of that very name: a prefix would remove another device.
  const int index = names().FindExact(name);
  if (index < 0) return;
  const std::string listed = names().items()[static_cast<std::size_t>(index)].text;
  DeviceEntry entry(host_);
  if (entry.OpenDeviceEntry(KeyOf(listed)) && entry.OwnerOf(program_.prog_id) == DeviceEntry::Owner::kThis) {
    entry.Close();
    entry.DeleteDeviceEntry(program_.device_class, listed);
  }
  entry.Close();
  names().RemoveItem(index);
  names().Select(0);
  SelectedFirst();
}

void SetupDialog::ShowAbout() {
  AboutDialog about(program_);
  host_.ShowModal(about);
}

}  // namespace dkl::setup
