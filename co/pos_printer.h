// The POSPrinter Control Object: every POSPrinter property and the fifteen print methods. Its
// Service Object may name its methods Close, Claim and Release; the Control Object binds those to
// CloseService, ClaimDevice and ReleaseDevice.
#pragma once

#include "co/control_object.h"
#include "opos/pos_printer.h"

namespace opos::co {

class POSPrinter : public ControlObject {
 public:
  POSPrinter() : ControlObject("POSPrinter") {}

  // --- Methods.
  int32_t BeginInsertion(int32_t timeout_ms) { return Call("BeginInsertion", {Variant(timeout_ms)}); }
  int32_t BeginRemoval(int32_t timeout_ms) { return Call("BeginRemoval", {Variant(timeout_ms)}); }
  int32_t EndInsertion() { return Call("EndInsertion", {}); }
  int32_t EndRemoval() { return Call("EndRemoval", {}); }
  int32_t CutPaper(int32_t percentage) { return Call("CutPaper", {Variant(percentage)}); }
  int32_t PrintBarCode(int32_t station, const BStr& data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t text_position) {
    return Call("PrintBarCode", {Variant(station), Variant(data), Variant(symbology), Variant(height), Variant(width),
                                 Variant(alignment), Variant(text_position)});
  }
  int32_t PrintBitmap(int32_t station, const BStr& file_name, int32_t width, int32_t alignment) {
    return Call("PrintBitmap", {Variant(station), Variant(file_name), Variant(width), Variant(alignment)});
  }
  int32_t PrintImmediate(int32_t station, const BStr& data) {
    return Call("PrintImmediate", {Variant(station), Variant(data)});
  }
  int32_t PrintNormal(int32_t station, const BStr& data) {
    return Call("PrintNormal", {Variant(station), Variant(data)});
  }
  int32_t PrintTwoNormal(int32_t stations, const BStr& data1, const BStr& data2) {
    return Call("PrintTwoNormal", {Variant(stations), Variant(data1), Variant(data2)});
  }
  int32_t RotatePrint(int32_t station, int32_t rotation) {
    return Call("RotatePrint", {Variant(station), Variant(rotation)});
  }
  int32_t SetBitmap(int32_t bitmap_number, int32_t station, const BStr& file_name, int32_t width, int32_t alignment) {
    return Call("SetBitmap",
                {Variant(bitmap_number), Variant(station), Variant(file_name), Variant(width), Variant(alignment)});
  }
  int32_t SetLogo(int32_t location, const BStr& data) { return Call("SetLogo", {Variant(location), Variant(data)}); }
  int32_t TransactionPrint(int32_t station, int32_t control) {
    return Call("TransactionPrint", {Variant(station), Variant(control)});
  }
  int32_t ValidateData(int32_t station, const BStr& data) {
    return Call("ValidateData", {Variant(station), Variant(data)});
  }

  // --- Properties.
  bool AsyncMode() const { return Number(pidx::ptr::AsyncMode) != 0; }
  void SetAsyncMode(bool on) { SetPropertyNumber(pidx::ptr::AsyncMode, on ? 1 : 0); }
  int32_t CharacterSet() const { return Number(pidx::ptr::CharacterSet); }
  void SetCharacterSet(int32_t v) { SetPropertyNumber(pidx::ptr::CharacterSet, v); }
  BStr CharacterSetList() const { return GetPropertyString(pidx::ptr::CharacterSetList); }
  bool CoverOpen() const { return Number(pidx::ptr::CoverOpen) != 0; }
  int32_t ErrorLevel() const { return Number(pidx::ptr::ErrorLevel); }
  int32_t ErrorStation() const { return Number(pidx::ptr::ErrorStation); }
  BStr ErrorString() const { return GetPropertyString(pidx::ptr::ErrorString); }
  bool FlagWhenIdle() const { return Number(pidx::ptr::FlagWhenIdle) != 0; }
  void SetFlagWhenIdle(bool on) { SetPropertyNumber(pidx::ptr::FlagWhenIdle, on ? 1 : 0); }
  BStr FontTypefaceList() const { return GetPropertyString(pidx::ptr::FontTypefaceList); }
  int32_t MapMode() const { return Number(pidx::ptr::MapMode); }
  void SetMapMode(int32_t v) { SetPropertyNumber(pidx::ptr::MapMode, v); }
  int32_t RotateSpecial() const { return Number(pidx::ptr::RotateSpecial); }
  void SetRotateSpecial(int32_t v) { SetPropertyNumber(pidx::ptr::RotateSpecial, v); }

