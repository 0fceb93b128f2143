#include "sim/simulator.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

// ---- Recorder ------------------------------------------------------------------------------------

void Recorder::add(Record r) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
  cv_.notify_all();
}

std::vector<Record> Recorder::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::string Recorder::bytes(Record::Kind kind) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Record& r : records_)
    if (r.kind == kind) out += r.bytes;
  return out;
}

bool Recorder::wait_for(const std::function<bool(const std::vector<Record>&)>& pred,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return pred(records_); });
}

bool Recorder::wait_host_bytes(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_for(
      [n](const std::vector<Record>& rs) {
        std::size_t total = 0;
        for (const Record& r : rs)
          if (r.kind == Record::Kind::HostData) total += r.bytes.size();
        return total >= n;
      },
      timeout);
}

bool Recorder::wait_host_lines(bool dtr, bool rts, std::chrono::milliseconds timeout) const {
  const uint32_t want = (dtr ? kHostDtr : 0) | (rts ? kHostRts : 0);
  return wait_for(
      [want](const std::vector<Record>& rs) {
        for (auto it = rs.rbegin(); it != rs.rend(); ++it)
          if (it->kind == Record::Kind::HostLines) return it->lines == want;
        return want == 0;
      },
      timeout);
}

void Recorder::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// ---- Simulator -----------------------------------------------------------------------------------

Simulator::Simulator(std::unique_ptr<Device> device, std::string vport_name, const SimulatorOptions& options)
    : vport_name_(std::move(vport_name)), device_(std::move(device)) {
  scheduler_ = std::thread([this] { run_scheduler(); });
  line_ = ps::VportDevice::create(vport_name_, this, options.vport, error_);
  live_line_ = line_.get();
}

Simulator::~Simulator() {
  device_->on_stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  scheduler_.join();
  live_line_ = nullptr;
  line_.reset();  // no more calls from the line after this
}

void Simulator::emit(std::string bytes) {
  ps::VportDevice* line = live_line_;
  if (bytes.empty() || !line) return;
  recorder_.add({SteadyClock::now(), Record::Kind::DeviceData, bytes});
  line->send(bytes);
}

void Simulator::send_raw(std::string_view bytes) { emit(std::string(bytes)); }

void Simulator::respond(std::string_view bytes) {
  std::string out;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (silent_) {
      recorder_.add({SteadyClock::now(), Record::Kind::Dropped, std::string(bytes)});
      return;
    }
    out = std::exchange(garbage_, {}) + std::string(bytes);
    if (drop_) {
      const std::size_t n = std::min(drop_, out.size());
      recorder_.add({SteadyClock::now(), Record::Kind::Dropped, out.substr(0, n)});
      out.erase(0, n);
      drop_ -= n;
    }
    if (out.empty()) return;
    // Straight onto the line unless the answer must wait, for its time or behind earlier ones.
    if (delay_ms_ != 0 || split_piece_ != 0 || !scheduled_.empty()) {
      const auto earliest = SteadyClock::now() + platform::clock::clock().real_duration(delay_ms_);
      const std::size_t piece = split_piece_ ? split_piece_ : out.size();
      for (std::size_t at = 0; at < out.size(); at += piece)
        scheduled_.push_back(Piece{out.substr(at, piece), earliest, at == 0 ? 0 : split_gap_ms_});
      out.clear();
    }
    // Sent under the lock, like the scheduler's pieces: two answers given from two threads
    // reach the line in the order they were given.
    if (!out.empty()) emit(std::move(out));
  }
  cv_.notify_all();
}

