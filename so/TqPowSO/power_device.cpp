// CPowerDevice: opening and closing, the claim, CheckHealth and DirectIO of both device classes.
#include "so/TqPowSO/power_device.h"

#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/registry/registry.h"
#include "so/TqPowSO/power_messages.h"
#include "so/TqPowSO/power_statistics.h"

namespace opos::tqpowso {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace reg = platform::registry;
namespace g1 = opos::gen1;
using platform::eventlog::EventType;

namespace {

uint32_t Timeout(int32_t value, uint32_t fallback) { return value < 100 ? fallback : static_cast<uint32_t>(value); }

}  // namespace

CPowerDevice::CPowerDevice(std::string_view description, int mode)
    : CDevice({kServiceObjectVersion, kClaimable | kSetPropertyClearsResults, description},
              g1::CDllToCO::CloseRule::kInsideHandler, g1::TraceStreams::kNamed) {
  device_description_ = "Orvanta Talmaro POSPower";
  device_name_text_ = "Talmaro POSPower";
  // The board's port carries its status words and records only: no card or key data to hide.
  trace_.SetPortBytes(g1::PortBytes::kInClear);
  comm_.Mode = mode;
  comm_.EventTarget = this;
}

// The classes close an open device in their own destructors, where its disabling still reaches
// them; what is left here is only undone.
CPowerDevice::~CPowerDevice() {
  if (opened_) Undo();
}

void CPowerDevice::Report(int32_t level, EventType type, uint32_t id, const char* english, const char* japanese,
                          std::string data) {
  if (!ras_.IsOpen()) return;
  std::vector<std::string> strings;
  if (english) strings.push_back(StepText(english, japanese));
  (void)ras_.Report(level, static_cast<uint16_t>(type), id, data, strings);
}

// ------------------------------------------------------------------------------------------
// Properties

int32_t CPowerDevice::GetPropertyNumber(int32_t index) {
  trace_.TraceLong(Trace(), "MGpN", 1, index);
  const int32_t value = CDevice::GetPropertyNumber(index);
  trace_.TraceLong(Trace(), "mGpN", 1, value);
  return value;
}

void CPowerDevice::SetPropertyNumber(int32_t index, int32_t value) {
  trace_.TraceLong(Trace(), "MSpN", 2, index, value);
  CDevice::SetPropertyNumber(index, value);
  trace_.TraceLong(Trace(), "mSpN", 2, result_code_, result_code_extended_);
}

BStr CPowerDevice::GetPropertyString(int32_t index) {
  trace_.TraceLong(Trace(), "MGpS", 1, index);
  BStr value = CDevice::GetPropertyString(index);
  trace_.TraceStr(Trace(), "mGpS", g1::BstrToAnsi(value));
  return value;
}

void CPowerDevice::SetPropertyString(int32_t index, const BStr& value) {
  trace_.TraceStr(Trace(), "MSpS", g1::BstrToAnsi(value), 1, index);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  trace_.TraceLong(Trace(), "mSpS", 2, result_code_, result_code_extended_);
}

int32_t CPowerDevice::COFreezeEvents(bool freeze) {
  trace_.TraceLong(Trace(), "MCFz", 1, freeze ? 1 : 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  // The queue wakes its delivery thread when the freeze ends and FreezeEvents is off.
  queue_.SetControlObjectFreeze(freeze);
  trace_.TraceLong(Trace(), "mCFz", 2, result_code_, result_code_extended_);
  return kSuccess;
}

void CPowerDevice::QueueStatusRecord(int32_t value) {
  auto r = std::make_unique<g1::CStatusEventRec>();
  r->Type = g1::kStatusUpdateEvent;
  r->Value = value;
  queue_.QueueEvent(std::move(r));
}

// ------------------------------------------------------------------------------------------
// OpenService / CloseService

int32_t CPowerDevice::FailOpen(int32_t open_result, int32_t result) {
  open_result_ = open_result;
  SetResultCode(result);
  trace_.TraceLong(Trace(), "mOpn", 3, result_code_, result_code_extended_, open_result_);
  return result;
}

int32_t CPowerDevice::OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control) {
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (opened_) {
    Report(2, EventType::error, MSG_POW_ERROR, "multiple open", "二重Open");
    return FailOpen(451, kIllegal);
  }
  device_class_ = g1::BstrToAnsi(device_class);
  device_name_ = g1::BstrToAnsi(device_name);
  device_key_ = std::string(kServiceOposKey) + "\\" + KeyFolder() + "\\" + device_name_;
  {
    reg::CRegUty key;
    if (key.Open(reg::local_machine(), device_key_, reg::kKeyRead) != 0) return FailOpen(403, kNoExist);
    settings_ = Settings();
    if (auto v = key.ReadString("Port")) settings_.Port = *v;
    if (auto v = key.ReadString("Port_Initialize_String")) settings_.Port_Initialize_String = *v;
    settings_.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
    settings_.Trace_Tick = key.ReadBool("Trace_Tick");
    settings_.Command_Timeout = Timeout(key.ReadLong("Command_Timeout"), 6000);
    settings_.SendReady_Timeout = Timeout(key.ReadLong("SendReady_Timeout"), 3000);
    settings_.SendDone_Timeout = Timeout(key.ReadLong("SendDone_Timeout"), 6000);
    ReadClassSettings(key);
  }
  language_ = LanguageIndex();

  if (ras_.Open(device_class_, device_name_, StepText("POSPower", "パワーマネージメント"), settings_.Port, kEventSource,
                "", 3, kCounterNames, kEventSourceRegistered) != 0)
    return FailOpen(454, kFailure);
  if (const int32_t rc = stat_.Open(kStatClass, kStatDevice, kEquipment, kStatistics, kManufacturer); rc != kSuccess) {
    ras_.Close();
    return FailOpen(455, rc);
  }
  if (!co_.Open(control, g1::CDllToCO::kNoDataMask, device_name_)) {
    Report(2, EventType::error, MSG_POW_FAILED, "to connect CO", "COとのLINK確立");
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    return FailOpen(452, kNoService);
  }
  OpenTrace(KeyFolder(), settings_.Trace_Enable, settings_.Trace_Tick, "M");
  trace_.TraceStr(Trace(), "MOpn", device_name_);

  auto claim = psync::Claim::create(kClaimName);
  claim_ = std::move(claim.object);
  comm_.Enabled = false;
  comm_.PortName = settings_.Port;
  comm_.PortSettings = settings_.Port_Initialize_String;
  comm_.CommandTimeout = settings_.Command_Timeout;
  comm_.SendReadyTimeout = settings_.SendReady_Timeout;
  comm_.SendDoneTimeout = settings_.SendDone_Timeout;
  comm_.PowerFailReported = false;
  comm_.TraceHandle = Trace();
  comm_.Language = language_;
  comm_.EventWindow = co_.Window();
  comm_.StatsObject = &stat_;
  comm_.Trace = &trace_;
  comm_.Ras = &ras_;
  BindLink();
  if (!claim_ || comm_.Open() != 0) {
    Report(2, EventType::error, MSG_POW_FAILED, "to initialize COM port", "COMポート初期設定");
    Undo();
    return FailOpen(456, kFailure);
  }
  state_ = kStateIdle;
  queue_.SetClosing(false);
  if (!queue_.Start()) {
    Report(2, EventType::error, MSG_POW_FAILED, "to create Event thread", "イベント通知スレッド起動");
    Undo();
    return FailOpen(453, kFailure);
  }
  std::string installed;
  if (stat_.GetString(gen2::kStatEquipment, gen2::kStatInstallationDate, &installed) == kSuccess && installed.empty())
    (void)stat_.SetString(gen2::kStatEquipment, gen2::kStatInstallationDate, "");

  switch (comm_.RequestOpenStatus([this](bool owner) { SharedSettings(owner); })) {
    case CPowerComm::OpenReply::kDone:
      break;
    case CPowerComm::OpenReply::kSendFailed:
      Report(2, EventType::error, MSG_POW_FAILED, "to send status command", "状態取得コマンドの送信");
      Undo();
      return FailOpen(456, kFailure);
    case CPowerComm::OpenReply::kNoReply:
      Report(1, EventType::error, MSG_POW_NO_MESSAGE);
      Undo();
      return FailOpen(456, kFailure);
  }
  opened_ = true;
  AfterOpen();
  BindTraceToDelivery(0);
  open_result_ = 0;
  SetResultCode(kSuccess);
  trace_.TraceLong(Trace(), "mOpn", 2, result_code_, result_code_extended_);
  return kSuccess;
}

void CPowerDevice::Undo() {
  co_.SetEventsEnabled(false);
  closing_ = true;
  co_.Detach();
  queue_.SetClosing(true);
  queue_.Stop();
  comm_.Close();
  comm_.Enabled = false;
  CloseDelivery();
  claim_.reset();
  claimed_ = false;
  device_enabled_ = false;
  state_ = kStateClosed;
  opened_ = false;
  closing_ = false;
  CloseTrace();
  if (ras_.IsOpen()) ras_.Close();
  if (stat_.IsOpen()) stat_.Close();
}

int32_t CPowerDevice::CloseService() {
  trace_.TraceLong(Trace(), "MCls", 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  if (!opened_) return kSuccess;
  if (co_.DisableEvents() == 1) return SetResultCode(kBusy);
  closing_ = true;
  if (claimed_) (void)ReleaseClaim();
  if (device_enabled_) (void)SetDeviceEnabled(false);
  trace_.TraceLong(Trace(), "mCls", 2, kSuccess, 0);
  Undo();
  return SetResultCode(kSuccess);
}

// ------------------------------------------------------------------------------------------
// Claim, CheckHealth, DirectIO

int32_t CPowerDevice::ClaimDevice(int32_t timeout) {
  trace_.TraceLong(Trace(), "MClm", 1, timeout);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kSuccess;
  if (!opened_) {
    rc = kClosed;
  } else if (!claimed_) {
    comm_.ClaimWaiting = true;
    psync::Event* power_fail = comm_.ClaimPowerFail();
    power_fail->reset();
    // The claim is the first object waited for: a free claim wins over a power failure, and a
    // claim whose holder died is this object's all the same.
    psync::Waitable* also[] = {power_fail};
    const psync::WaitResult w = claim_->wait(static_cast<uint32_t>(timeout), also);
    comm_.ClaimWaiting = false;
    if (w.acquired() && w.index == 0) {
      claimed_ = true;
    } else if (w.status == psync::WaitStatus::Timeout) {
      rc = kTimeout;
      Report(2, EventType::error, MSG_POW_TIMEOUT, "to get claim", "排他制御権獲得");
    } else if (w.acquired()) {
      rc = kFailure;
      Report(2, EventType::error, MSG_POW_FAILED, "Power", "停電/FANアラーム発生で排他制御権獲得");
    } else {
      rc = kFailure;
      Report(2, EventType::error, MSG_POW_FAILED, "to get claim", "何らかの理由で排他制御権獲得");
    }
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mClm", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPowerDevice::ReleaseClaim() {
  if (!claimed_) return kIllegal;
  claim_->release();
  claimed_ = false;
  return kSuccess;
}

int32_t CPowerDevice::CheckHealth(int32_t level) {
  trace_.TraceLong(Trace(), "MChk", 1, level);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kIllegal;
  if (!device_enabled_) {
    rc = kDisabled;
  } else if (ClaimedElsewhere()) {
    rc = kClaimed;
  } else if (level == kHealthInternal) {
    SetCheckHealthText("Internal HCheck: Successful");
    rc = kSuccess;
  } else {
    rc = HealthCheckNotSupported(level);
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mChk", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPowerDevice::RasDirectIO(int32_t command, int32_t* data, BStr* string) {
  const int32_t rc = ras_.DirectIO(command, data, string, RasConversion());
  result_code_extended_ = ras_.ExtendedResult();
  return rc;
}

int32_t CPowerDevice::DirectIO(int32_t command, int32_t* data, BStr* string) {
  trace_.TraceLong(Trace(), "MDio", 2, command, data ? *data : 0);
  result_code_ = kSuccess;
  result_code_extended_ = 0;
  int32_t rc = kIllegal;
  if (!opened_) {
    rc = kClosed;
  } else if (command == 0) {
    rc = CPowerComm::SaveCore(string);
  } else if (command == 1) {
    rc = comm_.IsFullBackup(data);
  } else if (command >= g1::CTqRAS::kSetEventLogLevel && command <= g1::CTqRAS::kGetStatisticsMode) {
    rc = RasDirectIO(command, data, string);
  } else if (command == g1::CTqRAS::kLoadCounters) {
    rc = RasDirectIO(command, data, string);
    comm_.PushCountersToBoard();  // the board keeps the same counts
  } else if (command == g1::CTqRAS::kSaveCounters) {
    (void)comm_.QueryBoardRecord(kRecordReply, 5);
    (void)comm_.RefreshStatistics();
    rc = RasDirectIO(command, data, string);
  }
  SetResultCode(rc);
  trace_.TraceLong(Trace(), "mDio", 2, result_code_, result_code_extended_);
  return rc;
}

int32_t CPowerDevice::ReadBoardRecords() {
  for (uint8_t n = 1; n <= kRecords; ++n) (void)comm_.QueryBoardRecord(kRecordReply, n);
  return comm_.RefreshStatistics();
}

}  // namespace opos::tqpowso
