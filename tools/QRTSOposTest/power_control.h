// The power control that the power-supply form hosts (Power1): the members the form calls and
// the status event it shows. The program builds its form only when it is given a power control
// to host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace opos::qrts {

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  virtual int32_t Open(std::string_view device_name) = 0;
  virtual int32_t Close() = 0;
  virtual int32_t ServiceObjectVersion() const = 0;
  virtual int32_t ControlObjectVersion() const = 0;
  virtual void SetDeviceEnabled(bool on) = 0;
  virtual int32_t EventMask() const = 0;
  // StatusUpdateEvent(status), raised on the window thread.
  virtual void OnStatusUpdate(std::function<void(int32_t status)> handler) = 0;
};

using PowerControlFactory = std::function<std::unique_ptr<PowerControl>()>;

}  // namespace opos::qrts
