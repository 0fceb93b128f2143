#include "so/TqRKbdSO/rkbd_common.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "framework/gen1/ras/serial_interface.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "opos/rkbd_port_object.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqRKbdSO/messages.h"

namespace opos::tqrkbdso {

namespace psync = platform::sync;
namespace reg = platform::registry;
namespace pc = platform::com;

namespace {

constexpr uint32_t kGateMs = 4500;
constexpr uint32_t kAnswerWaitMs = 3000;
constexpr uint32_t kSaverPeriodMs = 60000;

// BuildStatisticsXml keeps its text in buffers of the whole module; every class and every saver
// thread of this library reaches it, one at a time.
std::mutex& StatisticsDocumentLock() {
  static std::mutex lock;
  return lock;
}

// Fields of the comma lists must not carry a comma of their own.
std::string Field(std::string value) {
  std::replace(value.begin(), value.end(), ',', ' ');
  return value;
}

}  // namespace

std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name) {
  return std::string(kServiceOposKey) + "\\" + std::string(device_class) + "\\" + std::string(device_name);
}

int32_t ReadSettings(const std::string& key_path, std::string_view model_default, PeekRange peek, RKbdSettings& out) {
  reg::CRegUty key;
  if (key.Open(reg::local_machine(), key_path, reg::kKeyRead) != 0) return kNoExist;
  out.Port = key.ReadString("Port").value_or("COM7");
  out.PortInitializeString = key.ReadString("Port_Initialize_String").value_or("9600,N,8,1");
  out.CommandTimeout = key.ReadLong("Command_Timeout");
  if (out.CommandTimeout < 100) out.CommandTimeout = 3000;
  out.PeekInterval = key.ReadLongDefNeg("PeekInterval");
  if (out.PeekInterval < peek.low || out.PeekInterval > peek.high) out.PeekInterval = peek.fallback;
  out.Model = key.ReadString("Model").value_or(std::string(model_default));
  out.TraceEnable = key.ReadBoolDefTrue("Trace_Enable");
  out.TraceSeparate = key.ReadBool("Trace_Separate");
  out.TraceTick = key.ReadBool("Trace_Tick");
  return kSuccess;
}

int32_t ModelCode(std::string_view model) {
  if (model.find("VRX61R") != std::string_view::npos) return 128;
  if (model.find("K6175KB11") != std::string_view::npos) return 12;
  return 13;
}

int32_t LanguageIndex() { return platform::codepage::ansi_code_page() == 932 ? 0 : 1; }

// ------------------------------------------------------------------------------------------
// Cross-process objects, claim and power gate

bool RKbdObjects::Create(std::string_view port) {
  const std::string suffix = gen1::PortSuffix(port);
  const auto event = [](std::string_view name) { return std::move(psync::Event::create(name, true, false).object); };
  NotExist = event("RurIvuPO_NotExist_" + suffix);
  Busy = event("RurIvuPO_Busy_" + suffix);
  CTS = event("RurIvuPO_CTS_" + suffix);
  PowerFail = event(gen1::kPowerFailEventName);
  TcoMessage = event(kTcoMessageEventName);
  TcoRequest = std::move(psync::Mutex::create(kTcoRequestMutexName).object);
  if (NotExist && Busy && CTS && PowerFail && TcoMessage && TcoRequest) return true;
  Close();
  return false;
}

void RKbdObjects::Close() {
  NotExist.reset();
  Busy.reset();
  CTS.reset();
  PowerFail.reset();
  TcoMessage.reset();
  TcoRequest.reset();
}

namespace {

// The claim mutex and the power-fail event together: 0 on the mutex (also abandoned by a holder
// that died: the claim is ours all the same), 107 on the power-fail event, else 112.
int32_t WaitForClaim(psync::Claim& claim, psync::Event* power_fail, int32_t timeout_ms) {
  std::array<psync::Waitable*, 1> also{power_fail};
  const std::span<psync::Waitable* const> extra =
      power_fail ? std::span<psync::Waitable* const>(also) : std::span<psync::Waitable* const>();
  const psync::WaitResult w = claim.wait(static_cast<uint32_t>(timeout_ms), extra);
  if (w.acquired() && w.index == 0) return kSuccess;
  if (w.acquired()) return kNoHardware;
  return kTimeout;
}

}  // namespace

