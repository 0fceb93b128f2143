#include "sim/scanner_device.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <thread>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/serial/serial.h"

namespace sim {

namespace ps = platform::serial;

namespace {

struct KindNames {
  ScannerKind kind;
  std::string_view type_text;
  std::string_view short_name;
};

constexpr std::array<KindNames, 8> kKindNames{{
    {ScannerKind::Default, "", "default"},
    {ScannerKind::TableTop, "TQ TABLETOP", "tabletop"},
    {ScannerKind::Oem, "TQ OEM", "oem"},
    {ScannerKind::VrxHand, "VRX HAND", "vrx-hand"},
    {ScannerKind::VrxTableTop, "VRX TABLETOP", "vrx-tabletop"},
    {ScannerKind::VrxPresentation, "VRX KORVEN", "vrx-korven"},
    {ScannerKind::MultiReader, "SEI MULTI", "sei-multi"},
    {ScannerKind::Custom, "CUSTOM", "custom"},
}};

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The identifiers of the default kind, which the table-top, presentation and custom kinds share.
std::optional<std::string> default_identifier(Symbology s) {
  switch (s) {
    case Symbology::UpcA:
    case Symbology::UpcAS:
      return "A";
    case Symbology::UpcE:
    case Symbology::UpcES:
      return "E0";
    case Symbology::Ean8:
    case Symbology::Ean8S:
      return "FF";
    case Symbology::Ean13:
    case Symbology::Ean13S:
      return "F";
    case Symbology::UpcD1:
      return "D1";
    case Symbology::UpcD2:
      return "D2";
    case Symbology::UpcD3:
      return "D3";
    case Symbology::UpcD4:
      return "D4";
    case Symbology::UpcD5:
      return "D5";
    case Symbology::Tf:
      return "O";
    case Symbology::Itf:
      return "P";
    case Symbology::Codabar:
      return "N";
    case Symbology::Code39:
      return "M";
    case Symbology::Code128:
      return "Q";
    case Symbology::Ean128:
      return "W";
    case Symbology::Rss14:
      return "R";
    case Symbology::RssExpanded:
      return "RZ";
    default:
      return std::nullopt;
  }
}

// The UPC and EAN identifiers that every kind but the multi reader shares.
std::optional<std::string> upc_ean_identifier(Symbology s) {
  switch (s) {
    case Symbology::UpcA:
    case Symbology::UpcAS:
    case Symbology::UpcE:
    case Symbology::UpcES:
    case Symbology::Ean8:
    case Symbology::Ean8S:
    case Symbology::Ean13:
    case Symbology::Ean13S:
    case Symbology::UpcD1:
    case Symbology::UpcD2:
    case Symbology::UpcD3:
    case Symbology::UpcD4:
    case Symbology::UpcD5:
      return default_identifier(s);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string_view scanner_type_text(ScannerKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.type_text;
  return "";
}

std::string_view scanner_kind_name(ScannerKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.short_name;
  return "default";
}

std::optional<ScannerKind> parse_scanner_kind(std::string_view text) {
  for (const auto& k : kKindNames)
    if (same_text(text, k.short_name) || (!k.type_text.empty() && same_text(text, k.type_text))) return k.kind;
  return std::nullopt;
}

std::optional<std::string> label_identifier(ScannerKind kind, Symbology s) {
  switch (kind) {
    case ScannerKind::Default:
    case ScannerKind::TableTop:
    case ScannerKind::VrxPresentation:
    case ScannerKind::Custom:
      return default_identifier(s);
    case ScannerKind::Oem:
      switch (s) {
        case Symbology::Code39:
          return "L";
        case Symbology::Tf:
          return "O";
        case Symbology::Code128:
          return "Q";
        case Symbology::Codabar:
          return "S";
        case Symbology::Itf:
          return "T";
        default:
          return upc_ean_identifier(s);
      }
    case ScannerKind::VrxHand:
      switch (s) {
        case Symbology::UpcE:
        case Symbology::UpcES:
          return "E";
        case Symbology::Code39:
          return "M";
        case Symbology::Codabar:
          return "N";
        case Symbology::Tf:
          return "O";
        case Symbology::Itf:
          return "P";
        case Symbology::Code128:
          return "Q";
        default:
          return upc_ean_identifier(s);
      }
    case ScannerKind::VrxTableTop:
      switch (s) {
        case Symbology::Tf:
          return "H00";
        case Symbology::Itf:
          return "I00";
        case Symbology::Code93:
          return "L00";
        case Symbology::Codabar:
          return "N00";
        case Symbology::Code39:
          return "M";
        case Symbology::Code128:
          return "Q";
        default:
          return upc_ean_identifier(s);
      }
    case ScannerKind::MultiReader:
      switch (s) {
        case Symbology::UpcA:
        case Symbology::UpcAS:
        case Symbology::UpcE:
        case Symbology::UpcES:
        case Symbology::Ean8:
        case Symbology::Ean8S:
        case Symbology::Ean13:
        case Symbology::Ean13S:
          return "F";
        case Symbology::OcrB:
          return "a";
        default:
          return std::nullopt;
      }
  }
  return std::nullopt;
}

std::string_view status_reply_text(StatusReply reply) {
  switch (reply) {
    case StatusReply::MotorAlarm:
      return "[0]";
    case StatusReply::LaserAlarm:
      return "[2]";
    case StatusReply::RomError:
      return "[3]";
    case StatusReply::RamError:
      return "[4]";
    case StatusReply::AsicError:
      return "[F]";
    case StatusReply::DualBarcodeSettingError:
      return "[W]";
  }
  return "[?]";
}

std::string tabletop_announcement(std::string_view model_answer) { return "[K8317H11-00" + std::string(model_answer); }

// ---- ScannerDevice -------------------------------------------------------------------------------

ScannerDevice::ScannerDevice(ScannerKind kind, char end_sentinel)
    : kind_(kind),
      sentinel_(end_sentinel),
      announcement_(kind == ScannerKind::TableTop ? tabletop_announcement("P]") : std::string("[48261")) {}

void ScannerDevice::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

Simulator* ScannerDevice::simulator() const {
  std::lock_guard lock(mutex_);
  return powered_ ? sim_ : nullptr;
}

std::string ScannerDevice::frame(std::string_view text) const { return std::string(text) + sentinel_; }

std::optional<std::string> ScannerDevice::label_frame(Symbology symbology, std::string_view data) const {
  auto id = label_identifier(kind_, symbology);
  if (!id) return std::nullopt;
  return frame(*id + std::string(data));
}

std::optional<std::string> ScannerDevice::composite_frame(const Label& first, const Label& second) const {
  auto digits = [](const Label& l, Symbology s, std::size_t n) {
    return l.symbology == s && l.data.size() == n && all_digits(l.data);
  };
  auto ean13 = [&](const Label& l) { return digits(l, Symbology::Ean13, 13); };
  auto ean8 = [&](const Label& l) { return digits(l, Symbology::Ean8, 8); };
  switch (kind_) {
    case ScannerKind::TableTop:
      if ((ean13(first) && (ean13(second) || ean8(second))) || (ean8(first) && ean8(second)))
        return frame("C" + first.data + second.data);
      return std::nullopt;
    case ScannerKind::MultiReader:
      if ((ean13(first) && ean13(second)) || (ean8(first) && ean8(second)))
        return frame("F" + first.data + second.data);
      return std::nullopt;
    case ScannerKind::Oem: {
      if (!ean13(first) && !ean8(first)) return std::nullopt;
      const auto id = label_identifier(kind_, second.symbology);
      if (!id || id->front() != 'F') return std::nullopt;
      return frame(*label_identifier(kind_, first.symbology) + first.data + *id + second.data);
    }
    default:
      return std::nullopt;
  }
}

bool ScannerDevice::send(std::string bytes) {
  Simulator* sim = simulator();
  if (!sim || bytes.empty()) return false;
  sim->respond(bytes);
  return true;
}

bool ScannerDevice::send_label(Symbology symbology, std::string_view data) {
  auto f = label_frame(symbology, data);
  return f && send(std::move(*f));
}

bool ScannerDevice::send_composite(const Label& first, const Label& second) {
  auto f = composite_frame(first, second);
  return f && send(std::move(*f));
}

bool ScannerDevice::send_status(StatusReply reply) { return send(frame(status_reply_text(reply))); }

bool ScannerDevice::send_announcement() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = announcement_;
  }
  return send(frame(text));
}

bool ScannerDevice::send_frame(std::string_view text) { return send(frame(text)); }

bool ScannerDevice::send_raw(std::string_view bytes) { return send(std::string(bytes)); }

bool ScannerDevice::send_frames(const std::vector<std::string>& frames, const Split& split) {
  Simulator* sim = simulator();
  return sim && respond_in_pieces(*sim, frames, split);
}

void ScannerDevice::set_identification(std::string text) {
  std::lock_guard lock(mutex_);
  identification_ = std::move(text);
}

void ScannerDevice::set_scanning_time(uint16_t seconds) {
  std::lock_guard lock(mutex_);
  scanning_time_ = seconds;
}

uint16_t ScannerDevice::scanning_time() const {
  std::lock_guard lock(mutex_);
  return scanning_time_;
}

void ScannerDevice::set_announcement(std::string text) {
  std::lock_guard lock(mutex_);
  announcement_ = std::move(text);
}

void ScannerDevice::set_cts(bool on) {
  Simulator* sim;
  {
    std::lock_guard lock(mutex_);
    sim = sim_;
  }
  if (sim) sim->set_line(ps::kMsCtsOn, on);
}

void ScannerDevice::power_off() {
  Simulator* sim;
  {
    std::lock_guard lock(mutex_);
    powered_ = false;
    enabled_ = false;
    pending_.clear();
    sim = sim_;
  }
  cv_.notify_all();
  if (!sim) return;
  const uint32_t lines = sim->line().modem_lines();
  sim->set_modem_lines(lines & ~(ps::kMsCtsOn | ps::kMsDsrOn));
}

void ScannerDevice::power_on() {
  Simulator* sim;
  {
    std::lock_guard lock(mutex_);
    powered_ = true;
    sim = sim_;
    // The presentation scanner scans again at once when the host still holds both lines up.
    enabled_ = kind_ == ScannerKind::VrxPresentation && sim && sim->line().dtr() && sim->line().rts();
  }
  cv_.notify_all();
  if (!sim) return;
  const uint32_t lines = sim->line().modem_lines();
  sim->set_modem_lines(lines | ps::kMsCtsOn | ps::kMsDsrOn);
  send_announcement();
}

bool ScannerDevice::powered() const {
  std::lock_guard lock(mutex_);
  return powered_;
}

bool ScannerDevice::enabled() const {
  std::lock_guard lock(mutex_);
  if (!powered_) return false;
  if (kind_ == ScannerKind::MultiReader || kind_ == ScannerKind::Custom) return true;
  return enabled_;
}

bool ScannerDevice::wait_enabled(bool want, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    const bool always = kind_ == ScannerKind::MultiReader || kind_ == ScannerKind::Custom;
    return (powered_ && (always || enabled_)) == want;
  });
}

