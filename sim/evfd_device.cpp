#include "sim/evfd_device.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/serial/serial.h"

namespace sim {

namespace {

constexpr char kEsc = 0x1B;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) out += c >= 0x20 && c < 0x7F ? c : '.';
  return out;
}

}  // namespace

EvfdDevice::EvfdDevice(VfdGeometry geometry) : geometry_(geometry) {
  text_.assign(static_cast<std::size_t>(geometry_.rows), std::string(static_cast<std::size_t>(geometry_.columns), ' '));
  attributes_.assign(static_cast<std::size_t>(geometry_.rows),
                     std::string(static_cast<std::size_t>(geometry_.columns), '0'));
  history_.assign(static_cast<std::size_t>(geometry_.rows), {});
  info_ = {{'F', "1.9.6"}, {'S', "EV0012345"}, {'M', "200712"}, {'T', "0123 h"}, {'E', "CFG-2x20"}, {'P', "9020"}};
}

void EvfdDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::vector<std::string> out;
  std::vector<std::pair<int, std::string>> changed;
  std::function<void(int, const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    host_ += bytes;
    pending_ += bytes;
    take(out, changed);
    observer = row_observer_;
    cv_.notify_all();
  }
  for (const std::string& answer : out) sim.respond(answer);
  if (observer)
    for (const auto& [row, text] : changed) observer(row, text);
}

void EvfdDevice::take(std::vector<std::string>& out, std::vector<std::pair<int, std::string>>& changed) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(pending_[i + k]); };
  auto have = [&](std::size_t n) { return pending_.size() - i >= n; };
  std::map<int, bool> touched;
  while (i < pending_.size()) {
    const bool in_row = row_ >= 0 && column_ < geometry_.columns;
    if (at(0) == kEsc) {
      if (!have(2)) break;
      // An attribute command, in a row or outside one.
      if (at(1) == '[') {
        if (!have(3)) break;
        const unsigned char p = at(2);
        if (p == '0' || p == '5' || p == '7') {
          if (!have(4)) break;
          if (at(3) == 'm') {
            attribute_ = p == '0' ? '0' : p == '5' ? '1' : '2';
            i += 4;
            continue;
          }
        }
        if (!in_row) {
          if (p >= '1' && p <= '9') {  // a row's position
            if (!have(6)) break;
            if (at(3) == ';' && at(4) == '1' && at(5) == 'H') {
              row_ = p - '1';
              column_ = 0;
              i += 6;
              continue;
            }
          } else if (p == 1 || p == 2) {
            character_set_ += pending_.substr(i, 3);
            i += 3;
            continue;
          } else if (p == 'c') {
            if (!have(5)) break;
            const char what = static_cast<char>(at(3));
            const char verb = static_cast<char>(at(4));
            i += 5;
            ++requests_[verb == 'C' ? 'C' : what];
            if (verb == 'R') {
              if (const auto it = info_.find(what); it != info_.end() && it->second)
                out.push_back("\x02" + *it->second + "\x03");
            } else if (verb == 'C' && what == 'T' && clear_answer_) {
              info_['T'] = *clear_answer_;
              out.push_back("\x02" + *clear_answer_ + "\x03");
            }
            continue;
          }
        }
      } else if (!in_row && at(1) == '\\') {
        if (!have(5)) break;
        if (at(2) == '?' && at(3) == 'L' && at(4) == 'D') {
          if (!have(6)) break;
          brightness_ = static_cast<char>(at(5));
          i += 6;
          continue;
        }
        if (at(2) == '?' && at(3) == 'D' && at(4) == 'S') {
          if (!have(8)) break;
          for (int k = 0; k < 3; ++k) descriptors_[static_cast<std::size_t>(k)] = at(5 + static_cast<std::size_t>(k));
          i += 8;
          continue;
        }
        if (at(2) == 'C' && at(3) == 'C') {
          character_set_ += pending_.substr(i, 5);
          i += 5;
          continue;
        }
      } else if (!in_row && (at(1) == 'R' || at(1) == 't')) {
        if (!have(3)) break;
        character_set_ += pending_.substr(i, 3);
        i += 3;
        continue;
      }
    }
    if (in_row) {
      // A character of the row, ESC included when it starts no attribute command.
      const auto r = static_cast<std::size_t>(row_);
      if (r < text_.size()) {
        text_[r][static_cast<std::size_t>(column_)] = static_cast<char>(at(0));
        attributes_[r][static_cast<std::size_t>(column_)] = attribute_;
      }
      // A row counts as shown once its packet is whole.
      if (++column_ == geometry_.columns) touched[row_] = true;
      ++i;
      continue;
    }
    ++i;  // a byte that is no command: skipped
  }
  pending_.erase(0, i);
  for (const auto& [row, yes] : touched) {
    const auto r = static_cast<std::size_t>(row);
    if (r >= text_.size()) continue;
    changed.emplace_back(row, text_[r]);
    if (history_[r].empty() || history_[r].back() != text_[r]) history_[r].push_back(text_[r]);
  }
}

std::string EvfdDevice::row_text(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && static_cast<std::size_t>(row) < text_.size() ? text_[static_cast<std::size_t>(row)] : "";
}

std::string EvfdDevice::row_attributes(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && static_cast<std::size_t>(row) < attributes_.size() ? attributes_[static_cast<std::size_t>(row)]
                                                                        : "";
}

char EvfdDevice::brightness() const {
  std::lock_guard lock(mutex_);
  return brightness_;
}

std::array<uint8_t, 3> EvfdDevice::descriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_;
}

std::string EvfdDevice::character_set_commands() const {
  std::lock_guard lock(mutex_);
  return character_set_;
}

