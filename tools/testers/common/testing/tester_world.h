// One world of a tester's test against co's scripted Service Object: the test's own registry,
// the scripted devices installed under their classes, the host that plays the dialogs, and the
// tester; with the dialogs a click is expected to ask for and a click's run as a table row.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "co/testing/scripted_service_object.h"
#include "platform/registry/temp_registry.h"
#include "tools/ui/testing/test_host.h"

namespace opos::testers::testing {

// A dialog the click asks for: an input box and its answer, or a message box.
struct Dialog {
  bool input = true;
  std::string text;
  std::string answer;
};
inline Dialog In(std::string prompt, std::string answer) { return {true, std::move(prompt), std::move(answer)}; }
inline Dialog Box(std::string text) { return {false, std::move(text), {}}; }

// "SetPropertyNumber(index, value)", as the scripted device records a write.
std::string Set(int32_t index, int32_t value);

// The test host, which also tells the test when a message box comes up (what the device saw by
// then).
class WatchedHost : public ui::testing::TestHost {
 public:
  std::function<void(std::string_view text)> on_message;
  ui::Answer MessageBox(std::string_view text, std::string_view caption, ui::Buttons buttons) override;
};

// The registry, the host and the scripts of a test; the tester comes after them.
class WorldBase {
 public:
  WorldBase();
  ~WorldBase();
  co::testing::ScriptedDevice& Install(std::string_view device_class, std::string_view name);
  // Expects the dialogs in order, message boxes titled `program`.
  void Expect(const std::vector<Dialog>& dialogs, const std::string& program);

  platform::registry::TempRegistry registry;
  WatchedHost host;
};

template <class T>
struct World : WorldBase {
  // `devices`: the (class, name) pairs to script; so is the first.
  explicit World(std::initializer_list<std::pair<std::string, std::string>> devices) {
    for (const auto& [cls, name] : devices) scripts.push_back(&Install(cls, name));
    so = scripts.front();
    tester = std::make_unique<T>(host);
  }
  void Expect(const std::vector<Dialog>& dialogs) { WorldBase::Expect(dialogs, T::kProgram); }
  // Runs the thread's messages until every event fired at `device` came back.
  bool Deliver(co::testing::ScriptedDevice& device) { return co::testing::pump_until_delivered(device); }

  std::vector<co::testing::ScriptedDevice*> scripts;
  co::testing::ScriptedDevice* so = nullptr;
  std::unique_ptr<T> tester;
};

}  // namespace opos::testers::testing
