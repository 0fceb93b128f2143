#include "so/TqPowSO/tests/pow_co_support.h"

#include <algorithm>
#include <cstdio>

#include "co/testing/fake_control_object.h"
#include "platform/com/client.h"
#include "platform/serial/port_map.h"
#include "platform/window/window.h"

namespace pow_co {

namespace pc = platform::com;
namespace pw = platform::window;
namespace tp = opos::tqpowso;

std::string DeviceKey(const std::string& folder, const std::string& device) {
  return std::string(opos::kServiceOposKey) + "\\" + folder + "\\" + device;
}

void WriteDeviceKey(const std::string& folder, const std::string& device, const Values& values) {
  reg::Opened k = reg::local_machine().create(DeviceKey(folder, device), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string("", folder == "POSPower" ? kPowerProgId : kPsuProgId), 0u);
  EXPECT_EQ(k.key.set_string("Port", "COM30"), 0u);
  EXPECT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
  EXPECT_EQ(k.key.set_string("Statistics", "Memory"), 0u);
  EXPECT_EQ(k.key.set_string("Command_Timeout", "3000"), 0u);
  EXPECT_EQ(k.key.set_string("SendReady_Timeout", "1000"), 0u);
  EXPECT_EQ(k.key.set_string("SendDone_Timeout", "1000"), 0u);
  for (const auto& [name, value] : values) EXPECT_EQ(k.key.set_string(name, value), 0u);
  EXPECT_TRUE(reg::local_machine().create(DeviceKey("POSPower", "TqPOSPower") + "\\Stat", reg::kKeyAllAccess));
}

void MapPort(const std::string& port, const std::string& vport) {
  reg::Opened k = reg::local_machine().create(std::string(platform::serial::RegistryPortMap::kKey), reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  EXPECT_EQ(k.key.set_string(port, "vport:" + vport), 0u);
}

std::string UniqueVport() {
  static int n = 0;
  return "powco" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

std::unique_ptr<psync::Event> NamedEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (opos::co::pump_until(done, 20)) return true;
  }
  return done();
}

DirectOpen OpenDirectly(const std::string& device_class, const std::string& device, bool twice,
                        std::vector<std::string> missing_callbacks) {
  DirectOpen out;
  pc::Ref<pc::Dispatch> object;
  const char* prog_id = device_class == "TqPowerSupplyUnit" ? kPsuProgId : kPowerProgId;
  if (pc::create_instance(prog_id, &object) != pc::kOk) return out;
  pc::DispatchDriver driver;
  driver.attach(object.get(), false);
  auto control = opos::co::testing::FakeControlObject::create(std::move(missing_callbacks));
  const auto call = [&](const char* name, std::initializer_list<pc::Variant> args) {
    pc::DispId id = 0;
    pc::Variant result;
    if (driver.get_id(name, &id) != pc::kOk) return -1;
    if (driver.invoke(id, pc::InvokeKind::Method, args, &result)) return -1;
    int32_t v = -1;
    result.to_i4(&v);
    return v;
  };
  const auto open = [&] {
    return call("OpenService", {pc::Variant(BStr(device_class.begin(), device_class.end())),
                                pc::Variant(BStr(device.begin(), device.end())), pc::Variant::borrowed(control.get())});
  };
  out.first = open();
  if (twice) out.second = open();
  out.open_result = call("GetOpenResult", {});
  (void)call("Close", {});
  return out;
}

// ------------------------------------------------------------------------------------------
// Peers

namespace {

std::string PeerPrefix() {
  static int n = 0;
  return "pow co peer " + std::to_string(::getpid()) + "." + std::to_string(++n) + " ";
}

template <class CO>
int RunPeer(const std::string& prefix, const std::string& device, const std::string& steps) {
  std::vector<std::unique_ptr<psync::Event>> marks;  // open until the parent has seen them
  const auto mark = [&](const std::string& name) {
    marks.push_back(NamedEvent(prefix + name));
    if (marks.back()) marks.back()->set();
  };
  int seen = 0;
  CO co;
  co.events().status_update = [&](int32_t s) {
    ++seen;
    mark("value" + std::to_string(seen) + "_" + std::to_string(s));
    mark("seen" + std::to_string(seen));
  };
  if (co.Open(device) != opos::kSuccess) return 240;
  if (steps.find("claim") != std::string::npos && co.ClaimDevice(1000) != opos::kSuccess) return 241;
  if (steps.find("notify") != std::string::npos) co.SetPowerNotify(opos::kPowerNotifyEnabled);
  if (steps.find("enable") != std::string::npos) co.SetDeviceEnabled(true);
  auto quit = NamedEvent(prefix + "quit");
  auto disable = NamedEvent(prefix + "disable");
  if (!quit || !disable) return 242;
  mark("ready");
  for (;;) {
    psync::Waitable* objects[] = {quit.get(), disable.get()};
    const psync::WaitResult w = pw::msg_wait_any(objects, psync::kInfinite);
    if (w.acquired() && w.index == 0) break;
    if (w.acquired() && w.index == 1) {
      disable->reset();
      co.SetDeviceEnabled(false);
      mark("disabled");
    }
    opos::co::pump_pending();
  }
  co.events().status_update = nullptr;
  co.Close();
  return seen;
}

}  // namespace

OPOS_CHILD_ROLE(device) {
  const std::string& prefix = args.at(0);
  if (args.at(1) == "POSPower") return RunPeer<opos::co::POSPower>(prefix, args.at(2), args.at(3));
  return RunPeer<opos::co::PowerSupplyUnit>(prefix, args.at(2), args.at(3));
}

Peer::Peer(const std::string& device_class, const std::string& device, const std::string& steps)
    : prefix_(PeerPrefix()) {
  child_ = std::make_unique<opos::test::Child>(
      opos::test::Child::spawn("device", {prefix_, device_class, device, steps.empty() ? "-" : steps}));
}

bool Peer::Event(const std::string& name, std::chrono::milliseconds limit) {
  kept_.push_back(NamedEvent(prefix_ + name));
  return kept_.back() && kept_.back()->wait(static_cast<uint32_t>(limit.count())).acquired();
}

void Peer::Set(const std::string& name) {
  kept_.push_back(NamedEvent(prefix_ + name));
  if (kept_.back()) kept_.back()->set();
}

int Peer::Quit() {
  Set("quit");
  return child_->wait();
}

void Peer::Kill() {
  child_->kill();
  (void)child_->wait();
}

// ------------------------------------------------------------------------------------------
// PowTest

void PowTest::SetUp() {
  log_path_ = registry_.folder() + "/events.log";
  setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
  ASSERT_EQ(pc::register_server(TQPOWSO_PATH, false), pc::kOk);
  vport_ = UniqueVport();
  board_ = std::make_unique<sim::PowerBoardSimulator>(vport_);
  ASSERT_EQ(board_->sim().error(), 0u);
  MapPort("COM30", vport_);
  WriteDeviceKey("POSPower", kPower);
  WriteDeviceKey("POSPower", kPower2);
  WriteDeviceKey("TqPowerSupplyUnit", kPsu);
  WriteDeviceKey("TqPowerSupplyUnit", kPsu2);
}

void PowTest::TearDown() {
  board_.reset();
  unsetenv("OPOS_EVENTLOG");
}

std::vector<platform::eventlog::Entry> PowTest::Entries() const {
  return platform::eventlog::read_log(log_path_).entries;
}

std::size_t PowTest::Logged(uint32_t id, const std::string& text) const {
  const auto entries = Entries();
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e.id == id && (text.empty() || std::find(e.strings.begin(), e.strings.end(), text) != e.strings.end());
  }));
}

bool PowTest::OpenOwner(const std::function<int32_t()>& open) {
  auto section = tp::PowerSharedData::open();
  if (!section) return false;
  const int32_t base = section->get(tp::PowerLayout::ChangeCount);
  board().clear_commands();
  if (open() != opos::kSuccess) return false;
  if (!WaitFor([&] { return section->get(tp::PowerLayout::ChangeCount) >= base + 2; })) return false;
  auto update = psync::Event::open("Talmaro PosPower Power Status Update Event");
  if (!update) return false;
  return WaitFor([&] { return !update->wait(0).acquired(); });
}

}  // namespace pow_co