std::string EvfdDevice::host_bytes() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void EvfdDevice::clear_host_bytes() {
  std::lock_guard lock(mutex_);
  host_.clear();
  for (auto& h : history_) h.clear();
}

std::vector<std::string> EvfdDevice::row_history(int row) const {
  std::lock_guard lock(mutex_);
  return row >= 0 && static_cast<std::size_t>(row) < history_.size() ? history_[static_cast<std::size_t>(row)]
                                                                     : std::vector<std::string>{};
}

bool EvfdDevice::wait_host_bytes(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return host_.size() >= n; });
}

bool EvfdDevice::wait_row(int row, std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    return row >= 0 && static_cast<std::size_t>(row) < text_.size() && text_[static_cast<std::size_t>(row)] == text;
  });
}

bool EvfdDevice::wait_brightness(char digit, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return brightness_ == digit; });
}

void EvfdDevice::set_info(char request, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  info_[request] = std::move(text);
}

void EvfdDevice::set_clear_answer(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  clear_answer_ = std::move(text);
}

int EvfdDevice::requests(char request) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(request);
  return it == requests_.end() ? 0 : it->second;
}

void EvfdDevice::on_row_change(std::function<void(int, const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  row_observer_ = std::move(observer);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The next line of standard input; false when it closed or `stop_fd` became readable.
bool NextLine(std::string& pending, std::string& line, int stop_fd) {
  while (true) {
    if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    char buffer[512];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

void serve_evfd_commands(Simulator& sim, EvfdDevice& display, std::function<int()> restarts, int stop_fd) {
  namespace ps = platform::serial;
  std::string line, pending;
  auto answer = [](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  while (NextLine(pending, line, stop_fd)) {
    std::istringstream in(line);
    std::string command, argument;
    in >> command;
    std::getline(in >> std::ws, argument);
    const bool on = argument == "on";
    if (command == "unplug") {
      answer("unplug " + std::to_string(sim.unplug()));
    } else if (command == "replug") {
      answer("replug " + std::to_string(sim.replug()));
    } else if (command == "dsr" || command == "cts") {
      sim.set_line(command == "dsr" ? ps::kMsDsrOn : ps::kMsCtsOn, on);
      answer(command + " " + argument);
    } else if (command == "break") {
      sim.send_break();
      answer("break");
    } else if (command == "line-error") {
      sim.line().send_line_error(ps::kCeFrame);
      answer("line-error");
    } else if (command == "silent") {
      sim.set_silent(on);
      answer("silent " + argument);
    } else if (command == "late") {
      sim.set_answer_delay(static_cast<uint32_t>(std::stoul(argument.empty() ? "0" : argument)));
      answer("late " + argument);
    } else if (command == "split") {
      sim.split_answers(static_cast<std::size_t>(std::stoul(argument.empty() ? "0" : argument)), 50);
      answer("split " + argument);
    } else if (command == "info" && !argument.empty()) {
      const std::string text = argument.size() > 2 ? argument.substr(2) : "";
      display.set_info(argument[0], text == "-" ? std::nullopt : std::optional<std::string>(text));
      answer("info " + argument);
    } else if (command == "clear-answer") {
      display.set_clear_answer(argument == "-" ? std::nullopt : std::optional<std::string>(argument));
      answer("clear-answer " + argument);
    } else if (command == "screen") {
      for (int r = 0; r < display.geometry().rows; ++r)
        answer("screen " + std::to_string(r + 1) + " |" + Printable(display.row_text(r)) + "| " +
               display.row_attributes(r));
      answer("end");
    } else if (command == "state") {
      const auto d = display.descriptors();
      answer(std::string("state brightness ") + (display.brightness() ? display.brightness() : '-') + " descriptors " +
             Hex(std::string(d.begin(), d.end())) + " charset " + Hex(display.character_set_commands()));
    } else if (command == "bytes") {
      answer("bytes " + Hex(display.host_bytes()));
    } else if (command == "clear") {
      display.clear_host_bytes();
      answer("clear");
    } else if (command == "wait-bytes") {
      display.wait_host_bytes(static_cast<std::size_t>(std::stoul(argument.empty() ? "0" : argument)));
      answer("bytes " + Hex(display.host_bytes()));
    } else if (command == "wait-row") {
      const std::size_t space = argument.find(' ');
      const int row = std::stoi(argument.substr(0, space)) - 1;
      const std::string text = space == std::string::npos ? "" : argument.substr(space + 1);
      const bool ok = display.wait_row(row, text);
      answer(ok ? "row ok" : "row " + std::to_string(row + 1) + " |" + Printable(display.row_text(row)) + "|");
    } else if (command == "wait-brightness") {
      const bool ok = !argument.empty() && display.wait_brightness(argument[0]);
      answer(ok ? "brightness ok" : std::string("brightness ") + (display.brightness() ? display.brightness() : '-'));
    } else if (command == "requests") {
      std::string counts;
      for (char c : std::string("FSMTEPC"))
        counts += std::string(1, c) + "=" + std::to_string(display.requests(c)) + " ";
      answer("requests " + counts);
    } else if (command == "history") {
      // The texts as hexadecimal bytes, so that any byte survives the line.
      std::string list;
      for (const std::string& text : display.row_history(std::stoi(argument.empty() ? "1" : argument) - 1))
        list += (list.empty() ? "" : ",") + Hex(text);
      answer("history " + list);
    } else if (command == "restarts") {
      answer("restarts " + std::to_string(restarts ? restarts() : 0));
    } else {
      answer("unknown " + command);
    }
  }
}

}  // namespace sim
