// The cash-drawer setup program's dialog as its user drives it, in the test's registry: what the
// dialog lists, what Add and Remove write and delete (with the shell's edge cases as one table),
// and the keys it writes opened by BRNIT8XCD through the CashDrawer Control Object, pulsing the
// Super-I/O board simulator.
#include "dkl/DKLOPOSCDSetup/cash_drawer_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "co/cash_drawer.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "sim/superio_drawer.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;
using dkl::CashDrawerSetup;
using opos::ui::testing::TestHost;

constexpr const char* kProgId = "BRNIT8XCD.SO";
const std::string kClassKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer";

std::string KeyOf(const std::string& name) { return kClassKey + "\\" + name; }

reg::Key Create(const std::string& name) {
  return std::move(reg::local_machine().create(KeyOf(name), reg::kKeyAllAccess).key);
}

bool Exists(const std::string& name) {
  return static_cast<bool>(reg::local_machine().open(KeyOf(name), reg::kKeyRead));
}

// A key of this program as the Service Object reads it, listed or not by its DrawerNumber.
void OwnKey(const std::string& name, uint32_t drawer = 1) {
  reg::Key k = Create(name);
  ASSERT_EQ(k.set_string("", kProgId), 0u);
  ASSERT_EQ(k.set_dword("DrawerNumber", drawer), 0u);
}

void OtherKey(const std::string& name) {
  reg::Key k = Create(name);
  ASSERT_EQ(k.set_string("", "TqKCBSO.CashDrawer"), 0u);
  ASSERT_EQ(k.set_string("Port", "COM1"), 0u);
}

