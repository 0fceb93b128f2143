#include <cctype>

#include "po/shell/po_app.h"

namespace opos::po {

namespace pc = platform::com;

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void CPOCommandLineInfo::Parse(std::span<const std::string> args) {
  for (const std::string& a : args) {
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    const std::string name = Lower(std::string_view(a).substr(1));
    if (name == "register" || name == "regserver") {
      register_switch = true;
    } else if (name == "unregister" || name == "unregserver") {
      unregister_switch = true;
    } else if (name == "embedding" || name == "automation") {
      embedding = true;
      continue;
    } else {
      continue;
    }
    show_splash = false;
    user_control = false;
  }
}

int RunPortObjectProgram(std::span<const pc::ClassEntry> classes, const POAppOptions& options,
                         std::span<const std::string> args) {
  CPOCommandLineInfo command;
  command.Parse(args);
  pc::LocalServer server(classes);
  if (command.embedding) return pc::succeeded(server.run()) ? 0 : 1;
  if (command.unregister_switch && options.unregister_removes_registration)
    return pc::succeeded(server.unregister_classes()) ? 0 : 1;
  // Started by hand, or to register: the registration is written, and without a window to show
  // the program then ends.
  return pc::succeeded(server.register_classes()) ? 0 : 1;
}

}  // namespace opos::po