int32_t ClaimMutex(std::unique_ptr<psync::Claim>& claim, std::string_view name, psync::Event* power_fail,
                   int32_t timeout_ms) {
  const bool made_here = !claim;
  if (made_here) {
    psync::Opened<psync::Claim> c = psync::Claim::create(name);
    if (!c) return kFailure;
    claim = std::move(c.object);
  }
  const int32_t rc = WaitForClaim(*claim, power_fail, timeout_ms);
  if (rc != kSuccess && made_here) claim.reset();
  return rc;
}

bool PowerGate(const RKbdObjects& o) {
  if (!o.KeyboardLost()) return true;
  return WaitForKeyboard(o, kGateMs);
}

bool WaitForKeyboard(const RKbdObjects& o, uint32_t limit_ms) {
  const uint32_t start = platform::clock::tick_count();
  // Unsigned difference: survives the wrap of the 32-bit tick counter.
  while (platform::clock::tick_count() - start < limit_ms) {
    if (RKbdObjects::IsSet(o.PowerFail.get()) || o.PortObjectGone()) return false;
    platform::thread::sleep_ms(10);
    if (!RKbdObjects::IsSet(o.NotExist.get()) && RKbdObjects::IsSet(o.CTS.get())) return true;
  }
  return false;
}

// ------------------------------------------------------------------------------------------
// Hardware-information requests

namespace {

// False when the request did not get its turn.
bool Exchange(gen1::CPODriver& po, RKbdObjects& o, std::string_view request) {
  // No answer comes through a Port Object that is gone.
  if (po.Disconnected()) return false;
  // Abandoned by a holder that died counts as ours.
  if (o.TcoRequest && !o.TcoRequest->wait(o.TcoRequestTimeout).acquired()) return false;
  if (o.TcoMessage) o.TcoMessage->reset();
  po.WritePort(rkbdpo::kSlotHardwareRequest, static_cast<int32_t>(request.size()), request, 0, 0, 0);
  // A late answer is read anyway.
  if (o.TcoMessage && !po.Disconnected()) {
    (void)o.TcoMessage->wait(kAnswerWaitMs);
    o.TcoMessage->reset();
  }
  if (o.TcoRequest) o.TcoRequest->release();
  return true;
}

}  // namespace

std::string RequestHardwareNumber(gen1::CPODriver& po, RKbdObjects& o, int32_t command, int32_t subcommand,
                                  int32_t answer_index) {
  const char bytes[7] = {0x02, 0x07, 0x09, 0x00, static_cast<char>(command), static_cast<char>(subcommand), 0x00};
  if (!Exchange(po, o, std::string_view(bytes, sizeof bytes))) return answer_index == 0 ? " " : "N/A";
  return GetPortObjectNumberText(po, answer_index);
}

std::string RequestHardwareText(gen1::CPODriver& po, RKbdObjects& o, int32_t command, int32_t address,
                                int32_t minimum_length, int32_t answer_index) {
  const char bytes[9] = {0x02,
                         0x09,
                         0x09,
                         0x00,
                         static_cast<char>(command),
                         static_cast<char>((address >> 8) & 0xFF),
                         static_cast<char>(address & 0xFF),
                         static_cast<char>(minimum_length),
                         0x00};
  if (!Exchange(po, o, std::string_view(bytes, sizeof bytes))) return "N/A";
  std::string text = po.GetPropertyString(answer_index);
  if (text.size() < static_cast<std::size_t>(std::max(minimum_length, 0))) return "N/A";
  return text;
}

std::string GetPortObjectNumberText(gen1::CPODriver& po, int32_t index) {
  if (index == 0) return " ";
  const int32_t n = po.GetPropertyNumber(index);
  if (n < 0) return " ";
  return std::to_string(n);
}

std::string GetSerialInterfaceName(std::string_view port_name) { return gen1::GetSerialInterfaceName(port_name); }

// ------------------------------------------------------------------------------------------
// Statistics

