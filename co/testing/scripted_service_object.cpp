#include "co/testing/scripted_service_object.h"

#include <stdexcept>
#include <string>

#include "co/control_object.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace opos::co::testing {

namespace reg = platform::registry;

ScriptedDevices& scripted_devices() {
  static ScriptedDevices* devices = [] {
    const std::string path = CO_SCRIPTED_SO_PATH;
    const std::string folders[] = {platform::module::folder_of(path)};
    static platform::module::LoadResult loaded =
        platform::module::load_library(path.substr(folders[0].size()), folders);
    auto* get = loaded.library.function<ScriptedDevices*()>("OposScriptedDevices");
    if (!get) throw std::runtime_error("the scripted Service Object's module cannot be loaded: " + loaded.detail);
    return get();
  }();
  return *devices;
}

bool pump_until_delivered(ScriptedDevice& device, uint32_t timeout_ms) {
  const uint32_t start = platform::clock::tick_count();
  for (;;) {
    pump_pending();
    if (device.delivered()) return true;
    const uint32_t spent = platform::clock::ticks_between(start, platform::clock::tick_count());
    if (spent >= timeout_ms) return false;
    platform::sync::Waitable* idle[] = {&device.idle()};
    (void)platform::window::msg_wait_any(idle, timeout_ms - spent);
  }
}

ScriptedDevice& install_scripted(std::string_view device_class, std::string_view name) {
  if (platform::com::failed(platform::com::register_server(CO_SCRIPTED_SO_PATH, false)))
    throw std::runtime_error("the scripted Service Object's module cannot be registered");
  reg::Opened key = reg::local_machine().create(
      std::string(opos::kServiceOposKey) + "\\" + std::string(device_class) + "\\" + std::string(name),
      reg::kKeyAllAccess);
  if (!key || key.key.set_string("", kScriptedProgId) != 0)
    throw std::runtime_error("the device key of " + std::string(name) + " cannot be written");
  return scripted_devices().device(name);
}

}  // namespace opos::co::testing
