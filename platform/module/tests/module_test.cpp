#include "platform/module/module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pm = platform::module;
namespace fs = std::filesystem;

namespace {

using OpenFn = int32_t(const char*);
using SaveFn = int32_t();

// A folder of the test's own, removed at the end; made for the owner only, as mkdtemp does.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "opos-module-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // A copy of the fake trace library under `file_name`.
  std::string add_fake(const std::string& file_name) const {
    const std::string target = *this / file_name;
    fs::copy_file(OPOS_FAKE_TRACE_LIBRARY, target, fs::copy_options::overwrite_existing);
    return target;
  }

 private:
  std::string path_;
};

// Runs the body with the current folder changed, and changes it back.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(old_); }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path old_;
};

// How the trace facility uses the service: bind the entry points when the library is there,
// otherwise switch tracing off.
struct TraceLibrary {
  pm::Library library;
  OpenFn* open = nullptr;
  SaveFn* save = nullptr;

  explicit TraceLibrary(std::span<const std::string> folders) {
    auto result = pm::load_library("QVLDUMP.DLL", folders);
    if (!result) return;
    library = std::move(result.library);
    open = library.function<OpenFn>("OPOSTraceOpenEx");
    save = library.function<SaveFn>("OPOSTraceFileSaveEx");
  }
  bool on() const { return open != nullptr; }
  int32_t file_save() const { return save ? save() : 111; }
};

void test_anchor() {}

}  // namespace

TEST(Module, LoadsTheTraceLibraryByTheSystemSpellingFromATrustedFolder) {
  TempFolder trusted;
  const std::string file = trusted.add_fake("libQVLDUMP.so");
  const std::vector<std::string> folders{trusted.path()};

  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"system name", "QVLDUMP.DLL"}, {"other case", "qvldump.dll"}, {"without extension", "QVLDUMP"},
      {"file name", "libQVLDUMP.so"}, {"absolute file", file},       {"absolute system name", trusted / "QVLDUMP.DLL"},
  };
  for (const auto& c : cases) {
    auto result = pm::load_library(c.request, folders);
    ASSERT_TRUE(result) << c.name << ": " << result.error << " " << result.detail;
    EXPECT_EQ(result.library.path(), file) << c.name;
    auto* open = result.library.function<OpenFn>("OPOSTraceOpenEx");
    ASSERT_NE(open, nullptr) << c.name;
    EXPECT_EQ(open("Scanner1"), 7) << c.name;
    EXPECT_NE(result.library.symbol("OPOSTraceEx"), nullptr) << c.name;
    EXPECT_EQ(result.library.symbol("OPOSTraceSaveCore"), nullptr) << c.name;
  }
}

TEST(Module, LaterFoldersAreTriedInOrder) {
  TempFolder empty;
  TempFolder first;
  TempFolder second;
  first.add_fake("QVLDUMP.so");
  second.add_fake("libQVLDUMP.so");
  const std::vector<std::string> folders{empty.path(), first.path() + "/", second.path()};
  auto result = pm::load_library("QVLDUMP.DLL", folders);
  ASSERT_TRUE(result) << result.detail;
  EXPECT_EQ(result.library.path(), first / "QVLDUMP.so");
}

TEST(Module, LibrariesOutsideTheTrustedFoldersAreNotLoaded) {
  TempFolder trusted;
  TempFolder untrusted;
  TempFolder open_to_all;
  TempFolder writable_file;
  TempFolder broken;
  untrusted.add_fake("libQVLDUMP.so");
  open_to_all.add_fake("libQVLDUMP.so");
  fs::permissions(open_to_all.path(), fs::perms::all);
  fs::permissions(writable_file.add_fake("libQVLDUMP.so"), fs::perms::others_write, fs::perm_options::add);
  std::ofstream(broken / "libQVLDUMP.so") << "not a library";

  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> folders;
    uint32_t error;
  };
  const std::string escape = trusted / "../" + fs::path(untrusted.path()).filename().string() + "/libQVLDUMP.so";
  const Case cases[] = {
      {"absolute path in an unlisted folder", untrusted / "libQVLDUMP.so", {trusted.path()}, pm::kErrorAccessDenied},
      {"only in the current folder", "QVLDUMP.DLL", {trusted.path()}, pm::kErrorModNotFound},
      {"no folders at all", "QVLDUMP.DLL", {}, pm::kErrorModNotFound},
      {"current folder named", "QVLDUMP.DLL", {"."}, pm::kErrorBadPathname},
      {"relative folder", "QVLDUMP.DLL", {"fakes"}, pm::kErrorBadPathname},
      {"empty folder name", "QVLDUMP.DLL", {""}, pm::kErrorBadPathname},
      {"relative path", "./libQVLDUMP.so", {trusted.path()}, pm::kErrorBadPathname},
      {"dot dot out of a trusted folder", escape, {trusted.path()}, pm::kErrorBadPathname},
      {"dot dot in a folder", "QVLDUMP.DLL", {trusted / ".."}, pm::kErrorBadPathname},
      {"Windows path", "C:\\OPOS\\QVLDUMP.DLL", {trusted.path()}, pm::kErrorBadPathname},
      {"empty name", "", {trusted.path()}, pm::kErrorInvalidParameter},
      {"folder as name", trusted.path() + "/", {trusted.path()}, pm::kErrorInvalidParameter},
      {"folder anyone may write to", "QVLDUMP.DLL", {open_to_all.path()}, pm::kErrorAccessDenied},
      {"file anyone may write to", "QVLDUMP.DLL", {writable_file.path()}, pm::kErrorAccessDenied},
      {"not a library", "QVLDUMP.DLL", {broken.path()}, pm::kErrorBadExeFormat},
  };
  ScopedCurrentFolder in_untrusted(untrusted.path());
  for (const auto& c : cases) {
    auto result = pm::load_library(c.request, c.folders);
    EXPECT_EQ(result.error, c.error) << c.name << ": " << result.detail;
    EXPECT_FALSE(result.library.loaded()) << c.name;
  }
  EXPECT_EQ(pm::find_loaded("QVLDUMP.DLL").error, pm::kErrorModNotFound) << "nothing of it was loaded";
}

