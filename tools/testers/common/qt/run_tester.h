// A tester's whole main: the Qt application, the host, the tester's form in the generic window;
// Exit ends the process at once, leaving the device as it is, and closing the window ends the
// program as well.
#pragma once

#include <functional>
#include <memory>

#include "tools/testers/common/tester.h"
#include "tools/ui/host.h"

namespace opos::testers {

int RunTester(int argc, char** argv, const std::function<std::unique_ptr<Tester>(ui::Host&)>& make);

}  // namespace opos::testers