void Simulator::run_scheduler() {
  std::unique_lock lock(mutex_);
  SteadyClock::time_point last_sent{};
  while (!stopping_) {
    if (scheduled_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const Piece& next = scheduled_.front();
    const auto due = std::max(next.earliest, last_sent + platform::clock::clock().real_duration(next.gap_ms));
    if (SteadyClock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    std::string bytes = std::move(scheduled_.front().bytes);
    scheduled_.pop_front();
    // Sent under the lock, so that a later answer cannot overtake this one.
    emit(std::move(bytes));
    last_sent = SteadyClock::now();
  }
}

void Simulator::set_modem_lines(uint32_t status) {
  ps::VportDevice* line = live_line_;
  if (!line) return;
  recorder_.add({SteadyClock::now(), Record::Kind::DeviceLines, {}, status});
  line->set_modem_lines(status);
}

void Simulator::set_line(uint32_t bit, bool on) {
  ps::VportDevice* line = live_line_;
  if (!line) return;
  const uint32_t now = line->modem_lines();
  set_modem_lines(on ? (now | bit) : (now & ~bit));
}

void Simulator::send_break() {
  ps::VportDevice* line = live_line_;
  if (!line) return;
  recorder_.add({SteadyClock::now(), Record::Kind::DeviceBreak});
  line->send_break();
}

uint32_t Simulator::unplug() {
  ps::VportDevice* line = live_line_;
  if (!line) return error_;
  recorder_.add({SteadyClock::now(), Record::Kind::Unplug});
  {
    std::lock_guard lock(mutex_);
    scheduled_.clear();  // an unplugged device answers nothing
  }
  return line->unplug();
}

uint32_t Simulator::replug() {
  ps::VportDevice* line = live_line_;
  if (!line) return error_;
  recorder_.add({SteadyClock::now(), Record::Kind::Replug});
  return line->replug();
}

void Simulator::add_response(std::string request, std::string reply) {
  std::lock_guard lock(mutex_);
  responses_.emplace_back(std::move(request), std::move(reply));
}

void Simulator::clear_responses() {
  std::lock_guard lock(mutex_);
  responses_.clear();
  pending_.clear();
}

void Simulator::inject_garbage(std::string bytes) {
  std::lock_guard lock(mutex_);
  garbage_ += bytes;
}

void Simulator::drop_next(std::size_t count) {
  std::lock_guard lock(mutex_);
  drop_ += count;
}

void Simulator::split_answers(std::size_t piece, uint32_t gap_ms) {
  std::lock_guard lock(mutex_);
  split_piece_ = piece;
  split_gap_ms_ = gap_ms;
}

void Simulator::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void Simulator::set_answer_delay(uint32_t ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = ms;
}

void Simulator::on_host_open() {
  recorder_.add({SteadyClock::now(), Record::Kind::HostOpen});
  device_->on_host_open(*this);
}

void Simulator::on_host_close() {
  recorder_.add({SteadyClock::now(), Record::Kind::HostClose});
  std::lock_guard lock(mutex_);
  pending_.clear();
}

void Simulator::on_data(std::string_view bytes) {
  recorder_.add({SteadyClock::now(), Record::Kind::HostData, std::string(bytes)});
  // Scripted responses first: the rule whose request ends earliest in the bytes seen so far.
  std::vector<std::string> replies;
  {
    std::lock_guard lock(mutex_);
    if (!responses_.empty()) {
      pending_ += bytes;
      std::size_t longest = 0;
      for (const auto& rule : responses_) longest = std::max(longest, rule.first.size());
      while (true) {
        std::size_t best_end = std::string::npos;
        const std::string* best_reply = nullptr;
        for (const auto& [request, reply] : responses_) {
          if (request.empty()) continue;
          const std::size_t at = pending_.find(request);
          if (at != std::string::npos && at + request.size() < best_end) {
            best_end = at + request.size();
            best_reply = &reply;
          }
        }
        if (!best_reply) break;
        replies.push_back(*best_reply);
        pending_.erase(0, best_end);
      }
      // Keep only what could still begin a request.
      if (longest > 0 && pending_.size() >= longest) pending_.erase(0, pending_.size() - (longest - 1));
    }
  }
  for (const std::string& r : replies) respond(r);
  device_->on_host_bytes(*this, bytes);
}

void Simulator::on_host_lines(bool dtr, bool rts) {
  recorder_.add({SteadyClock::now(), Record::Kind::HostLines, {}, (dtr ? kHostDtr : 0u) | (rts ? kHostRts : 0u)});
  device_->on_host_lines(*this, dtr, rts);
}

void Simulator::on_host_break(bool on) {
  recorder_.add({SteadyClock::now(), Record::Kind::HostBreak, {}, on ? 1u : 0u});
}

void Simulator::on_settings(const ps::LineSettings& settings) {
  recorder_.add({SteadyClock::now(), Record::Kind::Settings, {}, 0, settings});
}

bool respond_in_pieces(Simulator& sim, const std::vector<std::string>& frames, const Split& split) {
  std::string joined;
  for (const auto& f : frames) joined += f;
  if (joined.empty()) return false;
  std::size_t from = 0;
  auto piece = [&](std::size_t to) {
    if (to <= from) return;
    if (from != 0) std::this_thread::sleep_for(platform::clock::clock().real_duration(split.gap_ms));
    sim.respond(std::string_view(joined).substr(from, to - from));
    from = to;
  };
  for (std::size_t at : split.at) piece(std::min(at, joined.size()));
  piece(joined.size());
  return true;
}

}  // namespace sim
