// Loadable modules: loading an outside library by name and binding its functions, asking
// whether a library is already loaded, and where a module lives.
//
// A library is only ever loaded from folders the caller trusts: a list of absolute folders it
// names (for example the folder configured in the registry for the port-I/O kit, or the
// package's own folder for the trace library). There is no search path and never the current
// folder. A plain name is looked for only inside those folders; an absolute name must lie
// directly in one of them. A folder or library file that anyone may write to is not trusted
// either, since anyone could have put code there.
//
// Names may be given the way the system spells them: "QVLDUMP.DLL" finds QVLDUMP.DLL,
// QVLDUMP.so or libQVLDUMP.so, file names compared without regard to case; a name without an
// extension ("TqScanSO") finds TqScanSO, TqScanSO.so or libTqScanSO.so.
//
// A library that cannot be had is a typed result, never a crash: the caller switches the feature
// off. Errors are the system's numbers: 5 not trusted, 87 empty or bad name, 126 not found,
// 161 a relative folder or a path with "..", 193 not a loadable library.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::module {

inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorBadExeFormat = 193;

// A loaded library; unloading it (destroying the last reference) invalidates its functions.
class Library {
 public:
  // What a loader keeps for one loaded library.
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual void* symbol(const std::string& name) = 0;
  };

  Library() = default;
  Library(std::string path, std::unique_ptr<Backend> backend);

  bool loaded() const { return backend_ != nullptr; }
  explicit operator bool() const { return loaded(); }
  const std::string& path() const { return path_; }  // the full path of the library file

  // The address of the exported name, or null when the library or the name is missing.
  void* symbol(std::string_view name) const;

  // The exported function `name` as a pointer of type F* (F a function type), or null.
  template <class F>
  F* function(std::string_view name) const {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  std::string path_;
  std::unique_ptr<Backend> backend_;
};

struct LoadResult {
  Library library;
  uint32_t error = 0;
  std::string detail;  // the loader's own explanation, for a log line
  explicit operator bool() const { return error == 0; }
};

class Loader {
 public:
  virtual ~Loader() = default;
  // Loads `name` from the first of `folders` that holds it.
  virtual LoadResult load(std::string_view name, std::span<const std::string> folders) = 0;
  // The library of that name when this process has already loaded it (from anywhere), without
  // loading it; 126 when it is not loaded. The main program counts as loaded.
  virtual LoadResult find_loaded(std::string_view name) = 0;
};

// dlopen, from trusted folders only.
class SystemLoader final : public Loader {
 public:
  LoadResult load(std::string_view name, std::span<const std::string> folders) override;
  LoadResult find_loaded(std::string_view name) override;
};

// The process-wide loader; the system loader unless a test installed another one.
Loader& loader();
// Installs `l` (not owned; nullptr restores the system loader). Call before threads use it.
void set_loader(Loader* l);

inline LoadResult load_library(std::string_view name, std::span<const std::string> folders) {
  return loader().load(name, folders);
}
inline LoadResult find_loaded(std::string_view name) { return loader().find_loaded(name); }

// Checks a request before any file is touched: 0, 87 or 161 (see the header comment). Loaders
// that stand in for the system one give the same answers through it.
uint32_t check_request(std::string_view name, std::span<const std::string> folders);

// The file names `name` may have on disk, in the order they are tried.
std::vector<std::string> file_name_candidates(std::string_view name);

// True when `file_name` (no folder) is one of the candidates of `name`, compared without case.
bool matches_name(std::string_view file_name, std::string_view name);

// The full path of the module (shared library or main program) holding `address`, or empty.
std::string module_path(const void* address);

// A path's folder: everything up to and including its last '/' ("" when it has none).
std::string folder_of(std::string_view path);

}  // namespace platform::module
