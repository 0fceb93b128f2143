#include "tools/testers/common/qt/run_tester.h"

#include <cstdio>
#include <cstdlib>

#include "tools/ui/qt/qt_host.h"

namespace opos::testers {

int RunTester(int argc, char** argv, const std::function<std::unique_ptr<Tester>(ui::Host&)>& make) {
  return ui::qt::Run(argc, argv, [&](ui::Host& host) -> std::unique_ptr<ui::Form> {
    std::unique_ptr<Tester> tester = make(host);
    // No Close reaches the Control Objects: the process ends here.
    tester->SetExitAction([] {
      std::fflush(nullptr);
      std::_Exit(0);
    });
    return tester;
  });
}

}  // namespace opos::testers
