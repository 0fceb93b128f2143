// opos-sim started as a process of its own serves a port that the test process opens.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/tests/sim_test_support.h"

extern char** environ;

namespace sim::testing {
namespace {

namespace reg = platform::registry;

// The program, started with a pipe on its standard output.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), OPOS_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, OPOS_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The first line the program prints, within 10 s.
  std::string first_line() {
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buf[128];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  // Asks the program to stop and gives its exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

TEST(SimProgram, ServesAPortOpenedByTheTestProcess) {
  const std::string vport = unique_vport() + "-proc";
  SimProcess proc({"echo", vport});
  ASSERT_TRUE(proc.started());
  ASSERT_EQ(proc.first_line(), "ready " + vport);

  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  ASSERT_TRUE(port->write("across processes").ok());
  EXPECT_EQ(read_n(*port.port, 16), "across processes");
  EXPECT_EQ(port->get_comm_modem_status().status, ps::kMsCtsOn | ps::kMsDsrOn);

  auto event = make_event();
  ps::Overlapped ov(event.get());
  ASSERT_EQ(port->read(10, &ov).error, ps::kErrorIoPending);
  EXPECT_EQ(proc.stop(), 0);
  ASSERT_TRUE(signalled(*event)) << "the device went with its process";
  EXPECT_EQ(port->get_overlapped_result(ov, false).error, ps::kErrorDeviceNotConnected);
}

TEST(SimProgram, AnnouncesAMappedPortInTheDeviceMap) {
  reg::TempRegistry temp;
  const std::string vport = unique_vport() + "-usb";
  auto ports = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
  ASSERT_TRUE(ports);
  ports.key.set_string("COM6", "vport:" + vport);

  SimProcess proc({"echo", "COM6", "--usb"});
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  auto serialcomm = [] {
    auto key = reg::local_machine().open("HARDWARE\\DEVICEMAP\\SERIALCOMM", reg::kKeyRead);
    if (!key) return std::string();
    const auto v = key.key.query_value("\\Device\\VCP5");
    return v ? std::string(v.data.c_str()) : std::string();
  };
  EXPECT_EQ(serialcomm(), "COM6");

  // The registry map is the one open_port uses by default.
  auto port = ps::open_port("\\\\.\\COM6", ps::kGenericRead | ps::kGenericWrite, 0);
  ASSERT_TRUE(port) << port.error;
  port->write("usb");
  EXPECT_EQ(read_n(*port.port, 3), "usb");
  port.port.reset();

  EXPECT_EQ(proc.stop(), 0);
  EXPECT_EQ(serialcomm(), "") << "removal takes the port out of the device map";
}

TEST(SimProgram, PlaysTheVfd) {
  const std::string vport = unique_vport() + "-vfdproc";
  SimProcess proc({"vfd", vport});
  ASSERT_TRUE(proc.started());
  ASSERT_EQ(proc.first_line(), "ready " + vport);
  ps::MemoryPortMap map;
  map.set("COM3", "vport:" + vport);
  auto port = ps::open_port("COM3", ps::kGenericRead | ps::kGenericWrite, 0, &map);
  ASSERT_TRUE(port) << port.error;
  // The model query: 02 06 00 seq 2F checksum.
  ASSERT_TRUE(port->write(std::string("\x02\x06\x00\x01\x2F\xC8", 6)).ok());
  EXPECT_EQ(read_n(*port.port, 10), std::string("\x02\x0A\x00\x01\x00VQ40\xE8", 10));
  EXPECT_EQ(proc.stop(), 0);
}

TEST(SimProgram, RefusesWhatItCannotServe) {
  SimProcess unknown({"no-such-device", "x"});
  EXPECT_EQ(unknown.first_line(), "");
  EXPECT_EQ(unknown.stop(), 2);
}

}  // namespace
}  // namespace sim::testing
