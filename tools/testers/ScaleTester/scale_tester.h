// ScaleTester, the Scale tester: frmScale walks the operator through opening, claiming and
// enabling a scale and reading a weight, synchronously or (with `Mode`) asynchronously with the
// weight coming as a data event, and shows weights, results and events in its weight box.
#pragma once

#include <cstdint>
#include <string>

#include "co/scale.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class ScaleTester : public Tester {
 public:
  static constexpr const char* kProgram = "ScaleTester";
  static constexpr const char* kCaption = "Talmaro 7362 Cadnova CCO Scale Tester";
  static constexpr const char* kDefaultDevice = "DefaultScale";

  explicit ScaleTester(ui::Host& host);

  co::Scale& scale() { return scale_; }
  // Whether the tester runs the device asynchronously.
  bool async_flag() const { return async_; }

  // A weight in thousandths as its shortest decimal text: 1234 "1.234", 2000 "2", 500 "0.5".
  static std::string WeightText(int32_t thousandths);
  // "GRAM", "KG", "OZ", "LBS" for 1 to 4, else "???".
  static std::string UnitName(int32_t unit);

 private:
  void Bind();
  void Open();
  void ReadWeight();
  std::optional<int32_t> BoxNumber(const char* box);
  void Weight(std::string text) { control("txtWeight").SetText(std::move(text)); }
  void Label(const char* name, std::string text) { control(name).SetText(std::move(text)); }

  co::Scale scale_;
  bool async_ = false;
};

}  // namespace opos::testers
