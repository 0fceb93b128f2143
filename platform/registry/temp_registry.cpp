#include "platform/registry/temp_registry.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace platform::registry {

TempRegistry::TempRegistry() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/opos-registry-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a folder for a test registry");
  folder_ = buf.data();
  path_ = folder_ + "/registry.db";
  if (const char* prev = std::getenv("OPOS_REGISTRY")) {
    had_previous_ = true;
    previous_ = prev;
  }
  setenv("OPOS_REGISTRY", path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
  if (had_previous_)
    setenv("OPOS_REGISTRY", previous_.c_str(), 1);
  else
    unsetenv("OPOS_REGISTRY");
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace platform::registry