std::vector<ScannerCommand> ScannerDevice::commands() const { return log_.all(); }

std::vector<std::string> ScannerDevice::command_bytes() const { return log_.bytes(); }

bool ScannerDevice::wait_commands(std::size_t count, std::chrono::milliseconds timeout) const {
  return log_.wait_count(count, timeout);
}

bool ScannerDevice::wait_command(std::string_view bytes, std::chrono::milliseconds timeout) const {
  return log_.wait_for(bytes, timeout);
}

void ScannerDevice::clear_commands() { log_.clear(); }

void ScannerDevice::on_host_open(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
  pending_.clear();  // a new connection starts a new command
}

// Under the lock: what one whole command does, and the replies it asks for.
void ScannerDevice::handle_command(const std::string& command, std::vector<std::string>& replies) {
  const bool vrx_hand = kind_ == ScannerKind::VrxHand;
  const bool commanded = kind_ == ScannerKind::Default || kind_ == ScannerKind::TableTop || kind_ == ScannerKind::Oem ||
                         kind_ == ScannerKind::VrxTableTop || vrx_hand;
  const std::string enable = vrx_hand ? std::string("R\r") : std::string("\x88\r");
  const std::string disable = vrx_hand ? std::string("Z\r") : std::string("\x86\r");
  if (commanded && command == enable)
    enabled_ = true;
  else if (commanded && command == disable)
    enabled_ = false;
  else if (command == "?\r") {
    if (!identification_.empty()) replies.push_back(identification_ + sentinel_);
  } else if (kind_ == ScannerKind::TableTop && command == "e\r") {
    replies.push_back(
        std::string{static_cast<char>(scanning_time_ >> 8), static_cast<char>(scanning_time_ & 0xFF), sentinel_});
  } else if (kind_ == ScannerKind::TableTop && command == "U\r") {
    scanning_time_ = 0;
  }
}

