#include "sim/cadno/cadno_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

std::string_view cadno_ack_text(CadnoAck ack) {
  switch (ack) {
    case CadnoAck::Ok:
      return "00";
    case CadnoAck::OkZero:
      return "000";
    case CadnoAck::Refused:
      return "001";
    case CadnoAck::None:
      break;
  }
  return "";
}

// ---- The unit ------------------------------------------------------------------------------------

void CadnoUnit::set_scanner(CadnoScanner* scanner) {
  std::lock_guard lock(mutex_);
  scanner_ = scanner;
}

bool CadnoUnit::take(LineRouter& line, std::string_view unit) {
  if (unit == "00") {
    send_identification(line);
    return true;
  }
  if (unit == "f") {
    CadnoScanner* scanner;
    {
      std::lock_guard lock(mutex_);
      ++resets_;
      scanner = scanner_;
    }
    if (scanner) scanner->reset();
    return true;
  }
  if (unit == "334") {
    std::lock_guard lock(mutex_);
    ++status_334_;
    return true;
  }
  if (unit.size() == 3 && unit.substr(0, 2) == "3z" && unit[2] >= '2' && unit[2] <= '8') {
    const int digit = unit[2] - '0';
    std::string text;
    {
      std::lock_guard lock(mutex_);
      if (remote_silent_.count(digit)) return true;  // taken, never answered
      auto it = remote_.find(digit);
      text = it != remote_.end() ? it->second : "REMOTE" + std::to_string(digit) + "X";
    }
    line.send("rm0" + std::to_string(digit) + text + "\r");
    return true;
  }
  return false;
}

void CadnoUnit::on_host_open(LineRouter&) {
  std::lock_guard lock(mutex_);
  rts_dropped_ = false;
}

void CadnoUnit::on_host_lines(LineRouter& line, bool, bool rts) {
  bool identify = false;
  {
    std::lock_guard lock(mutex_);
    if (!rts) {
      rts_dropped_ = true;
    } else if (rts_dropped_) {
      rts_dropped_ = false;
      identify = identify_on_open_;
    }
  }
  if (identify) send_identification(line);
}

void CadnoUnit::set_identification(std::string text) {
  std::lock_guard lock(mutex_);
  identification_ = std::move(text);
}

std::string CadnoUnit::identification() const {
  std::lock_guard lock(mutex_);
  return identification_;
}

void CadnoUnit::set_identify_on_open(bool on) {
  std::lock_guard lock(mutex_);
  identify_on_open_ = on;
}

bool CadnoUnit::send_identification(LineRouter& line) { return line.send(identification() + "\r"); }

void CadnoUnit::set_ack(CadnoAck ack) {
  std::lock_guard lock(mutex_);
  ack_ = ack;
}

CadnoAck CadnoUnit::ack() const {
  std::lock_guard lock(mutex_);
  return ack_;
}

void CadnoUnit::acknowledge(LineRouter& line) {
  const std::string_view text = cadno_ack_text(ack());
  if (!text.empty()) line.send(std::string(text) + "\r");
}

void CadnoUnit::set_remote_text(int digit, std::string text) {
  std::lock_guard lock(mutex_);
  remote_[digit] = std::move(text);
}

void CadnoUnit::set_remote_silent(int digit, bool silent) {
  std::lock_guard lock(mutex_);
  if (silent)
    remote_silent_.insert(digit);
  else
    remote_silent_.erase(digit);
}

int CadnoUnit::resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int CadnoUnit::status_334() const {
  std::lock_guard lock(mutex_);
  return status_334_;
}

// ---- The scanner ---------------------------------------------------------------------------------

bool CadnoScanner::take(LineRouter& line, std::string_view unit) {
  if (unit.size() < 2 || unit[0] != '0' || unit == "00") return false;
  {
    std::lock_guard lock(mutex_);
    if (unit == "01")
      enabled_ = true;
    else if (unit == "06")
      enabled_ = false;
    else
      configuration_.emplace_back(unit);
  }
  cv_.notify_all();
  unit_.acknowledge(line);
  return true;
}

bool CadnoScanner::send_label(LineRouter& line, std::string_view text) { return line.send(std::string(text) + "\r"); }

bool CadnoScanner::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

bool CadnoScanner::wait_enabled(bool enabled, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return enabled_ == enabled; });
}

std::vector<std::string> CadnoScanner::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void CadnoScanner::reset() {
  {
    std::lock_guard lock(mutex_);
    enabled_ = false;
  }
  cv_.notify_all();
}

// ---- The scale -----------------------------------------------------------------------------------

