#include "dkl/BRNIT8XCD/kit.h"

#include <mutex>
#include <string>

#include "dkl/BRNIT8XCD/messages.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"

namespace brnit8xcd {

namespace reg = platform::registry;
namespace pm = platform::module;

struct Kit::State {
  mutable std::mutex mu;
  std::string folder;  // as last read; stays when the key or the value is missing
  pm::Library library;
  OpenFn* open = nullptr;
  CloseFn* close = nullptr;
  ReadFn* read = nullptr;
  WriteFn* write = nullptr;
};

Kit& Kit::Get() {
  static Kit kit;
  return kit;
}

Kit::State& Kit::state() const {
  static State* s = new State;  // never destroyed: a device object may go as the process ends
  return *s;
}

bool Kit::Bind() {
  State& s = state();
  if (s.open) return true;
  reg::Opened key = reg::local_machine().open(kInstallKey, reg::kKeyRead);
  if (key) {
    const reg::Value v = key.key.query_value("Directory", 256);
    if (v && (v.type == reg::kRegSz || v.type == reg::kRegExpandSz)) {
      std::string folder = v.data.substr(0, v.data.find('\0'));
      std::erase(folder, '"');
      s.folder = folder;
    }
  }
  const std::string folders[] = {s.folder};
  pm::LoadResult loaded = pm::load_library(kKitLibrary, folders);
  if (!loaded) {
    Report(MSG_KIT_NOT_LOADED,
           {kKitLibrary, s.folder, loaded.detail.empty() ? "error " + std::to_string(loaded.error) : loaded.detail});
    return false;
  }
  auto* open = loaded.library.function<OpenFn>("OpenTVicPort");
  auto* close = loaded.library.function<CloseFn>("CloseTVicPort");
  auto* read = loaded.library.function<ReadFn>("ReadPort");
  auto* write = loaded.library.function<WriteFn>("WritePort");
  if (!open || !close || !read || !write) {
    Report(MSG_KIT_NOT_LOADED, {kKitLibrary, s.folder, "a function of the kit is missing"});
    return false;  // the library goes again with `loaded`
  }
  s.library = std::move(loaded.library);
  s.open = open;
  s.close = close;
  s.read = read;
  s.write = write;
  return true;
}

bool Kit::Open() {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (!Bind()) return false;
  if (s.open() == 0) {
    Report(MSG_KIT_OPEN_FAILED, {});
    return false;
  }
  return true;
}

void Kit::Close() {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (s.close) s.close();
}

bool Kit::bound() const {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.open != nullptr;
}

uint8_t Kit::Read(uint16_t port) const {
  State& s = state();
  ReadFn* read;
  {
    std::lock_guard lk(s.mu);
    read = s.read;
  }
  return read ? read(port) : 0xFF;
}

void Kit::Write(uint16_t port, uint8_t value) const {
  State& s = state();
  WriteFn* write;
  {
    std::lock_guard lk(s.mu);
    write = s.write;
  }
  if (write) write(port, value);
}

}  // namespace brnit8xcd
