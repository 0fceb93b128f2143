// Powering the machine off, for the programs that must when the power fails. The command that
// does it is the installation's: HKLM\SOFTWARE\OPOS\Platform\Shutdown, value `Command` (for
// example "/usr/bin/systemctl poweroff"), split into words at blanks and run without a shell.
// Without it nothing runs and power_off says so; the program reports that it could not.
//
//   platform::shutdown::Result r = platform::shutdown::power_off();
//   if (r.outcome != platform::shutdown::Outcome::kStarted) log(r.detail);
//
// Tests install a stand-in (RecordingPowerOff) so that nothing ever runs.
#pragma once

#include <mutex>
#include <string>

namespace platform::shutdown {

inline constexpr const char* kKey = "SOFTWARE\\OPOS\\Platform\\Shutdown";
inline constexpr const char* kCommandValue = "Command";

enum class Outcome {
  kStarted,        // the command ran and ended with status 0
  kNotConfigured,  // no command is set: nothing ran
  kFailed,         // the command could not be run, or ended otherwise
};

struct Result {
  Outcome outcome = Outcome::kNotConfigured;
  std::string detail;  // what happened, in words
};

// Asks the machine to power off, forced (applications are not asked).
Result power_off();

// What power_off does instead of running the command while installed.
class PowerOff {
 public:
  virtual Result power_off() = 0;

 protected:
  ~PowerOff() = default;
};
// Installs `stand_in` (nullptr: the command again). The caller keeps it alive while installed.
void install(PowerOff* stand_in);

// The test's stand-in: counts the requests and answers with `answer`.
class RecordingPowerOff final : public PowerOff {
 public:
  explicit RecordingPowerOff(Result answer = {Outcome::kNotConfigured, "recorded, not carried out"})
      : answer_(std::move(answer)) {
    install(this);
  }
  ~RecordingPowerOff() { install(nullptr); }
  RecordingPowerOff(const RecordingPowerOff&) = delete;
  RecordingPowerOff& operator=(const RecordingPowerOff&) = delete;

  Result power_off() override {
    std::lock_guard lk(mu_);
    ++requests_;
    return answer_;
  }
  int requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  Result answer_;
  int requests_ = 0;
};

}  // namespace platform::shutdown
