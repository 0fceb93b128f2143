// The setup tool's forms in the test's registry: what "Update Port Settings" writes for each port
// text, the flags, the logical-name list and its edits, the drawer's status mode, and the
// launcher grid it shares with the tester.
#include "tools/QRTSOposSetup/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "co/scanner.h"
#include "opos/opos.h"
#include "platform/com/client.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "tools/testers/common/registry.h"
#include "tools/ui/testing/test_host.h"

namespace {

namespace reg = platform::registry;
namespace mreg = opos::testers::mreg;
using opos::qrts::DeviceSetup;
using opos::qrts::KeyList;
using opos::qrts::SetupLauncher;
using opos::ui::Form;
using opos::ui::testing::TestHost;

const std::string kClass = std::string(opos::kServiceOposKey) + "\\CashDrawer";

void Write(const std::string& key, const std::string& name, const std::string& value) {
  mreg::SetValue(reg::local_machine(), key, name, mreg::kRegSz, value);
}
std::optional<std::string> Read(const std::string& key, const std::string& name) {
  reg::Opened k = reg::local_machine().open(key, reg::kKeyQueryValue);
  if (!k) return std::nullopt;
  const reg::Value v = k.key.query_value(name);
  if (!v) return std::nullopt;
  return mreg::QueryValue(reg::local_machine(), key, name);
}
std::vector<std::string> Items(const Form& f, const char* box) {
  std::vector<std::string> out;
  for (const auto& i : f.control(box).items()) out.push_back(i.text);
  return out;
}

class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(kClass + "\\Drawer1", "Model", "STD");
    Write(kClass + "\\Drawer2", "Port", "COM2");
  }
  reg::TempRegistry registry_;
};

