#include "tools/testers/PrinterTester/printer_tester.h"

#include <vector>

#include "opos/opos.h"
#include "opos/pos_printer.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout PrinterLayout() {
  // Sorted as the box keeps them; the item data are the UnifiedPOS station values.
  const std::vector<ui::Item> stations{{"Journal", ptr::kJournal}, {"Journal & Receipt", 3}, {"Journal & Slip", 5},
                                       {"Receipt", ptr::kReceipt}, {"Receipt & Slip", 6},    {"Slip", ptr::kSlip}};
  const std::vector<ui::Item> conversions{{"None", 0}, {"Nibble", 1}, {"Decimal", 2}};
  Layout l;
  l.columns = {
      {"lblCommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), Button("ClearOutput", "ClearOutput"), Button("DirectIO", "DirectIO"),
        Button("Close", "Close"), Button("LoopTest", "LoopTest")}},
      {"lblCustomMethods",
       "Custom Methods",
       {Button("cmdPrintNormal", "PrintNormal"), Button("PrintTwoNormal", "PrintTwoNormal"),
        Button("PrintImmediate", "PrintImmediate"), Button("BeginInsertion", "BeginInsertion"),
        Button("EndInsertion", "EndInsertion"), Button("BeginRemoval", "BeginRemoval"),
        Button("EndRemoval", "EndRemoval"), Button("CapRetrieveStats", "CapRetrieveStats"),
        Button("RetrieveStats", "Retrieve Stats")}},
      {"lblCustomMethods2",
       "Custom Methods",
       {Button("CutPaper", "CutPaper"), Button("RotatePrint", "RotatePrint ON/OFF"),
        Button("PrintBarCode", "PrintBarCode"), Button("PrintBitmap", "PrintBitmap"), Button("SetBitmap", "SetBitmap"),
        Button("PrintSetBitmap", "PrintSetBitmap"), Button("SetLogo", "SetLogo"),
        Button("bntTransOnOff", "Trans Print ON/OFF")}},
      {"lblRWProperties",
       "R/W Properties",
       {Button("GetEnableDevice", "GetEnableDevice"), Button("EnableDevice", "Enable Device"),
        Button("DisableDevice", "Disable Device"), Button("GetFreezeEvents", "GetFreezeEvents"),
        Button("FreezeEvents", "FreezeEvents"), Button("UnFreezeEvents", "UnFreeze Events"),
        Label("lblSpecificProperties", "Specific Properties"),
        Button("PrtSpecificProperties", "Printer Specific Properties"), Label("lblStation", "    Printer    Station"),
        Beside(ComboBox("cboInput", "Receipt", stations)), Button("cmdBinConv", "Binary Conv"),
        Beside(ComboBox("cboBCInput", "None", conversions))}},
      {"lblRProperties",
       "R Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("ResultCode", "ResultCode"),
        Button("ResultCodeEx", "ResultCodeEx"), Button("State", "State"), Button("DeviceName", "DeviceName")}},
  };
  l.rows = {
      {Label("lblStatus", "Status", 60), TextBox("txtStatus", "", 560), Button("Exit", "EXIT", 80)},
      {Label("lblCODesc", "CO Desc", 80), TextBox("Text1", "", 330), Label("lblCOVersion", "CO Version", 80),
       TextBox("Text2", "", 200)},
      {Label("lblSODesc", "SO Desc", 80), TextBox("Text3", "", 330), Label("lblSOVersion", "SO Version", 80),
       TextBox("Text4", "", 200)},
      {Label("lblDevDesc", "Dev Desc", 80), TextBox("Text5", "", 330), Label("lblDevName", "Dev Name", 80),
       TextBox("Text6", "", 200)},
      {Button("cmdAddProp", "Additional Properties")},
  };
  return l;
}