  bool JrnEmpty() const { return Number(pidx::ptr::JrnEmpty) != 0; }
  bool JrnLetterQuality() const { return Number(pidx::ptr::JrnLetterQuality) != 0; }
  void SetJrnLetterQuality(bool on) { SetPropertyNumber(pidx::ptr::JrnLetterQuality, on ? 1 : 0); }
  int32_t JrnLineChars() const { return Number(pidx::ptr::JrnLineChars); }
  void SetJrnLineChars(int32_t v) { SetPropertyNumber(pidx::ptr::JrnLineChars, v); }
  BStr JrnLineCharsList() const { return GetPropertyString(pidx::ptr::JrnLineCharsList); }
  int32_t JrnLineHeight() const { return Number(pidx::ptr::JrnLineHeight); }
  void SetJrnLineHeight(int32_t v) { SetPropertyNumber(pidx::ptr::JrnLineHeight, v); }
  int32_t JrnLineSpacing() const { return Number(pidx::ptr::JrnLineSpacing); }
  void SetJrnLineSpacing(int32_t v) { SetPropertyNumber(pidx::ptr::JrnLineSpacing, v); }
  int32_t JrnLineWidth() const { return Number(pidx::ptr::JrnLineWidth); }
  bool JrnNearEnd() const { return Number(pidx::ptr::JrnNearEnd) != 0; }

  bool RecEmpty() const { return Number(pidx::ptr::RecEmpty) != 0; }
  bool RecLetterQuality() const { return Number(pidx::ptr::RecLetterQuality) != 0; }
  void SetRecLetterQuality(bool on) { SetPropertyNumber(pidx::ptr::RecLetterQuality, on ? 1 : 0); }
  int32_t RecLineChars() const { return Number(pidx::ptr::RecLineChars); }
  void SetRecLineChars(int32_t v) { SetPropertyNumber(pidx::ptr::RecLineChars, v); }
  BStr RecLineCharsList() const { return GetPropertyString(pidx::ptr::RecLineCharsList); }
  int32_t RecLineHeight() const { return Number(pidx::ptr::RecLineHeight); }
  void SetRecLineHeight(int32_t v) { SetPropertyNumber(pidx::ptr::RecLineHeight, v); }
  int32_t RecLineSpacing() const { return Number(pidx::ptr::RecLineSpacing); }
  void SetRecLineSpacing(int32_t v) { SetPropertyNumber(pidx::ptr::RecLineSpacing, v); }
  int32_t RecLinesToPaperCut() const { return Number(pidx::ptr::RecLinesToPaperCut); }
  int32_t RecLineWidth() const { return Number(pidx::ptr::RecLineWidth); }
  bool RecNearEnd() const { return Number(pidx::ptr::RecNearEnd) != 0; }
  int32_t RecSidewaysMaxChars() const { return Number(pidx::ptr::RecSidewaysMaxChars); }
  int32_t RecSidewaysMaxLines() const { return Number(pidx::ptr::RecSidewaysMaxLines); }
  BStr RecBarCodeRotationList() const { return GetPropertyString(pidx::ptr::RecBarCodeRotationList); }

  bool SlpEmpty() const { return Number(pidx::ptr::SlpEmpty) != 0; }
  bool SlpLetterQuality() const { return Number(pidx::ptr::SlpLetterQuality) != 0; }
  void SetSlpLetterQuality(bool on) { SetPropertyNumber(pidx::ptr::SlpLetterQuality, on ? 1 : 0); }
  int32_t SlpLineChars() const { return Number(pidx::ptr::SlpLineChars); }
  void SetSlpLineChars(int32_t v) { SetPropertyNumber(pidx::ptr::SlpLineChars, v); }
  BStr SlpLineCharsList() const { return GetPropertyString(pidx::ptr::SlpLineCharsList); }
  int32_t SlpLineHeight() const { return Number(pidx::ptr::SlpLineHeight); }
  void SetSlpLineHeight(int32_t v) { SetPropertyNumber(pidx::ptr::SlpLineHeight, v); }
  int32_t SlpLineSpacing() const { return Number(pidx::ptr::SlpLineSpacing); }
  void SetSlpLineSpacing(int32_t v) { SetPropertyNumber(pidx::ptr::SlpLineSpacing, v); }
  int32_t SlpLineWidth() const { return Number(pidx::ptr::SlpLineWidth); }
  int32_t SlpLinesNearEndToEnd() const { return Number(pidx::ptr::SlpLinesNearEndToEnd); }
  int32_t SlpMaxLines() const { return Number(pidx::ptr::SlpMaxLines); }
  bool SlpNearEnd() const { return Number(pidx::ptr::SlpNearEnd) != 0; }
  int32_t SlpSidewaysMaxChars() const { return Number(pidx::ptr::SlpSidewaysMaxChars); }
  int32_t SlpSidewaysMaxLines() const { return Number(pidx::ptr::SlpSidewaysMaxLines); }
  BStr SlpBarCodeRotationList() const { return GetPropertyString(pidx::ptr::SlpBarCodeRotationList); }

