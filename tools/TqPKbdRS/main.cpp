// TqPKbdRS: the keyboard's store-data helper. The keyboard Port Object asks it, when it has closed
// a keyboard's port, to open that port again, send the keyboard its store-data command and read
// the answer.
//
//   TqPKbdRS        runs (one instance: a second one ends at once with 0): a hidden top-level
//                   window titled "TQPKBDRS" that takes the registered messages
//                   "TQPKBDRS_REQUEST_STOREDATACOUNT" (a request or a poll, answered with a
//                   result code) and "TQPKBDRS_COMPLETE_STOREDATACOUNT" (its worker's result)
//   TqPKbdRS /D     ends the running instance and exits with 0
//
// The window is reached through the platform's window service only: by this user's processes,
// over a channel in a folder of this user alone whose peers' user is checked. Nothing starts the
// helper; whoever needs the store-data command starts it before the Port Object closes its port.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/pnp/pnp.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace {

namespace pw = platform::window;
namespace ps = platform::serial;
namespace psync = platform::sync;

constexpr const char* kTitle = "TQPKBDRS";
constexpr const char* kMutexName = "TqPKbdRS.exe";
constexpr uint32_t WM_DESTROY = 0x0002;

// Result codes.
constexpr uint32_t kIdle = 0xB0000000;
constexpr uint32_t kAccepted = 0xB0000001;
constexpr uint32_t kBusy = 0xB0000002;
constexpr uint32_t kDone = 0xC0000000;
constexpr uint32_t kBadPort = 0xE0000001;
constexpr uint32_t kBadByte = 0xE0000002;
constexpr uint32_t kNoWorker = 0xE0000011;
constexpr uint32_t kOpenFailed = 0xE0000021;
constexpr uint32_t kGetTimeoutsFailed = 0xE0000022;
constexpr uint32_t kSetTimeoutsFailed = 0xE0000023;
constexpr uint32_t kWriteIncomplete = 0xE0000024;
constexpr uint32_t kWriteError = 0xFF000000;
constexpr uint32_t kReadFailed = 0xE0000025;
constexpr uint32_t kCancelled = 0xE0000030;
constexpr uint32_t kProtocol = 0xE00000FF;

enum class State { Idle = 1, Running = 2, Ready = 3 };

class Helper {
 public:
  bool Start() {
    const pw::Registered request = pw::register_window_message("TQPKBDRS_REQUEST_STOREDATACOUNT");
    const pw::Registered complete = pw::register_window_message("TQPKBDRS_COMPLETE_STOREDATACOUNT");
    if (request.error || complete.error) return false;
    request_ = request.message;
    complete_ = complete.message;
    const pw::Created w = pw::create_window(
        [this](uint32_t message, pw::WParam wparam, pw::LParam lparam) { return Proc(message, wparam, lparam); },
        {.title = kTitle, .top_level = true});
    if (!w) return false;
    window_ = w.hwnd;
    // The ports' removals reach the window through the platform's watcher.
    notification_ = platform::pnp::Notification::register_window(window_);
    return true;
  }
  void Stop() {
    Cancel();
    notification_.reset();
    pw::destroy_window(window_);
  }

 private:
  uint32_t Proc(uint32_t message, pw::WParam wparam, pw::LParam lparam) {
    if (message == request_) {
      const auto w = static_cast<uint32_t>(wparam);
      const bool poll = w >= 65536 && (w & 0xFFFF) == 0;
      return poll ? Poll(w >> 16) : Request(w);
    }
    if (message == complete_) {
      if (worker_.joinable()) worker_.join();
      result_ = state_ == State::Running ? static_cast<uint32_t>(wparam) : kProtocol;
      state_ = State::Ready;
      return 0;
    }
    switch (message) {
      case pw::WM_DEVICECHANGE: {
        const auto* port = reinterpret_cast<const pw::DevBroadcastPort*>(lparam);
        if (state_ == State::Running && wparam == pw::DBT_DEVICEREMOVECOMPLETE && port &&
            port->device_type == pw::DBT_DEVTYP_PORT && SameName(port->name, port_name_)) {
          std::lock_guard lock(port_mu_);
          removed_ = true;
          if (port_) (void)port_->purge_comm(ps::kPurgeAll);  // ends the worker's read or write
          return 0;
        }
        return pw::default_window_proc(message, wparam, lparam);
      }
      case WM_DESTROY:
      case pw::WM_QUERYENDSESSION:
        Cancel();
        pw::post_quit_message(0);
        return message == WM_DESTROY ? 0 : 1;
      default:
        return pw::default_window_proc(message, wparam, lparam);
    }
  }

  static bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  uint32_t Request(uint32_t w) {
    switch (state_) {
      case State::Idle: {
        const uint32_t port = w >> 16, byte = w & 0xFFFF;
        if (port < 1 || port > 99) return kBadPort;
        if (byte > 255) return kBadByte;
        {
          std::lock_guard lock(port_mu_);
          port_name_.clear();
          removed_ = false;
          cancel_ = false;
          current_ = 0;
        }
        worker_end_->reset();
        try {
          worker_ = std::thread([this, w] { Work(w); });
        } catch (const std::exception&) {
          return kNoWorker;
        }
        state_ = State::Running;
        return kAccepted;
      }
      case State::Running:
      case State::Ready:
        return kBusy;
    }
    state_ = State::Ready;
    return kProtocol;
  }

