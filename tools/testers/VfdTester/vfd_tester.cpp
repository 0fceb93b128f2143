#include "tools/testers/VfdTester/vfd_tester.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "opos/line_display.h"
#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout VfdLayout() {
  const std::vector<ui::Item> levels{{"Internal", 1}, {"External", 2}, {"Interactive", 3}};
  const std::vector<ui::Item> displays{{"Disp", 0},   {"Clear", 1},    {"Scroll", 2},
                                       {"DispAt", 3}, {"DispAtBl", 4}, {"DispBl", 5}};
  const std::vector<ui::Item> marquees{{"None", 0}, {"Up", 1}, {"Down", 2}, {"Left", 3}, {"Right", 4}, {"Init", 5}};
  const std::vector<ui::Item> conversions{{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}};
  Layout l;
  l.columns = {
      {"lblCommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleaseDevice"),
        Button("CheckHealth", "CheckHealth"), ComboBox("HCheckInput", "Internal", levels),
        Button("DirectIO", "Direct IO"), Button("Close", "Close "), Button("cmdDisplayLoop", "Display Loop"),
        Button("APPSim", "APPSim"), Button("APPSim2", "TQ APPSim"), Beside(TextBox("txtAPPLSimNo", "0", 36)),
        Button("APPSim3", "Disp+ Marqee"), ComboBox("DispType", "DispAt", displays),
        ComboBox("MqType", "Left", marquees)}},
      {"lblSpecificMethods",
       "Specific Methods",
       {Button("WriteLine1", "Display Text Normal"), Button("WriteLine2", "Display Text  Blink"),
        Button("WriteLine3", "Disp Text Reverse"), Button("DisplayAtRow1", "Display At "),
        Button("ClearText", "ClearText"), Button("ScrollText", "ScrollText"),
        Button("SetDescriptorOn", "SetDescriptorOn"), Button("ClearDescriptors", "ClearDescriptors"),
        Button("CreateWindow", "Create Window"), Button("DestroyWindow", "DestroyWindow"),
        Button("RefreshWindow", "Refresh Window")}},
      {"lblCommonRWProperties",
       "Common R/W Properties",
       {Button("DeviceEnabledOn", "Enable Device"), Button("DeviceEnabledOff", "Disable Device"),
        Button("GetDeviceEnable", "Get DeviceEnable"), Button("FreezeEventsTrue", "Freeze Events"),
        Button("FreezeEventsFalse", "Unfreeze Events"), Button("GetFreezeEvent", "Get Freeze Event")}},
      {"lblCommonRProperties",
       "Common  R Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("ResultCode", "Result Code"),
        Button("ResultCodeEx", "Result Code Ex"), Button("State", "State"), Button("DeviceName", "Device Name"),
        Button("SOVersion", "SO Version")},
       true},
      {"lblSpecificRWProperties",
       "Specific R/W Properties",
       {Button("GetBrightness", "Get Brightness"), Button("DeviceBrigtnessOn", "Brightness On"),
        Button("DeviceBrightnessOff", "Brightness Off"), Button("CharacterSet", "Set Char Set"),
        Button("CharSetRead", "Read Char Set"), Button("CurrentWindowSet", "Set Window"),
        Button("CurrentWindowGet", "Get Window"), Button("CursorRowSet", "Set Cursor Row"),
        Button("CursorRowGet", "Get Cursor Row"), Button("CursorColumnSet", "Set Cursor Col"),
        Button("CursorColumnGet", "Get Cursor Col"), Button("CursorUpdateTrue", "CursorUpdateOn"),
        Button("CursorUpdateOff", "CursorUpdateOff"), Button("GetCursorUpdate", "GetCurUpdate")}},
      {"",
       "",
       {Button("MarqueType", "Set Marquee       Type"), Button("MarqueeTypeGet", "Get Marquee       Type"),
        Button("SetMarqueeFormat", "Set Marquee     Format"), Button("GetMarqueeFormat", "Get Marque        Format"),
        Button("MarqueeUnitWaitGet", "Set Marquee     Unit Wait"),
        Button("MarqueeUnitWait", "Get Marquee     Unit Wait"),
        Button("MarqueeRepeatWaitSet", "Set Marquee Repeat Wait"),
        Button("MarqueeRepeatWaitGet", "Get Marquee Repeat Wait"),
        Button("InterCharacterWaitSet", "Set Inter   Char Wait"), Button("InterCharWaitGet", "Get Inter Char Wait")}},
      {"lblSpecificReadOnlyProperties",
       "Specific  Read Only  Properties",
       {Button("CapBlink", "Get CapBlink"), Button("CapBrightness", "Get  CapBrightness"),
        Button("CapCharacterSet", "Get CapChar Set"), Button("CapDescriptors", "Get CapDescriptors"),
        Button("CapHMarquee", "Get CapHMarquee"), Button("CapVMarquee", "Get CapVMarquee"),
        Button("CapICharWait", "Get CapIChar Wait"), Button("DeviceWindows", "Get Max Windows"),
        Button("DeviceRows", "Get Max Rows"), Button("DeviceColumns", "Get Max Columns"),
        Button("DeviceDescriptors", "Get Max Descript's"), Button("Rows", "GetWindowRows"),
        Button("Columns", "GetWindowCol"), Button("CharacterSetList", "Get Char Set List"),
        Button("cmdGetBinaryConv", "Get BinaryConv"), Button("cmdSetBinConv", "SetBinaryConv"),
        ComboBox("cboBinConversion", "NONE", conversions)}},
  };
  l.rows = {
      {Label("lblStatus", "Status", 90), TextBox("txtStatus", "", 520), Label("lblResultCode", "ResultCode", 90),
       TextBox("txtResultCode", "", 70), Label("lblResultEX", "ResultCodeEx", 90), TextBox("txtResultEX", "", 70)},
      {Label("lblCODesc", "   CO Desc", 90), TextBox("txtCODescription", "", 300),
       Label("lblCOVersion", "CO Version", 90), TextBox("txtCOVersion", "", 110), Label("lblSODesc", "   SO Desc", 90),
       TextBox("txtSODescription", "", 300)},
      {Label("lblSOVersion", "SO Version", 90), TextBox("txtSOVersion", "", 300), Label("lblDevDesc", "  Dev Desc", 90),
       TextBox("txtDevDescription", "", 110), Label("lblDevName", "Device Name", 90), TextBox("txtDevName", "", 300)},
      {Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats"),
       Button("EscSeq", "Display Esc Text"), Button("GlyphProps", "Glyph Properties"),
       Button("Glyph", "Glyph Display Text"), Button("MapCharacters", "MapCharacters"),
       Button("WriteLine4", "Disp Map Chars"), Button("Command1", "Display Two Lines"), Button("Exit", "Exit")},
  };
  return l;
}

