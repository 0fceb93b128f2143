// opos-sim: one simulated device on a virtual port, as a program of its own.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/pnp/pnp.h"
#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/cadno/cadno_line.h"
#include "sim/cdrw_device.h"
#include "sim/dkl_display.h"
#include "sim/escpos/escpos_printer.h"
#include "sim/evfd_device.h"
#include "sim/pos_keyboard.h"
#include "sim/poskbd/pos_kbd_line.h"
#include "sim/power_board/power_board.h"
#include "sim/simulator.h"
#include "sim/superio_drawer.h"
#include "sim/vfd_device.h"

namespace sim {

namespace ps = platform::serial;

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

int usage() {
  std::fprintf(stderr,
               "usage: opos-sim <device> <port> [kind|model] [--pace] [--usb] [--show]\n"
               "       opos-sim keyboard   (the POS keyboard of the sync name space; commands on stdin)\n"
               "       opos-sim cadno <port> [--pace]   (the single cable; commands on stdin)\n"
               "       opos-sim escpos <port> [--pace] [--usb]   (the ESC/POS receipt printer; commands on stdin)\n"
               "       opos-sim poskbd[:<model>] <port> [--pace]   (the keyboard Port Object's POS keyboard,\n"
               "            models 12, 13, 16, 32, 48, 128; commands on stdin)\n"
               "       opos-sim superio-drawer[:<model>]   (the cash drawer board's ports on the name space's\n"
               "            bus; VRQ unless a model is named; commands on stdin)\n"
               "  <device>  echo, kcb, scanner[:<kind>], printer[:<model>] (kind or model also as the third\n"
               "            argument), vfd[:<rows>x<columns>], evfd[:<rows>x<columns>] (commands on stdin)\n"
               "            or dkl-display\n"
               "  <port>    a virtual port name, vport:<name>, or a COM name mapped to one\n"
               "  --show    (vfd, dkl-display) prints \"row <n> |<text>|\" whenever a row of the display changes\n"
               "  cdrw      (also a <device>) the serial drawer unit; commands on stdin, one a line:\n"
               "            open|close <1|2>, delay <ms>,\n"
               "            stuck <1|2> on|off, autoclose <ms>|off, report on|off, frame <hex>,\n"
               "            silent on|off, cts on|off, unplug, replug, ping (answers pong)\n"
               "  powerboard (also a <device>) the POSPower board; commands on stdin, one a line:\n"
               "            status <hex>, dump|acfail|batterylow|chargelow|fullbackup on|off,\n"
               "            field <1..23> <text>, refuse on|off, report on|off, frame <hex>,\n"
               "            silent on|off, unplug, replug, ping (answers pong)\n");
  return 2;
}

}  // namespace

// The signals that end the program are taken by sigwait only, in every thread.
void block_stop_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A simulator belongs to the program that started it: once that program has ended (a test that
// crashed, say), the simulator stops as at its stop signal, so that nothing it holds (the
// starter's output, its virtual port) outlives the starter.
static void stop_with_the_starter() {
  const int starter = static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0));
  if (starter < 0) return;
  std::thread([starter] {
    pollfd p{starter, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

void wait_for_stop_signal() {
  const sigset_t set = stop_signals();
  int signal = 0;
  sigwait(&set, &signal);
}

std::optional<ServedPort> served_port(const std::string& port) {
  ServedPort served;
  if (!ps::com_port_key(port).empty() || port.rfind("\\\\.\\", 0) == 0) {
    const ps::PortTarget t = ps::resolve_port_name(port, ps::installed_port_map());
    if (!t || t.kind != ps::PortTarget::Kind::Vport) {
      std::fprintf(stderr, "opos-sim: %s is not mapped to a virtual port\n", port.c_str());
      return std::nullopt;
    }
    served.vport = t.target;
    served.mapped = true;
    return served;
  }
  served.vport = port.rfind("vport:", 0) == 0 ? port.substr(6) : port;
  if (!ps::valid_vport_name(served.vport)) {
    std::fprintf(stderr, "opos-sim: bad virtual port name \"%s\"\n", served.vport.c_str());
    return std::nullopt;
  }
  return served;
}

void serve_commands(std::function<bool(const std::string&)> obey, std::function<void()> stop) {
  static std::mutex mu;
  static std::function<bool(const std::string&)> live;
  {
    std::lock_guard lk(mu);
    live = std::move(obey);
  }
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lk(mu);
      if (live && !live(line)) std::fprintf(stderr, "opos-sim: not understood: %s\n", line.c_str());
    }
  }).detach();
  wait_for_stop_signal();
  {
    std::lock_guard lk(mu);
    live = nullptr;
    stop();
  }
  std::_Exit(0);
}

