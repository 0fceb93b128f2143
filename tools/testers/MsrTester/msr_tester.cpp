#include "tools/testers/MsrTester/msr_tester.h"

#include <cstdio>
#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout MsrLayout() {
  const std::vector<ui::Item> conversions{{"NONE", 0}, {"NIBBLE", 1}, {"DECIMAL", 2}};
  Layout l;
  l.columns = {
      {"CommonMethods",
       "Common Methods",
       {Button("Open", "Open "), Button("ClaimDevice", "ClaimDevice"), Button("ReleaseDevice", "ReleasDevice"),
        Button("CheckHealth", "CheckHealth"), Button("ClearInput", "ClearInput"), Button("DirectIO", "DirectIO"),
        Button("Close", "Close"), CheckBox("chkFreezeEvent", "FreezeEv"), CheckBox("AutoScan", "AutoScan"),
        Beside(CheckBox("chkMsgBox", "MSG Box"))}},
      {"Properties",
       "Common R/W Properties",
       {Button("GetDataEvent", "GetDataEvent"), Button("DataEventEnabled", "DataEvent ON/OFF"),
        Button("GetDeviceEnable", "GetDeviceEnable"), Button("DeviceEnabled", "DevEnable ON/OFF"),
        Button("GetFreezeEvents", "GetFreezeEvents"), Button("UnFreezeEvents", "FreezeEvent ON/OFF"),
        Button("cmdGetAutoDisable", "GetAutoDisable"), Button("cmdSetAutoDisable", "AutoDisable ON/OFF"),
        Button("cmdGetBinaryConv", "Get BinaryConv"), Button("cmdSetBinConv", "SetBinaryConv"),
        ComboBox("cboBinConversion", "NONE", conversions), Button("cmdDataCount", "Get DataCount")}},
      {"Label3",
       "Specific R/W Properties",
       {Button("GetTracksToRead", "GetTracksToRead"), Button("SetTracksToRead", "Set Tracks To Read"),
        Button("GetDecodeData", "GetDecode Data"), Button("SetDecodeData", "DecodeData ON/OFF"),
        Button("GetParseDecodeData", "GetParseDecodeData"), Button("SetParseDecoder", "ParseDecode ON/OFF")}},
      {"RProperties",
       "Common  R  Properties",
       {Button("CheckHealthText", "CheckHealthText"), Button("Claimed", "Claimed"), Button("ResultCode", "ResultCode"),
        Button("ResultCodeEx", "ResultCodeEx"), Button("State", "State"),
        Button("cmdDeviceDescription", "Device Description"), Button("DeviceName", "DeviceName")},
       true},
      {"Label2",
       "Specific R Properties ",
       {Button("CapISO", "Cap ISO"), Button("CapJISOne", "Cap JIS One "), Button("CapJISTwo", "Cap JIS Two"),
        Button("Track1Data", "Track 1 Data"), Button("Track2Data", "Track 2 Data"),
        Button("Track3Data", "Track 3 Data"), Button("AccountNumber", "Account Number"),
        Button("ExpirationDate", "Expiration Date"), Button("Title", "Title"), Button("FirstName", "First Name"),
        Button("MiddleInitial", "Middle Initial"), Button("Surname", "Surname"), Button("Suffix", "Suffix"),
        Button("ServiceCode", "Service Code")}},
      {"",
       "",
       {Button("Track1DiscretionaryData", "T1 Discretionary"), Button("Track2DiscreationaryData", "T2 Discretionary"),
        Button("cmdGetErrRepType", "Get ErrRepType"), Button("cmdSetErrRepType", "Set ErrRepType"),
        Button("btnErrRspType", "Set ErrRspType"), Button("cmdClearInputProperties", "Clear Input Props"),
        Button("CapRetrieveStats", "CapRetrieveStats"), Button("RetrieveStats", "RetrieveStats"),
        Button("CapWriteTracks", "CapWriteTracks"), Button("CapTxSentinels", "CapTxSentinels"),
        Button("TxSentinels", "TxSentinels on/off"), Button("cmdLoopTest", "Loop Test")}},
  };
  l.rows = {
      {Label("Trk1Data", "Track 1 Data", 90), TextBox("txtTrack1", "", 600)},
      {TextBox("Trk2Data", "Track 2 Data", 90), TextBox("txtTrack2", "", 600)},
      {TextBox("Text4", "Track 3 Data", 90), TextBox("txtTrack3", "", 600)},
      {TextBox("Trk4Data", "Track 4 Data", 90), TextBox("txtTrack4", "", 600)},
      {Label("lblCOVersion", "COVersion", 90), TextBox("txtCOVersion", "", 110), Label("lblSOVersion", "SOVersion", 90),
       TextBox("txtSOVersion", "", 110), Button("HexConvert", "Hex Convert"), Button("Exit", "EXIT")},
      {Label("Label1", "Status", 90), TextBox("txtStatus", "", 420), Label("Label4", "ResultCode", 90),
       TextBox("txtResult", "", 70), Label("label5", "ResultCodeEX", 90), TextBox("txtResultEx", "", 90)},
  };
  return l;
}