const std::string kLine1 = "TQ Line 1 VFD = ";
const std::string kLine2 = "TQ Line 2 VFD = ";
constexpr char16_t kEsc = 27;
// The character sets of the two-lines demonstration (DISP_CS_ANSI, DISP_CS_WINDOWS).
constexpr int32_t kCharacterSetAnsi = 998;
constexpr int32_t kCharacterSetWindows = 999;

bool Any(int32_t) { return true; }
auto Between(int32_t low, int32_t high) {
  return [low, high](int32_t n) { return n >= low && n <= high; };
}
auto AtMost(int32_t high) {
  return [high](int32_t n) { return n <= high; };
}

co::BStr Rows(std::initializer_list<char16_t> rows) { return co::BStr(rows); }

}  // namespace

co::BStr VfdTester::GlyphA() { return Rows({14, 17, 17, 17, 31, 17, 17, 17, 17}); }
co::BStr VfdTester::GlyphB() { return Rows({30, 17, 17, 17, 30, 17, 17, 17, 30}); }
// T and Q side by side in 5 dots: the T's bar over the left three columns and its stem in the
// second, the Q in the right three columns below the bar, its tail in the last column.
//   ###..  .#...  .####  .##.#  .##.#  .##.#  .##.#  ..###  ....#
co::BStr VfdTester::GlyphTQ() { return Rows({28, 8, 15, 13, 13, 13, 13, 7, 1}); }

VfdTester::VfdTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "LineDisplay", kDefaultDevice}, VfdLayout(),
             {"txtStatus", "txtResultCode", "txtResultEX"}) {
  Bind();
  ld_.events().direct_io = [this](int32_t number, int32_t* data, co::BStr* text) {
    OnDirectIOEvent(number, data, text);
  };
  ld_.events().status_update = [this](int32_t status) { OnStatusUpdateEvent(status); };
}

void VfdTester::Descriptions() {
  ShowDescriptions(
      *this, ld_,
      {"txtCODescription", "txtCOVersion", "txtSODescription", "txtSOVersion", "txtDevDescription", "txtDevName"});
}

