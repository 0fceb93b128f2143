#include "tools/testers/common/testing/tester_world.h"

namespace opos::testers::testing {

std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}

ui::Answer WatchedHost::MessageBox(std::string_view text, std::string_view caption, ui::Buttons buttons) {
  if (on_message) on_message(text);
  return TestHost::MessageBox(text, caption, buttons);
}

WorldBase::WorldBase() { co::testing::scripted_devices().reset(); }
WorldBase::~WorldBase() { co::testing::scripted_devices().reset(); }

co::testing::ScriptedDevice& WorldBase::Install(std::string_view device_class, std::string_view name) {
  return co::testing::install_scripted(device_class, name);
}

void WorldBase::Expect(const std::vector<Dialog>& dialogs, const std::string& program) {
  for (const Dialog& d : dialogs) {
    if (d.input)
      host.ExpectInput(d.text, d.answer);
    else
      host.ExpectMessage(d.text, program);
  }
}

}  // namespace opos::testers::testing