const char* const kTrackBoxes[] = {"txtTrack1", "txtTrack2", "txtTrack3", "txtTrack4"};

}  // namespace

std::string MsrTester::F2Name(int modifiers) {
  const bool shift = (modifiers & ui::kShift) != 0, ctrl = (modifiers & ui::kCtrl) != 0,
             alt = (modifiers & ui::kAlt) != 0;
  // The first match wins, in this order.
  if (shift && ctrl && alt) return "SHIFT+CTRL+ALT+F2.";
  if (shift && alt) return "SHIFT+ALT+F2.";
  if (shift && ctrl) return "SHIFT+CTRL+F2.";
  if (ctrl && alt) return "CTRL+ALT+F2.";
  if (shift) return "SHIFT+F2.";
  if (ctrl) return "CTRL+F2.";
  if (alt) return "ALT+F2.";
  return "F2.";
}

MsrTester::MsrTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "MSR", kDefaultDevice}, MsrLayout(),
             {"txtStatus", "txtResult", "txtResultEx"}) {
  Bind();
  constexpr int kKeyF2 = ui::kKeyF1 + 1;
  // The form sees every key first; F2 is reported and still goes on to the focused control.
  SetKeyPreview([this](int key, int modifiers) {
    if (key == kKeyF2) Status("You pressed " + F2Name(modifiers));
    return false;
  });
  auto& ev = msr_.events();
  ev.data = [this](int32_t status) { OnDataEvent(status); };
  ev.error = [this](int32_t rc, int32_t ext, int32_t locus, int32_t* response) {
    OnErrorEvent(rc, ext, locus, response);
  };
  ev.direct_io = [this](int32_t number, int32_t* data, co::BStr* text) { OnDirectIOEvent(number, data, text); };
  ev.status_update = [this](int32_t status) { OnStatusUpdateEvent(status); };
}

void MsrTester::Versions() {
  control("txtCOVersion").SetText(to_string(msr_.ControlObjectVersion()));
  control("txtSOVersion").SetText(to_string(msr_.ServiceObjectVersion()));
}

