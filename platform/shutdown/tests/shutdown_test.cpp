// The power-off request: without a command nothing runs and the call says so; a command runs as
// its words, without a shell, and its exit status decides; a stand-in takes every request while
// installed. The commands here are harmless programs: nothing powers anything off.
#include "platform/shutdown/shutdown.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace {

namespace ps = platform::shutdown;
namespace reg = platform::registry;

class ShutdownTest : public ::testing::Test {
 protected:
  void SetCommand(const std::string& command) {
    reg::Opened k = reg::local_machine().create(ps::kKey, reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string(ps::kCommandValue, command), 0u);
  }
  reg::TempRegistry registry_;
};

TEST_F(ShutdownTest, TheInstallationsCommandDecides) {
  struct Row {
    const char* name;
    const char* command;  // nullptr: no value
    ps::Outcome outcome;
  };
  const Row rows[] = {
      {"no command", nullptr, ps::Outcome::kNotConfigured},
      {"blanks only", "   ", ps::Outcome::kNotConfigured},
      {"its words are its arguments", "/usr/bin/test  1 = 1", ps::Outcome::kStarted},
      {"a status other than 0", "/usr/bin/test 1 = 2", ps::Outcome::kFailed},
      {"no shell: a semicolon is a word", "/usr/bin/test 1 = 1 ; /usr/bin/false", ps::Outcome::kFailed},
      {"no such program", "/no/such/poweroff", ps::Outcome::kFailed},
  };
  for (const Row& r : rows) {
    if (r.command) SetCommand(r.command);
    const ps::Result result = ps::power_off();
    EXPECT_EQ(result.outcome, r.outcome) << r.name << ": " << result.detail;
    EXPECT_FALSE(result.detail.empty()) << r.name;
  }
}

TEST_F(ShutdownTest, AStandInTakesTheRequestsWhileInstalled) {
  SetCommand("/usr/bin/false");
  {
    ps::RecordingPowerOff recording;
    EXPECT_EQ(ps::power_off().outcome, ps::Outcome::kNotConfigured);
    EXPECT_EQ(ps::power_off().outcome, ps::Outcome::kNotConfigured);
    EXPECT_EQ(recording.requests(), 2);
  }
  EXPECT_EQ(ps::power_off().outcome, ps::Outcome::kFailed) << "the command again";
}

}  // namespace