  uint32_t Poll(uint32_t port) {
    switch (state_) {
      case State::Idle:
        return kIdle;
      case State::Running:
        return kBusy;
      case State::Ready:
        if (port != current_) return kBusy;
        state_ = State::Idle;
        return result_;
    }
    state_ = State::Ready;
    return kProtocol;
  }

  // While a request runs: asks the worker to stop and gives it 950 ms.
  void Cancel() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(port_mu_);
      cancel_ = true;
      if (port_) (void)port_->purge_comm(ps::kPurgeAll);
    }
    if (worker_end_->wait(950).acquired())
      worker_.join();
    else
      worker_.detach();  // the process ends; the worker's port goes with it
  }

  // The worker: one request.
  void Work(uint32_t w) {
    const uint32_t number = w >> 16;
    const auto byte = static_cast<uint8_t>(w & 0xFF);
    {
      std::lock_guard lock(port_mu_);
      port_name_ = "COM" + std::to_string(number);
      current_ = number;
    }
    const uint32_t result = Exchange(number, byte);
    {
      std::lock_guard lock(port_mu_);
      port_.reset();
    }
    worker_end_->set();
    (void)pw::post(window_, complete_, result, 0);
  }

  bool Cancelled() {
    std::lock_guard lock(port_mu_);
    return removed_ || cancel_;
  }

  uint32_t Exchange(uint32_t number, uint8_t byte) {
    if (Cancelled()) return kCancelled;
    ps::OpenResult opened =
        ps::open_port("\\\\.\\COM" + std::to_string(number), ps::kGenericRead | ps::kGenericWrite, 0);
    if (!opened) return kOpenFailed;
    std::shared_ptr<ps::Port> port(std::move(opened.port));
    {
      std::lock_guard lock(port_mu_);
      port_ = port;
    }
    if (Cancelled()) return kCancelled;
    ps::CommTimeouts t;
    if (port->get_comm_timeouts(t) != 0) return kGetTimeoutsFailed;
    t = {15, 15, 900, 15, 900};
    if (port->set_comm_timeouts(t) != 0) return kSetTimeoutsFailed;
    if (Cancelled()) return kCancelled;
    std::string frame("\x02\x06\x00", 3);
    frame += static_cast<char>(byte);
    frame += '\x20';
    uint8_t sum = 0;
    for (char c : frame) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    frame += static_cast<char>(0x100 - sum);
    const ps::IoResult written = port->write(frame, nullptr);
    // The port's own word that its device went counts as the removal, whichever of it and the
    // removal's notice comes first.
    if (Cancelled() || written.error == ps::kErrorDeviceNotConnected) return kCancelled;
    if (!written.ok()) {
      const uint32_t e = written.error;
      if (e == 0 || e == ps::kErrorIoPending || e == ps::kErrorIoIncomplete) return kWriteIncomplete;
      return kWriteError + (e & 0xFFFFFF);
    }
    if (written.bytes < 6) return kWriteIncomplete;
    const ps::IoResult read = port->read(6, nullptr);
    if (Cancelled() || read.error == ps::kErrorDeviceNotConnected) return kCancelled;
    if (!read.ok() || read.data.size() != 6) return kReadFailed;
    return kDone + static_cast<uint8_t>(read.data[4]);
  }

  uint32_t request_ = 0, complete_ = 0;
  pw::Hwnd window_;
  std::unique_ptr<platform::pnp::Notification> notification_;
  State state_ = State::Idle;
  uint32_t result_ = 0;
  std::thread worker_;
  std::unique_ptr<psync::Event> worker_end_ = std::move(psync::Event::create("", true, false).object);
  std::mutex port_mu_;
  std::shared_ptr<ps::Port> port_;
  std::string port_name_;
  uint32_t current_ = 0;
  bool removed_ = false;
  bool cancel_ = false;
};

// "/D": ends the running instance.
int StopRunning() {
  std::optional<pw::FoundWindow> running = pw::find_window(kTitle);
  if (!running) return 0;
  (void)running->send(WM_DESTROY, 0, 0);
  for (uint32_t slept = 0; pw::find_window(kTitle); slept += 100) {
    if (slept >= 1425) break;
    platform::clock::sleep_ms(100);
    if (auto again = pw::find_window(kTitle)) (void)again->send(WM_DESTROY, 0, 0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "/D") == 0) return StopRunning();
  psync::Opened<psync::Mutex> instance = psync::Mutex::create(kMutexName);
  if (!instance || instance.already_existed) return 0;
  // Kept to the process's end: a worker that did not stop in time still uses it.
  static Helper* const helper = new Helper();
  if (!helper->Start()) return 1;
  (void)pw::watch_session_end();
  const int code = pw::run_message_loop();
  helper->Stop();
  return code;
}
