// tqpower: the power control's tester window.
#include <memory>

#include "tools/testers/common/qt/run_tester.h"
#include "tools/tqpower/tqpower.h"

int main(int argc, char** argv) {
  return opos::testers::RunTester(
      argc, argv, [](opos::ui::Host& host) { return std::make_unique<opos::testers::TqPowerTester>(host); });
}