void MsrTester::Bind() {
  auto& m = msr_;
  const auto show = [this](std::function<std::string()> read) { return [this, read] { Show(read()); }; };
  const auto show_result = [this, &m](std::function<std::string()> read) {
    return [this, &m, read] {
      Show(read());
      ShowResult(m);
    };
  };
  const auto flip = [this, &m](std::function<bool()> get, std::function<void(bool)> set) {
    return [this, &m, get, set] { Flip(m, get, set); };
  };
  const auto text = [](co::BStr (co::MSR::*get)() const, co::MSR& msr) {
    return [get, &msr] { return Text((msr.*get)()); };
  };

  // --- Common methods.
  OnClick("Open", [this, &m] {
    const std::optional<std::string> name = PickDevice();
    if (!name) return;
    const int32_t rc = m.Open(*name);
    Status(rc == 0 ? "Open MSR OK" : "Open MSR Failed: " + to_string(rc));
    Versions();
    ShowResult(m);
  });
  OnClick("ClaimDevice", [this, &m] {
    const auto timeout = PromptNumber({"Input Timeout Value", "0", "ClaimDevice Timeout"});
    if (timeout) M(m.ClaimDevice(*timeout), "ClaimDevice MSR OK", "ClaimDevice MSR Failed: ");
  });
  OnClick("ReleaseDevice", [this, &m] { M(m.ReleaseDevice(), "ReleaseDevice MSR OK", "ReleaseDevice MSR Failed: "); });
  OnClick("CheckHealth", [this, &m] {
    const auto level = PromptNumber({"Input Level (Internal:1, External:2, Interactive:3)", "1", "CheckHealth Level"});
    if (!level) return;
    const std::string l = "CheckH Level-" + to_string(*level);
    M(m.CheckHealth(*level), l + ":OK", l + ":Failed: ");
  });
  OnClick("ClearInput", [this, &m] { M(m.ClearInput(), "ClearInput MSR OK", "ClearInput MSR Failed: "); });
  OnClick("DirectIO", [this] { Status("TBD"); });
  OnClick("Close", [this, &m] {
    const int32_t rc = m.Close();
    Status(rc == 0 ? "Close MSR OK" : "Close MSR Failed: " + to_string(rc));
    control("txtCOVersion").SetText("");
    control("txtSOVersion").SetText("");
    ShowResult(m);
  });

  // --- Common read/write properties.
  OnClick("GetDataEvent", show([&m] { return YesNo(m.DataEventEnabled()); }));
  OnClick("DataEventEnabled",
          flip([&m] { return m.DataEventEnabled(); }, [&m](bool on) { m.SetDataEventEnabled(on); }));
  OnClick("GetDeviceEnable", show([&m] { return YesNo(m.DeviceEnabled()); }));
  OnClick("DeviceEnabled", flip([&m] { return m.DeviceEnabled(); }, [&m](bool on) { m.SetDeviceEnabled(on); }));
  OnClick("GetFreezeEvents", show([&m] { return YesNo(m.FreezeEvents()); }));
  OnClick("UnFreezeEvents", flip([&m] { return m.FreezeEvents(); }, [&m](bool on) { m.SetFreezeEvents(on); }));
  OnClick("cmdGetAutoDisable", show([&m] { return YesNo(m.AutoDisable()); }));
  OnClick("cmdSetAutoDisable", flip([&m] { return m.AutoDisable(); }, [&m](bool on) { m.SetAutoDisable(on); }));
  OnClick("cmdGetBinaryConv", show([&m] { return to_string(m.BinaryConversion()); }));
  OnClick("cmdSetBinConv", [this, &m] {
    // An entry typed rather than chosen selects none: 0.
    const auto value = static_cast<int32_t>(control("cboBinConversion").SelectedData(0));
    SetAndShow(
        m, [&] { m.SetBinaryConversion(value); }, [&] { return to_string(m.BinaryConversion()); });
  });
  OnClick("cmdDataCount", show([&m] { return to_string(m.DataCount()); }));

  // --- Specific read/write properties.
  OnClick("GetTracksToRead", show([&m] { return "Tracks=" + to_string(m.TracksToRead()); }));
  OnClick("SetTracksToRead", [this, &m] {
    const auto tracks =
        PromptNumber({"Track (TR1: 1, TR2: 2, TR3: 4, TR4: 8, TR1&2: 3, TR1&3: 5, TR2&3: 6, TR1&2&3: 7, TR1&2&3&4: 15)",
                      "7", "TRACK"});
    if (!tracks) return;
    SetAndShow(
        m, [&] { m.SetTracksToRead(*tracks); }, [&] { return "Tracks=" + to_string(m.TracksToRead()); });
  });
  OnClick("GetDecodeData", show([&m] { return YesNo(m.DecodeData()); }));
  OnClick("SetDecodeData", flip([&m] { return m.DecodeData(); }, [&m](bool on) { m.SetDecodeData(on); }));
  OnClick("GetParseDecodeData", show([&m] { return YesNo(m.ParseDecodeData()); }));
  OnClick("SetParseDecoder",
          flip([&m] { return m.ParseDecodeData(); }, [&m](bool on) { m.SetParseDecodeData(on ? 1 : 0); }));

  // --- Common read-only properties.
  OnClick("CheckHealthText", show(text(&co::MSR::CheckHealthText, m)));
  // Claimed as a Basic Boolean shown as a number: -1 for true, 0 for false.
  OnClick("Claimed", show([&m] { return std::string(m.Claimed() ? "-1" : "0"); }));
  OnClick("ResultCode", show([&m] { return to_string(m.ResultCode()); }));
  OnClick("ResultCodeEx", show([&m] { return to_string(m.ResultCodeExtended()); }));
  OnClick("State", show([&m] { return to_string(m.State()); }));
  OnClick("cmdDeviceDescription", show(text(&co::MSR::DeviceDescription, m)));
  OnClick("DeviceName", show(text(&co::MSR::DeviceName, m)));

  // --- Specific read-only properties.
  OnClick("CapISO", show([&m] { return "CapISO=" + YesNo(m.CapISO()); }));
  OnClick("CapJISOne", show([&m] { return "CapJIS1" + YesNo(m.CapJISOne()); }));
  OnClick("CapJISTwo", show([&m] { return "CapJIS2=" + YesNo(m.CapJISTwo()); }));
  OnClick("Track1Data", show(text(&co::MSR::Track1Data, m)));
  OnClick("Track2Data", show(text(&co::MSR::Track2Data, m)));
  OnClick("Track3Data", show(text(&co::MSR::Track3Data, m)));
  OnClick("AccountNumber", show(text(&co::MSR::AccountNumber, m)));
  OnClick("ExpirationDate", show(text(&co::MSR::ExpirationDate, m)));
  OnClick("Title", show(text(&co::MSR::Title, m)));
  OnClick("FirstName", show(text(&co::MSR::FirstName, m)));
  OnClick("MiddleInitial", show(text(&co::MSR::MiddleInitial, m)));
  OnClick("Surname", show(text(&co::MSR::Surname, m)));
  OnClick("Suffix", show(text(&co::MSR::Suffix, m)));
  OnClick("ServiceCode", show(text(&co::MSR::ServiceCode, m)));
  OnClick("Track1DiscretionaryData", show(text(&co::MSR::Track1DiscretionaryData, m)));
  OnClick("Track2DiscreationaryData", show(text(&co::MSR::Track2DiscretionaryData, m)));
  OnClick("cmdGetErrRepType",
          show([&m] { return std::string(m.ErrorReportingType() == 0 ? "MSR_ERT_CARD" : "MSR_ERT_TRACK"); }));
  OnClick("cmdSetErrRepType", [this, &m] {
    // The text names the value written; it is not read back.
    if (m.ErrorReportingType() != 0) {
      m.SetErrorReportingType(0);
      Status("MSR_ERT_CARD");
    } else {
      m.SetErrorReportingType(1);
      Status("MSR_ERT_TRACK");
    }
    ShowResult(m);
  });
  OnClick("btnErrRspType", [this] {
    switch (error_response_) {
      case ErrorResponse::kDefault:
        error_response_ = ErrorResponse::kClear;
        Status("ER_CLEAR");
        break;
      case ErrorResponse::kClear:
        error_response_ = ErrorResponse::kContinueInput;
        Status("ER_CONTINUEINPUT");
        break;
      case ErrorResponse::kContinueInput:
        error_response_ = ErrorResponse::kDefault;
        Status("Default");
        break;
    }
  });
  OnClick("cmdClearInputProperties", [this, &m] {
    M(m.ClearInputProperties(), "ClearInputProperties Status OK", "ClearInputProperties Failed: ");
  });
  OnClick("CapRetrieveStats", show_result([&m] { return YesNo(m.CapStatisticsReporting()); }));
  OnClick("RetrieveStats", [this] { RetrieveStats(); });
  OnClick("CapWriteTracks", show_result([&m] { return to_string(m.CapWritableTracks()); }));
  OnClick("CapTxSentinels", show_result([&m] { return YesNo(m.CapTransmitSentinels()); }));
  OnClick("TxSentinels", flip([&m] { return m.TransmitSentinels(); }, [&m](bool on) { m.SetTransmitSentinels(on); }));
  OnClick("cmdLoopTest", [this] { LoopTest(); });
  OnClick("HexConvert", [this] { HexConvert(); });
  OnClick("Exit", [this] { Exit(); });
}