bool CadnoScale::take(LineRouter& line, std::string_view unit) {
  if (unit.empty() || unit[0] != '1') return false;
  std::string reply;
  uint32_t delay = 0;
  {
    std::lock_guard lock(mutex_);
    ++commands_;
    if (silent_) return true;
    if (skip_ > 0 && (skip_only_.empty() || skip_only_ == unit)) {
      --skip_;
      return true;
    }
    const bool wrong = std::exchange(wrong_, false);
    char status = status_;
    if (unit == "13" && !status_sequence_.empty()) {
      status = status_sequence_.front();
      status_sequence_.erase(0, 1);
    }
    const std::string status_reply = std::string("13") + unit_ + "000" + status;
    if (unit == "13")
      reply = wrong ? "11" + weight_ : status_reply;
    else if (unit == "11")
      reply = wrong ? status_reply : "11" + weight_;
    else if (unit == "1Z")
      reply = wrong ? status_reply : std::string("11") + zero_;
    else
      return true;  // a scale command it does not know: kept, not answered
    if (hold_) {
      held_.push_back(reply);
      held_line_ = &line;
      return true;
    }
    delay = std::exchange(delay_ms_, 0);
    if (delay > 0) {
      // Late: the line goes on meanwhile.
      late_.emplace_back([&line, reply, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        line.send(reply + "\r");
      });
      return true;
    }
  }
  line.send(reply + "\r");
  return true;
}

CadnoScale::~CadnoScale() { wait_late_replies(); }

void CadnoScale::wait_late_replies() {
  std::vector<std::thread> late;
  {
    std::lock_guard lock(mutex_);
    late.swap(late_);
  }
  for (std::thread& t : late) t.join();
}

void CadnoScale::set_status_sequence(std::string digits) {
  std::lock_guard lock(mutex_);
  status_sequence_ = std::move(digits);
}

void CadnoScale::skip_replies(int commands, std::string only) {
  std::lock_guard lock(mutex_);
  skip_ = commands;
  skip_only_ = std::move(only);
}

void CadnoScale::delay_next_reply(uint32_t ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = ms;
}

void CadnoScale::wrong_next_reply() {
  std::lock_guard lock(mutex_);
  wrong_ = true;
}

int CadnoScale::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void CadnoScale::set_weight(std::string digits) {
  std::lock_guard lock(mutex_);
  weight_ = std::move(digits);
}

void CadnoScale::set_status(char unit, char status) {
  std::lock_guard lock(mutex_);
  unit_ = unit;
  status_ = status;
}

void CadnoScale::set_zero_outcome(char outcome) {
  std::lock_guard lock(mutex_);
  zero_ = outcome;
}

void CadnoScale::set_hold(bool hold) {
  std::vector<std::string> replies;
  LineRouter* line = nullptr;
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    if (hold) return;
    replies.swap(held_);
    line = held_line_;
  }
  for (const std::string& reply : replies) line->send(reply + "\r");
}

void CadnoScale::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

// ---- The simulator -------------------------------------------------------------------------------

CadnoSimulator::CadnoSimulator(std::string vport_name, const SimulatorOptions& options) {
  unit_.set_scanner(&scanner_);
  auto router = std::make_unique<LineRouter>("cadno", std::make_unique<CrLineFramer>());
  router_ = router.get();
  router_->add_part(unit_);
  router_->add_part(scanner_);
  router_->add_part(scale_);
  sim_ = std::make_unique<Simulator>(std::move(router), std::move(vport_name), options);
  router_->attach(*sim_);
}

CadnoSimulator::~CadnoSimulator() {
  scale_.wait_late_replies();  // they go through the line, which goes with the simulator
  sim_.reset();
}

bool CadnoSimulator::send_line(std::string_view text) { return router_->send_raw(std::string(text) + "\r"); }

namespace {

bool host_is_open(const std::vector<Record>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->kind == Record::Kind::HostOpen) return true;
    if (it->kind == Record::Kind::HostClose) return false;
  }
  return false;
}

}  // namespace

bool CadnoSimulator::wait_host(bool open, std::chrono::milliseconds timeout) const {
  return sim_->recorder().wait_for([open](const std::vector<Record>& rs) { return host_is_open(rs) == open; }, timeout);
}