  // --- Capabilities.
  int32_t CapCharacterSet() const { return Number(pidx::ptr::CapCharacterSet); }
  bool CapConcurrentJrnRec() const { return Flag(pidx::ptr::CapConcurrentJrnRec); }
  bool CapConcurrentJrnSlp() const { return Flag(pidx::ptr::CapConcurrentJrnSlp); }
  bool CapConcurrentRecSlp() const { return Flag(pidx::ptr::CapConcurrentRecSlp); }
  bool CapCoverSensor() const { return Flag(pidx::ptr::CapCoverSensor); }
  bool CapTransaction() const { return Flag(pidx::ptr::CapTransaction); }
  bool CapJrn2Color() const { return Flag(pidx::ptr::CapJrn2Color); }
  bool CapJrnBold() const { return Flag(pidx::ptr::CapJrnBold); }
  bool CapJrnDhigh() const { return Flag(pidx::ptr::CapJrnDhigh); }
  bool CapJrnDwide() const { return Flag(pidx::ptr::CapJrnDwide); }
  bool CapJrnDwideDhigh() const { return Flag(pidx::ptr::CapJrnDwideDhigh); }
  bool CapJrnEmptySensor() const { return Flag(pidx::ptr::CapJrnEmptySensor); }
  bool CapJrnItalic() const { return Flag(pidx::ptr::CapJrnItalic); }
  bool CapJrnNearEndSensor() const { return Flag(pidx::ptr::CapJrnNearEndSensor); }
  bool CapJrnPresent() const { return Flag(pidx::ptr::CapJrnPresent); }
  bool CapJrnUnderline() const { return Flag(pidx::ptr::CapJrnUnderline); }
  bool CapRec2Color() const { return Flag(pidx::ptr::CapRec2Color); }
  bool CapRecBarCode() const { return Flag(pidx::ptr::CapRecBarCode); }
  bool CapRecBitmap() const { return Flag(pidx::ptr::CapRecBitmap); }
  bool CapRecBold() const { return Flag(pidx::ptr::CapRecBold); }
  bool CapRecDhigh() const { return Flag(pidx::ptr::CapRecDhigh); }
  bool CapRecDwide() const { return Flag(pidx::ptr::CapRecDwide); }
  bool CapRecDwideDhigh() const { return Flag(pidx::ptr::CapRecDwideDhigh); }
  bool CapRecEmptySensor() const { return Flag(pidx::ptr::CapRecEmptySensor); }
  bool CapRecItalic() const { return Flag(pidx::ptr::CapRecItalic); }
  bool CapRecLeft90() const { return Flag(pidx::ptr::CapRecLeft90); }
  bool CapRecNearEndSensor() const { return Flag(pidx::ptr::CapRecNearEndSensor); }
  bool CapRecPapercut() const { return Flag(pidx::ptr::CapRecPapercut); }
  bool CapRecPresent() const { return Flag(pidx::ptr::CapRecPresent); }
  bool CapRecRight90() const { return Flag(pidx::ptr::CapRecRight90); }
  bool CapRecRotate180() const { return Flag(pidx::ptr::CapRecRotate180); }
  bool CapRecStamp() const { return Flag(pidx::ptr::CapRecStamp); }
  bool CapRecUnderline() const { return Flag(pidx::ptr::CapRecUnderline); }
  bool CapSlp2Color() const { return Flag(pidx::ptr::CapSlp2Color); }
  bool CapSlpBarCode() const { return Flag(pidx::ptr::CapSlpBarCode); }
  bool CapSlpBitmap() const { return Flag(pidx::ptr::CapSlpBitmap); }
  bool CapSlpBold() const { return Flag(pidx::ptr::CapSlpBold); }
  bool CapSlpDhigh() const { return Flag(pidx::ptr::CapSlpDhigh); }
  bool CapSlpDwide() const { return Flag(pidx::ptr::CapSlpDwide); }
  bool CapSlpDwideDhigh() const { return Flag(pidx::ptr::CapSlpDwideDhigh); }
  bool CapSlpEmptySensor() const { return Flag(pidx::ptr::CapSlpEmptySensor); }
  bool CapSlpFullslip() const { return Flag(pidx::ptr::CapSlpFullslip); }
  bool CapSlpItalic() const { return Flag(pidx::ptr::CapSlpItalic); }
  bool CapSlpLeft90() const { return Flag(pidx::ptr::CapSlpLeft90); }
  bool CapSlpNearEndSensor() const { return Flag(pidx::ptr::CapSlpNearEndSensor); }
  bool CapSlpPresent() const { return Flag(pidx::ptr::CapSlpPresent); }
  bool CapSlpRight90() const { return Flag(pidx::ptr::CapSlpRight90); }
  bool CapSlpRotate180() const { return Flag(pidx::ptr::CapSlpRotate180); }
  bool CapSlpUnderline() const { return Flag(pidx::ptr::CapSlpUnderline); }

 private:
  int32_t Number(int32_t index) const { return GetPropertyNumber(index); }
  bool Flag(int32_t index) const { return GetPropertyNumber(index) != 0; }
};

}  // namespace opos::co
