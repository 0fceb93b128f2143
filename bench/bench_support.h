// What every benchmark program shares: a registry and a set of named objects of its own for the
// run, and the logical devices it installs in that registry.
#pragma once

#include <string>

namespace opos::bench {

// Sets the text value `name` of `key` under HKEY_LOCAL_MACHINE, making the key as needed.
bool SetText(const std::string& key, const std::string& name, const std::string& value);
// Installs the logical device `name` of `device_class`, served by `prog_id` on `port`; with
// `vport`, the port maps to that virtual port, where a simulator plays the device.
bool Install(const std::string& device_class, const std::string& name, const std::string& prog_id,
             const std::string& port, const std::string& vport = {});
// Runs the program's benchmarks in a registry and a name space of their own; main's answer.
int RunBenchmarks(int argc, char** argv);

}  // namespace opos::bench
