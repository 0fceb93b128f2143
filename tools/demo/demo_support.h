// What every section of the main job uses: its step reporting, the registry of its own in which
// it installs the logical devices, and the list of sections that later deliverables add, each in
// a file of its own (smoke_<deliverable>.cpp) that registers itself with OPOS_DEMO_SECTION.
#pragma once

#include <string>

#include "co/control_object.h"

namespace opos::demo {

// Prints one step of a section with its outcome; a step that did not hold fails the run.
bool say(bool ok, const std::string& what);
// The number of steps that did not hold so far.
int failures();

// A Control Object text as printable ASCII (other characters as '.').
std::string text(const opos::co::BStr& s);

// Writes the REG_SZ value `name` of HKLM\`key`, making the key.
bool set_text(const std::string& key, const std::string& name, const std::string& value);
// HKLM's device key of the logical device `name` of `device_class`.
std::string device_key(const std::string& device_class, const std::string& name);
// Installs a logical device of `device_class` named `name`, served by `prog_id` on `port`.
bool install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port);
// Prints the values of HKLM\`key` in their order, one indented line each; gives their number.
int print_values(const std::string& key);
// Maps the serial port `port` to the virtual port `vport`, where a simulator plays the device.
bool map_port(const std::string& port, const std::string& vport);

// A section of the main job; sections run in the order of their `order` numbers, after the
// sections that main() calls itself.
struct SectionRegistrar {
  SectionRegistrar(int order, void (*run)());
};
void run_registered_sections();

}  // namespace opos::demo

#define OPOS_DEMO_SECTION_CAT2(a, b) a##b
#define OPOS_DEMO_SECTION_CAT(a, b) OPOS_DEMO_SECTION_CAT2(a, b)
#define OPOS_DEMO_SECTION(order, fn) \
  static const ::opos::demo::SectionRegistrar OPOS_DEMO_SECTION_CAT(demo_section_, __LINE__)(order, fn)
