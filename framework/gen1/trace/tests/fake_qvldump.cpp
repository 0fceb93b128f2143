// A stand-in for the outside trace library: its entry points keep what they are given, and a few
// extra exports (FakeQvl...) let a test read that back through the same loaded copy. A stream
// opening gets a handle of its own (100, 101, ...) unless its name was refused beforehand, as
// the library refuses a name that another process holds. A test can hold the next record of a
// tag on its way in, so that the thread that writes it waits there until the test lets it go.
// FAKE_QVLDUMP_NO_SAVE leaves out the file save and the core save, FAKE_QVLDUMP_NO_OPEN the
// stream opening.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Record {
  int32_t handle;
  std::string bytes;
};

std::mutex g_mu;
std::vector<Record> g_records;
std::vector<std::string> g_open_names;
std::vector<int32_t> g_open_results;
std::vector<std::string> g_refused;
std::vector<int32_t> g_closed;
int g_open_calls = 0;
int g_save_calls = 0;
int g_save_core_calls = 0;
int32_t g_result = 0;
bool g_save_core_null = false;
std::string g_save_core_text;

// The hold: armed with a tag, the next record of it waits in OPOSTraceEx until released.
std::mutex g_hold_mu;
std::condition_variable g_hold_cv;
std::string g_hold_tag;
bool g_holding = false;

}  // namespace

#ifndef FAKE_QVLDUMP_NO_OPEN
static int32_t g_next_handle = 100;

FAKE_EXPORT int32_t OPOSTraceOpenEx(const char* name) {
  std::lock_guard lock(g_mu);
  ++g_open_calls;
  const std::string asked = name != nullptr ? name : "";
  int32_t handle = -1;
  if (!asked.empty() && std::find(g_refused.begin(), g_refused.end(), asked) == g_refused.end())
    handle = g_next_handle++;
  g_open_names.push_back(asked);
  g_open_results.push_back(handle);
  return handle;
}
#endif

FAKE_EXPORT void OPOSTraceEx(int32_t handle, const char* record, int32_t length) {
  {
    std::unique_lock hold(g_hold_mu);
    if (!g_hold_tag.empty() && length >= 4 && std::string(record, 4) == g_hold_tag) {
      g_hold_tag.clear();
      g_holding = true;
      g_hold_cv.notify_all();
      g_hold_cv.wait(hold, [] { return !g_holding; });
    }
  }
  std::lock_guard lock(g_mu);
  g_records.push_back({handle, std::string(record, length > 0 ? static_cast<std::size_t>(length) : 0)});
}

FAKE_EXPORT void OPOSTraceCloseEx(int32_t handle) {
  std::lock_guard lock(g_mu);
  g_closed.push_back(handle);
}

#ifndef FAKE_QVLDUMP_NO_SAVE
FAKE_EXPORT int32_t OPOSTraceFileSaveEx() {
  std::lock_guard lock(g_mu);
  ++g_save_calls;
  return g_result;
}

FAKE_EXPORT int32_t OPOSTraceSaveCore(const char* text) {
  std::lock_guard lock(g_mu);
  ++g_save_core_calls;
  g_save_core_null = text == nullptr;
  g_save_core_text = text != nullptr ? text : "";
  return g_result;
}
#endif

// Calls of "open", "save", "save_core"; records written ("trace"); handles closed ("close").
FAKE_EXPORT int FakeQvlCalls(const char* entry) {
  std::lock_guard lock(g_mu);
  const std::string e = entry;
  if (e == "open") return g_open_calls;
  if (e == "trace") return static_cast<int>(g_records.size());
  if (e == "close") return static_cast<int>(g_closed.size());
  if (e == "save") return g_save_calls;
  if (e == "save_core") return g_save_core_calls;
  return -1;
}

// Record `index`: its length, its handle in *handle and its bytes in buffer; -1 when none.
FAKE_EXPORT int32_t FakeQvlRecord(int index, int32_t* handle, char* buffer, int32_t capacity) {
  std::lock_guard lock(g_mu);
  if (index < 0 || static_cast<std::size_t>(index) >= g_records.size()) return -1;
  const Record& r = g_records[static_cast<std::size_t>(index)];
  *handle = r.handle;
  const std::size_t n = std::min(r.bytes.size(), static_cast<std::size_t>(capacity > 0 ? capacity : 0));
  std::memcpy(buffer, r.bytes.data(), n);
  return static_cast<int32_t>(r.bytes.size());
}

FAKE_EXPORT int32_t FakeQvlClosed(int index) {
  std::lock_guard lock(g_mu);
  if (index < 0 || static_cast<std::size_t>(index) >= g_closed.size()) return INT32_MIN;
  return g_closed[static_cast<std::size_t>(index)];
}

// The answer of the file save and the core save.
FAKE_EXPORT void FakeQvlSetResult(int32_t result) {
  std::lock_guard lock(g_mu);
  g_result = result;
}

// The text the last core save got into buffer; its length, or -1 for a null text.
FAKE_EXPORT int32_t FakeQvlSaveCoreText(char* buffer, int32_t capacity) {
  std::lock_guard lock(g_mu);
  if (g_save_core_null) return -1;
  const std::size_t n = std::min(g_save_core_text.size(), static_cast<std::size_t>(capacity > 0 ? capacity : 0));
  std::memcpy(buffer, g_save_core_text.data(), n);
  return static_cast<int32_t>(g_save_core_text.size());
}

// Makes the stream opening refuse `name` (answer -1).
FAKE_EXPORT void FakeQvlRefuse(const char* name) {
  std::lock_guard lock(g_mu);
  g_refused.emplace_back(name);
}

// The name of stream opening `index` into buffer and the handle it got in *handle: the name's
// length, or -1 when there was no such opening.
FAKE_EXPORT int32_t FakeQvlOpened(int index, int32_t* handle, char* buffer, int32_t capacity) {
  std::lock_guard lock(g_mu);
  if (index < 0 || static_cast<std::size_t>(index) >= g_open_names.size()) return -1;
  const std::string& name = g_open_names[static_cast<std::size_t>(index)];
  *handle = g_open_results[static_cast<std::size_t>(index)];
  const std::size_t n = std::min(name.size(), static_cast<std::size_t>(capacity > 0 ? capacity : 0));
  std::memcpy(buffer, name.data(), n);
  return static_cast<int32_t>(name.size());
}

// The next record whose first four bytes are `tag` waits on its way in, on the thread that writes
// it, until FakeQvlRelease; the other records go on.
FAKE_EXPORT void FakeQvlHold(const char* tag) {
  std::lock_guard lock(g_hold_mu);
  g_hold_tag = tag;
}

// 1 once a record is held, waiting up to `ms` for it; else 0.
FAKE_EXPORT int FakeQvlWaitHeld(int32_t ms) {
  std::unique_lock lock(g_hold_mu);
  return g_hold_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_holding; }) ? 1 : 0;
}

// Lets the held record go on (and disarms a hold that found nothing yet).
FAKE_EXPORT void FakeQvlRelease() {
  std::lock_guard lock(g_hold_mu);
  g_hold_tag.clear();
  g_holding = false;
  g_hold_cv.notify_all();
}
