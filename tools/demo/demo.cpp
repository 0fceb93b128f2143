// The main job: shows, in plain words, what the package can do on this machine so far.
// Each step checks what it shows and the program exits non-zero when one does not hold.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>

#include "co/control_object.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

extern char** environ;

namespace ps = platform::sync;
namespace thr = platform::thread;

namespace {

int failures = 0;

void say(bool ok, const char* what) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", what);
  if (!ok) ++failures;
}

const std::string kClaim = "RurIvuSO_//./COM4 demo " + std::to_string(getpid());
const std::string kReady = "demo ready " + std::to_string(getpid());

// The second process: takes the claim, says so, and holds it until it is killed.
int run_holder(const char* claim, const char* ready) {
  auto m = ps::Mutex::create(claim);
  auto e = ps::Event::create(ready, true, false);
  if (!m || !e || !m->wait(5000).acquired()) return 2;
  e->set();
  pause();
  return 0;
}

pid_t start_holder() {
  std::string self = "/proc/self/exe", flag = "--hold";
  std::string claim = kClaim, ready = kReady;
  char* argv[] = {self.data(), flag.data(), claim.data(), ready.data(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
  return pid;
}

void show_threads() {
  std::printf("Worker threads\n");
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  auto ran = ps::Event::create("", false, false);
  auto worker = std::make_unique<thr::Thread>([&]() -> uint32_t {
    while (!stop) {
      ++passes;
      ran->set();
      thr::Thread::suspend_self();
    }
    return 0;
  });
  say(worker->exit_code() == thr::kStillActive && passes == 0,
      "a worker created suspended has not run and reads \"still active\" (259)");
  worker->resume();
  say(ran->wait(5000).acquired(), "resumed, it ran once and suspended itself");
  stop = true;
  thr::stop_resume_loop(worker);
  say(!worker && passes >= 1, "told to stop and resumed, it ended and was deleted");
}

void show_claim() {
  std::printf("A claim shared by two processes\n");
  auto ready = ps::Event::create(kReady, true, false);
  auto claim = ps::Mutex::create(kClaim);
  const pid_t holder = start_holder();
  say(holder > 0 && ready->wait(10000).acquired(), "a second process took the claim mutex");
  say(claim->wait(100).status == ps::WaitStatus::Timeout, "this process cannot take it while the other holds it");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  const auto r = claim->wait(10000);
  say(r.status == ps::WaitStatus::Abandoned, "the holder was killed: the claim came here, reported as abandoned");
  say(claim->release(), "and it was given back");
}

void show_shared_block() {
  std::printf("A named shared block\n");
  const std::string name = "TqOPOS_RASData_Scanner_Demo " + std::to_string(getpid());
  auto a = ps::SharedMemory::create(name, 432);
  auto b = ps::SharedMemory::create(name, 432);
  say(a && !a.already_existed && b && b.already_existed, "the first open created the 432-byte block, the second found it");
  std::memcpy(a->data(), "counters", 8);
  say(std::memcmp(b->data(), "counters", 8) == 0, "what one handle writes, the other reads");
}

// An application's view: a logical device opened, claimed and called through its Control Object.
// Until the first device exists, the Service Object is the sample module the tests use.
void show_control_object() {
  std::printf("A logical device through its Control Object\n");
  say(platform::com::succeeded(platform::com::register_server(SAMPLE_SO_PATH, false)),
      "registered the sample Service Object module");
  auto key = platform::registry::local_machine().create(
      std::string(opos::kServiceOposKey) + "\\Scanner\\SampleScanner", platform::registry::kKeyAllAccess);
  say(key && key.key.set_string("", "OPOS.Test.EchoSO.1") == 0, "installed the logical device \"SampleScanner\"");

  opos::co::ControlObject scanner("Scanner");
  bool on_this_thread = false;
  int events = 0;
  const auto me = std::this_thread::get_id();
  scanner.events().direct_io = [&](int32_t, int32_t* data, opos::co::BStr*) {
    on_this_thread = std::this_thread::get_id() == me;
    *data = 99;
    ++events;
  };
  scanner.events().error = [&](int32_t, int32_t, int32_t, int32_t* response) {
    *response = 12;
    ++events;
  };
  say(scanner.Open("SampleScanner") == opos::kSuccess, "opened it: the Control Object found and created its Service Object");
  say(scanner.ClaimDevice(1000) == opos::kSuccess && scanner.Claimed(), "claimed it");
  int32_t data = 5;
  opos::co::BStr text = u"in";
  say(scanner.DirectIO(1, &data, &text) == opos::kSuccess && data == 10 && text == u"in+",
      "a direct-I/O call wrote its answer back through the by-reference arguments");
  scanner.DirectIO(2, &data, &text);
  say(opos::co::pump_until([&] { return events == 2; }) && on_this_thread,
      "events fired by the Service Object's worker thread reached this thread's handlers");
  scanner.DirectIO(3, &data, &text);
  say(scanner.GetPropertyNumber(901) == 99 && scanner.GetPropertyNumber(900) == 12,
      "and the handlers' answers reached the Service Object");
  say(scanner.ReleaseDevice() == opos::kSuccess && scanner.Close() == opos::kSuccess, "released and closed it");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) return run_holder(argv[2], argv[3]);
  std::printf("OPOS device-driver package: smoke test\n");
  // A registry of the demo's own unless the caller names one.
  char folder[] = "/tmp/opos-demo-XXXXXX";
  const bool own_registry = !std::getenv("OPOS_REGISTRY") && mkdtemp(folder);
  if (own_registry) setenv("OPOS_REGISTRY", (std::string(folder) + "/registry.db").c_str(), 1);
  show_threads();
  show_claim();
  show_shared_block();
  show_control_object();
  if (own_registry) std::filesystem::remove_all(folder);
  std::printf(failures ? "%d step(s) failed\n" : "all steps held\n", failures);
  return failures ? 1 : 0;
}