// A value as "name type data": REG_SZ text without its zero, REG_DWORD in decimal.
std::vector<std::string> Values(const std::string& name) {
  std::vector<std::string> out;
  reg::Opened k = reg::local_machine().open(KeyOf(name), reg::kKeyRead);
  if (!k) return out;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = k.key.enum_value(i);
    if (!v) break;
    std::string line = (v.name.empty() ? "@" : v.name) + " ";
    if (v.type == reg::kRegSz) {
      line += "sz " + v.data.substr(0, v.data.find('\0'));
      if (v.data.empty() || v.data.back() != '\0') line += " (no zero)";
    } else if (v.type == reg::kRegDword && v.data.size() == 4) {
      uint32_t n = 0;
      for (int b = 3; b >= 0; --b) n = n << 8 | static_cast<uint8_t>(v.data[static_cast<std::size_t>(b)]);
      line += "dword " + std::to_string(n);
    } else {
      line += "type " + std::to_string(v.type);
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> Entries(const opos::ui::Control& c) {
  std::vector<std::string> out;
  for (const auto& item : c.items()) out.push_back(item.text);
  return out;
}

class CashDrawerSetupTest : public ::testing::Test {
 public:
  // The dialog as it starts, on what the registry holds now.
  CashDrawerSetup& Start() {
    dialog_ = std::make_unique<CashDrawerSetup>(host_);
    dialog_->Load();
    return *dialog_;
  }
  void AddDevice(const std::string& typed, const std::string& model = "VRQ") {
    auto& d = *dialog_;
    d.Choose(CashDrawerSetup::kModels, d[CashDrawerSetup::kModels].FindExact(model));
    d.Type(CashDrawerSetup::kNames, typed);
    d.Click(CashDrawerSetup::kAdd);
  }
  void RemoveDevice(const std::string& typed) {
    dialog_->Type(CashDrawerSetup::kNames, typed);
    dialog_->Click(CashDrawerSetup::kRemove);
  }
  std::vector<std::string> Listed() { return Entries((*dialog_)[CashDrawerSetup::kNames]); }

 protected:
  reg::TempRegistry registry_;
  TestHost host_;
  std::unique_ptr<CashDrawerSetup> dialog_;
};

// ---- The dialog shell's edge cases -------------------------------------------------------------

TEST_F(CashDrawerSetupTest, AddAndRemoveEdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> before;  // the registry before the dialog starts
    std::function<void(CashDrawerSetupTest&)> act;
    std::vector<std::string> listed;  // afterwards
    std::function<void()> check;      // the registry afterwards
  };
  const Case cases[] = {
      {"a name typed with blanks around it is stored without them",
       [] {},
       [](CashDrawerSetupTest& t) { t.AddDevice("  Drawer1 \t"); },
       {"Drawer1"},
       [] {
         EXPECT_TRUE(Exists("Drawer1"));
         EXPECT_EQ(Values("Drawer1").front(), "@ sz BRNIT8XCD.SO");
       }},
      {"an empty name does nothing",
       [] {},
       [](CashDrawerSetupTest& t) { t.AddDevice("   "); },
       {},
       [] { EXPECT_TRUE(Values("").empty()); }},
      {"adding Drawer beside Drawer1 writes nothing",
       [] { OwnKey("Drawer1"); },
       [](CashDrawerSetupTest& t) { t.AddDevice("Drawer"); },
       {"Drawer1"},
       [] { EXPECT_FALSE(Exists("Drawer")); }},
      {"a name that a listed one begins with, in another case, writes nothing",
       [] { OwnKey("Drawer1"); },
       [](CashDrawerSetupTest& t) { t.AddDevice("dRAWER"); },
       {"Drawer1"},
       [] { EXPECT_FALSE(Exists("dRAWER")); }},
      {"Drawer1 beside Drawer is added",
       [] { OwnKey("Drawer"); },
       [](CashDrawerSetupTest& t) { t.AddDevice("Drawer1"); },
       {"Drawer", "Drawer1"},
       [] { EXPECT_TRUE(Exists("Drawer1")); }},
      {"a name with a key separator writes nothing",
       [] {},
       [](CashDrawerSetupTest& t) { t.AddDevice("A\\B"); },
       {},
       [] { EXPECT_FALSE(Exists("A")); }},
      {"Add leaves another Service Object's key alone",
       [] { OtherKey("Other"); },
       [](CashDrawerSetupTest& t) { t.AddDevice("Other"); },
       {},
       [] {
         EXPECT_EQ(Values("Other"), (std::vector<std::string>{"@ sz TqKCBSO.CashDrawer", "Port sz COM1"}));
       }},
      {"Add rewrites a key of its own that it did not list (drawer 2) as drawer 1",
       [] { OwnKey("Second", 2); },
       [](CashDrawerSetupTest& t) { t.AddDevice("Second"); },
       {"Second"},
       [] { EXPECT_EQ(Values("Second")[4], "DrawerNumber dword 1"); }},
      {"Remove deletes the key and the entry",
       [] { OwnKey("Drawer1"); },
       [](CashDrawerSetupTest& t) { t.RemoveDevice(" drawer1 "); },
       {},
       [] { EXPECT_FALSE(Exists("Drawer1")); }},
      {"Remove of a key with subkeys keeps the key and drops the entry",
       [] {
         OwnKey("Drawer1");
         Create("Drawer1\\Sub");
       },
       [](CashDrawerSetupTest& t) { t.RemoveDevice("Drawer1"); },
       {},
       [] { EXPECT_TRUE(Exists("Drawer1")); }},
      {"Remove needs the whole name: Dr removes nothing",
       [] { OwnKey("Drawer1"); },
       [](CashDrawerSetupTest& t) { t.RemoveDevice("Dr"); },
       {"Drawer1"},
       [] { EXPECT_TRUE(Exists("Drawer1")); }},
      {"Remove of Dr deletes neither Drawer1 nor another Service Object's key Dr",
       [] {
         OwnKey("Drawer1");
         OtherKey("Dr");
       },
       [](CashDrawerSetupTest& t) { t.RemoveDevice("Dr"); },
       {"Drawer1"},
       [] {
         EXPECT_TRUE(Exists("Drawer1"));
         EXPECT_TRUE(Exists("Dr"));
       }},
      {"Remove deletes no key that another Service Object took over since the listing",
       [] { OwnKey("Drawer1"); },
       [](CashDrawerSetupTest& t) {
         OtherKey("Drawer1");
         t.RemoveDevice("Drawer1");
       },
       {},
       [] { EXPECT_EQ(Values("Drawer1").front(), "@ sz TqKCBSO.CashDrawer"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg::TempRegistry own;  // each case on an empty registry
    c.before();
    Start();
    c.act(*this);
    EXPECT_EQ(Listed(), c.listed);
    c.check();
  }
}

// ---- Listing -----------------------------------------------------------------------------------

TEST_F(CashDrawerSetupTest, ListsOnlyDrawerOneOfItsOwnProgIdSortedAndSelectsTheFirstAndTheFirstModel) {
  OwnKey("Zeta");
  OwnKey("Second", 2);  // drawer 2: not listed
  OtherKey("Other");
  OwnKey("alpha");
  {
    reg::Key k = Create("Text");  // DrawerNumber as text reads 1 too
    ASSERT_EQ(k.set_string("", kProgId), 0u);
    ASSERT_EQ(k.set_string("DrawerNumber", "1"), 0u);
  }
  {
    reg::Key k = Create("Case");  // the ProgID compares exactly
    ASSERT_EQ(k.set_string("", "brnit8xcd.so"), 0u);
    ASSERT_EQ(k.set_dword("DrawerNumber", 1), 0u);
  }
  Create("NoDefault");
  auto& d = Start();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"alpha", "Text", "Zeta"}));
  EXPECT_EQ(d[CashDrawerSetup::kNames].selection(), 0);
  EXPECT_EQ(d[CashDrawerSetup::kNames].text(), "alpha");
  EXPECT_EQ(Entries(d[CashDrawerSetup::kModels]),
            (std::vector<std::string>{"5820", "LX450", "PNM2240", "PNM5500", "QRV281", "TB-27", "VRQ"}));
  EXPECT_EQ(d[CashDrawerSetup::kModels].text(), "5820");
  EXPECT_EQ(d.caption(), "DKLOPOSCDSetup");
}

TEST_F(CashDrawerSetupTest, AValueOfAnotherTypeShowsRegErrAndIsNotListed) {
  {
    reg::Key k = Create("Odd");
    ASSERT_EQ(k.set_string("", kProgId), 0u);
    ASSERT_EQ(k.set_value("DrawerNumber", reg::kRegBinary, std::string("\x01", 1)), 0u);
  }
  host_.ExpectMessage("REG_ERR: 0x16", "DKL OPOS Install");
  Start();
  EXPECT_TRUE(Listed().empty());
}

// ---- What Add writes ---------------------------------------------------------------------------

TEST_F(CashDrawerSetupTest, TB27WritesItsNumbersAsNumbersInTheTablesOrder) {
  Start();
  AddDevice("Drawer1", "TB-27");
  EXPECT_EQ(
      Values("Drawer1"),
      (std::vector<std::string>{"@ sz BRNIT8XCD.SO", "DeviceID dword 1", "PortType sz Direct I/O", "PortNumber dword 1",
                                "DrawerNumber dword 1", "PinNumber dword 2", "Timeout dword 5000", "Version sz 1.7.0",
                                "ModelName sz TB-27", "GPIO dword 1", "initGPIO sz 481,ff,485,eb.",
                                "OpenAddr dword 1165", "Open1 dword 0", "Open2 dword 0", "Sleep dword 200",
                                "StatusAddr dword 1164", "StatusMask dword 7", "Close dword 20"}));
  reg::Opened k = reg::local_machine().open(KeyOf("Drawer1"), reg::kKeyRead);
  EXPECT_EQ(k.key.query_key().class_name, "REG_SZ");
  EXPECT_EQ(Listed(), std::vector<std::string>{"Drawer1"});
  EXPECT_EQ((*dialog_)[CashDrawerSetup::kNames].selection(), 0);
}

TEST_F(CashDrawerSetupTest, The5820WritesNoInitGpio) {
  Start();
  AddDevice("Drawer1", "5820");
  EXPECT_EQ(Values("Drawer1"),
            (std::vector<std::string>{"@ sz BRNIT8XCD.SO", "DeviceID dword 1", "PortType sz Direct I/O",
                                      "PortNumber dword 1", "DrawerNumber dword 1", "PinNumber dword 2",
                                      "Timeout dword 5000", "Version sz 1.7.0", "ModelName sz 5820", "GPIO dword 0",
                                      "OpenAddr dword 1032", "Open1 dword 239", "Open2 dword 223", "Sleep dword 200",
                                      "StatusAddr dword 1033", "StatusMask dword 1", "Close dword 255"}));
}

TEST_F(CashDrawerSetupTest, AddOverAnUnlistedKeyOfItsOwnReplacesItsValues) {
  {
    reg::Key k = Create("Old");
    ASSERT_EQ(k.set_string("", kProgId), 0u);
    ASSERT_EQ(k.set_dword("DrawerNumber", 2), 0u);
    ASSERT_EQ(k.set_string("Stale", "x"), 0u);
  }
  Start();
  AddDevice("Old", "VRQ");
  const auto v = Values("Old");
  EXPECT_EQ(std::count(v.begin(), v.end(), "Stale sz x"), 0);  // deleted and made anew
}

// ---- The Service Object opens what the program wrote --------------------------------------------

class WrittenDrawer : public CashDrawerSetupTest, public ::testing::WithParamInterface<sim::SuperIoModel> {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc::register_server(BRNIT8XCD_PATH, false), pc::kOk);
    reg::Opened kit = reg::local_machine().create("SOFTWARE\\OLEforRetail\\ServiceInfo\\DKL OPOS", reg::kKeyAllAccess);
    ASSERT_TRUE(kit);
    ASSERT_EQ(kit.key.set_string("Directory", KIT_DIR), 0u);
    platform::clock::set_clock(&fast_);
  }
  void TearDown() override { platform::clock::set_clock(nullptr); }
  platform::clock::ScaledClock fast_{20.0, platform::clock::tick_count()};
};

