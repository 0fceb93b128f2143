#include "sim/superio_drawer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/clock/clock.h"
#include "sim/simulator.h"

namespace sim {

std::vector<std::pair<uint16_t, uint8_t>> SuperIoModel::init_pairs() const {
  std::vector<std::pair<uint16_t, uint8_t>> out;
  std::vector<unsigned long> numbers;
  std::string text = init_gpio.substr(0, init_gpio.find('.'));
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) numbers.push_back(std::strtoul(item.c_str(), nullptr, 16));
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
    out.emplace_back(static_cast<uint16_t>(numbers[i]), static_cast<uint8_t>(numbers[i + 1]));
  return out;
}

const std::vector<SuperIoModel>& superio_models() {
  static const std::vector<SuperIoModel> models{
      {"VRQ", false, 0x280, 0x280, 200, 0x01, 0x02, 0x00, 0x01, ""},
      {"PNM5500", false, 0x800, 0x800, 200, 0x00, 0x40, 0xC0, 0x20, ""},
      {"PNM2240", true, 0x2F, 0x2F, 200, 0x01, 0x02, 0x00, 0x10, "2e,87,2e,87,2e,07,2f,07,2e,f1."},
      {"QRV281", true, 0x2F, 0x2F, 200, 0xFF, 0x02, 0xF1, 0x01, "2e,87,2e,87,2e,07,2f,07,2e,f1."},
      {"5820", false, 0x408, 0x409, 200, 0xEF, 0xDF, 0xFF, 0x01, ""},
      {"LX450", true, 0x802, 0x802, 200, 0x07, 0x17, 0x1F, 0x01, "800,05."},
      {"TB-27", true, 0x48D, 0x48C, 200, 0x00, 0x00, 0x14, 0x07, "481,ff,485,eb."},
  };
  return models;
}

std::optional<SuperIoModel> find_superio_model(std::string_view name) {
  for (const SuperIoModel& m : superio_models()) {
    if (m.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(m.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return m;
  }
  return std::nullopt;
}

SuperIoDrawerBoard::SuperIoDrawerBoard(SuperIoModel model) : model_(std::move(model)), init_(model_.init_pairs()) {}

bool SuperIoDrawerBoard::drawer_open(int drawer) const {
  std::lock_guard lk(mu_);
  return drawer >= 1 && drawer <= 2 && open_[drawer - 1];
}

void SuperIoDrawerBoard::close_drawer(int drawer) {
  std::lock_guard lk(mu_);
  if (drawer >= 1 && drawer <= 2 && !stuck_) open_[drawer - 1] = false;
  cv_.notify_all();
}

void SuperIoDrawerBoard::open_drawer(int drawer) {
  std::lock_guard lk(mu_);
  if (drawer >= 1 && drawer <= 2 && !stuck_) open_[drawer - 1] = true;
  cv_.notify_all();
}

void SuperIoDrawerBoard::set_stuck(bool stuck) {
  std::lock_guard lk(mu_);
  stuck_ = stuck;
}

void SuperIoDrawerBoard::set_status_byte(std::optional<uint8_t> byte) {
  std::lock_guard lk(mu_);
  status_byte_ = byte;
}

std::vector<PortWrite> SuperIoDrawerBoard::writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

std::size_t SuperIoDrawerBoard::reads() const {
  std::lock_guard lk(mu_);
  return reads_;
}

std::size_t SuperIoDrawerBoard::openings() const {
  std::lock_guard lk(mu_);
  return openings_;
}

bool SuperIoDrawerBoard::wait_writes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return writes_.size() >= count; });
}

bool SuperIoDrawerBoard::wait_reads(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return reads_ >= count; });
}

void SuperIoDrawerBoard::clear() {
  std::lock_guard lk(mu_);
  writes_.clear();
  reads_ = 0;
  openings_ = 0;
}

bool SuperIoDrawerBoard::serves(uint16_t port) const {
  if (port == model_.open_addr || port == model_.status_addr) return true;
  for (const auto& [p, b] : init_)
    if (p == port) return true;
  return false;
}

uint8_t SuperIoDrawerBoard::read(uint16_t port) {
  std::lock_guard lk(mu_);
  if (port != model_.status_addr) return 0xFF;
  ++reads_;
  cv_.notify_all();
  if (status_byte_) return *status_byte_;
  return open_[0] || open_[1] ? model_.status_mask : 0x00;
}

