// The scale's form: a file of its own, since the Scale's property names meet the
// ToneIndicator's.
#include "co/scale.h"
#include "opos/opos.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/testers/common/texts.h"

namespace opos::qrts {

namespace {

class ScaleForm final : public CoForm<co::Scale> {
 public:
  explicit ScaleForm(ui::Host& host);
  void Action() override;
};

}  // namespace

ScaleForm::ScaleForm(ui::Host& host)
    : CoForm(host, [] {
        FormSpec s;
        s.caption = "Scale";
        s.class_key = "Scale";
        s.heading_name = "lblSelDev";
        s.heading = "Select Scale";
        s.test_caption = "Test Scale";
        s.data_events = true;
        s.extras = {testers::Label("lblWeightType", "", 60)};
        return s;
      }()) {
  co_.events().data = [this](int32_t status) {
    Status("ScaleData: " + Thousandths(status));
    co_.SetDataEventEnabled(true);
  };
  co_.events().error = [this](int32_t rc, int32_t ext, int32_t, int32_t*) { ErrorText(rc, ext); };
}

void ScaleForm::Action() {
  Status("Apply Weight Within 5 Seconds");
  const char* unit = "???";
  switch (co_.WeightUnit()) {
    case 4:
      unit = "LBS";
      break;
    case 3:
      unit = "OZ";
      break;
    case 2:
      unit = "KG";
      break;
    case 1:
      unit = "GRAM";
      break;
    default:
      break;
  }
  control("lblWeightType").SetText(unit);
  host().DoEvents();
  int32_t weight = 0;
  const int32_t rc = co_.ReadWeight(&weight, 5000);
  if (rc == 0)
    Status(Thousandths(weight));
  else if (rc == kFailure)
    Status("Error: Not Zeroed " + std::to_string(rc));
  else if (rc == kTimeout)
    Status("Error: Time Expired " + std::to_string(rc) + " " + std::to_string(co_.ResultCodeExtended()));
  else
    Status("Error: " + std::to_string(rc));
}

std::unique_ptr<TestForm> MakeScaleForm(ui::Host& host) { return std::make_unique<ScaleForm>(host); }

}  // namespace opos::qrts