constexpr char16_t kEsc = 27;
const co::BStr kLineEnd = u"\r\n";
const co::BStr kNormalLine = u"TQ PrintNormal Test";
const co::BStr kImmediateLine = u"TQ Station PrintImmediate Test";
const co::BStr kFirstLine = u"TQ Station ONE PrintTwoNormal Test";
const co::BStr kSecondLine = u"TQ Station TWO PrintTwoNormal Test";
const co::BStr kBitmapTestLine = u"TQ PrintSetBitmap Test";
const co::BStr kLogo = u"TQ OPOS Printer";
const co::BStr kBarCode = u"123456789128";  // UPC-A with its check digit
constexpr int32_t kUpcA = 101;
constexpr int32_t kBarCodeHeight = 108;
constexpr int32_t kBarCodeWidth = 200;
constexpr int32_t kCentred = ptr::kAlignCenter;
constexpr int32_t kTextBelow = ptr::kBcTextBelow;
constexpr int32_t kBitmapNumber = 1;
constexpr int32_t kTopLogo = 1;
constexpr int32_t kFullCut = 100;
constexpr int32_t kInsertionTimeout = 5000;
constexpr int32_t kRemovalTimeout = 30000;
constexpr int32_t kRotationNormal = 1;
constexpr int32_t kRotationLeft90 = 258;  // 0x0102

}  // namespace

PrinterTester::PrinterTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "POSPrinter", kDefaultDevice}, PrinterLayout(), {"txtStatus", "", ""}) {
  control("cboInput").Sorted();
  Bind();
  ptr_.events().direct_io = [this](int32_t number, int32_t* data, co::BStr* text) {
    Message("Got OPOS Printer DirectIO Event");
    Status("Printer DirectIO Event = " + to_string(number) + to_string(*data) + Text(*text));
  };
  ptr_.events().error = [this](int32_t rc, int32_t extended, int32_t, int32_t*) {
    Message("Got OPOS Printer Error Event");
    Status("Printer Result Code = " + to_string(rc) + to_string(extended));
  };
  ptr_.events().output_complete = [this](int32_t id) {
    Message("Got OPOS Printer OutputComplete Event");
    Status("Printer Output ID = " + to_string(id));
  };
  ptr_.events().status_update = [this](int32_t status) {
    Message("Got OPOS Printer Status Update Event");
    Status("Status Update Event Data = " + to_string(status));
  };
}

void PrinterTester::M(int32_t rc, std::string_view ok, std::string_view failed) {
  Status(rc == 0 ? std::string(ok) : std::string(failed) + to_string(rc));
}

