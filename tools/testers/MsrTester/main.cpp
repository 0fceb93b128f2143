// MsrTester: the MSR tester's window.
#include <memory>

#include "tools/testers/MsrTester/msr_tester.h"
#include "tools/testers/common/qt/run_tester.h"

int main(int argc, char** argv) {
  return opos::testers::RunTester(
      argc, argv, [](opos::ui::Host& host) { return std::make_unique<opos::testers::MsrTester>(host); });
}
