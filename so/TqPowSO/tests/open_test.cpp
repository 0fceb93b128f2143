// OpenService's failures, each with its OpenResult and event-log entry, and each undone: the next
// opening works, and neither a claim nor an input thread is left behind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "opos/opos.h"
#include "platform/com/client.h"
#include "so/TqPowSO/tests/pow_co_support.h"

namespace pow_co {
namespace {

namespace tp = opos::tqpowso;

// Nothing of a failed opening stays: no input thread, no claim, and the device opens after it.
void ExpectUndone(const char* name) {
  EXPECT_EQ(psync::Presence::count("Talmaro PosPower Input Threads"), 0u) << name;
  auto claim = psync::Claim::create("Shared PosPower Output Claimed");
  ASSERT_TRUE(claim) << name;
  EXPECT_TRUE(claim->wait(0).acquired()) << name << ": the claim is free";
  claim->release();
}

TEST_F(PowTest, EachFailedOpeningSaysWhyAndLeavesNothingBehind) {
  // 451: the object is open already.
  const DirectOpen twice = OpenDirectly("POSPower", kPower, true);
  EXPECT_EQ(twice.first, opos::kSuccess);
  EXPECT_EQ(twice.second, opos::kIllegal);
  EXPECT_EQ(twice.open_result, 451);
  EXPECT_EQ(Logged(kMsgError, "multiple open"), 1u);
  ExpectUndone("451");

  // 403: no device key.
  const DirectOpen missing = OpenDirectly("POSPower", "NoSuchPower");
  EXPECT_EQ(missing.first, opos::kNoExist);
  EXPECT_EQ(missing.open_result, 403);

  // 454: the event log cannot open (it looks for the device under the class it is given).
  const DirectOpen log = OpenDirectly("NoSuchClass", kPower);
  EXPECT_EQ(log.first, opos::kFailure);
  EXPECT_EQ(log.open_result, 454);
  ExpectUndone("454");

  // 452: the Control Object lacks SODirectIO; SOProcessID it may lack.
  const DirectOpen link = OpenDirectly("POSPower", kPower, false, {"SODirectIO"});
  EXPECT_EQ(link.first, opos::kNoService);
  EXPECT_EQ(link.open_result, 452);
  EXPECT_EQ(Logged(kMsgFailed, "to connect CO"), 1u);
  ExpectUndone("452");
  EXPECT_EQ(OpenDirectly("POSPower", kPower, false, {"SOProcessID"}).first, opos::kSuccess);

  // 456: the board does not answer the status request.
  line().set_silent(true);
  const DirectOpen silent = OpenDirectly("POSPower", kPower);
  EXPECT_EQ(silent.first, opos::kFailure);
  EXPECT_EQ(silent.open_result, 456);
  EXPECT_EQ(Logged(kMsgNoMessage), 1u);
  ExpectUndone("456 silent");
  line().set_silent(false);

  // 456: the port does not open.
  WriteDeviceKey("POSPower", "Elsewhere", {{"Port", "COM31"}});
  MapPort("COM31", UniqueVport());
  const DirectOpen port = OpenDirectly("POSPower", "Elsewhere");
  EXPECT_EQ(port.first, opos::kFailure);
  EXPECT_EQ(port.open_result, 456);
  EXPECT_GE(Logged(kMsgFailed, "to open COM port"), 1u);
  EXPECT_EQ(Logged(kMsgFailed, "to initialize COM port"), 1u);
  ExpectUndone("456 port");

  // 455: the statistics have no Stat key to start from.
  ASSERT_EQ(reg::local_machine().delete_tree(DeviceKey("POSPower", "TqPOSPower")), 0u);
  const DirectOpen stat = OpenDirectly("POSPower", kPower);
  EXPECT_EQ(stat.first, opos::kNoExist);
  EXPECT_EQ(stat.open_result, 455);
  ExpectUndone("455");

  WriteDeviceKey("POSPower", kPower);
  Power p(kPower);
  EXPECT_EQ(p.Open(), opos::kSuccess) << "after all that the device opens";
  EXPECT_EQ(p->OpenResult(), opos::kSuccess);
}

TEST_F(PowTest, ThePowerSupplyObjectFailsItsOpeningAlike) {
  EXPECT_EQ(OpenDirectly("TqPowerSupplyUnit", "NoSuchUnit").first, opos::kNoExist);
  line().set_silent(true);
  EXPECT_EQ(OpenDirectly("TqPowerSupplyUnit", kPsu).first, opos::kFailure);
  line().set_silent(false);
  ExpectUndone("psu");
  const DirectOpen twice = OpenDirectly("TqPowerSupplyUnit", kPsu, true);
  EXPECT_EQ(twice.first, opos::kSuccess);
  EXPECT_EQ(twice.second, opos::kIllegal);
  EXPECT_EQ(twice.open_result, -1) << "it has no GetOpenResult";
}

TEST_F(PowTest, AClosedObjectAnswers101AndStillSetsTheFirmwareResult) {
  platform::com::Ref<platform::com::Dispatch> object;
  ASSERT_EQ(platform::com::create_instance(kPowerProgId, &object), platform::com::kOk);
  platform::com::DispatchDriver driver;
  driver.attach(object.get(), false);
  const auto call = [&](const char* name, std::initializer_list<platform::com::Variant> args) {
    platform::com::DispId id = 0;
    platform::com::Variant result;
    if (driver.get_id(name, &id) != platform::com::kOk) return -1;
    if (driver.invoke(id, platform::com::InvokeKind::Method, args, &result)) return -1;
    int32_t v = -1;
    result.to_i4(&v);
    return v;
  };
  int32_t result = -1;
  EXPECT_EQ(call("CompareFirmwareVersion", {platform::com::Variant(BStr(u"fw")), platform::com::Variant(&result)}),
            opos::kClosed);
  EXPECT_EQ(result, 5);
  for (const char* name : {"ShutdownPOS", "RestartPOS", "ReleaseDevice", "ClaimDevice"}) {
    const int32_t rc =
        std::string_view(name) == "ClaimDevice" ? call(name, {platform::com::Variant(100)}) : call(name, {});
    EXPECT_EQ(rc, opos::kClosed) << name;
  }
}

}  // namespace
}  // namespace pow_co
