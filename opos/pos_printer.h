// The POSPrinter's own numbers: its property indexes, the station codes of its methods, its
// StatusUpdate values, the extended result codes of its errors and the values of its properties.
// The indexes sit in pidx::ptr, as every class's own do in a namespace of their own, since other
// classes use the same names for other indexes (the LineDisplay's CharacterSet, say).
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::ptr {
// Number properties.
inline constexpr int32_t AsyncMode = 8001;
inline constexpr int32_t CharacterSet = 8002;
inline constexpr int32_t CoverOpen = 8003;
inline constexpr int32_t ErrorStation = 8004;
inline constexpr int32_t FlagWhenIdle = 8005;
inline constexpr int32_t JrnEmpty = 8006;
inline constexpr int32_t JrnLetterQuality = 8007;
inline constexpr int32_t JrnLineChars = 8008;
inline constexpr int32_t JrnLineHeight = 8009;
inline constexpr int32_t JrnLineSpacing = 8010;
inline constexpr int32_t JrnLineWidth = 8011;
inline constexpr int32_t JrnNearEnd = 8012;
inline constexpr int32_t MapMode = 8013;
inline constexpr int32_t RecEmpty = 8014;
inline constexpr int32_t RecLetterQuality = 8015;
inline constexpr int32_t RecLineChars = 8016;
inline constexpr int32_t RecLineHeight = 8017;
inline constexpr int32_t RecLineSpacing = 8018;
inline constexpr int32_t RecLinesToPaperCut = 8019;
inline constexpr int32_t RecLineWidth = 8020;
inline constexpr int32_t RecNearEnd = 8021;
inline constexpr int32_t RecSidewaysMaxChars = 8022;
inline constexpr int32_t RecSidewaysMaxLines = 8023;
inline constexpr int32_t SlpEmpty = 8024;
inline constexpr int32_t SlpLetterQuality = 8025;
inline constexpr int32_t SlpLineChars = 8026;
inline constexpr int32_t SlpLineHeight = 8027;
inline constexpr int32_t SlpLinesNearEndToEnd = 8028;
inline constexpr int32_t SlpLineSpacing = 8029;
inline constexpr int32_t SlpLineWidth = 8030;
inline constexpr int32_t SlpMaxLines = 8031;
inline constexpr int32_t SlpNearEnd = 8032;
inline constexpr int32_t SlpSidewaysMaxChars = 8033;
inline constexpr int32_t SlpSidewaysMaxLines = 8034;
inline constexpr int32_t ErrorLevel = 8035;
inline constexpr int32_t RotateSpecial = 8036;

// Capabilities.
inline constexpr int32_t CapConcurrentJrnRec = 8501;
inline constexpr int32_t CapConcurrentJrnSlp = 8502;
inline constexpr int32_t CapConcurrentRecSlp = 8503;
inline constexpr int32_t CapCoverSensor = 8504;
inline constexpr int32_t CapJrn2Color = 8505;
inline constexpr int32_t CapJrnBold = 8506;
inline constexpr int32_t CapJrnDhigh = 8507;
inline constexpr int32_t CapJrnDwide = 8508;
inline constexpr int32_t CapJrnDwideDhigh = 8509;
inline constexpr int32_t CapJrnEmptySensor = 8510;
inline constexpr int32_t CapJrnItalic = 8511;
inline constexpr int32_t CapJrnNearEndSensor = 8512;
inline constexpr int32_t CapJrnPresent = 8513;
inline constexpr int32_t CapJrnUnderline = 8514;
inline constexpr int32_t CapRec2Color = 8515;
inline constexpr int32_t CapRecBarCode = 8516;
inline constexpr int32_t CapRecBitmap = 8517;
inline constexpr int32_t CapRecBold = 8518;
inline constexpr int32_t CapRecDhigh = 8519;
inline constexpr int32_t CapRecDwide = 8520;
inline constexpr int32_t CapRecDwideDhigh = 8521;
inline constexpr int32_t CapRecEmptySensor = 8522;
inline constexpr int32_t CapRecItalic = 8523;
inline constexpr int32_t CapRecLeft90 = 8524;
inline constexpr int32_t CapRecNearEndSensor = 8525;
inline constexpr int32_t CapRecPapercut = 8526;
inline constexpr int32_t CapRecPresent = 8527;
inline constexpr int32_t CapRecRight90 = 8528;
inline constexpr int32_t CapRecRotate180 = 8529;
inline constexpr int32_t CapRecStamp = 8530;
inline constexpr int32_t CapRecUnderline = 8531;
inline constexpr int32_t CapSlp2Color = 8532;
inline constexpr int32_t CapSlpBarCode = 8533;
inline constexpr int32_t CapSlpBitmap = 8534;
inline constexpr int32_t CapSlpBold = 8535;
inline constexpr int32_t CapSlpDhigh = 8536;
inline constexpr int32_t CapSlpDwide = 8537;
inline constexpr int32_t CapSlpDwideDhigh = 8538;
inline constexpr int32_t CapSlpEmptySensor = 8539;
inline constexpr int32_t CapSlpFullslip = 8540;
inline constexpr int32_t CapSlpItalic = 8541;
inline constexpr int32_t CapSlpLeft90 = 8542;
inline constexpr int32_t CapSlpNearEndSensor = 8543;
inline constexpr int32_t CapSlpPresent = 8544;
inline constexpr int32_t CapSlpRight90 = 8545;
inline constexpr int32_t CapSlpRotate180 = 8546;
inline constexpr int32_t CapSlpUnderline = 8547;
inline constexpr int32_t CapCharacterSet = 8548;
inline constexpr int32_t CapTransaction = 8549;

// String properties.
inline constexpr int32_t CharacterSetList = 1008001;
inline constexpr int32_t JrnLineCharsList = 1008002;
inline constexpr int32_t RecLineCharsList = 1008003;
inline constexpr int32_t SlpLineCharsList = 1008004;
inline constexpr int32_t ErrorString = 1008005;
inline constexpr int32_t FontTypefaceList = 1008006;
inline constexpr int32_t RecBarCodeRotationList = 1008007;
inline constexpr int32_t SlpBarCodeRotationList = 1008008;
inline constexpr int32_t RecBitmapRotationList = 1008009;
inline constexpr int32_t SlpBitmapRotationList = 1008010;
inline constexpr int32_t PageModeArea = 1008011;
inline constexpr int32_t PageModePrintArea = 1008012;
}  // namespace pidx::ptr

