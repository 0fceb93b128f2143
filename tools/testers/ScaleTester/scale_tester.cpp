#include "tools/testers/ScaleTester/scale_tester.h"

#include <cstdlib>
#include <vector>

#include "opos/opos.h"

namespace opos::testers {

namespace {

using std::to_string;

Layout ScaleLayout() {
  Layout l;
  l.columns = {
      {"",
       "",
       {Button("cmdOPEN", "1. Open"), Label("lblDeviceName", "OPEN devicename:"),
        TextBox("txtDeviceName", "Talmaro6183E_S_Scale", 160), CheckBox("Mode", "Check1"),
        Beside(opos::testers::Label("lblAsyncMode", "AsyncMode")), Button("cmdClaimDevice", "2. ClaimDevice"),
        opos::testers::Label("lblClaimTimeout", "CLAIM Timeout in MS:"), TextBox("txtTimeout", "0", 80),
        Button("cmdREADWEIGHT", "4. ReadWeight"), opos::testers::Label("lblReadTimeout", "Read Timeout in MS:"),
        TextBox("txtReadTimeout", "1000", 80)}},
      {"",
       "",
       {Button("cmdENABLE", "3. Enable Device"), opos::testers::Label("lblCOVersion", "CO Version"),
        TextBox("txtCOVer", "", 120), opos::testers::Label("lblSOVersion", "SO Version"), TextBox("txtSOVer", "", 120),
        Button("CapStatsRetrieve", "CapStatsRetrieve"), Button("RetrieveStats", "RetrieveStats"),
        Button("cmdDataEventOnOff", "Data Event ON/OFF"), opos::testers::Label("lblDataEvent", "", 140)}},
      {"",
       "",
       {Button("cmdCLOSE", "Close"), Button("cmdEXIT", "Exit"), opos::testers::Label("lblProperties", " Properties:"),
        opos::testers::Label("lblMaxWeight", " MaxWeight = ", 160),
        opos::testers::Label("lblCapDisplay", " CapDisplay = ", 160),
        opos::testers::Label("lblWeightUnit", " WeightUnit = ", 160), opos::testers::Label("lblOpened", "", 120),
        opos::testers::Label("lblClaimed", "", 120), opos::testers::Label("lblEnabled", "", 120),
        opos::testers::Label("lblReading", "", 120)}},
  };
  l.rows = {
      {opos::testers::Label("lblMeasured", "MEASURED WEIGHT", 140)},
      {TextBox("txtWeight", "", 360), opos::testers::Label("lblWeightType", "", 60)},
  };
  return l;
}

}  // namespace

std::string ScaleTester::WeightText(int32_t thousandths) {
  const int64_t v = thousandths;
  const int64_t magnitude = std::llabs(v);
  std::string text = (v < 0 ? "-" : "") + to_string(magnitude / 1000);
  int64_t fraction = magnitude % 1000;
  if (fraction != 0) {
    std::string digits = to_string(fraction + 1000).substr(1);  // three digits, leading zeros kept
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::string ScaleTester::UnitName(int32_t unit) {
  switch (unit) {
    case 1:
      return "GRAM";
    case 2:
      return "KG";
    case 3:
      return "OZ";
    case 4:
      return "LBS";
    default:
      return "???";
  }
}

ScaleTester::ScaleTester(ui::Host& host)
    : Tester(host, {kProgram, kCaption, "Scale", kDefaultDevice}, ScaleLayout(), {"txtWeight", "", ""}) {
  Bind();
  scale_.events().data = [this](int32_t status) {
    Weight("DataEvent: " + WeightText(status));
    if (!async_) scale_.SetDataEventEnabled(true);
    Label("lblReading", "");
  };
  scale_.events().error = [this](int32_t rc, int32_t rcx, int32_t locus, int32_t* response) {
    Weight("EE:RC=" + to_string(rc) + "RCX=" + to_string(rcx) + "EL=" + to_string(locus) +
           "ER=" + to_string(*response));
    if (async_)
      Message("Error Event Received");
    else
      scale_.SetDataEventEnabled(true);
    Label("lblReading", "");
  };
  scale_.events().status_update = [this](int32_t) {
    if (!async_) scale_.SetDataEventEnabled(true);
  };
}

std::optional<int32_t> ScaleTester::BoxNumber(const char* box) {
  const std::string& text = control(box).text();
  const Number n = WholeNumber(text);
  if (!n.ok()) {
    RefuseNumber(text);
    return std::nullopt;
  }
  return n.value;
}

void ScaleTester::Bind() {
  OnClick("cmdOPEN", [this] { Open(); });
  OnClick("cmdClaimDevice", [this] {
    const auto timeout = BoxNumber("txtTimeout");
    if (!timeout) return;
    const int32_t rc = scale_.ClaimDevice(*timeout);
    if (rc != 0)
      Message("Cannot ClaimDevice scale - error " + to_string(rc));
    else
      Label("lblClaimed", "CLAIMED");
  });
  OnClick("cmdENABLE", [this] {
    scale_.SetDeviceEnabled(true);
    if (scale_.DeviceEnabled())
      Label("lblEnabled", "ENABLED");
    else
      Message("Cannot ENABLE scale ");
  });
  OnClick("cmdREADWEIGHT", [this] { ReadWeight(); });
  // Every click flips the tester's own flag; the box's tick is not looked at.
  OnClick("Mode", [this] {
    async_ = !async_;
    if (async_) {
      scale_.SetDataEventEnabled(true);
      Label("lblDataEvent", "Data Event TRUE");
    }
    scale_.SetAsyncMode(async_);
    Weight("AsyncMode = " + YesNo(async_));
  });
  OnClick("cmdDataEventOnOff", [this] {
    if (!async_) {
      Message("Only Valid in Async Mode");
      return;
    }
    if (scale_.DataEventEnabled()) {
      scale_.SetDataEventEnabled(false);
      Label("lblDataEvent", "Data Event FALSE");
    } else {
      scale_.SetDataEventEnabled(true);
      Label("lblDataEvent", "Data Event TRUE");
    }
    Weight("");
  });
  OnClick("cmdCLOSE", [this] {
    Label("lblOpened", "");
    Label("lblClaimed", "");
    Label("lblEnabled", "CLOSED");
    (void)scale_.Close();
  });
  OnClick("CapStatsRetrieve", [this] { Weight(YesNo(scale_.CapStatisticsReporting())); });
  OnClick("RetrieveStats", [this] {
    co::BStr statistics;
    const int32_t rc = scale_.RetrieveStatistics(&statistics);
    if (rc != 0) {
      Weight("RetrieveStatistics Failed: " + to_string(rc));
      return;
    }
    ShowStatistics(Text(statistics));
    Weight("RetrieveStatistics Status OK");
  });
  OnClick("cmdEXIT", [this] { Exit(); });
}

void ScaleTester::Open() {
  async_ = false;
  const std::optional<std::string> name = PickDevice();
  if (!name) return;
  const int32_t rc = scale_.Open(*name);
  if (rc != 0) Message("Cannot OPEN scale - error " + to_string(rc));
  // Filled from the control even after a failed Open (a closed control reads zeros).
  Label("lblCapDisplay", scale_.CapDisplay() ? "CapDisplay = TRUE" : "CapDisplay = FALSE");
  Label("lblMaxWeight", "MaxWeight = " + to_string(scale_.MaximumWeight()));
  const int32_t unit = scale_.WeightUnit();
  Label("lblWeightUnit", "Weight Unit = " + to_string(unit));
  Label("lblWeightType", UnitName(unit));
  if (rc != 0) return;
  Label("lblOpened", "OPENED");
  Label("lblEnabled", "");
  async_ = scale_.AsyncMode();
  Weight("AsyncMode = " + YesNo(async_));
  control("txtCOVer").SetText(to_string(scale_.ControlObjectVersion()));
  control("txtSOVer").SetText(to_string(scale_.ServiceObjectVersion()));
}

void ScaleTester::ReadWeight() {
  Weight(" ");
  Label("lblReading", "READING");
  host().DoEvents();
  const auto timeout = BoxNumber("txtReadTimeout");
  if (!timeout) {
    Label("lblReading", "");
    return;
  }
  int32_t weight = 0;
  const int32_t rc = scale_.ReadWeight(&weight, *timeout);
  switch (rc) {
    case kSuccess:
      Weight(WeightText(weight));
      break;
    case kFailure:
      Weight("Error: Not Zeroed " + to_string(rc));
      break;
    case kTimeout:
      Weight("Error: Time Expired " + to_string(rc) + " " + to_string(scale_.ResultCodeExtended()));
      break;
    default:
      Weight("Error: " + to_string(rc));
      break;
  }
  Label("lblReading", "");
}

}  // namespace opos::testers