void VfdTester::Bind() {
  auto& ld = ld_;
  const auto number = [](int32_t v) { return to_string(v); };

  // --- Common methods.
  OnClick("Open", [this, &ld] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    M(ld.Open(*name), "Open VFD OK", "OPEN VFD Failed: ");
    Descriptions();
  });
  OnClick("ClaimDevice", [this, &ld] {
    const auto timeout = PromptNumber({"Input Timeout Value", "0", "ClaimDevice Timeout"}, LeadingNumber);
    if (timeout) M(ld.ClaimDevice(*timeout), "ClaimDevice VFD OK", "ClaimDevice VFD Failed: ");
  });
  OnClick("ReleaseDevice",
          [this, &ld] { M(ld.ReleaseDevice(), "ReleaseDevice VFD OK", "ReleaseDevice VFD Failed: "); });
  OnClick("CheckHealth", [this, &ld] {
    const int selected = control("HCheckInput").selection();
    const int32_t rc = ld.CheckHealth(selected < 0 ? 1 : selected + 1);
    Status("HealthStatus VFD:  " + to_string(rc));
    ShowResult(ld);
  });
  OnClick("DirectIO", [this] { DirectIO(); });
  OnClick("Close", [this, &ld] {
    M(ld.Close(), "Close VFD OK", "Close VFD Failed: ");
    Descriptions();
  });
  OnClick("cmdDisplayLoop", [this] { DisplayLoop(); });
  OnClick("APPSim", [this] { AppSim(); });
  OnClick("APPSim2", [this] { AppSim2(); });
  OnClick("APPSim3", [this] { AppSim3(); });

  // --- Specific methods.
  const auto write = [this, &ld](const char* prompt, int32_t attribute, std::string ok, std::string failed) {
    return [=, this, &ld] { M(ld.DisplayText(Wide(AskText({prompt, "", ""})), attribute), ok, failed); };
  };
  OnClick("WriteLine1", write("Enter Text String ", 0, "Write Line 1 OK", "Write Line 1 Failed: "));
  OnClick("WriteLine2", write("Enter VFD Text String: ", 1, "Write Line 2 OK", "Write Line 2 Failed: "));
  OnClick("WriteLine3", write("Enter VFD Text String: ", 2, "Write Line 3 OK", "Write Line 3 Failed: "));
  OnClick("DisplayAtRow1", [this, &ld] {
    const auto row = AskNumber({"Enter Display Row (0-n)", "0", ""}, Between(0, 999));
    if (!row) return;
    const auto column = AskNumber({"Enter Display Column (0-n)", "0", ""}, Between(0, 999));
    if (!column) return;
    const std::string text = AskText({"Enter Text: ", "", ""});
    M(ld.DisplayTextAt(*row, *column, Wide(text), 0), "Write Line 1 OK", "Write Line 1 Failed: ");
  });
  OnClick("ClearText", [this, &ld] { M(ld.ClearText(), "ClearText VFD OK", "ClearText VFD Failed: "); });
  OnClick("ScrollText", [this, &ld] {
    const auto direction = AskNumber({"Enter Direction: 1=Up, 2=Down, 3=Left, 4=Right", "1", ""}, AtMost(4));
    if (!direction) return;
    const auto units = AskNumber({"Enter Scroll Units (0-19)", "0", ""}, AtMost(19));
    if (!units) return;
    M(ld.ScrollText(*direction, *units), "ScrollText VFD OK", "ScrollText VFD Failed: ");
  });
  OnClick("SetDescriptorOn", [this, &ld] {
    const auto descriptor = AskNumber({"Enter Descriptor (0-19)", "0", ""}, AtMost(20));
    if (!descriptor) return;
    const auto attribute = AskNumber({"Enter Descriptor Attribute: 0=Off, 1=On, 2=Blink", "0", ""}, AtMost(2));
    if (!attribute) return;
    M(ld.SetDescriptor(*descriptor, *attribute), "SetDescriptor VFD OK", "SetDescriptor VFD Failed: ");
  });
  OnClick("ClearDescriptors",
          [this, &ld] { M(ld.ClearDescriptors(), "ClearDescriptors VFD OK", "ClearDescriptors VFD Failed: "); });
  OnClick("CreateWindow", [this, &ld] {
    int32_t v[6];
    const char* prompts[6] = {"Enter ViewPortRow (0-n)",   "Enter ViewPortColumn (0-n)", "Enter ViewPortHeight (0-n)",
                              "Enter ViewPortWidth (0-n)", "Enter WindowHeight (0-n)",   "Enter WindowWidth (0-n)"};
    for (int i = 0; i < 6; ++i) {
      const auto n = AskNumber({prompts[i], "0", ""}, Between(0, 1000));
      if (!n) return;
      v[i] = *n;
    }
    M(ld.CreateWindow(v[0], v[1], v[2], v[3], v[4], v[5]), "CreateWindow VFD OK", "CreateWIndow VFD Failed: ");
  });
  OnClick("DestroyWindow",
          [this, &ld] { M(ld.DestroyWindow(), "Destroy Window VFD OK", "Destroy Window VFD Failed: "); });
  OnClick("RefreshWindow", [this, &ld] {
    const auto window = AskNumber({"Enter Current Window (0 - 999)", "0", ""}, Between(0, 999));
    if (window) M(ld.RefreshWindow(*window), "Refresh Window VFD OK", "Refresh Window VFD Failed: ");
  });

  // --- Common properties.
  OnClick("DeviceEnabledOn",
          [this, &ld] { S([&] { ld.SetDeviceEnabled(true); }, [&] { return YesNo(ld.DeviceEnabled()); }); });
  OnClick("DeviceEnabledOff",
          [this, &ld] { S([&] { ld.SetDeviceEnabled(false); }, [&] { return YesNo(ld.DeviceEnabled()); }); });
  OnClick("GetDeviceEnable", [this, &ld] { Show(YesNo(ld.DeviceEnabled())); });
  OnClick("FreezeEventsTrue",
          [this, &ld] { S([&] { ld.SetFreezeEvents(true); }, [&] { return YesNo(ld.FreezeEvents()); }); });
  OnClick("FreezeEventsFalse",
          [this, &ld] { S([&] { ld.SetFreezeEvents(false); }, [&] { return YesNo(ld.FreezeEvents()); }); });
  OnClick("GetFreezeEvent", [this, &ld] { Show(YesNo(ld.FreezeEvents())); });
  OnClick("CheckHealthText", [this, &ld] { Show(Text(ld.CheckHealthText())); });
  OnClick("Claimed", [this, &ld] { Show(YesNo(ld.Claimed())); });
  OnClick("ResultCode", [this, &ld, number] { Show(number(ld.ResultCode())); });
  OnClick("ResultCodeEx", [this, &ld, number] { Show(number(ld.ResultCodeExtended())); });
  OnClick("State", [this, &ld, number] { Show(number(ld.State())); });
  OnClick("DeviceName", [this, &ld] { Show(Text(ld.DeviceName())); });
  OnClick("SOVersion", [this, &ld, number] { Show(number(ld.ServiceObjectVersion())); });

  // --- Specific read and write properties: a prompt, the write and what reads back.
  const auto set_number = [this](Ask ask, std::function<bool(int32_t)> accepted, std::function<void(int32_t)> set,
                                 std::function<int32_t()> get) {
    return [=, this] {
      const auto v = AskNumber(ask, accepted);
      if (v) S([&] { set(*v); }, [&] { return to_string(get()); });
    };
  };
  OnClick("GetBrightness", [this, &ld, number] { Show(number(ld.DeviceBrightness())); });
  OnClick("DeviceBrigtnessOn",
          [this, &ld] { S([&] { ld.SetDeviceBrightness(100); }, [&] { return to_string(ld.DeviceBrightness()); }); });
  OnClick("DeviceBrightnessOff",
          [this, &ld] { S([&] { ld.SetDeviceBrightness(0); }, [&] { return to_string(ld.DeviceBrightness()); }); });
  OnClick("CharacterSet",
          set_number(
              {"Enter Characterset (DISP_CS_WINDOWS=999, DISP_CS_ANSI=998)", "999", ""}, Between(100, 1000),
              [&ld](int32_t v) { ld.SetCharacterSet(v); }, [&ld] { return ld.CharacterSet(); }));
  OnClick("CharSetRead", [this, &ld, number] {
    ld.SetCharacterSet(0);
    Show(number(ld.CharacterSet()));
  });
  const Ask window_ask{"Enter Current Window (0 - 999)", "0", ""};
  OnClick("CurrentWindowSet", set_number(
                                  window_ask, Between(0, 999), [&ld](int32_t v) { ld.SetCurrentWindow(v); },
                                  [&ld] { return ld.CurrentWindow(); }));
  OnClick("CurrentWindowGet", [this, &ld, number] { Show(number(ld.CurrentWindow())); });
  OnClick("CursorRowSet", set_number(
                              {"Enter Cursor Row (0 or 1)", "0", ""}, Between(0, 2),
                              [&ld](int32_t v) { ld.SetCursorRow(v); }, [&ld] { return ld.CursorRow(); }));
  OnClick("CursorRowGet", [this, &ld, number] { Show(number(ld.CursorRow())); });
  OnClick("CursorColumnSet", set_number(
                                 {"Enter Column (0-19)", "0", ""}, Between(0, 19),
                                 [&ld](int32_t v) { ld.SetCursorColumn(v); }, [&ld] { return ld.CursorColumn(); }));
  OnClick("CursorColumnGet", [this, &ld, number] { Show(number(ld.CursorColumn())); });
  OnClick("CursorUpdateTrue",
          [this, &ld] { S([&] { ld.SetCursorUpdate(true); }, [&] { return YesNo(ld.CursorUpdate()); }); });
  OnClick("CursorUpdateOff",
          [this, &ld] { S([&] { ld.SetCursorUpdate(false); }, [&] { return YesNo(ld.CursorUpdate()); }); });
  OnClick("GetCursorUpdate", [this, &ld] { Show(YesNo(ld.CursorUpdate())); });
  OnClick("MarqueType", set_number(
                            {"Enter MarqueeType: None=0, Up=1, Down=2, Left=3, Right=4, Init=5 ", "0", ""}, AtMost(5),
                            [&ld](int32_t v) { ld.SetMarqueeType(v); }, [&ld] { return ld.MarqueeType(); }));
  OnClick("MarqueeTypeGet", [this, &ld, number] { Show(number(ld.MarqueeType())); });
  OnClick("SetMarqueeFormat", set_number(
                                  {"Enter MarqueeFormat: DISP_MF_WALK=0, DISP_MF_PLACE=1", "0", ""}, AtMost(5),
                                  [&ld](int32_t v) { ld.SetMarqueeFormat(v); }, [&ld] { return ld.MarqueeFormat(); }));
  OnClick("GetMarqueeFormat", [this, &ld, number] { Show(number(ld.MarqueeFormat())); });
  // The unit-wait buttons' names are the other way round: MarqueeUnitWaitGet is "Set".
  OnClick("MarqueeUnitWaitGet",
          set_number(
              {"Enter Unit Wait Milli Seconds) ", "0", ""}, Any, [&ld](int32_t v) { ld.SetMarqueeUnitWait(v); },
              [&ld] { return ld.MarqueeUnitWait(); }));
  OnClick("MarqueeUnitWait", [this, &ld, number] { Show(number(ld.MarqueeUnitWait())); });
  OnClick("MarqueeRepeatWaitSet",
          set_number(
              {"Enter Repeat Wait (Milli Seconds) ", "0", ""}, Any, [&ld](int32_t v) { ld.SetMarqueeRepeatWait(v); },
              [&ld] { return ld.MarqueeRepeatWait(); }));
  OnClick("MarqueeRepeatWaitGet", [this, &ld, number] { Show(number(ld.MarqueeRepeatWait())); });
  OnClick("InterCharacterWaitSet",
          set_number(
              {"Enter Character Wait (Milli Seconds) ", "0", ""}, Any,
              [&ld](int32_t v) { ld.SetInterCharacterWait(v); }, [&ld] { return ld.InterCharacterWait(); }));
  OnClick("InterCharWaitGet", [this, &ld, number] { Show(number(ld.InterCharacterWait())); });

  // --- Specific read-only properties.
  OnClick("CapBlink", [this, &ld, number] { Show(number(ld.CapBlink())); });
  OnClick("CapBrightness", [this, &ld] { Show(YesNo(ld.CapBrightness())); });
  OnClick("CapCharacterSet", [this, &ld, number] { Show(number(ld.CapCharacterSet())); });
  OnClick("CapDescriptors", [this, &ld] { Show(YesNo(ld.CapDescriptors())); });
  OnClick("CapHMarquee", [this, &ld] { Show(YesNo(ld.CapHMarquee())); });
  OnClick("CapVMarquee", [this, &ld] { Show(YesNo(ld.CapVMarquee())); });
  OnClick("CapICharWait", [this, &ld] { Show(YesNo(ld.CapICharWait())); });
  OnClick("DeviceWindows", [this, &ld, number] { Show(number(ld.DeviceWindows())); });
  OnClick("DeviceRows", [this, &ld, number] { Show(number(ld.DeviceRows())); });
  OnClick("DeviceColumns", [this, &ld, number] { Show(number(ld.DeviceColumns())); });
  OnClick("DeviceDescriptors", [this, &ld, number] { Show(number(ld.DeviceDescriptors())); });
  OnClick("Rows", [this, &ld, number] { Show(number(ld.Rows())); });
  OnClick("Columns", [this, &ld, number] { Show(number(ld.Columns())); });
  OnClick("CharacterSetList", [this, &ld] { Show(Text(ld.CharacterSetList())); });
  OnClick("cmdGetBinaryConv", [this, &ld, number] { Show(number(ld.BinaryConversion())); });
  OnClick("cmdSetBinConv", [this, &ld] {
    const auto value = static_cast<int32_t>(control("cboBinConversion").SelectedData(0));
    S([&] { ld.SetBinaryConversion(value); }, [&] { return to_string(ld.BinaryConversion()); });
  });
  OnClick("MapCharacters", [this, &ld] {
    Flip(
        ld, [&] { return ld.MapCharacterSet(); }, [&](bool on) { ld.SetMapCharacterSet(on); });
  });

  // --- The bottom row.
  OnClick("CapRetrieveStats", [this, &ld] {
    Status(YesNo(ld.CapStatisticsReporting()));
    ShowResult(ld);
  });
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("EscSeq", [this, &ld] {
    ld.ClearText();
    const co::BStr esc(1, kEsc);
    const co::BStr text = u"Normal" + esc + u"|kC Blink" + esc + u"|N" + esc + u"|rvC Reverse" + esc + u"|kC Both" +
                          esc + u"|N Normal" + esc + u"|100B Again";
    M(ld.DisplayText(text, 0), "Write ESC Text OK", "Write ESC Text Failed: ");
  });
  OnClick("GlyphProps", [this, &ld] {
    Status("Glyph Props: Cap-" + YesNo(ld.CapCustomGlyph()) + ",Str-" + Text(ld.CustomGlyphList()) + ",W-" +
           to_string(ld.GlyphWidth()) + ",H-" + to_string(ld.GlyphHeight()));
    ShowResult(ld);
  });
  OnClick("Glyph", [this] { Glyph(); });
  OnClick("WriteLine4", [this] { WriteLine4(); });
  OnClick("Command1", [this] { DisplayTwoLines(); });
  OnClick("Exit", [this] { Exit(); });
}

