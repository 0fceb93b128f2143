// Helpers of the trace tests: folders of their own holding a fake trace library, a view into
// that fake through the same loaded copy, a clock stopped at a chosen local time, and
// environment settings put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/module/module.h"

namespace opos::gen1::test {

namespace fs = std::filesystem;

// A folder made for the owner only (as the loader requires of a trusted folder), removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "opos-trace-XXXXXX").string();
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
  std::vector<std::string> list() const { return {path_}; }

  // A copy of a fake trace library under the name the system gives it.
  void add_fake(const char* built, const std::string& file_name = "QVLDUMP.DLL") const {
    fs::copy_file(built, path_ + "/" + file_name, fs::copy_options::overwrite_existing);
    fs::permissions(path_ + "/" + file_name, fs::perms::owner_all);
  }

 private:
  std::string path_;
};

// The fake's own exports, bound in the copy the trace object loaded (the same file is the same
// loaded library).
class FakeQvl {
 public:
  explicit FakeQvl(const TempFolder& folder) {
    auto loaded = platform::module::load_library("QVLDUMP.DLL", folder.list());
    EXPECT_TRUE(loaded) << loaded.detail;
    library_ = std::move(loaded.library);
    calls_ = library_.function<int(const char*)>("FakeQvlCalls");
    record_ = library_.function<int32_t(int, int32_t*, char*, int32_t)>("FakeQvlRecord");
    closed_ = library_.function<int32_t(int)>("FakeQvlClosed");
    set_result_ = library_.function<void(int32_t)>("FakeQvlSetResult");
    save_core_text_ = library_.function<int32_t(char*, int32_t)>("FakeQvlSaveCoreText");
    refuse_ = library_.function<void(const char*)>("FakeQvlRefuse");
    opened_ = library_.function<int32_t(int, int32_t*, char*, int32_t)>("FakeQvlOpened");
    hold_ = library_.function<void(const char*)>("FakeQvlHold");
    wait_held_ = library_.function<int(int32_t)>("FakeQvlWaitHeld");
    release_ = library_.function<void()>("FakeQvlRelease");
    EXPECT_TRUE(calls_ && record_ && closed_ && set_result_ && save_core_text_ && refuse_ && opened_ && hold_ &&
                wait_held_ && release_);
  }

  int calls(const char* entry) const { return calls_(entry); }
  void set_result(int32_t result) const { set_result_(result); }
  // The stream opening refuses `name` from now on.
  void refuse(const std::string& name) const { refuse_(name.c_str()); }
  // The next record of `tag` (four characters) waits on its way in, on the thread that writes it,
  // until release(); wait_held waits up to `ms` for that record to come.
  void hold(const std::string& tag) const { hold_(tag.c_str()); }
  bool wait_held(int32_t ms = 10000) const { return wait_held_(ms) != 0; }
  void release() const { release_(); }

  // One stream opening: the name asked for and the library's answer.
  struct Opening {
    std::string name;
    int32_t handle = 0;
    bool operator==(const Opening&) const = default;
  };
  std::vector<Opening> openings() const {
    std::vector<Opening> out;
    for (int i = 0;; ++i) {
      Opening o;
      char buffer[64] = {};
      const int32_t n = opened_(i, &o.handle, buffer, sizeof buffer);
      if (n < 0) return out;
      o.name.assign(buffer, static_cast<std::size_t>(std::min<int32_t>(n, sizeof buffer)));
      out.push_back(std::move(o));
    }
  }

  struct Record {
    int32_t handle = 0;
    std::string bytes;
  };
  std::vector<Record> records() const {
    std::vector<Record> out;
    for (int i = 0;; ++i) {
      Record r;
      char buffer[64] = {};
      const int32_t n = record_(i, &r.handle, buffer, sizeof buffer);
      if (n < 0) return out;
      r.bytes.assign(buffer, static_cast<std::size_t>(std::min<int32_t>(n, sizeof buffer)));
      out.push_back(std::move(r));
    }
  }
  std::vector<int32_t> closed() const {
    std::vector<int32_t> out;
    for (int i = 0;; ++i) {
      const int32_t h = closed_(i);
      if (h == INT32_MIN) return out;
      out.push_back(h);
    }
  }
  // The text of the last core save; nothing for a null text.
  std::optional<std::string> save_core_text() const {
    char buffer[256] = {};
    const int32_t n = save_core_text_(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  platform::module::Library library_;
  int (*calls_)(const char*) = nullptr;
  int32_t (*record_)(int, int32_t*, char*, int32_t) = nullptr;
  int32_t (*closed_)(int) = nullptr;
  void (*set_result_)(int32_t) = nullptr;
  int32_t (*save_core_text_)(char*, int32_t) = nullptr;
  void (*refuse_)(const char*) = nullptr;
  int32_t (*opened_)(int, int32_t*, char*, int32_t) = nullptr;
  void (*hold_)(const char*) = nullptr;
  int (*wait_held_)(int32_t) = nullptr;
  void (*release_)() = nullptr;
};

// A clock that stands (nearly) still at a local date and time of the machine's time zone.
class FixedClock {
 public:
  FixedClock(int year, int month, int day, int hour, int minute, int second, int millisecond)
      : clock_(1e-9, 1000, time_point(year, month, day, hour, minute, second, millisecond)) {
    platform::clock::set_clock(&clock_);
  }
  ~FixedClock() { platform::clock::set_clock(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  static std::chrono::system_clock::time_point time_point(int year, int month, int day, int hour, int minute,
                                                          int second, int millisecond) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millisecond);
  }
  platform::clock::ScaledClock clock_;
};

// An environment setting for the life of the object (nothing: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace opos::gen1::test
