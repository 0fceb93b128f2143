// The Scale Control Object.
#pragma once

#include <cstdint>

#include "co/control_object.h"
#include "opos/scale.h"

namespace opos::co {

class Scale : public ControlObject {
 public:
  Scale() : ControlObject("Scale") {}

  // `timeout_ms` -1 waits without limit; in AsyncMode the weight comes as a DataEvent.
  int32_t ReadWeight(int32_t* weight, int32_t timeout_ms) {
    return Call("ReadWeight", {Variant(weight), Variant(timeout_ms)});
  }
  int32_t ZeroScale() { return Call("ZeroScale", {}); }
  int32_t DisplayText(const BStr& text) { return Call("DisplayText", {Variant(text)}); }
  // Currency values, in ten-thousandths.
  int64_t SalesPrice() { return CurrencyOf("GetSalesPrice"); }
  int64_t UnitPrice() { return CurrencyOf("GetUnitPrice"); }
  // The outcome is in ResultCode.
  void SetUnitPrice(int64_t price) { (void)Call("SetUnitPrice", {Variant(platform::com::Currency{price})}); }

  int32_t MaximumWeight() const { return GetPropertyNumber(pidx::scal::MaximumWeight); }
  int32_t WeightUnit() const { return GetPropertyNumber(pidx::scal::WeightUnit); }
  bool AsyncMode() const { return GetPropertyNumber(pidx::scal::AsyncMode) != 0; }
  void SetAsyncMode(bool on) { SetPropertyNumber(pidx::scal::AsyncMode, on ? 1 : 0); }
  int32_t MaxDisplayTextChars() const { return GetPropertyNumber(pidx::scal::MaxDisplayTextChars); }
  int32_t TareWeight() const { return GetPropertyNumber(pidx::scal::TareWeight); }
  void SetTareWeight(int32_t weight) { SetPropertyNumber(pidx::scal::TareWeight, weight); }
  int32_t ScaleLiveWeight() const { return GetPropertyNumber(pidx::scal::ScaleLiveWeight); }
  bool StatusNotify() const { return GetPropertyNumber(pidx::scal::StatusNotify) != 0; }
  void SetStatusNotify(int32_t value) { SetPropertyNumber(pidx::scal::StatusNotify, value); }
  bool CapDisplay() const { return GetPropertyNumber(pidx::scal::CapDisplay) != 0; }
  bool CapDisplayText() const { return GetPropertyNumber(pidx::scal::CapDisplayText) != 0; }
  bool CapPriceCalculating() const { return GetPropertyNumber(pidx::scal::CapPriceCalculating) != 0; }
  bool CapTareWeight() const { return GetPropertyNumber(pidx::scal::CapTareWeight) != 0; }
  bool CapZeroScale() const { return GetPropertyNumber(pidx::scal::CapZeroScale) != 0; }
  bool CapStatusUpdate() const { return GetPropertyNumber(pidx::scal::CapStatusUpdate) != 0; }

 private:
  int64_t CurrencyOf(std::string_view method) {
    const Variant result = Invoke(method, {});
    const platform::com::Currency* c = result.currency();
    return c ? c->value : 0;
  }
};

}  // namespace opos::co
