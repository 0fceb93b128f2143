// The world of a test of QRTSOposTest's forms: the test's registry, the scripted Service Objects
// of co/, the scripted host and one form, picked and tested by the texts a user sees.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/control_object.h"
#include "co/testing/scripted_service_object.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/testers/common/registry.h"
#include "tools/ui/testing/test_host.h"

namespace qrts_test {

using opos::co::testing::ScriptedDevice;
using opos::qrts::TestForm;

inline std::string Set(int32_t index, int32_t value) {
  return "SetPropertyNumber(" + std::to_string(index) + ", " + std::to_string(value) + ")";
}
inline std::string OpenService(const std::string& device_class, const std::string& name) {
  return "OpenService(\"" + device_class + "\", \"" + name + "\", <object>)";
}
// A logical device name of `device_class` naming the device key `target`.
inline void LogicalName(const std::string& device_class, const std::string& name, const std::string& target) {
  opos::testers::mreg::SetValue(platform::registry::local_machine(),
                                std::string(opos::kServiceOposKey) + "\\" + device_class, name,
                                opos::testers::mreg::kRegSz, target);
}
inline std::vector<std::string> Items(const opos::ui::Form& f, const char* box) {
  std::vector<std::string> out;
  for (const auto& i : f.control(box).items()) out.push_back(i.text);
  return out;
}

struct World {
  using Make = std::function<std::unique_ptr<TestForm>(opos::ui::Host&)>;
  // A device `name` of `device_class` on the scripted Service Object, and the form.
  World(const std::string& device_class, const std::string& name, const Make& make) {
    opos::co::testing::scripted_devices().reset();
    so = &opos::co::testing::install_scripted(device_class, name);
    form = make(host);
    form->Load();
  }
  ~World() {
    form.reset();
    opos::co::testing::scripted_devices().reset();
  }
  // Picks the entry `entry` of lstDevs.
  void Pick(const std::string& entry) {
    const int i = (*form)["lstDevs"].FindExact(entry);
    ASSERT_GE(i, 0) << entry;
    form->Choose("lstDevs", i);
  }
  // Picks, tests, and forgets the calls of the opening sequence.
  void Opened(const std::string& entry) {
    Pick(entry);
    form->Click("btnTest");
    ASSERT_TRUE(form->device_open()) << Status();
    so->clear_calls();
  }
  void Deliver() { ASSERT_TRUE(opos::co::testing::pump_until_delivered(*so)); }
  std::string Status() const { return form->control("txtStatus").text(); }
  platform::registry::TempRegistry registry;
  opos::ui::testing::TestHost host;
  ScriptedDevice* so = nullptr;
  std::unique_ptr<TestForm> form;
};

}  // namespace qrts_test
