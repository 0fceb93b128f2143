// The scale's form against co's scripted Service Object: its units, its texts for each result of
// ReadWeight, and its data event.
#include <gtest/gtest.h>

#include "opos/opos.h"
#include "opos/scale.h"
#include "tools/QRTSOposTest/forms.h"
#include "tools/QRTSOposTest/tests/world.h"

namespace {

using namespace qrts_test;
namespace pidx = opos::pidx;
using Calls = std::vector<std::string>;

TEST(ScaleForm, ReadsAWeightAndShowsItsUnit) {
  struct Case {
    const char* name;
    int32_t unit;
    int32_t rc;
    int32_t weight;
    int32_t extended;
    const char* label;
    const char* status;
  } cases[] = {
      {"1250 grams", 1, 0, 1250, 0, "GRAM", "1.25"},
      {"ounces", 3, 0, 500, 0, "OZ", "0.5"},
      {"a whole number", 2, 0, 2000, 0, "KG", "2"},
      {"pounds", 4, 0, 1, 0, "LBS", "0.001"},
      {"an unknown unit", 7, 0, 0, 0, "???", "0"},
      {"not zeroed", 1, opos::kFailure, 0, 0, "GRAM", "Error: Not Zeroed 111"},
      {"time expired", 1, opos::kTimeout, 0, 5, "GRAM", "Error: Time Expired 112 5"},
      {"another code", 1, opos::kIllegal, 0, 0, "GRAM", "Error: 106"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w("Scale", "Scl", opos::qrts::MakeScaleForm);
    w.so->set_number(pidx::scal::WeightUnit, c.unit);
    w.so->set_result("ReadWeight", c.rc);
    w.so->set_out("ReadWeight", c.weight, std::nullopt);
    std::string seen_while_reading;
    w.host.set_on_do_events([&] { seen_while_reading = w.Status(); });
    w.Pick("Scl");
    w.so->set_number(pidx::ResultCodeExtended, c.extended);
    w.form->Click("btnTest");
    EXPECT_EQ(seen_while_reading, "Apply Weight Within 5 Seconds");
    EXPECT_EQ(w.host.do_events_calls(), 1);
    EXPECT_EQ(w.so->described(), (Calls{OpenService("Scale", "Scl"), "ClaimDevice(2000)", Set(pidx::DeviceEnabled, 1),
                                        Set(pidx::DataEventEnabled, 1), "ReadWeight(0, 5000)"}));
    EXPECT_EQ((*w.form)["lblWeightType"].text(), c.label);
    EXPECT_EQ(w.Status(), c.status);
  }
}

TEST(ScaleForm, TheExtendedCodeOfATimeOut) {
  World w("Scale", "Scl", opos::qrts::MakeScaleForm);
  w.so->set_result("ReadWeight", opos::kTimeout);
  w.so->set_number(pidx::ResultCodeExtended, 5);
  w.Pick("Scl");
  w.form->Click("btnTest");
  EXPECT_EQ(w.Status(), "Error: Time Expired 112 5");
}

TEST(ScaleForm, ADataEventShowsTheWeightInThousands) {
  World w("Scale", "Scl", opos::qrts::MakeScaleForm);
  w.Opened("Scl");
  w.so->fire_data(1250);
  w.Deliver();
  EXPECT_EQ(w.Status(), "ScaleData: 1.25");
  EXPECT_EQ(w.so->described().back(), Set(pidx::DataEventEnabled, 1));
}

}  // namespace
