// The module's registration: opos-regsvr registers the control, its type library and its
// property page, a container then creates the control by its ProgID, and unregistering removes
// it all again; a registry that cannot be written fails the registration with the type library.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "co/power_ctl.h"
#include "control/PowerCtl/tests/power_ctl_fixture.h"
#include "opos/power_ctl.h"

extern char** environ;

namespace powerctl_test {
namespace {

int RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const std::string& key, const std::string& name = "") {
  reg::Opened k = reg::classes_root().open(key, reg::kKeyRead);
  if (!k) return "<no key>";
  reg::Value v = k.key.query_value(name);
  if (!v) return "<no value>";
  std::string s = v.data;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

bool Exists(const std::string& key) { return static_cast<bool>(reg::classes_root().open(key, reg::kKeyRead)); }

class Registration : public ::testing::Test {
 protected:
  reg::TempRegistry registry_;
};

}  // namespace

TEST_F(Registration, TheToolRegistersTheControlForItsProgIdAndUnregistersIt) {
  ASSERT_EQ(RunTool({REGSVR_PATH, POWERCTL_PATH}), 0);
  const std::string module = POWERCTL_PATH;
  const std::string cls = "CLSID\\{8CCA05AB-8104-4E48-9508-1AFBFB617266}";
  const std::string page = "CLSID\\{B4012AA5-3057-4C28-815B-576F3D88EB2F}";
  const std::string lib = "TypeLib\\{50E2FDFC-87A4-403A-A20C-82AA0A65C064}\\1.0";
  const std::string dispatch = "Interface\\{458792D9-2E52-456B-9432-666DE4A9B5EA}";
  const std::string events = "Interface\\{2F076F39-ECD6-4807-B44A-1320D3024903}";
  struct Row {
    std::string key, name, value;
  };
  const Row rows[] = {
      {"OPOS.POSPower\\CLSID", "", "{8CCA05AB-8104-4E48-9508-1AFBFB617266}"},
      {cls, "", "OPOS POSPower OLE Control"},
      {cls + "\\ProgID", "", "OPOS.POSPower"},
      {cls + "\\InprocServer32", "", module},
      {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {cls + "\\MiscStatus\\1", "", "132497"},
      {cls + "\\ToolboxBitmap32", "", module + ", 1"},
      {cls + "\\TypeLib", "", "{50E2FDFC-87A4-403A-A20C-82AA0A65C064}"},
      {cls + "\\Version", "", "1.9.0.1"},
      {cls + "\\Control", "", ""},
      {lib, "", "OPOS POSPower OLE Control"},
      {lib + "\\0\\win32", "", module},
      {dispatch, "", "_DPowerCtl"},
      {dispatch + "\\TypeLib", "", "{50E2FDFC-87A4-403A-A20C-82AA0A65C064}"},
      {events, "", "_DPowerCtlEvents"},
      {events + "\\TypeLib", "Version", "1.0"},
      {"POWERCTL.PowerCtlPropPage.1\\CLSID", "", "{B4012AA5-3057-4C28-815B-576F3D88EB2F}"},
      {page, "", "OPOS POSPower OLE Property Page"},
      {page + "\\InprocServer32", "", module},
  };
  for (const Row& r : rows) EXPECT_EQ(Text(r.key, r.name), r.value) << r.key << " " << r.name;
  EXPECT_FALSE(Exists(page + "\\Control")) << "the property page is no control";

  {
    opos::co::PowerCtl power;
    ASSERT_EQ(power.CreateResult(), pc::kOk) << "created by its ProgID";
    EXPECT_EQ(power.ControlObjectVersion(), 1009000);
    EXPECT_EQ(power.ControlObjectDescription(), u"OPOS POSPower OLE Control Object");
    EXPECT_EQ(power.GetExtent(), (pc::Extent{28, 28}));
    EXPECT_EQ(power.SetExtent({120, 60}), pc::kOk);
    EXPECT_EQ(power.GetExtent(), (pc::Extent{28, 28})) << "set back to its size";
  }
  pc::Ref<pc::Dispatch> property_page;
  ASSERT_EQ(pc::create_instance(opos::power_ctl::kPropPageProgId, &property_page), pc::kOk);
  pc::DispId id = 0;
  EXPECT_EQ(property_page->get_ids_of_names("Open", pc::kLocaleSystemDefault, &id), pc::kUnknownName)
      << "the property page has no members";
  EXPECT_EQ(pc::control_of(property_page.get()), nullptr);
  property_page.reset();

  ASSERT_EQ(RunTool({REGSVR_PATH, "-u", POWERCTL_PATH}), 0);
  for (const std::string& key : {cls, page, std::string("TypeLib\\{50E2FDFC-87A4-403A-A20C-82AA0A65C064}"), dispatch,
                                 events, std::string("OPOS.POSPower"), std::string("POWERCTL.PowerCtlPropPage.1")})
    EXPECT_FALSE(Exists(key)) << key;
  opos::co::PowerCtl gone;
  EXPECT_EQ(gone.CreateResult(), pc::kClassNotRegistered);
  EXPECT_EQ(gone.Open(kLogicalName), pc::kPointer) << "no control: the call itself fails";
  EXPECT_EQ(gone.LastError(), pc::kPointer);
}

TEST_F(Registration, ARegistryThatCannotBeWrittenFailsWithTheTypeLibrary) {
  const std::string keep = std::getenv("OPOS_REGISTRY");
  setenv("OPOS_REGISTRY", "/proc/opos-no-such-folder/registry.db", 1);
  EXPECT_EQ(pc::register_server(POWERCTL_PATH, false), pc::kSelfRegTypeLib);
  setenv("OPOS_REGISTRY", keep.c_str(), 1);
}

}  // namespace powerctl_test
