// A registry of its own for one test: while the object lives, OPOS_REGISTRY names a database in
// a fresh folder, so the test starts empty and the processes it starts share that registry.
#pragma once

#include <string>

namespace platform::registry {

class TempRegistry {
 public:
  TempRegistry();
  // Puts OPOS_REGISTRY back as it was and removes the folder.
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }  // the database file

 private:
  std::string folder_;
  std::string path_;
  bool had_previous_ = false;
  std::string previous_;
};

}  // namespace platform::registry
