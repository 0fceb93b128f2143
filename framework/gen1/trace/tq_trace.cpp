#include "framework/gen1/trace/tq_trace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace opos::gen1 {

namespace pm = platform::module;

namespace {

// An address inside this module. Internal linkage, so another library linking the same framework
// cannot stand in for it.
const char kModuleAnchor = 0;

bool usable_folder(std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) return false;
  for (const auto& part : std::filesystem::path(folder)) {
    if (part == "..") return false;
  }
  return true;
}

std::size_t handle_count(int count, std::span<int32_t* const> handles) {
  return count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), handles.size());
}

}  // namespace

std::vector<std::string> TraceLibraryFolders() {
  std::vector<std::string> folders;
  if (const char* setting = std::getenv(kTraceFolderSetting); setting != nullptr && usable_folder(setting)) {
    folders.emplace_back(setting);
  }
  // The device object's own library: the trace library is installed beside it.
  const std::string own = pm::folder_of(pm::module_path(&kModuleAnchor));
  if (usable_folder(own) && std::find(folders.begin(), folders.end(), own) == folders.end()) {
    folders.push_back(own);
  }
  return folders;
}

CTqTrace::CTqTrace() : CTqTrace(TraceLibraryFolders()) {}

CTqTrace::CTqTrace(TraceStreams streams) : CTqTrace(TraceLibraryFolders(), streams) {}

CTqTrace::CTqTrace(std::span<const std::string> folders, TraceStreams streams) : streams_(streams) {
  if (folders.empty()) {
    load_error_ = pm::kErrorModNotFound;
    return;
  }
  pm::LoadResult loaded = pm::load_library(kLibraryName, folders);
  if (!loaded) {
    // No library: every trace point stays silent and FileSave answers 111.
    load_error_ = loaded.error;
    return;
  }
  library_ = std::move(loaded.library);
  open_ex_ = library_.function<OpenExFn>("OPOSTraceOpenEx");
  trace_ex_ = library_.function<TraceExFn>("OPOSTraceEx");
  close_ex_ = library_.function<CloseExFn>("OPOSTraceCloseEx");
  file_save_ex_ = library_.function<FileSaveExFn>("OPOSTraceFileSaveEx");
}

CTqTrace::~CTqTrace() {
  std::unique_lock lock(file_lock_);
  open_ex_ = nullptr;
  trace_ex_ = nullptr;
  close_ex_ = nullptr;
  file_save_ex_ = nullptr;
  library_ = pm::Library();
}

bool CTqTrace::LibraryLoaded() const {
  std::shared_lock lock(file_lock_);
  return library_.loaded();
}

void CTqTrace::Open(std::string_view name, int count, std::string_view letters, std::span<int32_t* const> handles) {
  std::unique_lock lock(file_lock_);
  trace_name_ = name;
  log_file_ = trace_name_ + ".log";
  prev_log_file_ = trace_name_ + "_prev.log";
  const std::size_t n = handle_count(count, handles);
  for (std::size_t i = 0; i < n; ++i) {
    if (handles[i] != nullptr) *handles[i] = kTraceNone;
  }
  if (streams_ == TraceStreams::kNamed) return OpenStreams(name, n, letters, handles);
  // Without named streams no trace is written: the switch goes off before a stream would be
  // opened, so every handle stays "none" whatever Trace_Enable says.
  if (library_.loaded() && open_ex_ != nullptr) enable_.store(false);
}

void CTqTrace::OpenStreams(std::string_view name, std::size_t count, std::string_view letters,
                           std::span<int32_t* const> handles) {
  if (!library_.loaded() || open_ex_ == nullptr || !enable_.load()) return;
  const std::size_t streams = std::min(count, letters.size());
  if (streams == 0) return;
  constexpr std::size_t kBaseLength = 14;
  const std::string base(name.size() > kBaseLength ? name.substr(name.size() - kBaseLength) : name);
  auto stream_name = [&](char digit, std::size_t i) { return base + digit + letters[i]; };
  auto store = [&](std::size_t i, int32_t handle) {
    if (handles[i] != nullptr) *handles[i] = handle;
  };
  // The library refuses a name that another process holds; the next digit gives another name.
  for (char digit = '0'; digit <= '>'; ++digit) {
    const int32_t first = open_ex_(stream_name(digit, 0).c_str());
    store(0, first);
    if (first < 0) continue;
    for (std::size_t i = 1; i < streams; ++i) store(i, open_ex_(stream_name(digit, i).c_str()));
    return;
  }
}

void CTqTrace::Close(int count, std::span<int32_t* const> handles) {
  std::shared_lock lock(file_lock_);
  if (!library_.loaded() || close_ex_ == nullptr || !enable_.load()) return;
  for (std::size_t i = 0; i < handle_count(count, handles); ++i) {
    if (handles[i] == nullptr) continue;
    close_ex_(*handles[i]);
    *handles[i] = kTraceNone;
  }
}

void CTqTrace::Unload() {
  std::unique_lock lock(file_lock_);
  if (!enable_.load() || !library_.loaded()) return;
  open_ex_ = nullptr;
  trace_ex_ = nullptr;
  close_ex_ = nullptr;
  file_save_ex_ = nullptr;
  library_ = pm::Library();
  enable_.store(false);
}

void CTqTrace::Write(int32_t handle, const TraceRecord& record) {
  std::shared_lock lock(file_lock_);
  if (trace_ex_ == nullptr || !enable_.load()) return;
  trace_ex_(handle, record.bytes.data(), record.length);
}

void CTqTrace::TraceLong(int32_t handle, TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  if (handle < 0 || !enable_.load()) return;
  Write(handle, MakeLongRecord(tag, count, p1, p2, p3, Stamp()));
}

void CTqTrace::TraceStr(int32_t handle, TraceTag tag, const TraceText& text, int count, int32_t p1, int32_t p2,
                        int32_t p3) {
  if (handle < 0 || !enable_.load()) return;
  Write(handle, MakeStrRecord(tag, text, count, p1, p2, p3, Stamp()));
}

void CTqTrace::TracePort(int32_t handle, TraceTag tag, std::string_view bytes) {
  if (handle < 0 || !enable_.load()) return;
  Write(handle, MakePortRecord(tag, bytes, Stamp(), port_bytes_.load() == PortBytes::kInClear));
}

void CTqTrace::TraceMem(int32_t handle, std::string_view bytes) {
  if (handle < 0 || !enable_.load()) return;
  Write(handle, MakePortRecord("TMem", bytes, Stamp()));
}

void CTqTrace::Trace2Line(int32_t handle, TraceTag tag, int32_t station, const TraceText& line1,
                          const TraceText& line2) {
  if (handle < 0 || !enable_.load()) return;
  Write(handle, MakeTwoLineRecord(tag, station, line1, line2));
}

int32_t CTqTrace::FileSave() {
  std::shared_lock lock(file_lock_);
  if (file_save_ex_ == nullptr) return kNotAvailable;
  return file_save_ex_();
}

std::optional<int32_t> CTqTrace::SaveCore(std::optional<std::string_view> text) {
  // Only a library some part of the process loaded already; asking does not load it.
  pm::LoadResult loaded = pm::find_loaded(kLibraryName);
  if (!loaded) return std::nullopt;
  auto* save_core = loaded.library.function<SaveCoreFn>("OPOSTraceSaveCore");
  if (save_core == nullptr) return std::nullopt;
  if (!text) return save_core(nullptr);
  const std::string copy(*text);  // zero-terminated for the library
  return save_core(copy.c_str());
}

}  // namespace opos::gen1