void PrinterTester::Descriptions() {
  ShowDescriptions(*this, ptr_, {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"});
}

int32_t PrinterTester::Station(int32_t none) const {
  return static_cast<int32_t>(control("cboInput").SelectedData(none));
}

std::optional<co::BStr> PrinterTester::BitmapFile() {
  if (bitmap_file_.empty()) bitmap_file_ = kDefaultBitmap;
  bitmap_file_ = AskText({"Input Bitmap Filename", bitmap_file_, "Bit Map Filename"});
  if (bitmap_file_.empty()) return std::nullopt;
  return Wide(bitmap_file_);
}

int32_t PrinterTester::PrintFive(const std::function<int32_t(const co::BStr& end)>& print) {
  for (int i = 0; i < 4; ++i)
    if (const int32_t rc = print(u""); rc != 0) return rc;
  return print(kLineEnd);
}

void PrinterTester::Bind() {
  auto& p = ptr_;
  const auto number = [](int32_t v) { return to_string(v); };

  // --- Common methods.
  OnClick("Open", [this, &p] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    M(p.Open(*name), "Open Printer OK", "Open Printer Failed: ");
    Descriptions();
    control("cboInput").Select(control("cboInput").FindExact("Receipt"));
  });
  OnClick("ClaimDevice", [this, &p] {
    const auto timeout = PromptNumber({"Input Timeout Value", "0", "ClaimDevice Timeout"});
    if (timeout) M(p.ClaimDevice(*timeout), "ClaimDevice Printer OK", "ClaimDevice Printer Failed: ");
  });
  OnClick("ReleaseDevice",
          [this, &p] { M(p.ReleaseDevice(), "ReleaseDevice Printer OK", "ReleaseDevice Printer Failed: "); });
  OnClick("CheckHealth", [this, &p] {
    M(p.CheckHealth(opos::kHealthInternal), "HealthCheck Printer OK", "HealthCheck Printer Failed: ");
  });
  OnClick("ClearOutput", [this, &p] { M(p.ClearOutput(), "ClearOutput Printer OK", "ClearOutput Printer Failed: "); });
  OnClick("DirectIO", [this, &p] {
    int32_t data = 0;
    co::BStr text;
    M(p.DirectIO(1, &data, &text), "DirectIO Printer OK", "DirectIO Printer Failed: ");
  });
  OnClick("Close", [this, &p] {
    M(p.Close(), "Close Printer OK", "Close Printer Failed: ");
    Descriptions();
  });
  OnClick("LoopTest", [this] { LoopTest(); });

  // --- The print tests.
  OnClick("cmdPrintNormal", [this, &p] {
    const int32_t station = Station();
    M(PrintFive([&](const co::BStr& end) { return p.PrintNormal(station, kNormalLine + end); }),
      "PrintNormal Printer OK", "PrintNormal Printer Failed: ");
  });
  OnClick("PrintTwoNormal", [this, &p] {
    const int32_t stations = Station(3);
    M(PrintFive([&](const co::BStr& end) { return p.PrintTwoNormal(stations, kFirstLine + end, kSecondLine + end); }),
      "PrintTwoNormal Printer OK", "PrintTwoNormal Printer Failed: ");
  });
  OnClick("PrintImmediate", [this, &p] {
    const int32_t station = Station();
    M(PrintFive([&](const co::BStr& end) { return p.PrintImmediate(station, kImmediateLine + end); }),
      "PrintImmediate Printer OK", "PrintImmediate Printer Failed: ");
  });
  OnClick("BeginInsertion", [this, &p] {
    M(p.BeginInsertion(kInsertionTimeout), "BeginInsertion Printer OK", "BeginInsertion Printer Failed: ");
  });
  OnClick("EndInsertion",
          [this, &p] { M(p.EndInsertion(), "EndInsertion Printer OK", "EndInsertion Printer Failed: "); });
  OnClick("BeginRemoval", [this, &p] {
    M(p.BeginRemoval(kRemovalTimeout), "BeginRemoval Printer OK", "BeginRemoval Printer Failed: ");
  });
  OnClick("EndRemoval", [this, &p] { M(p.EndRemoval(), "EndRemoval Printer OK", "EndRemoval Printer Failed: "); });
  OnClick("CapRetrieveStats", [this, &p] { Show(YesNo(p.CapStatisticsReporting())); });
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("CutPaper", [this, &p] { M(p.CutPaper(kFullCut), "CutPaper Printer OK", "CutPaper Printer Failed: "); });
  OnClick("RotatePrint", [this] { RotatePrint(); });
  OnClick("PrintBarCode", [this, &p] {
    M(p.PrintBarCode(Station(), kBarCode, kUpcA, kBarCodeHeight, kBarCodeWidth, kCentred, kTextBelow),
      "PrintBarCode Printer OK", "PrintBarCode Printer Failed: ");
  });
  OnClick("PrintBitmap", [this, &p] {
    const int32_t station = Station();
    const std::optional<co::BStr> file = BitmapFile();
    if (file)
      M(p.PrintBitmap(station, *file, ptr::kBmAsIs, kCentred), "PrintBitmap Printer OK",
        "PrintBitmap Printer Failed: ");
  });
  OnClick("SetBitmap", [this, &p] {
    const int32_t station = Station();
    Status("");
    const std::optional<co::BStr> file = BitmapFile();
    if (file)
      M(p.SetBitmap(kBitmapNumber, station, *file, ptr::kBmAsIs, kCentred), "SetBitmap Printer OK",
        "SetBitmap Printer Failed: ");
  });
  OnClick("PrintSetBitmap", [this, &p] {
    const int32_t station = Station();
    if (const int32_t rc = p.PrintNormal(station, co::BStr(1, kEsc) + u"|1B"); rc != 0) {
      Status("PrintNormal Printer Failed: " + to_string(rc));
      return;
    }
    M(p.PrintNormal(station, kBitmapTestLine + kLineEnd), "PrintSetBitmap Printer OK",
      "PrintSetBitmap Printer Failed: ");
  });
  OnClick("SetLogo", [this, &p] { M(p.SetLogo(kTopLogo, kLogo), "SetLogo Printer OK", "SetLogo Printer Failed: "); });
  OnClick("bntTransOnOff", [this] { TransactionPrint(); });

  // --- Properties.
  const auto enabled = [this, &p] { Status("Printer Device Enabled = " + YesNo(p.DeviceEnabled())); };
  OnClick("GetEnableDevice", enabled);
  OnClick("EnableDevice", [&p, enabled] {
    p.SetDeviceEnabled(true);
    enabled();
  });
  OnClick("DisableDevice", [&p, enabled] {
    p.SetDeviceEnabled(false);
    enabled();
  });
  const auto frozen = [this, &p] { Status("Printer FreezeEvents = " + YesNo(p.FreezeEvents())); };
  OnClick("GetFreezeEvents", frozen);
  OnClick("FreezeEvents", [&p, frozen] {
    p.SetFreezeEvents(true);
    frozen();
  });
  OnClick("UnFreezeEvents", [&p, frozen] {
    p.SetFreezeEvents(false);
    frozen();
  });
  OnClick("PrtSpecificProperties", [this] { Status("Printer Specific Properties TBD"); });
  OnClick("cmdBinConv", [this, &p] {
    const int selected = control("cboBCInput").selection();
    p.SetBinaryConversion(selected < 0 ? 0 : selected);
    Status(to_string(p.BinaryConversion()));
  });
  OnClick("CheckHealthText", [this, &p] { Show(Text(p.CheckHealthText())); });
  // A yes/no value as a 16-bit number: -1 for yes.
  OnClick("Claimed", [this, &p] { Show(p.Claimed() ? "-1" : "0"); });
  OnClick("ResultCode", [this, &p, number] { Show(number(p.ResultCode())); });
  OnClick("ResultCodeEx", [this, &p, number] { Show(number(p.ResultCodeExtended())); });
  OnClick("State", [this, &p, number] { Show(number(p.State())); });
  OnClick("DeviceName", [this, &p] { Show(Text(p.DeviceName())); });
  OnClick("cmdAddProp", [this] {
    Message("Printer Additional Properties TBD ");
    Status("Additional Properties TBD");
  });
  OnClick("Exit", [this] { Exit(); });
}

void PrinterTester::LoopTest() {
  const std::optional<int32_t> count = LoopCount();
  if (!count) return;
  for (int32_t i = 1; i <= *count; ++i) {
    if (const int32_t rc = ptr_.Open(kDefaultDevice); rc != 0) {
      Status("OPEN Printer Failed: " + to_string(rc) + ", Count=" + to_string(i));
      return;
    }
    Status("OPEN OK, Count=" + to_string(i));
    if (ptr_.Close() != 0) return;
  }
}

void PrinterTester::RotatePrint() {
  const int32_t station = Station();
  // The flag turns over before the call and stays so when it fails.
  rotated_ = !rotated_;
  const int32_t rotation = rotated_ ? kRotationLeft90 : kRotationNormal;
  ptr_.SetRotateSpecial(rotation);
  M(ptr_.RotatePrint(station, rotation), rotated_ ? "RotatePrint ON " : "RotatePrint OFF ",
    "RotatePrint Printer Failed: ");
}

void PrinterTester::TransactionPrint() {
  const int32_t station = Station();
  in_transaction_ = !in_transaction_;
  M(ptr_.TransactionPrint(station, in_transaction_ ? ptr::kTransaction : ptr::kTransactionNormal),
    in_transaction_ ? "TransactionPrint ON " : "TransactionPrint OFF ", "TransactionPrint Failed: ");
}

void PrinterTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = ptr_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
    return;
  }
  ShowStatistics(Text(statistics));
  Status("RetrieveStatistics Status OK");
}

}  // namespace opos::testers
