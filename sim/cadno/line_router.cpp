#include "sim/cadno/line_router.h"

namespace sim {

std::vector<std::string> CrLineFramer::feed(std::string_view bytes) {
  std::vector<std::string> units;
  for (char c : bytes) {
    if (c == '\r') {
      if (!dropping_) units.push_back(std::move(pending_));
      pending_.clear();
      dropping_ = false;
      continue;
    }
    if (dropping_) continue;
    if (pending_.size() >= limit_) {
      pending_.clear();
      dropping_ = true;
      continue;
    }
    pending_ += c;
  }
  return units;
}

void CrLineFramer::reset() {
  pending_.clear();
  dropping_ = false;
}

LineRouter::LineRouter(const char* name, std::unique_ptr<HostFramer> framer)
    : name_(name), framer_(std::move(framer)) {}

void LineRouter::add_part(LinePart& part) {
  std::lock_guard lock(mutex_);
  parts_.push_back(&part);
}

void LineRouter::attach(Simulator& sim) {
  std::lock_guard lock(mutex_);
  sim_ = &sim;
}

Simulator* LineRouter::simulator() const {
  std::lock_guard lock(mutex_);
  return sim_;
}

bool LineRouter::send(std::string_view bytes) {
  Simulator* sim = simulator();
  if (!sim || bytes.empty()) return false;
  sim->respond(bytes);
  return true;
}

bool LineRouter::send_raw(std::string_view bytes) {
  Simulator* sim = simulator();
  if (!sim || bytes.empty()) return false;
  sim->send_raw(bytes);
  return true;
}

void LineRouter::on_host_open(Simulator& sim) {
  attach(sim);
  framer_->reset();
  std::vector<LinePart*> parts;
  {
    std::lock_guard lock(mutex_);
    parts = parts_;
  }
  for (LinePart* p : parts) p->on_host_open(*this);
}

void LineRouter::on_host_lines(Simulator& sim, bool dtr, bool rts) {
  attach(sim);
  std::vector<LinePart*> parts;
  {
    std::lock_guard lock(mutex_);
    parts = parts_;
  }
  for (LinePart* p : parts) p->on_host_lines(*this, dtr, rts);
}

void LineRouter::on_host_bytes(Simulator& sim, std::string_view bytes) {
  attach(sim);
  std::vector<LinePart*> parts;
  {
    std::lock_guard lock(mutex_);
    parts = parts_;
  }
  for (std::string& unit : framer_->feed(bytes)) {
    units_.add(SteadyClock::now(), unit);
    for (LinePart* p : parts)
      if (p->take(*this, unit)) break;
  }
}

}  // namespace sim
