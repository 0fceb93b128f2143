// The main job: shows, in plain words, what the package can do on this machine so far.
// Each step checks what it shows and the program exits non-zero when one does not hold.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) return run_holder(argv[2], argv[3]);
  std::printf("OPOS device-driver package: platform check\n");
  show_threads();
  show_claim();
  show_shared_block();
  std::printf(failures ? "%d step(s) failed\n" : "all steps held\n", failures);
  return failures ? 1 : 0;
}