namespace ptr {

// Stations, as the methods take them and ErrorStation reports them.
inline constexpr int32_t kJournal = 1;
inline constexpr int32_t kReceipt = 2;
inline constexpr int32_t kJournalReceipt = 3;
inline constexpr int32_t kSlip = 4;
inline constexpr int32_t kJournalSlip = 5;
inline constexpr int32_t kReceiptSlip = 6;

// StatusUpdate values.
inline constexpr int32_t kSueCoverOpen = 11;
inline constexpr int32_t kSueCoverOk = 12;
inline constexpr int32_t kSueJrnEmpty = 21;
inline constexpr int32_t kSueJrnNearEmpty = 22;
inline constexpr int32_t kSueJrnPaperOk = 23;
inline constexpr int32_t kSueRecEmpty = 24;
inline constexpr int32_t kSueRecNearEmpty = 25;
inline constexpr int32_t kSueRecPaperOk = 26;
inline constexpr int32_t kSueSlpEmpty = 27;
inline constexpr int32_t kSueSlpNearEmpty = 28;
inline constexpr int32_t kSueSlpPaperOk = 29;
inline constexpr int32_t kSueIdle = 1001;

// ResultCodeExtended after 114.
inline constexpr int32_t kExtCoverOpen = 201;
inline constexpr int32_t kExtJrnEmpty = 202;
inline constexpr int32_t kExtRecEmpty = 203;
inline constexpr int32_t kExtSlpEmpty = 204;
inline constexpr int32_t kExtSlpForm = 205;
inline constexpr int32_t kExtTooBig = 206;
inline constexpr int32_t kExtBadFormat = 207;

// ResultCodeExtended after 111 from the serial printers' link (the Service Object's own codes).
inline constexpr int32_t kExtBccError = 300;         // the printer found a wrong check byte
inline constexpr int32_t kExtCommandError = 301;     // the printer refused a command
inline constexpr int32_t kExtMechanicalError = 302;  // a mechanism failed (a cutter jam, say)
inline constexpr int32_t kExtOverCurrent = 303;      // over-current or low voltage
inline constexpr int32_t kExtMemoryError = 304;      // the printer's memory failed
inline constexpr int32_t kExtJrnHeadOverheat = 305;  // the journal head is too hot
inline constexpr int32_t kExtRecHeadOverheat = 306;  // the receipt head is too hot
inline constexpr int32_t kExtWriteError = 307;       // the port did not take the bytes
inline constexpr int32_t kExtSequenceError = 308;    // an answer carried the wrong sequence number
inline constexpr int32_t kExtDiscarded = 309;        // the work was dropped: a reset, a flush, the link's end
inline constexpr int32_t kExtPollCancelled = 310;    // a status poll was cancelled
inline constexpr int32_t kExtStamp1Missing = 311;    // stamp images 1 to 3 are not stored in the printer
inline constexpr int32_t kExtStamp2Missing = 312;
inline constexpr int32_t kExtStamp3Missing = 313;
inline constexpr int32_t kExtPrinterReset = 314;     // the printer said it was reset
inline constexpr int32_t kExtRasCounterError = 315;  // the printer did not take its counters

// ErrorLevel.
inline constexpr int32_t kErrorLevelNone = 1;
inline constexpr int32_t kErrorLevelRecoverable = 2;
inline constexpr int32_t kErrorLevelFatal = 3;

// MapMode.
inline constexpr int32_t kMapDots = 1;
inline constexpr int32_t kMapTwips = 2;
inline constexpr int32_t kMapEnglish = 3;
inline constexpr int32_t kMapMetric = 4;

// RotatePrint and RotateSpecial.
inline constexpr int32_t kRotateNormal = 0x0001;
inline constexpr int32_t kRotateRight90 = 0x0101;
inline constexpr int32_t kRotateLeft90 = 0x0102;
inline constexpr int32_t kRotate180 = 0x0103;

// TransactionPrint's control, and a station's transaction state.
inline constexpr int32_t kTransaction = 11;
inline constexpr int32_t kTransactionNormal = 12;

// PrintBarCode's symbologies (the EAN codes are also the JAN codes).
inline constexpr int32_t kBcsEan8 = 103;
inline constexpr int32_t kBcsEan13 = 104;
inline constexpr int32_t kBcsCodabar = 107;

// PrintBarCode's human-readable text.
inline constexpr int32_t kBcTextNone = -11;
inline constexpr int32_t kBcTextAbove = -12;
inline constexpr int32_t kBcTextBelow = -13;

// The alignments of PrintBarCode, PrintBitmap and SetBitmap (a value of 0 or more is a position).
inline constexpr int32_t kAlignLeft = -1;
inline constexpr int32_t kAlignCenter = -2;
inline constexpr int32_t kAlignRight = -3;

// PrintBitmap's and SetBitmap's width of a bitmap printed at its own size.
inline constexpr int32_t kBmAsIs = -11;

// CapCharacterSet, and the CharacterSet values that are no code page.
inline constexpr int32_t kCcsAlpha = 1;
inline constexpr int32_t kCcsKana = 10;
inline constexpr int32_t kCcsKanji = 11;
inline constexpr int32_t kCsAscii = 998;
inline constexpr int32_t kCsWindows = 999;

}  // namespace ptr

}  // namespace opos
