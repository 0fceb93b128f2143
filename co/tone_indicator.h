// The ToneIndicator Control Object. The members of its own come with its Service Object.
#pragma once

#include "co/control_object.h"
#include "opos/tone_indicator.h"

namespace opos::co {

class ToneIndicator : public ControlObject {
 public:
  ToneIndicator() : ControlObject("ToneIndicator") {}

  bool AsyncMode() const { return GetPropertyNumber(pidx::tone::AsyncMode) != 0; }
  void SetAsyncMode(bool on) { SetPropertyNumber(pidx::tone::AsyncMode, on ? 1 : 0); }
  int32_t Tone1Pitch() const { return GetPropertyNumber(pidx::tone::Tone1Pitch); }
  void SetTone1Pitch(int32_t v) { SetPropertyNumber(pidx::tone::Tone1Pitch, v); }
  int32_t Tone1Volume() const { return GetPropertyNumber(pidx::tone::Tone1Volume); }
  void SetTone1Volume(int32_t v) { SetPropertyNumber(pidx::tone::Tone1Volume, v); }
  int32_t Tone1Duration() const { return GetPropertyNumber(pidx::tone::Tone1Duration); }
  void SetTone1Duration(int32_t v) { SetPropertyNumber(pidx::tone::Tone1Duration, v); }
  int32_t Tone2Pitch() const { return GetPropertyNumber(pidx::tone::Tone2Pitch); }
  void SetTone2Pitch(int32_t v) { SetPropertyNumber(pidx::tone::Tone2Pitch, v); }
  int32_t Tone2Volume() const { return GetPropertyNumber(pidx::tone::Tone2Volume); }
  void SetTone2Volume(int32_t v) { SetPropertyNumber(pidx::tone::Tone2Volume, v); }
  int32_t Tone2Duration() const { return GetPropertyNumber(pidx::tone::Tone2Duration); }
  void SetTone2Duration(int32_t v) { SetPropertyNumber(pidx::tone::Tone2Duration, v); }
  int32_t InterToneWait() const { return GetPropertyNumber(pidx::tone::InterToneWait); }
  void SetInterToneWait(int32_t v) { SetPropertyNumber(pidx::tone::InterToneWait, v); }
  bool CapPitch() const { return GetPropertyNumber(pidx::tone::CapPitch) != 0; }
  bool CapVolume() const { return GetPropertyNumber(pidx::tone::CapVolume) != 0; }

  // Plays the tone pair `number_of_cycles` times with `inter_sound_wait` ms after each; waits
  // for its end unless AsyncMode is set.
  int32_t Sound(int32_t number_of_cycles, int32_t inter_sound_wait) {
    return Call("Sound", {Variant(number_of_cycles), Variant(inter_sound_wait)});
  }
  // Plays the tone pair once at once, and waits for its end.
  int32_t SoundImmediate() { return Call("SoundImmediate", {}); }
};

}  // namespace opos::co
