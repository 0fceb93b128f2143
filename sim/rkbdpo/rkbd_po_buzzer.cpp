#include "sim/rkbdpo/rkbd_po_buzzer.h"

#include <algorithm>
#include <cctype>

#include "opos/rkbd_port_object.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"

namespace sim {

namespace psync = platform::sync;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string narrow(const platform::com::BStr& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string suffix(std::string port) {
  std::replace(port.begin(), port.end(), '\\', '/');
  return port;
}

std::unique_ptr<psync::Event> event(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

}  // namespace

RKbdPOBuzzers::~RKbdPOBuzzers() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void RKbdPOBuzzers::Reset() {
  std::lock_guard lk(mu_);
  scripts_.clear();
  std::vector<std::string> ports;
  for (const Tone& t : tones_)
    if (auto it = connections_.find(t.connection); it != connections_.end()) ports.push_back(it->second.port);
  tones_.clear();
  for (auto& [n, c] : connections_) {
    c.taken = c.pushed;
    c.outcomes.clear();
    if (c.result) c.result->reset();
  }
  for (const std::string& port : ports) BusyLocked(port);
  cv_.notify_all();
}

void RKbdPOBuzzers::SetToneEnd(std::string_view member, int32_t mode, int32_t result, int32_t extended,
                               int32_t delay_ms) {
  std::lock_guard lk(mu_);
  scripts_[lower(member)] = Script{mode, result, extended, std::max(delay_ms, 0)};
}

bool RKbdPOBuzzers::CompleteTone(int32_t result, int32_t extended) {
  std::lock_guard lk(mu_);
  if (connections_.empty()) return false;
  const int32_t newest = connections_.rbegin()->first;
  for (std::size_t i = 0; i < tones_.size(); ++i) {
    if (tones_[i].connection == newest && tones_[i].mode == kRKbdPOToneEndsByTest) {
      EndLocked(i, result, extended);
      return true;
    }
  }
  return false;
}

void RKbdPOBuzzers::QueueOutputResult(int32_t kind, int32_t result, int32_t extended, int32_t output_id) {
  std::lock_guard lk(mu_);
  if (connections_.empty()) return;
  PushLocked(connections_.rbegin()->first, Outcome{kind, result, extended, output_id});
}

int32_t RKbdPOBuzzers::TonesPlaying() const {
  std::lock_guard lk(mu_);
  return static_cast<int32_t>(tones_.size());
}

int32_t RKbdPOBuzzers::OutputResultsWaiting() const {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (const auto& [number, c] : connections_) n += c.outcomes.size();
  return static_cast<int32_t>(n);
}

int32_t RKbdPOBuzzers::Open(const std::string& port) {
  std::lock_guard lk(mu_);
  const int32_t n = next_connection_++;
  Connection& c = connections_[n];
  c.port = suffix(port);
  c.result = event("RurIvuPO_Buzzer_" + c.port + "_" + std::to_string(n));
  if (c.result) c.result->reset();
  BusyEventLocked(c.port);
  return n;
}

void RKbdPOBuzzers::Close(int32_t connection) {
  ClearOutput(connection);
  std::lock_guard lk(mu_);
  connections_.erase(connection);
}

void RKbdPOBuzzers::Play(int32_t connection, bool immediate, int32_t output_id) {
  std::unique_lock lk(mu_);
  auto c = connections_.find(connection);
  if (c == connections_.end()) return;
  const auto s = scripts_.find(immediate ? "soundimmediate" : "sound");
  const Script script = s == scripts_.end() ? Script{} : s->second;
  Tone t{connection,
         immediate ? opos::rkbdpo::kOutputSoundImmediate
                   : (output_id == 0 ? opos::rkbdpo::kOutputSound : opos::rkbdpo::kOutputSoundAsync),
         immediate ? 0 : output_id,
         script.mode,
         script.result,
         script.extended,
         std::chrono::steady_clock::now() + std::chrono::milliseconds(script.delay_ms)};
  tones_.push_back(t);
  BusyLocked(c->second.port);
  if (script.mode == kRKbdPOToneEndsFetched) {
    EndLocked(tones_.size() - 1, script.result, script.extended);
    const uint64_t made = c->second.pushed;
    cv_.wait_for(lk, std::chrono::seconds(1), [&] {
      auto now = connections_.find(connection);
      return now == connections_.end() || now->second.taken >= made;
    });
    // And answers a while later still, when its caller has long handled the outcome.
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(script.delay_ms));
    return;
  }
  if (script.mode != kRKbdPOToneEndsAfter) return;
  if (script.delay_ms == 0) {
    // Ends at once, before the call that started it returns.
    EndLocked(tones_.size() - 1, script.result, script.extended);
    return;
  }
  if (!timer_.joinable()) timer_ = std::thread([this] { Run(); });
  cv_.notify_all();
}

bool RKbdPOBuzzers::TakeOutputResult(int32_t connection, int32_t* kind, int32_t* result, int32_t* extended,
                                     int32_t* output_id) {
  std::lock_guard lk(mu_);
  auto c = connections_.find(connection);
  if (c == connections_.end() || c->second.outcomes.empty()) return false;
  const Outcome o = c->second.outcomes.front();
  c->second.outcomes.pop_front();
  ++c->second.taken;
  if (c->second.outcomes.empty() && c->second.result) c->second.result->reset();
  cv_.notify_all();
  *kind = o.kind;
  *result = o.result;
  *extended = o.extended;
  *output_id = o.output_id;
  return true;
}

void RKbdPOBuzzers::ClearOutput(int32_t connection) {
  std::lock_guard lk(mu_);
  auto c = connections_.find(connection);
  if (c == connections_.end()) return;
  std::erase_if(tones_, [&](const Tone& t) { return t.connection == connection; });
  c->second.taken += c->second.outcomes.size();
  c->second.outcomes.clear();
  if (c->second.result) c->second.result->reset();
  BusyLocked(c->second.port);
  cv_.notify_all();
}

std::string RKbdPOBuzzers::DevicePort(const platform::com::BStr& device_class, const platform::com::BStr& device_name) {
  platform::registry::CRegUty key;
  const std::string path = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + narrow(device_class) + "\\" + narrow(device_name);
  if (key.Open(platform::registry::local_machine(), path, platform::registry::kKeyRead) != 0) return "COM7";
  return key.ReadString("Port").value_or("COM7");
}

void RKbdPOBuzzers::EndLocked(std::size_t at, int32_t result, int32_t extended) {
  const Tone t = tones_[at];
  tones_.erase(tones_.begin() + static_cast<std::ptrdiff_t>(at));
  auto c = connections_.find(t.connection);
  if (c == connections_.end()) return;
  // The tone has stopped before its outcome is there to be fetched.
  BusyLocked(c->second.port);
  PushLocked(t.connection, Outcome{t.kind, result, extended, t.output_id});
}

void RKbdPOBuzzers::PushLocked(int32_t connection, const Outcome& outcome) {
  auto c = connections_.find(connection);
  if (c == connections_.end()) return;
  c->second.outcomes.push_back(outcome);
  ++c->second.pushed;
  if (c->second.result) c->second.result->set();
}

void RKbdPOBuzzers::BusyLocked(const std::string& port) {
  psync::Event* busy = BusyEventLocked(port);
  if (!busy) return;
  const bool playing = std::any_of(tones_.begin(), tones_.end(), [&](const Tone& t) {
    auto c = connections_.find(t.connection);
    return c != connections_.end() && c->second.port == port;
  });
  if (playing)
    busy->set();
  else
    busy->reset();
}

psync::Event* RKbdPOBuzzers::BusyEventLocked(const std::string& port) {
  auto it = busy_.find(port);
  if (it != busy_.end()) return it->second.get();
  auto e = event("RurIvuPO_BuzzerBusy_" + port);
  if (!e) return nullptr;
  return busy_.emplace(port, std::move(e)).first->second.get();
}

void RKbdPOBuzzers::Run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    bool ended = false;
    for (std::size_t i = 0; i < tones_.size(); ++i) {
      const Tone& t = tones_[i];
      if (t.mode != kRKbdPOToneEndsAfter) continue;
      if (t.due <= now) {
        EndLocked(i, t.result, t.extended);
        ended = true;
        break;
      }
      next = std::min(next, t.due);
    }
    if (ended) continue;
    if (next == std::chrono::steady_clock::time_point::max())
      cv_.wait(lk);
    else
      cv_.wait_until(lk, next);
  }
}

RKbdPOBuzzers& rkbd_po_buzzers() {
  static RKbdPOBuzzers buzzers;
  return buzzers;
}

}  // namespace sim