std::string escape_line(std::string_view line) {
  std::string out;
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E || c == '\\' || c == ',') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string unescape_line(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const std::string hex(text.substr(i + 2, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (end && *end == '\0' && hex.size() == 2) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// ---- The program ---------------------------------------------------------------------------------

namespace {

bool on_off(const std::string& word, bool* out) {
  if (word == "on") return *out = true, true;
  if (word == "off") return *out = false, true;
  return false;
}

bool obey(CadnoSimulator& cadno, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  std::istringstream args(rest);
  auto say = [](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  bool flag = false;
  if (verb == "label") return cadno.send_label(unescape_line(rest)), true;
  if (verb == "line") return cadno.send_line(unescape_line(rest)), true;
  if (verb == "ident") {
    if (rest.empty())
      cadno.send_identification();
    else
      cadno.unit().set_identification(unescape_line(rest));
    return true;
  }
  if (verb == "ident-on-open" && on_off(rest, &flag)) return cadno.unit().set_identify_on_open(flag), true;
  if (verb == "ack") {
    if (rest == "ok") return cadno.unit().set_ack(CadnoAck::Ok), true;
    if (rest == "zero") return cadno.unit().set_ack(CadnoAck::OkZero), true;
    if (rest == "refused") return cadno.unit().set_ack(CadnoAck::Refused), true;
    if (rest == "none") return cadno.unit().set_ack(CadnoAck::None), true;
    return false;
  }
  if (verb == "remote") {
    int digit = 0;
    std::string text;
    if (!(args >> digit) || digit < 2 || digit > 8) return false;
    std::getline(args >> std::ws, text);
    cadno.unit().set_remote_text(digit, unescape_line(text));
    return true;
  }
  if (verb == "remote-silent") {
    int digit = 0;
    std::string state;
    if (!(args >> digit >> state) || digit < 2 || digit > 8 || !on_off(state, &flag)) return false;
    cadno.unit().set_remote_silent(digit, flag);
    return true;
  }
  if (verb == "weight" && !rest.empty()) return cadno.scale().set_weight(rest), true;
  if (verb == "status") {
    std::string unit, status;
    if (!(args >> unit >> status) || unit.size() != 1 || status.size() != 1) return false;
    cadno.scale().set_status(unit[0], status[0]);
    return true;
  }
  if (verb == "zero" && rest.size() == 1) return cadno.scale().set_zero_outcome(rest[0]), true;
  if (verb == "scale-silent" && on_off(rest, &flag)) return cadno.scale().set_silent(flag), true;
  if (verb == "status-seq" && !rest.empty()) return cadno.scale().set_status_sequence(rest), true;
  if (verb == "scale-skip") {
    int n = 0;
    std::string only;
    if (!(args >> n) || n < 0) return false;
    args >> only;
    cadno.scale().skip_replies(n, only);
    return true;
  }
  if (verb == "scale-hold" && on_off(rest, &flag)) return cadno.scale().set_hold(flag), true;
  if (verb == "scale-late") {
    uint32_t ms = 0;
    if (!(args >> ms)) return false;
    cadno.scale().delay_next_reply(ms);
    return true;
  }
  if (verb == "scale-wrong") return cadno.scale().wrong_next_reply(), true;
  if (verb == "cts" && on_off(rest, &flag)) return cadno.sim().set_line(ps::kMsCtsOn, flag), true;
  if (verb == "unplug") return cadno.sim().unplug(), true;
  if (verb == "replug") return cadno.sim().replug(), true;
  if (verb == "silent" && on_off(rest, &flag)) return cadno.sim().set_silent(flag), true;
  if (verb == "split") {
    std::size_t piece = 0;
    uint32_t gap = 0;
    if (!(args >> piece >> gap)) return false;
    cadno.sim().split_answers(piece, gap);
    return true;
  }
  if (verb == "lines?") {
    std::string text = "lines";
    for (const std::string& l : cadno.host_lines()) text += " " + escape_line(l);
    say(text);
    return true;
  }
  if (verb == "wait") {
    std::string line;
    long ms = 0;
    if (!(args >> line >> ms) || ms < 0) return false;
    say(cadno.wait_host_line(unescape_line(line), std::chrono::milliseconds(ms)) ? "seen yes" : "seen no");
    return true;
  }
  if (verb == "enabled?") return say(cadno.scanner().enabled() ? "enabled yes" : "enabled no"), true;
  if (verb == "settings?") {
    const ps::LineSettings l = cadno.sim().line().settings();
    say("settings " + std::to_string(l.baud) + " " + std::to_string(l.parity) + " " + std::to_string(l.byte_size) +
        " " + std::to_string(l.stop_bits));
    return true;
  }
  if (verb == "wait-host") {
    std::string state;
    long ms = 0;
    if (!(args >> state >> ms) || ms < 0 || (state != "open" && state != "closed")) return false;
    const bool open = state == "open";
    const bool reached = cadno.wait_host(open, std::chrono::milliseconds(ms));
    say(reached == open ? "host open" : "host closed");
    return true;
  }
  if (verb == "clear") return cadno.clear_host_lines(), true;
  return false;
}

}  // namespace

int run_cadno_main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: opos-sim cadno <port> [--pace]\n");
    return 2;
  }
  const std::string port = argv[2];
  SimulatorOptions options;
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--pace") {
      std::fprintf(stderr, "usage: opos-sim cadno <port> [--pace]\n");
      return 2;
    }
    options.vport.pace = true;
  }
  const std::optional<ServedPort> served = served_port(port);
  if (!served) return 2;
  const std::string vport = served->vport;
  const bool mapped = served->mapped;
  auto cadno = std::make_unique<CadnoSimulator>(vport, options);
  if (cadno->sim().error()) {
    std::fprintf(stderr, "opos-sim: cannot serve %s (error %u)\n", vport.c_str(), cadno->sim().error());
    return 1;
  }
  if (mapped) ps::publish_vport_presence(vport, false, true);
  std::printf("ready %s\n", vport.c_str());
  std::fflush(stdout);
  // Reads until the end of its input; the program ends with a signal.
  CadnoSimulator* live = cadno.get();
  serve_commands([live](const std::string& line) { return obey(*live, line); },
                 [&] {
                   cadno->sim().unplug();
                   if (mapped) ps::publish_vport_presence(vport, false, false);
                   cadno.reset();
                 });
}

}  // namespace sim