// ---- The sequences ------------------------------------------------------------------------------

void VfdTester::DisplayLoop() {
  const auto count = AskNumber({"Enter Loop Count (1-999)", "1", ""}, [](int32_t n) { return n < 1000; });
  if (!count) return;
  for (int32_t i = 1; i <= *count; ++i) {
    const std::string n = to_string(i);
    ld_.DisplayTextAt(0, 0, Wide(kLine1 + n), 0);
    ld_.DisplayTextAt(1, 0, Wide(kLine2 + n), 1);
    ld_.DisplayTextAt(0, 0, Wide(kLine1 + n), 1);
    const int32_t rc = ld_.DisplayTextAt(1, 0, Wide(kLine2 + n), 0);
    Status(rc == 0 ? "Write Line 1 OK" : "Write Line 1 Failed: " + to_string(rc));
  }
  ShowResult(ld_);
}

void VfdTester::OpenClaimEnable() {
  int32_t rc = ld_.Open(kDefaultDevice);
  Status(rc == 0 ? "Open VFD OK" : "OPEN VFD Failed: " + to_string(rc));
  rc = ld_.ClaimDevice(0);
  Status(rc == 0 ? "ClaimDevice VFD OK" : "ClaimDevice VFD Failed: " + to_string(rc));
  ld_.SetDeviceEnabled(true);
  Status(YesNo(ld_.DeviceEnabled()));
}