TEST_P(WrittenDrawer, BRNIT8XCDOpensTheDeviceAndPulsesDrawerOneOnTheBoard) {
  const sim::SuperIoModel& model = GetParam();
  sim::SuperIoDrawerSimulator board(model);
  ASSERT_EQ(board.error(), 0u);
  Start();
  AddDevice("SetupDrawer", model.name);
  ASSERT_EQ(Listed(), std::vector<std::string>{"SetupDrawer"});

  opos::co::CashDrawer drawer;
  ASSERT_EQ(drawer.Open("SetupDrawer"), opos::kSuccess);
  ASSERT_EQ(drawer.ClaimDevice(1000), opos::kSuccess);
  drawer.SetDeviceEnabled(true);
  ASSERT_TRUE(drawer.DeviceEnabled());
  EXPECT_EQ(drawer.OpenDrawer(), opos::kSuccess);
  // The board opens a drawer only on its own model's ports and bytes, after its GPIO set-up.
  EXPECT_TRUE(board.board().drawer_open(1));
  EXPECT_FALSE(board.board().drawer_open(2));
  EXPECT_TRUE(drawer.DrawerOpened());
  EXPECT_EQ(drawer.Close(), opos::kSuccess);
}

std::string ModelName(const ::testing::TestParamInfo<sim::SuperIoModel>& model) {
  std::string n;
  for (char c : model.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Models, WrittenDrawer, ::testing::ValuesIn(sim::superio_models()), ModelName);

TEST(DrawerModels, EveryModelOfTheBoardSimulatorIsInTheTable) {
  ASSERT_EQ(dkl::DrawerModels().size(), sim::superio_models().size());
  for (const sim::SuperIoModel& m : sim::superio_models()) {
    SCOPED_TRACE(m.name);
    const auto& table = dkl::DrawerModels();
    auto it = std::find_if(table.begin(), table.end(), [&](const dkl::DrawerModel& d) { return d.name == m.name; });
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->gpio, m.gpio ? 1u : 0u);
    EXPECT_EQ(it->init_gpio, m.init_gpio);
  }
}

// ---- The shell: OK and About ------------------------------------------------------------------

TEST_F(CashDrawerSetupTest, AboutShowsTheProgramsChineseTextsAndOkClosesTheDialog) {
  auto& d = Start();
  ASSERT_EQ(d.system_menu().size(), 1u);
  EXPECT_EQ(d.system_menu()[0].text, "About DKLOPOSCDSetup(&A)...");
  EXPECT_EQ(d.system_menu()[0].command, 16);
  host_.ExpectModal("關於 DKLOPOSCDSetup", [](opos::ui::Form& about) {
    EXPECT_EQ(about["version"].text(), "DKLOPOSCDSetup Version 1.0");
    EXPECT_FALSE(about["copyright"].text().empty());
    EXPECT_EQ(about["1"].text(), "確定");
    about.Click("1");
    EXPECT_TRUE(about.closed());
  });
  d.SystemCommand(16);
  host_.VerifyDone();
  EXPECT_FALSE(d.closed());
  d.Click("1");
  EXPECT_TRUE(d.closed());
  EXPECT_EQ(d.result(), opos::ui::Form::kOk);
}

}  // namespace
