// CMsrDevice: the MSR members that the remote keyboard's MSR and the keyboard wedge's answer
// alike from their card rules: the property reads, ClearInputProperties and WriteTracks, which
// neither reader supports.
//
// It stands between the class D and the device base each class has (the wedge's
// CWedgeInputDevice, the remote keyboard's CRKbdInputDevice) and reads D's `CMsrCard card_`; D
// names this class a friend. The property setters stay D's: how TracksToRead reaches the reader
// differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/gen1/core/device.h"
#include "opos/opos.h"
#include "platform/com/variant.h"
#include "so/common/msr_card/msr_card.h"

namespace opos::common {

template <class D, class Base>
class CMsrDevice : public Base {
 public:
  using Base::Base;

  int32_t ClearInputProperties() {
    self().card_.ClearInputProperties();
    return this->SetResultCode(kSuccess);
  }
  int32_t WriteTracks(const platform::com::BStr&, int32_t) { return this->SetResultCode(kIllegal); }

 protected:
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override { return self().card_.PropertyNumber(index); }
  std::optional<platform::com::BStr> ClassPropertyString(int32_t index) override {
    const std::optional<std::string> text = self().card_.PropertyString(index);
    if (!text) return std::nullopt;
    return gen1::AnsiToBstr(*text);
  }

 private:
  D& self() { return static_cast<D&>(*this); }
};

}  // namespace opos::common