void VfdTester::AppSim() {
  const auto count = AskNumber({"Enter # of reps Count for WRITEs(1-999)", "1", ""}, AtMost(999));
  if (!count) return;
  OpenClaimEnable();
  for (int32_t i = 1; i <= *count; ++i) {
    const int32_t rc = ld_.DisplayTextAt(0, 0, Wide(kLine1 + to_string(i)), 0);
    Status(rc == 0 ? "Write Line 1 OK" : "Write Line 1 Failed: " + to_string(rc));
  }
  ShowResult(ld_);
}

void VfdTester::AppSim2() {
  const Number mode = LeadingNumber(control("txtAPPLSimNo").text());
  if (mode.ok() && mode.value == 0) {
    if (const std::optional<int32_t> count = LoopCount()) {
      Status("Loop Test OK, Count=" + to_string(*count));
      for (int32_t pass = 1; pass <= *count; ++pass) {
        const int32_t rc = ld_.Open(kDefaultDevice);
        if (rc != 0) {
          Status("OPEN VFD Failed: " + to_string(rc) + ", Count=" + to_string(pass));
          break;
        }
        if (ld_.Close() != 0) break;
      }
    }
  } else if (mode.ok() && mode.value == 1) {
    OpenClaimEnable();
    int32_t rc = ld_.CreateWindow(0, 0, 1, 20, 1, 20);
    Status(rc == 0 ? "CreateWindow OK" : "CreateWindow Failed: " + to_string(rc));
    ld_.SetMarqueeType(disp::kMarqueeInit);
    ld_.SetMarqueeFormat(disp::kMarqueeWalk);
    rc = ld_.CreateWindow(1, 0, 1, 20, 1, 20);
    Status(rc == 0 ? "CreateWindow2 OK" : "CreateWindow2 Failed: " + to_string(rc));
    ld_.SetMarqueeType(disp::kMarqueeInit);
    ld_.SetMarqueeFormat(disp::kMarqueeWalk);
    ld_.SetCurrentWindow(1);
    rc = ld_.DisplayTextAt(0, 0, u"Window1ABCDEFGHIJKLM", 0);
    Status(rc == 0 ? "Write Line 1 OK" : "Write Line 1 Failed: " + to_string(rc));
    ld_.SetMarqueeType(disp::kMarqueeLeft);
    ld_.SetCurrentWindow(2);
    rc = ld_.DisplayTextAt(0, 0, u"Window2ABCDEFGHIJKLM", 0);
    Status(rc == 0 ? "Write Line 2 OK" : "Write Line 2 Failed: " + to_string(rc));
    ld_.SetMarqueeType(disp::kMarqueeLeft);
  } else if (mode.ok() && mode.value == 2) {
    for (int i = 0; i < 2; ++i)
      if (const int32_t rc = ld_.ClearText(); rc != 0) Status("ClearText Failed: " + to_string(rc));
    if (const int32_t rc = ld_.CreateWindow(0, 0, 1, 20, 1, 20); rc != 0)
      Status("CreateWindow Failed: " + to_string(rc));
  }
  ShowResult(ld_);
}