void MsrTester::RetrieveStats() {
  co::BStr statistics;
  const int32_t rc = msr_.RetrieveStatistics(&statistics);
  if (rc != 0) {
    Status("RetrieveStatistics Failed: " + to_string(rc));
  } else {
    ShowStatistics(Text(statistics));
    Status("RetrieveStatistics Status OK");
  }
  ShowResult(msr_);
}

void MsrTester::HexConvert() {
  const co::BStr tracks[] = {msr_.Track1Data(), msr_.Track2Data(), msr_.Track3Data()};
  for (int t = 0; t < 3; ++t) {
    control(kTrackBoxes[t]).SetText("");
    // A character of a double-byte code page gives each of its bytes, two digits each.
    std::string hex;
    for (const char byte : AnsiBytes(tracks[t])) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
      hex += digits;
    }
    control(kTrackBoxes[t]).SetText(hex);
  }
}

void MsrTester::LoopTest() {
  const std::optional<int32_t> count = LoopCount();
  if (!count) return;
  for (int32_t r = 1; r <= *count; ++r) {
    const std::string at = ", Count=" + to_string(r);
    int32_t rc = msr_.Open(kDefaultDevice);
    if (rc != 0) {
      Status("OPEN Failed: " + to_string(rc) + at);
      break;
    }
    if ((rc = msr_.ClaimDevice(0)) != 0) {
      Status("ClaimDevice Failed: " + to_string(rc) + at);
      break;
    }
    msr_.SetDeviceEnabled(true);
    if (msr_.ResultCode() != 0) {
      Status("Enable Failed: " + at);
      break;
    }
    msr_.SetDeviceEnabled(false);
    if (msr_.ResultCode() != 0) {
      Status("Disable Failed: " + at);
      break;
    }
    if ((rc = msr_.ReleaseDevice()) != 0) {
      Status("ReleaseDevice Failed: " + to_string(rc) + at);
      break;
    }
    if ((rc = msr_.Close()) != 0) {
      Status("Close Failed: " + to_string(rc) + at);
      break;
    }
    Status("Loop Test OK" + at);
  }
  ShowResult(msr_);
}

