// The port-I/O kit as the cash drawer binds it: the library DKLDRV01 from the folder named by
// HKLM\SOFTWARE\OLEforRetail\ServiceInfo\DKL OPOS "Directory", its four functions bound by name.
// One binding for the process; the library stays loaded once bound.
//
// Only an absolute folder that no one but its owner may write to is used: an empty or relative
// folder, a missing library or function, or an OpenTVicPort that fails leave the kit not ready,
// with one event-log entry each time.
#pragma once

#include <cstdint>

namespace brnit8xcd {

inline constexpr const char* kKitLibrary = "DKLDRV01.DLL";
inline constexpr const char* kInstallKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS";

class Kit {
 public:
  static Kit& Get();
  // Binds the kit unless it is bound (reading the folder afresh), then calls OpenTVicPort; true
  // when the kit is ready. Each true is matched by a Close.
  bool Open();
  void Close();
  bool bound() const;
  uint8_t Read(uint16_t port) const;
  void Write(uint16_t port, uint8_t value) const;

 private:
  Kit() = default;
  bool Bind();  // under mu_
  using OpenFn = int();
  using CloseFn = void();
  using ReadFn = uint8_t(uint16_t);
  using WriteFn = void(uint16_t, uint8_t);
  struct State;
  State& state() const;
};

}  // namespace brnit8xcd