void VfdTester::AppSim3() {
  ld_.SetMarqueeType(disp::kMarqueeInit);
  ld_.SetMarqueeFormat(disp::kMarqueeWalk);
  const co::BStr text = Wide(StatusText());
  const int position = control("DispType").selection();
  int32_t rc = 0;
  switch (position) {
    case 0:
      rc = ld_.DisplayText(text, 0);
      break;
    case 1:
      rc = ld_.ClearText();
      break;
    case 2:
      rc = ld_.ScrollText(disp::kScrollLeft, 5);
      break;
    case 4:
      rc = ld_.DisplayTextAt(0, 0, text, 1);
      break;
    case 5:
      rc = ld_.DisplayText(text, 1);
      break;
    default:  // "DispAt", also shown when nothing is selected
      rc = ld_.DisplayTextAt(0, 0, text, 0);
      break;
  }
  const std::string p = to_string(position);
  Status(rc == 0 ? "Write(" + p + ") OK" : "Write Failed(" + p + ") : " + to_string(rc));
  const int marquee = control("MqType").selection();
  ld_.SetMarqueeType(marquee < 0 ? disp::kMarqueeLeft : marquee);
  ShowResult(ld_);
}

void VfdTester::SetCharacterSetAndShow(int32_t set, const char* name, const co::BStr& text) {
  ld_.SetCharacterSet(set);
  if (const int32_t rc = ld_.ResultCode(); rc != 0) {
    Status(std::string("Set CharacterSet to ") + name + " Failed: " + to_string(rc));
    return;
  }
  Status(std::string("Set CharacterSet to ") + name + " OK");
  M(ld_.DisplayText(text, 0), "Write Line 1 OK", "Write Line 1 Failed: ");
}