// ---- The events --------------------------------------------------------------------------------

void MsrTester::ClearTracks() {
  for (const char* box : kTrackBoxes) control(box).SetText("");
}

void MsrTester::FreezeBracket(bool on) {
  if (control("chkFreezeEvent").checked()) msr_.SetFreezeEvents(on);
}

void MsrTester::OnDataEvent(int32_t status) {
  ClearTracks();
  FreezeBracket(true);
  if (control("chkMsgBox").checked()) Message("Received OPOS MSR Data Event " + to_string(status));
  Status("MSR Data Event Status = " + to_string(status));
  control("txtTrack1").SetText(Text(msr_.Track1Data()));
  control("txtTrack2").SetText(Text(msr_.Track2Data()));
  control("txtTrack3").SetText(Text(msr_.Track3Data()));
  control("txtTrack4").SetText(Text(msr_.Track4Data()));
  control("txtResult").SetText("");
  control("txtResultEx").SetText("");
  // Delivering a card turns DataEventEnabled off: AutoScan asks for the next one.
  if (control("AutoScan").checked()) msr_.SetDataEventEnabled(true);
  FreezeBracket(false);
}

void MsrTester::OnErrorEvent(int32_t result_code, int32_t extended, int32_t locus, int32_t* response) {
  ClearTracks();
  FreezeBracket(true);
  if (control("chkMsgBox").checked())
    Message("Got OPOS MSR Error Event - rc=" + to_string(result_code) + " rcEx=" + to_string(extended) +
            " eL=" + to_string(locus) + " rsp=" + to_string(*response));
  Status("ErrorLocus=" + to_string(locus) + " pResponse=" + to_string(*response));
  control("txtResult").SetText(to_string(result_code));
  control("txtResultEx").SetText(to_string(extended));
  if (result_code == kExtended) {
    // One status byte per track, track 1 in the lowest.
    const auto bits = static_cast<uint32_t>(extended);
    const co::BStr data[] = {msr_.Track1Data(), msr_.Track2Data(), msr_.Track3Data(), msr_.Track4Data()};
    for (int t = 0; t < 4; ++t) {
      const uint32_t error = (bits >> (8 * t)) & 0xFFu;
      control(kTrackBoxes[t]).SetText(error != 0 ? "Track Error = " + to_string(error) : Text(data[t]));
    }
  }
  if (control("AutoScan").checked()) msr_.SetDataEventEnabled(true);
  FreezeBracket(false);
  switch (error_response_) {
    case ErrorResponse::kClear:
      *response = kResponseClear;
      break;
    case ErrorResponse::kContinueInput:
      *response = kResponseContinueInput;
      break;
    case ErrorResponse::kDefault:
      break;
  }
}

void MsrTester::OnDirectIOEvent(int32_t number, int32_t* data, co::BStr* text) {
  Message("Received OPOS MSR DirectIO Event");
  Status("MSR DirectIO = " + to_string(number) + to_string(*data) + Text(*text));
}

void MsrTester::OnStatusUpdateEvent(int32_t status) { Message("Status Update Event Received:" + SignedText(status)); }

}  // namespace opos::testers