void ScannerDevice::on_host_bytes(Simulator& sim, std::string_view bytes) {
  std::vector<std::string> replies;
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    if (!powered_) return;  // a scanner without power hears nothing
    const auto now = SteadyClock::now();
    for (char c : bytes) {
      pending_ += c;
      if (c != kCr) continue;
      std::string command = std::exchange(pending_, {});
      handle_command(command, replies);
      log_.add(now, std::move(command));
    }
  }
  cv_.notify_all();
  for (const auto& r : replies) sim.respond(r);
}

void ScannerDevice::on_host_lines(Simulator& sim, bool dtr, bool rts) {
  {
    std::lock_guard lock(mutex_);
    sim_ = &sim;
    if (kind_ == ScannerKind::VrxPresentation && powered_) enabled_ = dtr && rts;
  }
  cv_.notify_all();
}

// ---- ScannerSimulator ----------------------------------------------------------------------------

ScannerSimulator::ScannerSimulator(ScannerKind kind, std::string vport_name, char end_sentinel,
                                   const SimulatorOptions& options) {
  auto device = std::make_unique<ScannerDevice>(kind, end_sentinel);
  device_ = device.get();
  sim_ = std::make_unique<Simulator>(std::move(device), std::move(vport_name), options);
  device_->attach(*sim_);
}

}  // namespace sim