void VfdTester::DisplayTwoLines() {
  const co::BStr text =
      u"ASCII Text for Line1"
      u"ANSI " +
      AnsiText("\xA2") + u" " + AnsiText("\xA3") + Wide(" ó ú ñ Ñ ª º");
  SetCharacterSetAndShow(kCharacterSetAnsi, "DISP_CS_ASCII", text);
  host().Wait(std::chrono::milliseconds(1000));
  const int32_t rc = ld_.ClearText();
  Status(rc == 0 ? "ClearText VFD OK" : "ClearText VFD Failed: " + to_string(rc));
  host().Wait(std::chrono::milliseconds(1000));
  SetCharacterSetAndShow(kCharacterSetWindows, "DISP_CS_WINDOWS", text);
}

void VfdTester::Glyph() {
  ld_.ClearText();
  const co::BStr glyphs[] = {GlyphA(), GlyphB(), GlyphTQ()};
  int32_t rc = 0;
  for (int i = 0; i < 3; ++i) {
    rc = ld_.DefineGlyph(128 + i, glyphs[i]);
    if (rc != 0) Status("DefineGlyph Failed: " + to_string(rc));
  }
  if (rc == 0) {
    const co::BStr esc(1, kEsc);
    const co::BStr text = u"Glyph A " + esc + u"|kC" + AnsiText("\x80") + esc + u"|N" + u" Glyph B " + esc + u"|kC" +
                          AnsiText("\x81") + esc + u"|N" + u" Glyph TQ " + esc + u"|kC" + AnsiText("\x82") + esc +
                          u"|N";
    rc = ld_.DisplayText(text, 0);
    Status(rc == 0 ? "Write Glyph Text OK" : "Write Glyph Text Failed: " + to_string(rc));
  }
  ShowResult(ld_);
}

