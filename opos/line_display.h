// The LineDisplay's own numbers: property indexes, the values its methods take and its
// capabilities report.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::disp {
// Properties.
inline constexpr int32_t CharacterSet = 5001;
inline constexpr int32_t Columns = 5002;
inline constexpr int32_t CurrentWindow = 5003;
inline constexpr int32_t CursorColumn = 5004;
inline constexpr int32_t CursorRow = 5005;
inline constexpr int32_t CursorUpdate = 5006;
inline constexpr int32_t DeviceBrightness = 5007;
inline constexpr int32_t DeviceColumns = 5008;
inline constexpr int32_t DeviceDescriptors = 5009;
inline constexpr int32_t DeviceRows = 5010;
inline constexpr int32_t DeviceWindows = 5011;
inline constexpr int32_t InterCharacterWait = 5012;
inline constexpr int32_t MarqueeRepeatWait = 5013;
inline constexpr int32_t MarqueeType = 5014;
inline constexpr int32_t MarqueeUnitWait = 5015;
inline constexpr int32_t Rows = 5016;
inline constexpr int32_t MarqueeFormat = 5017;
inline constexpr int32_t BlinkRate = 5018;
inline constexpr int32_t CursorType = 5019;
inline constexpr int32_t GlyphHeight = 5020;
inline constexpr int32_t GlyphWidth = 5021;
inline constexpr int32_t MapCharacterSet = 5022;
inline constexpr int32_t MaximumX = 5023;
inline constexpr int32_t MaximumY = 5024;
inline constexpr int32_t ScreenMode = 5025;
// Capabilities.
inline constexpr int32_t CapBlink = 5501;
inline constexpr int32_t CapBrightness = 5502;
inline constexpr int32_t CapCharacterSet = 5503;
inline constexpr int32_t CapDescriptors = 5504;
inline constexpr int32_t CapHMarquee = 5505;
inline constexpr int32_t CapICharWait = 5506;
inline constexpr int32_t CapVMarquee = 5507;
inline constexpr int32_t CapBlinkRate = 5508;
inline constexpr int32_t CapCursorType = 5509;
inline constexpr int32_t CapCustomGlyph = 5510;
inline constexpr int32_t CapReadBack = 5511;
inline constexpr int32_t CapReverse = 5512;
inline constexpr int32_t CapBitmap = 5513;
inline constexpr int32_t CapMapCharacterSet = 5514;
inline constexpr int32_t CapScreenMode = 5515;
// String properties.
inline constexpr int32_t CharacterSetList = 1005001;
inline constexpr int32_t CustomGlyphList = 1005002;
inline constexpr int32_t ScreenModeList = 1005003;
}  // namespace pidx::disp

namespace disp {
// DisplayText and DisplayTextAt attributes.
inline constexpr int32_t kTextNormal = 0;
inline constexpr int32_t kTextBlink = 1;
inline constexpr int32_t kTextReverse = 2;
inline constexpr int32_t kTextBlinkReverse = 3;

// ScrollText directions.
inline constexpr int32_t kScrollUp = 1;
inline constexpr int32_t kScrollDown = 2;
inline constexpr int32_t kScrollLeft = 3;
inline constexpr int32_t kScrollRight = 4;

// MarqueeType.
inline constexpr int32_t kMarqueeNone = 0;
inline constexpr int32_t kMarqueeUp = 1;
inline constexpr int32_t kMarqueeDown = 2;
inline constexpr int32_t kMarqueeLeft = 3;
inline constexpr int32_t kMarqueeRight = 4;
inline constexpr int32_t kMarqueeInit = 5;

// MarqueeFormat.
inline constexpr int32_t kMarqueeWalk = 0;
inline constexpr int32_t kMarqueePlace = 1;

// SetDescriptor attributes.
inline constexpr int32_t kDescriptorOff = 0;
inline constexpr int32_t kDescriptorOn = 1;
inline constexpr int32_t kDescriptorBlink = 2;

// CapBlink and CapReverse.
inline constexpr int32_t kBlinkNone = 0;
inline constexpr int32_t kBlinkAll = 1;
inline constexpr int32_t kBlinkEach = 2;
inline constexpr int32_t kReverseNone = 0;
inline constexpr int32_t kReverseAll = 1;
inline constexpr int32_t kReverseEach = 2;

// CapCharacterSet.
inline constexpr int32_t kCapCharacterSetNumeric = 0;
inline constexpr int32_t kCapCharacterSetAlpha = 1;
inline constexpr int32_t kCapCharacterSetKana = 10;
inline constexpr int32_t kCapCharacterSetKanji = 11;
inline constexpr int32_t kCapCharacterSetUnicode = 997;
inline constexpr int32_t kCapCharacterSetAscii = 998;

// CharacterSet values that are not code pages.
inline constexpr int32_t kCharacterSetUnicode = 997;
inline constexpr int32_t kCharacterSetAscii = 998;
inline constexpr int32_t kCharacterSetAnsi = 999;
}  // namespace disp

}  // namespace opos
