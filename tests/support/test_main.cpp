// Every test run gets its own name space for named kernel objects (inherited by the child
// processes it starts) and removes what is left of it at the end, so runs never meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/sync/sync.h"
#include "tests/support/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig (2.14) loses a few hundred bytes while it parses its configuration, once per
// process, and its frames are too shallow for a narrower rule: the leak check of the sanitizer
// builds looks past what fontconfig itself allocates (our own code holds its objects in RAII).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int argc, char** argv) {
  const int child = opos::test::run_child_role(argc, argv);
  if (child >= 0) return child;

  const std::string ns = "test-" + std::to_string(getpid());
  setenv("OPOS_SYNC_NAMESPACE", ns.c_str(), 1);
  // A test that forgets to make a registry of its own must not write to the user's.
  const std::string registry_dir = platform::sync::object_directory() + "-registry";
  if (!std::getenv("OPOS_REGISTRY")) setenv("OPOS_REGISTRY", (registry_dir + "/registry.db").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();

  std::error_code ec;
  std::filesystem::remove_all(platform::sync::object_directory(), ec);
  std::filesystem::remove_all(registry_dir, ec);
  return rc;
}
