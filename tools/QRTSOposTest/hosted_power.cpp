#include "tools/QRTSOposTest/hosted_power.h"

#include "co/power_control.h"

namespace opos::qrts {

namespace {

class HostedPowerControl final : public PowerControl {
 public:
  int32_t Open(std::string_view device_name) override { return power_.Open(device_name); }
  int32_t Close() override { return power_.Close(); }
  int32_t ServiceObjectVersion() const override { return power_.ServiceObjectVersion(); }
  int32_t ControlObjectVersion() const override { return power_.ControlObjectVersion(); }
  void SetDeviceEnabled(bool on) override { power_.SetDeviceEnabled(on); }
  int32_t EventMask() const override { return power_.EventMask(); }
  void OnStatusUpdate(std::function<void(int32_t status)> handler) override {
    power_.events().status_update = std::move(handler);
  }

 private:
  co::PowerControl power_;
};

}  // namespace

std::unique_ptr<PowerControl> MakeHostedPowerControl() { return std::make_unique<HostedPowerControl>(); }

}  // namespace opos::qrts
