// The evdev back end: the keyboard's event device, grabbed while a hook exists, and a uinput
// device that hands on the key events no hook swallowed. Never opened in tests; its mapping is
// tested in evdev_mapping.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/keyboard/evdev_mapping.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_internal.h"

namespace platform::keyboard {

namespace {

uint32_t error_of(int err) {
  if (err == ENOENT || err == ENODEV || err == ENXIO) return kErrorFileNotFound;
  if (err == EACCES || err == EPERM) return kErrorAccessDenied;
  return kErrorGenFailure;
}

// A uinput keyboard that puts key events back into the system.
class Output {
 public:
  Output() {
    fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    bool ok = ::ioctl(fd_, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd_, UI_SET_EVBIT, EV_MSC) == 0 &&
              ::ioctl(fd_, UI_SET_MSCBIT, MSC_SCAN) == 0;
    for (int code = 1; ok && code < 256; ++code) ok = ::ioctl(fd_, UI_SET_KEYBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, "OPOS keyboard", UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ::ioctl(fd_, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd_, UI_DEV_CREATE) == 0;
    if (!ok) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Output() {
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }
  void key(const Stroke& s, uint16_t code) {
    if (fd_ < 0) return;
    if (code == 0) code = evdev::code_of_stroke(s);
    emit(EV_MSC, MSC_SCAN, static_cast<int32_t>(evdev::scan_of_stroke(s)));
    if (code != 0) emit(EV_KEY, code, s.release ? 0 : 1);
    emit(EV_SYN, SYN_REPORT, 0);
  }

 private:
  void emit(uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    [[maybe_unused]] ssize_t n = ::write(fd_, &ev, sizeof ev);
  }
  int fd_ = -1;
};

class EvdevInput final : public detail::InputSource {
 public:
  explicit EvdevInput(int fd) : fd_(fd) {
    unsigned long leds[(LED_MAX + 8 * sizeof(unsigned long)) / (8 * sizeof(unsigned long))] = {};
    if (::ioctl(fd_, EVIOCGLED(sizeof leds), leds) >= 0) numlock_ = (leds[0] >> LED_NUML) & 1;
  }
  ~EvdevInput() override {
    ::ioctl(fd_, EVIOCGRAB, 0);
    ::close(fd_);
  }
  int fd() const override { return fd_; }
  int numlock() const override { return numlock_; }
  bool read(std::vector<Stroke>& out) override {
    input_event events[64];
    for (;;) {
      const ssize_t n = ::read(fd_, events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;  // the device has gone
      for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i) {
        for (const evdev::Key& k : frames_.feed(events[i].type, events[i].code, events[i].value)) {
          out.push_back(k.stroke);
          codes_.push_back(k.code);
        }
      }
    }
  }
  void pass_on(const detail::Verdict& v) override {
    uint16_t code = 0;
    if (!codes_.empty()) {
      code = codes_.front();
      codes_.erase(codes_.begin());
    }
    if (v.passed) output_.key(v.event.stroke, code);
  }

 private:
  int fd_;
  int numlock_ = -1;
  evdev::FrameDecoder frames_;
  std::vector<uint16_t> codes_;  // the key codes of the strokes read, in order
  Output output_;
};

class EvdevDevice final : public KeyboardDevice {
 public:
  explicit EvdevDevice(int fd) : fd_(fd) {}
  ~EvdevDevice() override { ::close(fd_); }
  // The PS/2 driver turns the auto-repeat setting into the typematic byte it sends the keyboard:
  // it takes the first delay and period of its own tables that are not below the ones asked for.
  uint32_t set_typematic(uint16_t, uint16_t rate, uint16_t delay) override {
    static constexpr unsigned kPeriodMs[32] = {33,  37,  42,  46,  50,  54,  58,  63,  67,  75,  83,
                                               92,  100, 109, 116, 125, 133, 149, 167, 182, 200, 217,
                                               232, 250, 270, 303, 333, 370, 400, 435, 470, 500};
    const uint8_t b = typematic_byte(rate, delay);
    unsigned rep[2] = {250u * (1u + ((b >> 5) & 3u)), kPeriodMs[b & 0x1F]};
    return ::ioctl(fd_, EVIOCSREP, rep) == 0 ? 0 : error_of(errno);
  }

 private:
  int fd_;
};

}  // namespace

namespace detail {

std::unique_ptr<InputSource> open_evdev_input(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ioctl(fd, EVIOCGRAB, 1) != 0) {  // another program has it to itself
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<EvdevInput>(fd);
}

std::unique_ptr<KeyboardDevice> open_evdev_device(const std::string& device, uint32_t& error) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = error_of(errno);
    return nullptr;
  }
  return std::make_unique<EvdevDevice>(fd);
}

void pass_evdev_synthesized(const std::string&, const Verdict& v) {
  static std::mutex mu;
  static Output* output = nullptr;  // made on first use, for the life of the process
  std::lock_guard lk(mu);
  if (!output) output = new Output;
  output->key(v.event.stroke, 0);
}

}  // namespace detail

}  // namespace platform::keyboard
