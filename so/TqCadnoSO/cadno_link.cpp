#include "so/TqCadnoSO/cadno_link.h"

#include <algorithm>
#include <array>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "platform/clock/clock.h"
#include "platform/com/client.h"
#include "platform/com/result.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"

namespace opos::tqcadnoso {

namespace psync = platform::sync;
namespace reg = platform::registry;
namespace pclock = platform::clock;

const std::array<std::string_view, 17> kSoifNames = {"GetPropertyNumber",
                                                     "SetPropertyNumber",
                                                     "GetPropertyString",
                                                     "SetPropertyString",
                                                     "OpenService",
                                                     "Close",
                                                     "Claim",
                                                     "Release",
                                                     "CheckHealth",
                                                     "ClearInput",
                                                     "ClearOutput",
                                                     "DirectIO",
                                                     "LogicalReset",
                                                     "WritePort",
                                                     "ReadPort",
                                                     "GetOutputResult",
                                                     "SOErrorResponse"};

namespace {

constexpr uint32_t kRemoteAnswerWaitMs = 3000;
constexpr const char* kNoData = "No Data";
constexpr uint32_t kStatisticsPeriodMs = 60000;

std::unique_ptr<psync::Event> NamedEvent(const std::string& name) {
  return std::move(psync::Event::create(name, true, false).object);
}

// Fields of the comma lists must not carry a comma of their own: one in an answer from the unit
// would shift every field after it.
std::string Field(std::string value) {
  for (char& c : value)
    if (c == ',') c = ' ';
  return value.empty() ? "N/A" : value;
}

// The last call through `po` failed because the Port Object's connection has ended.
bool ConnectionEnded(const gen1::CPODriver& po) {
  return po.ExceptionKind() == static_cast<int32_t>(platform::com::ExceptionKind::Ole) &&
         po.ExceptionCode() == static_cast<int32_t>(platform::com::kDisconnected);
}

}  // namespace

std::string DeviceKeyPath(std::string_view device_class, std::string_view device_name) {
  return std::string(kServiceOposKey) + "\\" + std::string(device_class) + "\\" + std::string(device_name);
}

// ------------------------------------------------------------------------------------------
// The port's named objects

bool LineObjects::Open(std::string_view port) {
  const std::string suffix = gen1::PortObjectSuffix(port);
  PowerFail = NamedEvent(gen1::kPowerFailEventName);
  NotExist = NamedEvent("RurIvuPO_NotExist_" + suffix);
  Busy = NamedEvent("RurIvuPO_Busy_" + suffix);
  Cts = NamedEvent("RurIvuPO_CTS_" + suffix);
  RemoteMessage = NamedEvent(kRemoteMessageEventName);
  Request = std::move(psync::Mutex::create(kRequestMutexName).object);
  if (PowerFail && NotExist && Busy && Cts && RemoteMessage && Request) return true;
  Close();
  return false;
}

void LineObjects::Close() {
  PowerFail.reset();
  NotExist.reset();
  Busy.reset();
  Cts.reset();
  RemoteMessage.reset();
  Request.reset();
}

int32_t LineObjects::CheckLine() const {
  return IsSet(PowerFail.get()) || IsSet(NotExist.get()) ? kNoHardware : kSuccess;
}

int32_t LineObjects::WaitForLine(uint32_t limit_ms) const {
  if (!PowerFail || !NotExist || !Cts) return kNoHardware;
  if (!IsSet(PowerFail.get()) && !IsSet(NotExist.get())) return kSuccess;
  const uint32_t start = pclock::tick_count();
  for (;;) {
    if (IsSet(PowerFail.get())) return kNoHardware;
    const bool lost = IsSet(NotExist.get());
    const bool cts = IsSet(Cts.get());
    if (!lost && cts) return kSuccess;
    // Unsigned difference: survives the wrap of the 32-bit tick count.
    const uint32_t spent = pclock::ticks_between(start, pclock::tick_count());
    if (spent >= limit_ms) return kNoHardware;
    // Any change of the three from what was just read ends the wait.
    psync::Waitable* objects[] = {PowerFail.get(), &NotExist->change_from(lost), &Cts->change_from(cts)};
    (void)psync::wait_any(objects, limit_ms - spent);
  }
}

int32_t TakeClaim(std::unique_ptr<psync::Claim>& claim, const std::string& name, psync::Event* power_fail,
                  int32_t timeout_ms) {
  psync::Opened<psync::Claim> made = psync::Claim::create(name);
  if (!made) return kFailure;  // also a name that belongs to an object of another kind
  psync::Waitable* also[] = {power_fail};
  const uint32_t timeout = timeout_ms < 0 ? psync::kInfinite : static_cast<uint32_t>(timeout_ms);
  const psync::WaitResult w =
      made->wait(timeout, power_fail ? std::span<psync::Waitable* const>(also) : std::span<psync::Waitable* const>());
  // Left by a holder that died: the claim is ours all the same.
  if (w.acquired() && w.index == 0) {
    claim = std::move(made.object);
    return kSuccess;
  }
  if (w.acquired() && w.index == 1) return kNoHardware;
  return kTimeout;
}

// ------------------------------------------------------------------------------------------
// The Port Object connection

CadnoLink::CadnoLink()
    : sink_(platform::com::Ref<gen1::CDllFromPO>::adopt(new gen1::CDllFromPO(&gen1::ThisModuleLock()))),
      queue_event_(gen1::NewUnnamedEvent()) {
  sink_->SetOwner(queue_event_.get(), &queue_, &queue_mu_);
}

CadnoLink::~CadnoLink() {
  Disconnect();
  sink_->SetOwner(nullptr, nullptr, nullptr);
}

int32_t CadnoLink::Connect(const BStr& device_class, const BStr& device_name, int32_t slot) {
  if (!queue_event_) return kFailure;
  if (const int32_t rc = po_.Create(kPortObjectProgId); rc != kSuccess) return rc;
  const int32_t rc = po_.OpenService(device_class, device_name, sink_.get(), slot, 0);
  if (rc != kSuccess) {
    (void)po_.Destroy();
    return rc;
  }
  connection_number_ = po_.GetPropertyNumber(kPoConnectionNumber);
  return kSuccess;
}

void CadnoLink::Disconnect() {
  if (po_.IsOpened()) (void)po_.Close();
  if (po_.IsCreated()) (void)po_.Destroy();
}

std::unique_ptr<gen1::CEventRec> CadnoLink::TakeRecord() {
  std::lock_guard lk(queue_mu_);
  std::unique_ptr<gen1::CEventRec> record;
  if (!queue_.empty()) {
    record = std::move(queue_.front());
    queue_.erase(queue_.begin());
  }
  // Under the lock the callback object appends with: a record that comes now sets it again.
  if (queue_.empty() && queue_event_) queue_event_->reset();
  return record;
}

void CadnoLink::Append(std::unique_ptr<gen1::CEventRec> record) {
  if (!record) return;
  std::lock_guard lk(queue_mu_);
  queue_.push_back(std::move(record));
  if (queue_event_) queue_event_->set();
}

void CadnoLink::ClearQueue() {
  std::lock_guard lk(queue_mu_);
  queue_.clear();
  if (queue_event_) queue_event_->reset();
}

// ------------------------------------------------------------------------------------------
// Remote messages and the statistics document

CadnoStatistics::CadnoStatistics(std::string_view category, std::span<const RemoteItem> items)
    : category_(category), items_(items) {}

std::string CadnoStatistics::RequestRemoteMessage(gen1::CPODriver& po, LineObjects& line, int digit, int32_t property) {
  // No answer comes through a Port Object that is gone: nothing is asked, and nothing waited for.
  if (po.Disconnected()) return kNoData;
  // Left by a holder that died: the mutex is ours all the same.
  const bool held = line.Request && line.Request->wait(psync::kInfinite).acquired();
  if (line.RemoteMessage) line.RemoteMessage->reset();
  const std::string frame = {'3', 'z', static_cast<char>('0' + digit), '\r'};
  const int32_t written = po.WritePort(kSlotLine, static_cast<int32_t>(frame.size()), frame, 0, 0, 0);
  const bool gone = po.Disconnected() || (written == kFailure && ConnectionEnded(po));
  std::string text;
  if (!gone) {
    // No answer in time is no error: the Port Object holds what it had.
    if (line.RemoteMessage) {
      (void)line.RemoteMessage->wait(kRemoteAnswerWaitMs);
      line.RemoteMessage->reset();
    }
    text = po.GetPropertyString(property);
    // The driver's failure text is no answer of the unit's.
    if (!po.IsOpened() || po.ExceptionKind() != 0) text.clear();
  }
  if (held) line.Request->release();
  if (text.size() < 7) return kNoData;
  return text.substr(5, text.size() - 6);
}

BStr CadnoStatistics::Collect(gen1::CPODriver& po, LineObjects& line, const BStr& names,
                              const std::string& device_key) {
  std::lock_guard collecting(collect_mu_);
  std::string install = "N/A";
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key, reg::kKeyRead) == 0) {
      const auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  std::string model_and_serial = "No Data", firmware = "N/A", interface = "N/A", manufacturer;
  for (const RemoteItem& item : items_) {
    const std::string answer = RequestRemoteMessage(po, line, item.Digit, item.Property);
    switch (item.As) {
      case RemoteItem::Use::kModelAndSerial:
        model_and_serial = answer;
        break;
      case RemoteItem::Use::kFirmware:
        firmware = answer;
        break;
      case RemoteItem::Use::kInterface:
        interface = answer;
        break;
      case RemoteItem::Use::kManufacturer:
        manufacturer += std::string(item.Name) + "," + Field(answer) + ",";
        break;
    }
  }
  {
    std::lock_guard lk(answers_mu_);
    model_and_serial_ = model_and_serial;
    firmware_ = firmware;
  }
  const std::string model = model_and_serial.substr(0, 7);
  const std::string serial =
      model_and_serial.size() > 9 ? model_and_serial.substr(model_and_serial.size() - 9) : model_and_serial;
  std::array<char, 1024> list{};
  gen1::CopyBstrToChars(names, list.data(), 511);  // at most 1020 characters, always ended
  const std::string equipment = "1.10," + std::string(category_) + ",Talmaro," + Field(model) + "," + Field(serial) +
                                ",N/A," + Field(firmware) + "," + Field(interface) + "," + Field(install);
  return gen1::BuildStatisticsXml(list.data(), "HoursPoweredCount,N/A,CommunicationErrorCount,N/A", manufacturer,
                                  equipment, device_key);
}