void SuperIoDrawerBoard::write(uint16_t port, uint8_t value) {
  std::lock_guard lk(mu_);
  writes_.push_back({platform::clock::tick_count(), port, value});
  cv_.notify_all();
  // The init sequence first: on the GPIO models its writes may go to the drawer port too.
  if (model_.gpio && init_seen_ < init_.size()) {
    if (init_[init_seen_] == std::make_pair(port, value)) {
      ++init_seen_;
      return;
    }
    init_seen_ = init_.front() == std::make_pair(port, value) ? 1 : 0;
    if (init_seen_ == 1) return;
  }
  if (port != model_.open_addr) return;
  if (value == model_.close) {
    init_seen_ = 0;  // the pulse is over: the next one needs the sequence again
    return;
  }
  const bool armed = !model_.gpio || init_seen_ == init_.size();
  const int drawer = value == model_.open1 ? 1 : value == model_.open2 ? 2 : 0;
  if (!armed || drawer == 0) return;
  if (!stuck_) open_[drawer - 1] = true;
  ++openings_;
}

SuperIoDrawerSimulator::SuperIoDrawerSimulator(SuperIoModel model) : board_(std::move(model)) {
  server_ = platform::portio::PortServer::create(board_, error_);
}

SuperIoDrawerSimulator::~SuperIoDrawerSimulator() { server_.reset(); }

namespace {

// One line of the program's input; false when it is not understood.
bool obey(SuperIoDrawerBoard& board, const std::string& line) {
  std::istringstream in(line);
  std::string word, arg;
  in >> word >> arg;
  if ((word == "close" || word == "open") && (arg == "1" || arg == "2")) {
    if (word == "close")
      board.close_drawer(arg == "1" ? 1 : 2);
    else
      board.open_drawer(arg == "1" ? 1 : 2);
    std::printf("%s %s\n", word.c_str(), arg.c_str());
  } else if (word == "stuck" && (arg == "on" || arg == "off")) {
    board.set_stuck(arg == "on");
    std::printf("stuck %s\n", arg.c_str());
  } else if (word == "status" && arg == "drawers") {
    board.set_status_byte(std::nullopt);
    std::printf("status drawers\n");
  } else if (word == "status" && !arg.empty()) {
    char* end = nullptr;
    const unsigned long b = std::strtoul(arg.c_str(), &end, 16);
    if (*end != '\0' || b > 0xFF) return false;
    board.set_status_byte(static_cast<uint8_t>(b));
    std::printf("status %02lx\n", b);
  } else if (word == "drawers?") {
    std::printf("drawers %d %d\n", board.drawer_open(1) ? 1 : 0, board.drawer_open(2) ? 1 : 0);
  } else if (word == "writes?") {
    const std::vector<PortWrite> writes = board.writes();
    std::printf("writes %zu\n", writes.size());
    for (const PortWrite& w : writes) std::printf("%u %x %02x\n", w.tick, w.port, w.value);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int run_superio_drawer_main(std::string_view model_name) {
  const std::optional<SuperIoModel> model =
      model_name.empty() ? superio_models().front() : find_superio_model(model_name);
  if (!model) {
    std::fprintf(stderr, "opos-sim: no Super-I/O board model \"%.*s\"\n", static_cast<int>(model_name.size()),
                 model_name.data());
    return 2;
  }
  auto simulator = std::make_unique<SuperIoDrawerSimulator>(*model);
  if (simulator->error()) {
    std::fprintf(stderr, "opos-sim: cannot serve the board's ports (error %u)\n", simulator->error());
    return 1;
  }
  std::printf("ready superio-drawer %s\n", model->name.c_str());
  std::fflush(stdout);
  // Reads until the end of its input; the program ends with a signal.
  static std::mutex mu;
  static SuperIoDrawerBoard* live = &simulator->board();
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lk(mu);
      if (live && !obey(*live, line)) std::fprintf(stderr, "opos-sim: not understood: %s\n", line.c_str());
    }
  }).detach();
  wait_for_stop_signal();
  {
    std::lock_guard lk(mu);
    live = nullptr;
    simulator.reset();
  }
  std::_Exit(0);  // the input thread may still be reading
}

}  // namespace sim