void VfdTester::WriteLine4() {
  std::optional<int32_t> start;
  for (;;) {
    start = AskNumber({"Enter Starting Char number: 1 - 216", "128", ""}, Any);
    if (!start) return;
    if (*start != 0) break;
    Message("---- Zero Not Allowed -----");
  }
  if (*start < 0 || *start + 39 > 255) return;
  std::string codes;
  for (int32_t c = *start; c < *start + 40; ++c) codes += static_cast<char>(c);
  ld_.ClearText();
  M(ld_.DisplayText(AnsiText(codes), 0), "Write Line 4 OK", "Write Line 4 Failed: ");
}

// ---- Direct I/O, statistics and the events ---------------------------------------------------

void VfdTester::DirectIO() {
  const auto mode = AskNumber({"Enter: 1=Interactive, 2=Read from File", "1", ""}, Between(1, 2));
  if (!mode) return;
  // One data number for the whole click: what the Control Object returns in it goes to the next
  // call.
  int32_t data = 0;
  const auto send = [&](co::BStr text) {
    const int32_t rc = ld_.DirectIO(1, &data, &text);
    Status(rc == 0 ? "DirectIO VFD OK" : "DirectIO VFD Failed: " + to_string(rc));
  };
  if (*mode == 1) {
    send(Wide(AskText({"Enter Data (Start, Count,Bitmaps...): ", "", ""})));
  } else {
    // A cancelled dialog names no file, and nothing is sent.
    const std::string path = host().OpenFile(kFontDialogTitle, "TQ-VFD font files (*)", "");
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Whole records only: a shorter rest at the end of the file is no glyph and is not sent.
    for (std::size_t at = 0; at + kGlyphRecordSize <= bytes.size(); at += kGlyphRecordSize) {
      const auto value = [&](std::size_t i) {
        const auto lo = static_cast<unsigned char>(bytes[at + 2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[at + 2 * i + 1]);
        return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
      };
      if (value(0) == 0) continue;
      std::string text;
      for (std::size_t i = 0; i < 20; ++i) text += to_string(value(i)) + ",";
      send(Wide(text));
    }
  }
  ShowResult(ld_);
}

void VfdTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = ld_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
  } else {
    ShowStatistics(Text(statistics));
    Status("RetrieveStatistics Status OK");
  }
  ShowResult(ld_);
}

void VfdTester::OnDirectIOEvent(int32_t number, int32_t* data, co::BStr* text) {
  Message(Text(*text));
  Status("DirectIO VFD Event: Event# = " + to_string(number) + "  DevData: = " + to_string(*data) +
         "  String = " + Text(*text));
  ld_.DisplayText(u"Vfd Ver#: " + *text, 0);
}

void VfdTester::OnStatusUpdateEvent(int32_t status) { Message("Status Event Received:" + SignedText(status)); }

}  // namespace opos::testers
