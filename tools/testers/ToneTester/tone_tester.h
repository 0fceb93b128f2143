// ToneTester, the ToneIndicator tester: the form Tone calls the tone indicator's methods, writes
// its tone settings with one "Set" button each, switches its yes/no properties with check boxes
// and logs every event in two lines. It keeps a failure rule of its own: a number a handler does
// not obtain (a text that is no number) is the last number that handler obtained, or 0.
#pragma once

#include <cstdint>
#include <string>

#include "co/tone_indicator.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class ToneTester : public Tester {
 public:
  static constexpr const char* kProgram = "ToneTester";
  static constexpr const char* kCaption = "QRTS OPOS CCO ToneIndicator Tester";
  static constexpr const char* kDefaultDevice = "DefaultToneIndicator";

  explicit ToneTester(ui::Host& host);

  co::ToneIndicator& tone() { return tone_; }

 private:
  // The numbers of one handler: each text read by the whole-number rule, a text that is none
  // giving the last number obtained before it (0 at first).
  class Numbers {
   public:
    int32_t operator()(std::string_view text);

   private:
    int32_t last_ = 0;
  };

  void Bind();
  void Open();
  void Method(int32_t rc);
  void FillForm();
  void BindSet(const char* button, const char* box, void (co::ToneIndicator::*set)(int32_t),
               int32_t (co::ToneIndicator::*get)() const);
  void BindCheck(const char* box, void (co::ToneIndicator::*set)(bool), bool (co::ToneIndicator::*get)() const);
  void Log(std::string first, std::string second);

  co::ToneIndicator tone_;
};

}  // namespace opos::testers
