// The restart of the device that provides the port: under the restart mutex, the devices of the
// class "USB" and then of "PORTS" are searched for the first whose instance identifier, hardware
// identifiers or compatible identifiers match the configured pattern, and platform/pnp restarts
// it. The removal and arrival that follow reopen the port (OnDeviceChange).
#include <cctype>

#include "framework/gen2/pnp/tq_pnp_comm.h"

namespace opos::gen2 {

namespace psync = platform::sync;
namespace pnp = platform::pnp;

namespace {

char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

bool CTqPnPComm::MatchWildcard(std::string_view text, const PatternView& pattern) {
  const std::string_view p = pattern.text;
  if (pattern.first_star == std::string_view::npos) return SameNoCase(text, p);
  // The text begins with the part before the first '*'.
  const std::string_view prefix = p.substr(0, pattern.first_star);
  if (text.size() < prefix.size() || !SameNoCase(text.substr(0, prefix.size()), prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  std::string_view pat = p.substr(pattern.first_star);
  while (true) {
    while (!pat.empty() && pat.front() == '*') pat.remove_prefix(1);
    if (pat.empty()) return true;  // a trailing '*' takes whatever is left
    const std::size_t next_star = pat.find('*');
    const std::string_view piece = pat.substr(0, next_star);
    if (next_star == std::string_view::npos) {
      // The last piece ends the text.
      return rest.size() >= piece.size() && SameNoCase(rest.substr(rest.size() - piece.size()), piece);
    }
    // An inner piece: its first occurrence, without going back.
    bool found = false;
    for (std::size_t at = 0; at < rest.size(); ++at) {
      const bool letter = std::isalpha(static_cast<unsigned char>(piece.front())) != 0;
      const bool first = letter ? Fold(rest[at]) == Fold(piece.front()) : rest[at] == piece.front();
      if (!first) continue;
      if (rest.size() - at >= piece.size() && SameNoCase(rest.substr(at, piece.size()), piece)) {
        rest.remove_prefix(at + piece.size());
        found = true;
        break;
      }
    }
    if (!found) return false;
    pat.remove_prefix(next_star);
  }
}

bool CTqPnPComm::MatchAnyMultiSz(const std::vector<std::string>* list, const PatternView& pattern) {
  if (!list) return false;
  for (const std::string& s : *list)
    if (MatchWildcard(s, pattern)) return true;
  return false;
}

int32_t CTqPnPComm::RestartDevice(uint32_t* error) {
  psync::Opened<psync::Mutex> mutex = psync::Mutex::create(kRestartMutexName);
  const psync::WaitResult wait = mutex ? mutex->wait(m_RestartMutexWait) : psync::WaitResult{};
  Trace("PDRS", 2, mutex ? 1 : 0, static_cast<int32_t>(wait.status));
  if (wait.status == psync::WaitStatus::Timeout) {
    Trace("pDRS", 1, kRestartNoMutex);
    return kRestartNoMutex;
  }
  const bool owned = wait.acquired();  // an abandoned mutex is ours too
  auto finish = [&](int32_t result) {
    if (owned) mutex->release();
    Trace("pDRS", 1, result);
    return result;
  };
  if (!error) return finish(kRestartNothing);
  if (m_RestartHardwareId.empty()) {
    *error = 0;
    return finish(kRestartNothing);
  }
  const PatternView pattern(m_RestartHardwareId);
  std::optional<pnp::Device> matched;
  for (std::string_view device_class : {pnp::kClassUsb, pnp::kClassPorts}) {
    const std::optional<std::vector<pnp::Device>> devices = m_PresentDevices(device_class);
    if (!devices) {
      *error = 0;
      return finish(kRestartNothing);  // the next class is not tried
    }
    for (const pnp::Device& d : *devices) {
      if (MatchWildcard(d.instance_id, pattern) || MatchAnyMultiSz(&d.hardware_ids, pattern) ||
          MatchAnyMultiSz(&d.compatible_ids, pattern)) {
        matched = d;
        break;
      }
    }
    if (matched) break;
  }
  if (!matched) {
    *error = 0;
    return finish(kRestartNothing);
  }
  Trace("PDR1", 0);
  const uint32_t rc = pnp::restart(*matched);
  Trace("pDR1", 1, static_cast<int32_t>(rc));
  *error = rc;
  return finish(rc == 0 ? kRestartDone : kRestartFailed);
}

}  // namespace opos::gen2
