// The print methods of barcodes and bitmaps: PrintBarCode, SetBitmap (a bitmap stored in one of
// the printer's slots, printed later by the print data's bitmap sequence) and PrintBitmap (a
// bitmap printed straight away in 6-dot bands on the dot-impact models that can), with the
// stations' barcode and bitmap capability checks and the slot download.
#include "framework/gen1/ras/conv_uty.h"
#include "opos/pos_printer.h"
#include "platform/codepage/codepage.h"
#include "so/TqPrtSO/graphics/print_barcode.h"
#include "so/TqPrtSO/graphics/print_bitmap.h"
#include "so/TqPrtSO/printer.h"

namespace opos::tqprtso {

namespace cp = platform::codepage;

namespace {

constexpr int32_t kSlotFirstHeightThermal = 25;
constexpr int32_t kSlotFirstHeightDot = 48;
constexpr int32_t kPrintFirstHeight = 6;

bool IsAlignment(int32_t alignment) {
  return alignment >= 0 || alignment == ptr::kAlignLeft || alignment == ptr::kAlignCenter ||
         alignment == ptr::kAlignRight;
}

// 0 when station 1, 2 or 4 has the capability `cap`, else 106.
int32_t HasCapability(const PrinterSettings& s, int32_t station, bool StationCapabilities::*cap) {
  const StationCapabilities* c = station == ptr::kJournal   ? &s.Journal
                                 : station == ptr::kReceipt ? &s.Receipt
                                 : station == ptr::kSlip    ? &s.Slip
                                                            : nullptr;
  return c && c->*cap ? kSuccess : kIllegal;
}

// Two arguments in one trace number, `low + high * 65536`, worked out in 64 bits and kept to the
// trace's 32: arguments the method refuses may be as large as the caller likes.
int32_t TracePair(int32_t low, int32_t high) { return static_cast<int32_t>(int64_t{low} + int64_t{high} * 65536); }

}  // namespace

int32_t CPOSPrinter::CheckBarCodeStation(int32_t station) const {
  return HasCapability(settings_, station, &StationCapabilities::BarCode);
}

int32_t CPOSPrinter::CheckBitmapStation(int32_t station) const {
  return HasCapability(settings_, station, &StationCapabilities::Bitmap);
}

int32_t CPOSPrinter::LineWidthOf(int32_t station) const {
  return station == ptr::kJournal ? journal_.LineWidth : station == ptr::kSlip ? slip_.LineWidth : receipt_.LineWidth;
}

int32_t CPOSPrinter::BitmapWidthInDots(int32_t width) const {
  if (width == ptr::kBmAsIs) return width;
  if (width <= 0) return 0;
  return MapUnitsToDots(map_mode_, settings_.PrinterKind, false, width);
}

int32_t CPOSPrinter::DownloadBitmap(int32_t station, int32_t slot, std::span<const uint8_t> data,
                                    const BitmapInfo& info) {
  PacketList packets;
  if (const int32_t r = BitmapDownloadPackets(settings_.PrinterKind, slot, data, info, packets); r != kSuccess)
    return r;
  std::unique_lock held(KindMutex(CommandKind::Sync), std::try_to_lock);
  if (!held) return kBusy;
  SetState(kStateBusy);
  uint64_t job = 0;
  // One hand-over under the send queue's lock: no other output comes between the packets.
  const int32_t rc = SendPacketList(station, packets, 0, CommandKind::Sync, -1, &job);
  return WaitForCompletion(false, rc, CommandKind::Sync, job, settings_.CommandTimeout);
}

// ------------------------------------------------------------------------------------------

int32_t CPOSPrinter::PrintBarCode(int32_t station, const BStr& data, int32_t symbology, int32_t height, int32_t width,
                                  int32_t alignment, int32_t text_position) {
  gen1::CConvUty conv;
  conv.mode = binary_conversion_;
  const std::string bytes = conv.BstrToBytes(&data);
  trace_.TraceStr(trace_ids_[0], "MBCD", std::string_view(bytes), 3, TracePair(station, symbology),
                  TracePair(height, width), TracePair(alignment, text_position));
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (const int32_t r = CheckBarCodeStation(station); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    const BarCodeRequest request{station, bytes, symbology, height, width, alignment, text_position};
    const BarCodePrinter printer{settings_.PrinterKind, map_mode_, receipt_.LineWidth, settings_.Receipt.BarCode};
    std::vector<uint8_t> packet;
    if (const int32_t r = BuildBarCodePacket(request, printer, packet); r != kSuccess) return r;
    SetRecoveryStation(station);
    if (print_state_.transaction_mode[kRec] == ptr::kTransaction) {
      print_state_.transaction_list[kRec].push_back(std::move(packet));
      return kSuccess;
    }
    print_state_.build_list.clear();
    print_state_.build_list.push_back(std::move(packet));
    return SubmitPacketList(station, print_state_.build_list, CommandKind::Async);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mBCD", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::PrintBitmap(int32_t station, const BStr& file_name, int32_t width, int32_t alignment) {
  const std::string file = cp::utf16_to_utf8(file_name);
  trace_.TraceStr(trace_ids_[0], "MPBm", std::string_view(file), 3, station, width, alignment);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    const int32_t dots = BitmapWidthInDots(width);
    if (const int32_t r = CheckPrintStation(station); r != kSuccess) return r;
    if (const int32_t r = CheckBitmapStation(station); r != kSuccess) return r;
    if (async_mode_ == 0)
      if (const int32_t r = CheckStationReady(station); r != kSuccess) return r;
    if (settings_.PrinterModel != kModelVrxDot && settings_.PrinterModel != kModelAsianDot) return kIllegal;
    if (!IsAlignment(alignment)) return kIllegal;
    const int32_t line_width = LineWidthOf(station);
    if (dots != ptr::kBmAsIs && (dots <= 0 || dots > line_width)) return kIllegal;

    BitmapInfo info{line_width, kPrintFirstHeight, 0};
    std::vector<uint8_t> raster;
    const BitmapRequest request{file, dots, alignment, kBitmapForPrint, settings_.PrinterKind, map_mode_};
    if (const BitmapResult r = DoTqBMPConvert(request, info, raster); r.Code != kSuccess) {
      result_code_extended_ = r.Extended;
      // The operator learns which file could not be printed.
      if (r.Code == kNoExist || r.Code == kExtended) ReportLinkEvent(nullptr, r.Code, r.Extended, 0, {file});
      return r.Code;
    }
    std::vector<uint8_t> columns;
    if (const int32_t r = RasterToColumns(info.Width, info.Height, kSixDotBands, raster, columns); r != kSuccess)
      return r;
    RemoveAdjacentDots(info.Width, (info.Height + 5) / 6, columns);
    SetRecoveryStation(station);
    print_state_.build_list.clear();
    if (const int32_t r =
            AppendRasterRows(StationByteOf(station), columns, RasterRowWidth(line_width), print_state_.build_list);
        r != kSuccess)
      return r;
    const std::size_t i = static_cast<std::size_t>(StationIndex(station));
    if (print_state_.transaction_mode[i] == ptr::kTransaction) {
      for (auto& p : print_state_.build_list) print_state_.transaction_list[i].push_back(std::move(p));
      print_state_.build_list.clear();
      return kSuccess;
    }
    return SubmitPacketList(station, print_state_.build_list, CommandKind::Async);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mPBm", 2, rc, result_code_extended_);
  return rc;
}

int32_t CPOSPrinter::SetBitmap(int32_t bitmap_number, int32_t station, const BStr& file_name, int32_t width,
                               int32_t alignment) {
  const std::string file = cp::utf16_to_utf8(file_name);
  trace_.TraceStr(trace_ids_[0], "MSBm", std::string_view(file), 3, TracePair(bitmap_number, station), width,
                  alignment);
  ClearResultCodes();
  const int32_t rc = [&]() -> int32_t {
    if (!CheckOpenClaimedEnabled()) return result_code_;
    const int32_t dots = BitmapWidthInDots(width);
    int32_t r = CheckPrintStation(station);
    // Storing a receipt bitmap prints nothing, so a slip in the printer does not stand in its
    // way: the receipt is then checked as the slip is (power, printer reset), the slip being in.
    if (r == kIllegal && station == ptr::kReceipt && settings_.Receipt.Present) r = CheckPrintStation(ptr::kSlip);
    if (r == kExtended) {
      result_code_extended_ = 0;
      return kIllegal;
    }
    if (r != kSuccess) return r;
    if (const int32_t c = CheckBitmapStation(station); c != kSuccess) return c;
    const bool thermal = settings_.PrinterKind == kThermal;
    int32_t slot = 0;
    if (thermal) {
      slot = MapBitmapNumber(bitmap_number, 0);
      if (slot == kIllegal) return kIllegal;
    } else if (station != ptr::kReceipt || bitmap_number != 1) {
      return kIllegal;
    }
    if (!IsAlignment(alignment)) return kIllegal;
    if (state_ != kStateIdle) return kBusy;
    const int32_t line_width = LineWidthOf(station);
    if (dots != ptr::kBmAsIs && (dots <= 0 || dots > line_width)) return kIllegal;

    BitmapInfo info{line_width, thermal ? kSlotFirstHeightThermal : kSlotFirstHeightDot, 0};
    std::vector<uint8_t> raster;
    const BitmapRequest request{file, dots, alignment, kBitmapForSlot, settings_.PrinterKind, map_mode_};
    if (const BitmapResult b = DoTqBMPConvert(request, info, raster); b.Code != kSuccess) {
      result_code_extended_ = b.Extended;
      return b.Code;
    }
    SetRecoveryStation(station);
    if (thermal) return DownloadBitmap(station, slot, raster, info);
    std::vector<uint8_t> columns;
    if (const int32_t c = RasterToColumns(info.Width, info.Height, kSixDotBands, raster, columns); c != kSuccess)
      return c;
    RemoveAdjacentDots(info.Width, (info.Height + 5) / 6, columns);
    return DownloadBitmap(station, slot, columns, info);
  }();
  SetResultCode(rc);
  trace_.TraceLong(trace_ids_[0], "mSBm", 2, rc, result_code_extended_);
  return rc;
}

}  // namespace opos::tqprtso