std::string CadnoStatistics::ModelAndSerial() const {
  std::lock_guard lk(answers_mu_);
  return model_and_serial_;
}

std::string CadnoStatistics::Firmware() const {
  std::lock_guard lk(answers_mu_);
  return firmware_;
}

// ------------------------------------------------------------------------------------------
// The statistics thread

bool StatisticsThread::Start(const gen1::CPODriver& main, std::string device_key, std::function<bool()> idle,
                             Refresh refresh) {
  // One thread, one stop event, one driver: a claim after a release finds it running and keeps it.
  if (thread_.Running()) return true;
  stop_ = gen1::NewUnnamedEvent();
  if (!stop_) return false;
  device_key_ = std::move(device_key);
  idle_ = std::move(idle);
  refresh_ = std::move(refresh);
  if (thread_.Start(main, [this](gen1::CPODriver& po) { Run(po); })) return true;
  stop_.reset();
  return false;
}

void StatisticsThread::Stop() {
  thread_.Stop(stop_.get());
  stop_.reset();
}

void StatisticsThread::Run(gen1::CPODriver& po) {
  int32_t minutes = 0;
  for (;;) {
    const psync::WaitResult w = stop_->wait(kStatisticsPeriodMs);
    int32_t every = 0;
    {
      reg::CRegUty key;
      if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) == 0) every = key.ReadLong("StatsUpdateMinutes");
    }
    if (w.status != psync::WaitStatus::Timeout || thread_.Stopping()) break;
    if (!idle_()) continue;  // a busy or failed device pauses the count
    if (every <= 0) {
      minutes = 0;
    } else if (++minutes >= every) {
      refresh_(po);
      minutes = 0;
    }
  }
}

}  // namespace opos::tqcadnoso
