// VfdTester, the LineDisplay tester: frmMain drives a line display through the LineDisplay
// Control Object one member at a time and shows each result at once; besides one button per
// member it runs fixed sequences (counter loops, three application simulations, escape
// sequences, character sets, glyphs, the upper character range), sends glyph definitions by
// direct I/O, typed or from a glyph file, shows the statistics and answers the Control Object's
// direct-I/O and status events.
#pragma once

#include <string>

#include "co/line_display.h"
#include "tools/testers/common/tester.h"

namespace opos::testers {

class VfdTester : public Tester {
 public:
  static constexpr const char* kProgram = "VfdTester";
  static constexpr const char* kCaption = "TQ OPOS CCO VFD Tester";
  static constexpr const char* kDefaultDevice = "DefaultLineDisplay";
  static constexpr const char* kFontDialogTitle = "Open TQ-VFD Font File";
  // The glyph file: records of 21 little-endian 16-bit values.
  static constexpr std::size_t kGlyphRecordSize = 42;

  explicit VfdTester(ui::Host& host);

  co::LineDisplay& line_display() { return ld_; }

  // The glyphs of the Glyph button: 9 rows of 5 dots each, 16 the leftmost.
  static co::BStr GlyphA();
  static co::BStr GlyphB();
  static co::BStr GlyphTQ();

 private:
  void Bind();
  void M(int32_t rc, std::string_view ok, std::string_view failed) { Report(ld_, rc, ok, failed); }
  void S(const std::function<void()>& set, const std::function<std::string()>& read) { SetAndShow(ld_, set, read); }
  void Descriptions();
  // Open, ClaimDevice(0) and DeviceEnabled = true, each with its message.
  void OpenClaimEnable();
  void SetCharacterSetAndShow(int32_t set, const char* name, const co::BStr& text);

  void DisplayLoop();
  void AppSim();
  void AppSim2();
  void AppSim3();
  void DisplayTwoLines();
  void Glyph();
  void WriteLine4();
  void DirectIO();
  void RetrieveStats();
  void OnDirectIOEvent(int32_t number, int32_t* data, co::BStr* text);
  void OnStatusUpdateEvent(int32_t status);

  co::LineDisplay ld_;
};

}  // namespace opos::testers