int run_main(int argc, char** argv) {
  // Before any thread starts (a device may start its own): a thread that let a stop signal
  // through would end the program by the signal instead of by its orderly stop.
  block_stop_signals();
  stop_with_the_starter();
  if (argc == 2 && std::string_view(argv[1]) == "keyboard") return run_keyboard_main(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "cadno") return run_cadno_main(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "escpos") return run_escpos_main(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]).substr(0, 6) == "poskbd" &&
      (std::string_view(argv[1]).size() == 6 || argv[1][6] == ':'))
    return run_poskbd_main(argc, argv);
  if (argc == 2 && std::string_view(argv[1]) == "superio-drawer") return run_superio_drawer_main("");
  if (argc == 2 && std::string_view(argv[1]).substr(0, 15) == "superio-drawer:")
    return run_superio_drawer_main(std::string_view(argv[1]).substr(15));
  if (argc < 3) return usage();
  std::string device_name = argv[1];
  const std::string port = argv[2];
  int first_flag = 3;
  // "opos-sim scanner COM4 tabletop" is "opos-sim scanner:tabletop COM4", and so for the printer.
  if ((device_name == "scanner" || device_name == "printer") && argc > 3 && argv[3][0] != '-')
    device_name += std::string(":") + argv[first_flag++];
  SimulatorOptions options;
  bool usb = false, show = false;
  for (int i = first_flag; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--pace")
      options.vport.pace = true;
    else if (flag == "--usb")
      usb = true;
    else if (flag == "--show")
      show = true;
    else
      return usage();
  }
  auto device = make_device(device_name);
  if (!device) {
    std::fprintf(stderr, "opos-sim: no device \"%s\"\n", device_name.c_str());
    return 2;
  }
  auto* evfd = dynamic_cast<EvfdDevice*>(device.get());
  if (show) {
    // One line a change, so that a program reading the output sees the display as it goes.
    auto print_row = [](int row, const std::string& text) {
      std::string shown;
      for (char c : text) shown += c >= 0x20 && c < 0x7F ? c : '.';
      std::printf("row %d |%s|\n", row + 1, shown.c_str());
      std::fflush(stdout);
    };
    if (auto* vfd = dynamic_cast<VfdDevice*>(device.get()))
      vfd->on_row_change(print_row);
    else if (auto* dkl = dynamic_cast<DklDisplayDevice*>(device.get()))
      dkl->on_row_change(print_row);
    else if (evfd)
      evfd->on_row_change(print_row);
    else
      return usage();
  }

  // A COM name is looked up in the port map; the device then also announces its arrival.
  const std::optional<ServedPort> served = served_port(port);
  if (!served) return 2;
  const std::string vport = served->vport;
  const bool mapped = served->mapped;

  // The devices that take their test's commands on standard input, one a line.
  std::function<bool(std::string_view)> line_commands;
  if (auto* unit = dynamic_cast<CdrwDevice*>(device.get()))
    line_commands = [unit](std::string_view line) { return unit->obey(line); };
  if (auto* board = dynamic_cast<PowerBoardDevice*>(device.get()))
    line_commands = [board](std::string_view line) { return board->obey(line); };
  Simulator sim(std::move(device), vport, options);
  if (sim.error()) {
    std::fprintf(stderr, "opos-sim: cannot serve %s (error %u)\n", vport.c_str(), sim.error());
    return 1;
  }
  if (mapped) ps::publish_vport_presence(vport, usb, true);
  // The PnP display over USB is a USB device with a virtual COM port, which a restart of the
  // device replugs.
  std::unique_ptr<platform::pnp::VirtualDevice> declared;
  if (evfd && usb) {
    uint32_t error = 0;
    declared = platform::pnp::VirtualDevice::declare(
        sim.line(), platform::pnp::usb_serial_identities(0x0FE8, 0x9020, 0x0100, "EVFD-" + vport), error);
  }
  std::printf("ready %s\n", vport.c_str());
  std::fflush(stdout);

  if (line_commands) {
    // The program still ends with a signal, so the reader may be left waiting for a line.
    static std::mutex mu;
    static std::function<bool(std::string_view)> live = line_commands;
    std::thread([] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard lk(mu);
        if (line == "ping") {
          // Answered once every command before it has been carried out.
          std::printf("pong\n");
          std::fflush(stdout);
        } else if (live && !live(line)) {
          std::fprintf(stderr, "opos-sim: not understood: %s\n", line.c_str());
        }
      }
    }).detach();
    wait_for_stop_signal();
    {
      std::lock_guard lk(mu);
      live = nullptr;
    }
    sim.unplug();
    if (mapped) ps::publish_vport_presence(vport, usb, false);
    std::fflush(stdout);
    std::_Exit(0);  // the input thread may still be reading
  }

  // The display takes commands on standard input until the stop signal, which ends their loop
  // before anything it uses goes.
  int stop_pipe[2] = {-1, -1};
  std::thread commands;
  if (evfd && ::pipe(stop_pipe) == 0) {
    commands = std::thread([&sim, &declared, evfd, fd = stop_pipe[0]] {
      serve_evfd_commands(
          sim, *evfd, [&declared] { return declared ? declared->restarts() : 0; }, fd);
    });
  }
  wait_for_stop_signal();
  if (commands.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], "x", 1);
    commands.join();
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
  }
  declared.reset();
  sim.unplug();
  if (mapped) ps::publish_vport_presence(vport, usb, false);
  return 0;
}

}  // namespace sim