TEST_F(Setup, UpdatePortSettingsWritesThePortTextWithThePrefixOfAComNameOfFiveOrSix) {
  struct Case {
    const char* typed;
    const char* written;
  } cases[] = {{"COM1", "COM1"},
               {"COM9", "COM9"},
               {"COM10", "\\\\.\\COM10"},
               {"com12", "\\\\.\\com12"},
               {"COM100", "\\\\.\\COM100"},
               {"COM1000", "COM1000"},
               {"\\\\.\\COM3", "\\\\.\\COM3"},
               {"LPT10", "LPT10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DeviceSetup f("CashDrawer", "Drawer1");
    f.Load();
    f.Type("txtPort", c.typed);
    f.Click("cmdSavePortSettings");
    EXPECT_EQ(Read(kClass + "\\Drawer1", "Port"), c.written);
    EXPECT_EQ(f["txtPort"].text(), c.written);
    EXPECT_EQ(Read(kClass + "\\Drawer1", "Port_Initialize_String"), std::nullopt) << "not edited, not written";
    // The second click writes the prefixed text unchanged; both flags stay set.
    f.Click("cmdSavePortSettings");
    EXPECT_EQ(Read(kClass + "\\Drawer1", "Port"), c.written);
    EXPECT_TRUE(f.port_changed());
  }
}

TEST_F(Setup, TheSettingsTextIsWrittenAsTypedAndNoEditWritesNothing) {
  DeviceSetup f("CashDrawer", "Drawer1");
  f.Load();
  EXPECT_FALSE(f.port_changed());
  EXPECT_FALSE(f.init_changed());
  f.Click("cmdSavePortSettings");
  EXPECT_EQ(Read(kClass + "\\Drawer1", "Port"), std::nullopt) << "no Port value is made";
  f.Type("txtRate", "19200,N,8,1");
  f.Click("cmdSavePortSettings");
  EXPECT_EQ(Read(kClass + "\\Drawer1", "Port_Initialize_String"), "19200,N,8,1");
  EXPECT_EQ(Read(kClass + "\\Drawer1", "Port"), std::nullopt);

  DeviceSetup again("CashDrawer", "Drawer2");
  again.Load();
  EXPECT_EQ(again["txtPort"].text(), "COM2");
  EXPECT_FALSE(again.port_changed()) << "filling the boxes is no edit";
}

TEST_F(Setup, APickedLogicalNameEditsTheDeviceItNamesFollowedOnce) {
  Write(kClass, "Till", "Drawer2");
  Write(kClass, "Alias", "Till");
  DeviceSetup f("CashDrawer", "Till");
  f.Load();
  EXPECT_EQ(f["lblDevKey"].text(), "Drawer2");
  EXPECT_EQ(f["txtPort"].text(), "COM2");
  DeviceSetup alias("CashDrawer", "Alias");
  alias.Load();
  EXPECT_EQ(alias["lblDevKey"].text(), "Till") << "not followed further";
  // A device key with a logical name of its own name pointing elsewhere is edited as that one.
  Write(kClass, "Drawer1", "Drawer2");
  DeviceSetup shadowed("CashDrawer", "Drawer1");
  shadowed.Load();
  EXPECT_EQ(shadowed["lblDevKey"].text(), "Drawer2");
}

TEST_F(Setup, TheLogicalNameListMatchesTheDeviceKeyInExactCase) {
  Write(kClass, "Till", "Drawer1");
  Write(kClass, "Lower", "drawer1");
  Write(kClass, "Other", "Drawer2");
  DeviceSetup f("CashDrawer", "Drawer1");
  f.Load();
  EXPECT_EQ(Items(f, "lstDevs"), std::vector<std::string>{"Till  = Drawer1"});

  // Adding a name that exists points it here; txtLDev keeps its text.
  f.Type("txtLDev", "Other");
  f.Click("cmdAddName");
  EXPECT_EQ(Read(kClass, "Other"), "Drawer1");
  EXPECT_EQ(f["txtLDev"].text(), "Other");
  EXPECT_EQ(Items(f, "lstDevs"), (std::vector<std::string>{"Till  = Drawer1", "Other  = Drawer1"}));

  // Removing with nothing selected deletes nothing.
  f.Click("cmdRemoveDev");
  EXPECT_EQ(Read(kClass, "Till"), "Drawer1");
  EXPECT_EQ(Read(kClass, "Other"), "Drawer1");
  f.Choose("lstDevs", 0);
  f.Click("cmdRemoveDev");
  EXPECT_EQ(Read(kClass, "Till"), std::nullopt);
  EXPECT_EQ(Items(f, "lstDevs"), std::vector<std::string>{"Other  = Drawer1"});
}

TEST_F(Setup, TheDrawerOfTheKps9dprPrinterShowsItsStatusMode) {
  struct Case {
    const char* name;
    const char* device_class;
    const char* model;
    std::optional<const char*> mode;
    bool frame, normal, invert;
  } cases[] = {
      {"lower-case model and Invert", "CashDrawer", "kps9dpr_dr", "invert", true, false, true},
      {"Normal", "cashdrawer", "KPS9DPR_DR", "NORMAL", true, true, false},
      {"no Status_Mode", "CashDrawer", "KPS9DPR_DR", std::nullopt, true, false, false},
      {"another text", "CashDrawer", "KPS9DPR_DR", "Inverted", true, false, false},
      {"another model", "CashDrawer", "KPS9DPR", "Invert", false, false, false},
      {"another class", "POSPrinter", "KPS9DPR_DR", "Invert", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reg::TempRegistry own;
    const std::string key = std::string(opos::kServiceOposKey) + "\\" + c.device_class + "\\Dr";
    Write(key, "Model", c.model);
    if (c.mode) Write(key, "Status_Mode", *c.mode);
    DeviceSetup f(c.device_class, "Dr");
    f.Load();
    EXPECT_EQ(f["Frame4"].visible(), c.frame);
    EXPECT_EQ(f["btcUpdateOther"].visible(), c.frame);
    EXPECT_EQ(f["obNormal"].checked(), c.normal);
    EXPECT_EQ(f["obInvert"].checked(), c.invert);
    if (!c.mode) {
      f.Click("btcUpdateOther");
      EXPECT_EQ(Read(key, "Status_Mode"), std::nullopt) << "nothing chosen, nothing written";
      f.Click("obInvert");
      f.Click("btcUpdateOther");
      EXPECT_EQ(Read(key, "Status_Mode"), "Invert");
      f.Click("obNormal");
      EXPECT_FALSE(f["obInvert"].checked());
      f.Click("btcUpdateOther");
      EXPECT_EQ(Read(key, "Status_Mode"), "Normal");
    }
  }
}

TEST_F(Setup, DeleteValueOfAMissingNameMakesTheKeyAndChangesNothingElse) {
  const std::string key = std::string(opos::kServiceOposKey) + "\\Scale";
  mreg::DeleteValue(reg::local_machine(), key, "Nothing");
  EXPECT_TRUE(static_cast<bool>(reg::local_machine().open(key, reg::kKeyRead)));
}

TEST_F(Setup, TheThreeFormsOpenEachOtherAndTheListShowsWhatChanged) {
  Write(kClass, "Till", "Drawer1");
  Write(std::string(opos::kServiceOposKey) + "\\Logical", "OnlyAName", "Nowhere");
  TestHost host;
  SetupLauncher launcher(host);
  launcher.Load();
  EXPECT_EQ(launcher.caption(), "QRTSOposSetup - Select Device Type");
  ASSERT_EQ(launcher["btnOposDev(0)"].text(), "CashDrawer");
  EXPECT_FALSE(launcher["btnOposDev(1)"].visible()) << "a class of logical names only has no button";
  std::vector<std::string> after;
  host.ExpectModal("Device List", [&](Form& list) {
    EXPECT_EQ(Items(list, "lstDevs"), (std::vector<std::string>{"Till  = Drawer1", "Drawer1", "Drawer2"}));
    list.Choose("lstDevs", 2);
    after = Items(list, "lstDevs");
    list.Click("cmdExit");
  });
  host.ExpectModal("Device Setup", [&](Form& setup) {
    EXPECT_EQ(setup["lblDevKey"].text(), "Drawer2");
    setup.Type("txtLDev", "Spare");
    setup.Click("cmdAddName");
    setup.Click("cmdExit");
  });
  launcher.Click("btnOposDev(0)");
  host.VerifyDone();
  EXPECT_EQ(after, (std::vector<std::string>{"Till  = Drawer1", "Spare  = Drawer2", "Drawer1", "Drawer2"}));
}

// The tool stores Port as typed; what it cannot do is make a Service Object open a file: the
// serial layer opens COM names, mapped names and clean /dev paths only.
TEST_F(Setup, APortWrittenAsADevPathSteppingOutOfDevOpensNoFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qrtsopossetup-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / "port";
  { std::ofstream(target) << "untouched"; }
  ASSERT_EQ(platform::com::register_server(TQSCANSO_PATH, false), platform::com::kOk);
  const std::string key = std::string(opos::kServiceOposKey) + "\\Scanner\\Scanner1";
  Write(key, "", "OPOS.SCANNER.TQSCANSO.HALVERN.1");
  Write(key, "Port", "COM4");
  const std::string port = "/dev/.." + target.string();
  {
    DeviceSetup f("Scanner", "Scanner1");
    f.Load();
    f.Type("txtPort", port);
    f.Click("cmdSavePortSettings");
  }
  EXPECT_EQ(Read(key, "Port"), port) << "stored as typed";
  {
    opos::co::Scanner scanner;
    const int32_t opened = scanner.Open("Scanner1");
    const int32_t claimed = opened == opos::kSuccess ? scanner.ClaimDevice(1000) : opened;
    EXPECT_NE(claimed, opos::kSuccess) << "the port is refused";
    (void)scanner.Close();
  }
  std::string content;
  std::getline(std::ifstream(target), content);
  EXPECT_EQ(content, "untouched");
  std::filesystem::remove_all(folder);
}

}  // namespace
