#include "sim/dkl_display.h"

namespace sim {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kFormFeed = 0x0C;
constexpr char kDc1 = 0x11;

void Blank(DklScreen& s) {
  s.rows.assign(kDklDisplayRows, std::string(kDklDisplayColumns, ' '));
  s.cursor_column = s.cursor_row = 0;
}

}  // namespace

DklDisplayDevice::DklDisplayDevice() { Blank(screen_); }

DklScreen DklDisplayDevice::screen() const {
  std::lock_guard lk(mu_);
  return screen_;
}

std::string DklDisplayDevice::row_text(int row) const {
  std::lock_guard lk(mu_);
  return row >= 0 && row < kDklDisplayRows ? screen_.rows[static_cast<std::size_t>(row)] : std::string();
}

std::vector<std::pair<int, std::string>> DklDisplayDevice::row_history() const {
  std::lock_guard lk(mu_);
  return history_;
}

void DklDisplayDevice::clear_history() {
  std::lock_guard lk(mu_);
  history_.clear();
}

bool DklDisplayDevice::wait_history(const std::function<bool(const std::vector<std::pair<int, std::string>>&)>& pred,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return pred(history_); });
}

bool DklDisplayDevice::wait_screen(const std::function<bool(const DklScreen&)>& pred,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return pred(screen_); });
}

void DklDisplayDevice::on_row_change(std::function<void(int, const std::string&)> observer) {
  std::lock_guard lk(mu_);
  observer_ = std::move(observer);
}

void DklDisplayDevice::put(char c) {
  screen_.rows[static_cast<std::size_t>(screen_.cursor_row)][static_cast<std::size_t>(screen_.cursor_column)] = c;
  if (++screen_.cursor_column >= kDklDisplayColumns) {
    screen_.cursor_column = 0;
    screen_.cursor_row = (screen_.cursor_row + 1) % kDklDisplayRows;
  }
}

void DklDisplayDevice::on_host_bytes(Simulator&, std::string_view bytes) {
  std::vector<std::pair<int, std::string>> changed;
  std::function<void(int, const std::string&)> observer;
  {
    std::lock_guard lk(mu_);
    const std::vector<std::string> before = screen_.rows;
    pending_.append(bytes);
    std::size_t i = 0;
    while (i < pending_.size()) {
      const char c = pending_[i];
      if (c == kFormFeed) {
        Blank(screen_);
        ++screen_.clears;
        ++i;
        continue;
      }
      if (c != kEsc) {
        put(c);
        ++i;
        continue;
      }
      if (i + 1 >= pending_.size()) break;  // the rest comes later
      const char command = pending_[i + 1];
      if (command == '@') {
        Blank(screen_);
        screen_.cursor_type = 1;
        ++screen_.resets;
        i += 2;
      } else if (command == kDc1) {
        i += 2;
      } else if (command == 'l') {
        if (i + 3 >= pending_.size()) break;
        const int column = static_cast<uint8_t>(pending_[i + 2]), row = static_cast<uint8_t>(pending_[i + 3]);
        if (column >= 1 && column <= kDklDisplayColumns) screen_.cursor_column = column - 1;
        if (row >= 1 && row <= kDklDisplayRows) screen_.cursor_row = row - 1;
        i += 4;
      } else if (command == '_') {
        if (i + 2 >= pending_.size()) break;
        screen_.cursor_type = static_cast<uint8_t>(pending_[i + 2]);
        i += 3;
      } else {
        i += 2;  // a command this display does not know: taken without effect
      }
    }
    pending_.erase(0, i);
    for (int r = 0; r < kDklDisplayRows; ++r) {
      const std::string& now = screen_.rows[static_cast<std::size_t>(r)];
      if (now == before[static_cast<std::size_t>(r)]) continue;
      history_.emplace_back(r, now);
      changed.emplace_back(r, now);
    }
    observer = observer_;
  }
  cv_.notify_all();
  if (observer)
    for (const auto& [row, text] : changed) observer(row, text);
}

DklDisplaySimulator::DklDisplaySimulator(std::string vport_name, const SimulatorOptions& options) {
  auto device = std::make_unique<DklDisplayDevice>();
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
}

DklDisplaySimulator::~DklDisplaySimulator() = default;

}  // namespace sim