pc::BStr BuildStatistics(gen1::CPODriver& po, RKbdObjects& o, const pc::BStr& request, const StatisticsInput& in) {
  std::string install = "N/A";
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), in.DeviceKey, reg::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  RequestHardwareNumber(po, o, 7, 0x99, 0);
  const std::string leading = in.LeadingManufacturerPairs ? in.LeadingManufacturerPairs(po, o) : std::string();
  const std::string answer = RequestHardwareText(po, o, 9, 0x0E40, 48, rkbdpo::kHardwareAnswerText);
  std::string serial = "N/A", made = "N/A", programmed = in.NoInformationDate, model = "61R/M";
  if (answer.size() >= 48) {
    serial = answer.substr(0, 32);
    if (serial[0] == ' ') serial = "N/A";
    made = answer.substr(32, 8);
    programmed = answer.substr(40, 8);
    model = "61U";
  }
  const std::string interface = GetSerialInterfaceName(po.GetPropertyString(rkbdpo::kPortNameText));
  const std::string firmware = po.GetPropertyString(rkbdpo::kFirmwareText);
  int32_t minutes = 0;
  const std::string powered = GetPortObjectNumberText(po, rkbdpo::kPoweredMinutes);
  std::from_chars(powered.data(), powered.data() + powered.size(), minutes);
  const int32_t hours = minutes / 60;

  std::array<char, 1024> names{};
  gen1::CopyBstrToChars(request, names.data(), 511);

  const std::string statistics =
      "HoursPoweredCount," + std::to_string(hours) + ",CommunicationErrorCount,N/A," + in.ClassPairs;
  const std::string manufacturer = leading + "LastProgrammingDate," + Field(programmed) + "," + in.ManufacturerPairs;
  const std::string equipment = "1.10," + in.DeviceClass + ",Talmaro," + model + "," + Field(serial) + "," +
                                Field(made) + "," + Field(firmware) + "," + interface + "," + Field(install) + ",";
  std::lock_guard lk(StatisticsDocumentLock());
  return gen1::BuildStatisticsXml(names.data(), statistics, manufacturer, equipment, in.DeviceKey);
}

// ------------------------------------------------------------------------------------------
// Event log

std::string_view ExceptionKindText(int32_t language, int32_t kind) {
  // Shift JIS under code page 932.
  static constexpr std::string_view kEnglish[] = {"OLE Exception", "OLE Dispatch Exception", "Memory Exception",
                                                  "MFC Exception", "Exception"};
  static constexpr std::string_view kJapanese[] = {
      "OLE \x97\xe1\x8a\x4f", "OLE \x83\x66\x83\x42\x83\x58\x83\x70\x83\x62\x83\x60\x97\xe1\x8a\x4f",
      "\x83\x81\x83\x82\x83\x8a\x97\xe1\x8a\x4f", "MFC \x97\xe1\x8a\x4f", "\x97\xe1\x8a\x4f"};
  if (kind < 1 || kind > 5) return {};
  return language == 0 ? kJapanese[kind - 1] : kEnglish[kind - 1];
}

void ReportComError(gen1::CTqRAS& ras, int32_t language, std::string_view method, int32_t kind, int32_t code) {
  if (!ras.IsOpen()) return;
  std::string data;
  if (code != 0) {
    const auto u = static_cast<uint32_t>(code);
    data = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF), static_cast<char>((u >> 16) & 0xFF),
            static_cast<char>((u >> 24) & 0xFF)};
  }
  ras.Report(1, static_cast<uint16_t>(platform::eventlog::EventType::error), MSG_COM_EXCEPTION, data,
             {std::string(method), std::string(ExceptionKindText(language, kind))});
}

// ------------------------------------------------------------------------------------------
// The saver

void StatisticsSaver::Start(const gen1::CPODriver& main, std::string device_key, std::function<bool()> is_idle,
                            Refresh refresh) {
  Stop();
  stop_ = gen1::NewUnnamedEvent();
  if (!stop_) return;
  device_key_ = std::move(device_key);
  is_idle_ = std::move(is_idle);
  refresh_ = std::move(refresh);
  if (!thread_.Start(main, [this](gen1::CPODriver& po) { Run(po); })) stop_.reset();
}

void StatisticsSaver::Stop() {
  thread_.Stop(stop_.get());
  stop_.reset();
}

void StatisticsSaver::Run(gen1::CPODriver& po) {
  int32_t minutes = 0;
  for (;;) {
    const psync::WaitResult w = stop_->wait(kSaverPeriodMs);
    int32_t every = 0;
    {
      reg::CRegUty key;
      if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) every = key.ReadLong("StatsUpdateMinutes");
    }
    if (w.status != psync::WaitStatus::Timeout) break;
    if (!is_idle_()) continue;
    if (every == 0) {
      minutes = 0;
    } else if (++minutes >= every) {
      refresh_(po);
      minutes = 0;
    }
  }
}

}  // namespace opos::tqrkbdso