TEST(Module, MissingLibrarySwitchesItsFeatureOff) {
  TempFolder folder;
  const std::vector<std::string> folders{folder.path()};
  const TraceLibrary missing(folders);
  EXPECT_FALSE(missing.on());
  EXPECT_FALSE(missing.library.loaded());
  EXPECT_EQ(missing.file_save(), 111);

  folder.add_fake("libQVLDUMP.so");
  const TraceLibrary present(folders);
  EXPECT_TRUE(present.on());
  EXPECT_EQ(present.file_save(), 0);
}

TEST(Module, AnEmptyLibraryHasNoFunctions) {
  const pm::Library none;
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.symbol("OPOSTraceOpenEx"), nullptr);
  EXPECT_EQ(none.function<OpenFn>("OPOSTraceOpenEx"), nullptr);
}

TEST(Module, AskingWhetherALibraryIsLoadedDoesNotLoadIt) {
  TempFolder folder;
  const std::string file = folder.add_fake("libTqProbe.so");
  const std::vector<std::string> folders{folder.path()};

  EXPECT_EQ(pm::find_loaded("TqProbe.DLL").error, pm::kErrorModNotFound);
  EXPECT_EQ(pm::find_loaded("TqProbe.DLL").error, pm::kErrorModNotFound) << "the first question loaded it";
  {
    auto loaded = pm::load_library("TqProbe.DLL", folders);
    ASSERT_TRUE(loaded) << loaded.detail;
    auto found = pm::find_loaded("TQPROBE");
    ASSERT_TRUE(found) << found.detail;
    EXPECT_EQ(found.library.path(), file);
    auto* open = found.library.function<OpenFn>("OPOSTraceOpenEx");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open("x"), 7);
    EXPECT_EQ(pm::find_loaded(file).library.path(), file) << "by full path";
  }
  EXPECT_EQ(pm::find_loaded("TqProbe.DLL").error, pm::kErrorModNotFound) << "unloaded with its last reference";
  EXPECT_EQ(pm::find_loaded("").error, pm::kErrorInvalidParameter);
}

TEST(Module, TheMainProgramCountsAsLoaded) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto found = pm::find_loaded(fs::path(exe).filename().string());
  ASSERT_TRUE(found) << found.detail;
  EXPECT_EQ(found.library.path(), exe);
}

TEST(Module, AModuleKnowsItsOwnPathAndFolder) {
  TempFolder folder;
  const std::string file = folder.add_fake("libTqPathSO.so");
  const std::vector<std::string> folders{folder.path()};
  auto loaded = pm::load_library("TqPathSO", folders);
  ASSERT_TRUE(loaded) << loaded.detail;

  const void* inside = loaded.library.symbol("OPOSTraceFileSaveEx");
  EXPECT_EQ(pm::module_path(inside), file);
  EXPECT_EQ(pm::folder_of(pm::module_path(inside)), folder.path() + "/");

  EXPECT_EQ(pm::module_path(reinterpret_cast<const void*>(&test_anchor)), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(pm::module_path(nullptr), "");

  EXPECT_EQ(pm::folder_of("/opt/opos/TqScanSO.so"), "/opt/opos/");
  EXPECT_EQ(pm::folder_of("TqScanSO.so"), "");
}

TEST(Module, AnInstalledLoaderServesEveryRequest) {
  struct FakeBackend final : pm::Library::Backend {
    void* symbol(const std::string& name) override {
      return name == "OPOSTraceFileSaveEx" ? reinterpret_cast<void*>(+[]() -> int32_t { return 42; }) : nullptr;
    }
  };
  struct FakeLoader final : pm::Loader {
    std::vector<std::string> asked;
    pm::LoadResult load(std::string_view name, std::span<const std::string> folders) override {
      asked.emplace_back(name);
      if (const uint32_t error = pm::check_request(name, folders); error != 0) return {{}, error, {}};
      return {pm::Library("/fake/" + std::string(name), std::make_unique<FakeBackend>()), 0, {}};
    }
    pm::LoadResult find_loaded(std::string_view) override { return {{}, pm::kErrorModNotFound, {}}; }
  } fake;

  pm::set_loader(&fake);
  const std::vector<std::string> folders{"/opt/opos"};
  const TraceLibrary trace(folders);
  pm::set_loader(nullptr);

  EXPECT_EQ(fake.asked, std::vector<std::string>{"QVLDUMP.DLL"});
  EXPECT_FALSE(trace.on()) << "the fake has no open entry";
  EXPECT_EQ(trace.file_save(), 42);
  EXPECT_EQ(pm::load_library("QVLDUMP.DLL", folders).error, pm::kErrorModNotFound) << "the system loader is back";
  EXPECT_EQ(fake.asked.size(), 1u);
}
