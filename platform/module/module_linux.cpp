#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/module/module.h"

namespace platform::module {

namespace fs = std::filesystem;

namespace {

SystemLoader g_system_loader;
std::atomic<Loader*> g_loader{&g_system_loader};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool has_dot_dot(std::string_view path) {
  for (const auto& part : fs::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Folders compare in their lexically normal form without a trailing '/'.
std::string normal_folder(std::string_view folder) {
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// A file or folder that any user may change is no place to load code from.
bool writable_by_anyone(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return true;
  return (st.st_mode & S_IWOTH) != 0;
}

std::string main_program_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

class DlBackend final : public Library::Backend {
 public:
  explicit DlBackend(void* handle) : handle_(handle) {}
  ~DlBackend() override { dlclose(handle_); }
  DlBackend(const DlBackend&) = delete;
  DlBackend& operator=(const DlBackend&) = delete;
  void* symbol(const std::string& name) override { return dlsym(handle_, name.c_str()); }

 private:
  void* handle_;
};

LoadResult open_file(const std::string& path, int extra_flags) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extra_flags);
  if (handle == nullptr) {
    const char* why = dlerror();
    const bool probing = (extra_flags & RTLD_NOLOAD) != 0;
    return {{}, probing ? kErrorModNotFound : kErrorBadExeFormat, why ? why : ""};
  }
  return {Library(path, std::make_unique<DlBackend>(handle)), 0, {}};
}

LoadResult not_found(std::string_view name) {
  return {{}, kErrorModNotFound, std::string(name) + ": not found in the trusted folders"};
}

LoadResult untrusted(const std::string& path) { return {{}, kErrorAccessDenied, path + ": not in a trusted folder"}; }

// The file in `folder` that `name` stands for: an exact candidate first, then one that differs
// only in case; empty when there is none.
std::string find_in_folder(const std::string& folder, std::string_view name) {
  std::error_code ec;
  std::vector<std::string> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) entries.push_back(it->path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& candidate : file_name_candidates(name)) {
    if (std::find(entries.begin(), entries.end(), candidate) != entries.end()) return candidate;
    for (const std::string& entry : entries) {
      if (iequals(entry, candidate)) return entry;
    }
  }
  return {};
}

}  // namespace

Library::Library(std::string path, std::unique_ptr<Backend> backend)
    : path_(std::move(path)), backend_(std::move(backend)) {}

void* Library::symbol(std::string_view name) const { return backend_ ? backend_->symbol(std::string(name)) : nullptr; }

Loader& loader() { return *g_loader.load(); }

void set_loader(Loader* l) { g_loader.store(l ? l : &g_system_loader); }

uint32_t check_request(std::string_view name, std::span<const std::string> folders) {
  if (name.empty() || name.back() == '/' || name.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
  if (name.find('\\') != std::string_view::npos || has_dot_dot(name)) return kErrorBadPathname;
  if (name.find('/') != std::string_view::npos && name.front() != '/') return kErrorBadPathname;
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos || has_dot_dot(folder)) {
      return kErrorBadPathname;
    }
  }
  return 0;
}

std::vector<std::string> file_name_candidates(std::string_view name) {
  const std::string file = base_name(name);
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) return {file, file + ".so", "lib" + file + ".so"};
  if (iequals(std::string_view(file).substr(dot), ".dll")) {
    const std::string stem = file.substr(0, dot);
    return {file, stem + ".so", "lib" + stem + ".so"};
  }
  return {file};
}

bool matches_name(std::string_view file_name, std::string_view name) {
  for (const std::string& candidate : file_name_candidates(name)) {
    if (iequals(file_name, candidate)) return true;
  }
  return false;
}

LoadResult SystemLoader::load(std::string_view name, std::span<const std::string> folders) {
  if (const uint32_t error = check_request(name, folders); error != 0) {
    return {{}, error, std::string(name) + ": not a plain name or an absolute path in absolute folders"};
  }
  // An absolute name is looked for only in its own folder, and only when that folder is trusted.
  std::vector<std::string> own_folder;
  if (name.front() == '/') {
    const std::string folder = normal_folder(fs::path(name).parent_path().string());
    const bool listed =
        std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return normal_folder(f) == folder; });
    if (!listed) return untrusted(std::string(name));
    own_folder.push_back(folder);
    folders = own_folder;
    name = std::string_view(name).substr(name.rfind('/') + 1);
  }
  for (const std::string& f : folders) {
    const std::string folder = normal_folder(f);
    const std::string file = find_in_folder(folder, name);
    if (file.empty()) continue;
    const std::string path = folder == "/" ? "/" + file : folder + "/" + file;
    if (writable_by_anyone(folder) || writable_by_anyone(path)) return untrusted(path);
    return open_file(path, 0);
  }
  return not_found(name);
}

LoadResult SystemLoader::find_loaded(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return {{}, kErrorInvalidParameter, {}};
  struct Search {
    std::string_view name;
    std::string found;
    bool main_program = false;
  } search{name, {}, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& s = *static_cast<Search*>(data);
        const bool is_main = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
        const std::string path = is_main ? main_program_path() : std::string(info->dlpi_name);
        if (path.empty()) return 0;
        const bool by_path = s.name.find('/') != std::string_view::npos;
        const bool hit = by_path ? path == s.name : matches_name(base_name(path), s.name);
        if (!hit) return 0;
        s.found = path;
        s.main_program = is_main;
        return 1;
      },
      &search);
  if (search.found.empty()) return {{}, kErrorModNotFound, std::string(name) + ": not loaded"};
  if (search.main_program) {
    void* handle = dlopen(nullptr, RTLD_NOW);
    if (handle == nullptr) return {{}, kErrorModNotFound, search.found + ": cannot be opened"};
    return {Library(search.found, std::make_unique<DlBackend>(handle)), 0, {}};
  }
  return open_file(search.found, RTLD_NOLOAD);
}

std::string module_path(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) return {};
  if (map->l_name == nullptr || map->l_name[0] == '\0') return main_program_path();
  std::error_code ec;
  const fs::path absolute = fs::absolute(map->l_name, ec);
  return ec ? std::string(map->l_name) : absolute.lexically_normal().string();
}

std::string folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace platform::module
