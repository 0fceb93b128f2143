// The connection document's life: its settings, OpenService and Close, and its dispatch map.
#include "po/TqUPrt1PO/prt_doc.h"

#include <algorithm>
#include <cctype>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/registry.h"
#include "po/TqUPrt1PO/prt_program.h"

namespace opos::tquprt1po {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace preg = platform::registry;
namespace pthread = platform::thread;

namespace {

constexpr uint32_t kKeyRead = 0x20019;

std::unique_ptr<psync::Event> Unnamed() { return std::move(psync::Event::create("", true, false).object); }

std::string Trimmed(std::string_view text) {
  std::size_t from = 0, to = text.size();
  while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
  return std::string(text.substr(from, to - from));
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The kind's text after the device name in event-log %2, in the ANSI code page.
std::string KindDescription(int32_t kind, bool japanese) {
  const char* utf8 = nullptr;
  switch (kind) {
    case kKindPrinter:
      utf8 = japanese ? "POSプリンタ" : "POSPrinter";
      break;
    case kKindDisplay:
      utf8 = japanese ? "ラインディスプレイ" : "LineDisplay";
      break;
    case kKindDrawer1:
    case kKindDrawer2:
      utf8 = japanese ? "キャッシュドロワ" : "CashDrawer";
      break;
    default:
      return {};
  }
  if (!japanese) return utf8;
  return platform::codepage::from_utf16(platform::codepage::utf8_to_utf16(utf8), 932).bytes;
}

}  // namespace

PrtDocSettings ReadDocSettings(const preg::CRegUty& key) {
  PrtDocSettings s;
  const auto text = [&](std::string_view name, const char* fallback) {
    std::optional<std::string> v = key.ReadString(name);
    return v && !v->empty() ? *v : std::string(fallback);
  };
  s.Port = text("Port", "\\\\.\\COM33");
  s.Port_Initialize_String = text("Port_Initialize_String", "19200,N,8,1");
  s.Command_Timeout = key.ReadLong("Command_Timeout");
  if (s.Command_Timeout < 100) s.Command_Timeout = 12000;
  s.Offline_Timeout = key.ReadLong("Offline_Timeout");
  if (s.Offline_Timeout < 100) s.Offline_Timeout = 6000;
  s.Offline_TryTime = key.ReadLongDefNeg("Offline_TryTime");
  s.Message_Interval = key.ReadLong("Message_Interval");
  if (s.Message_Interval < 50) s.Message_Interval = 400;
  s.Model = text("Model", "KPS9DPR11");
  s.Invert = SameText(key.ReadString("Status_Mode").value_or(""), "Invert");
  s.NoCompletionStatus = key.ReadBool("NoCompletionStatus");
  s.PnP = SameText(Trimmed(key.ReadString("PortType").value_or("")), "USB_VCOM");
  s.RestartHardwareID = Trimmed(key.ReadString("RestartHardwareID").value_or(""));
  s.Restart =
      SameText(Trimmed(key.ReadString("RestartType").value_or("")), "PORT_DEPEND") && !s.RestartHardwareID.empty();
  s.EventLogLevel = EventLogLevel(key.ReadString("EventLog"));
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Separate = key.ReadBool("Trace_Separate");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  return s;
}

bool NeedsCompletionMarker(int32_t mode) {
  if (mode & (0x008 | kModeCommand | kModeStatus | kModeKeep)) return true;
  if ((mode & kModeSync) && !(mode & (kModeSideways | kModeTransaction))) return true;
  return (mode & kModeJobEnd) && (mode & (kModeAsync | kModeSideways | kModeTransaction));
}

CTqUPrt1PODoc::CTqUPrt1PODoc() { PrepareKick(); }

pc::Ref<pc::Dispatch> CTqUPrt1PODoc::Create() { return pc::Ref<pc::Dispatch>::adopt(new CTqUPrt1PODoc()); }

CTqUPrt1PODoc::~CTqUPrt1PODoc() {
  // The client let the document go (or died): an open connection closes with it.
  if (opened_) {
    trace_.TraceLong(trace_handle_, "ODst", 0);
    (void)Close();
  }
}

const pc::DispatchMap& CTqUPrt1PODoc::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CTqUPrt1PODoc::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CTqUPrt1PODoc::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CTqUPrt1PODoc::GetPropertyString>("GetPropertyString"),
      pc::method<&CTqUPrt1PODoc::SetPropertyString>("SetPropertyString"),
      pc::method<&CTqUPrt1PODoc::OpenService>("OpenService"),
      pc::method<&CTqUPrt1PODoc::Close>("Close"),
      pc::method<&CTqUPrt1PODoc::Claim>("Claim"),
      pc::method<&CTqUPrt1PODoc::Release>("Release"),
      pc::method<&CTqUPrt1PODoc::CheckHealth>("CheckHealth"),
      pc::method<&CTqUPrt1PODoc::ClearInput>("ClearInput"),
      pc::method<&CTqUPrt1PODoc::ClearOutput>("ClearOutput"),
      pc::method<&CTqUPrt1PODoc::DirectIO>("DirectIO"),
      pc::method<&CTqUPrt1PODoc::LogicalReset>("LogicalReset"),
      pc::method<&CTqUPrt1PODoc::WritePort>("WritePort"),
      pc::method<&CTqUPrt1PODoc::ReadPort>("ReadPort"),
      pc::method<&CTqUPrt1PODoc::GetOutputResult>("GetOutputResult"),
      pc::method<&CTqUPrt1PODoc::SOErrorResponse>("SOErrorResponse"),
      pc::method<&CTqUPrt1PODoc::OpenDrawer>("OpenDrawer"),
  };
  return map;
}

std::string CTqUPrt1PODoc::ConnectionEventName() const {
  return "RurIvuPO_" + std::string(KindName(kind_)) + "_" + port_suffix_ + "_" + std::to_string(connection_number_);
}

void CTqUPrt1PODoc::PrepareKick() {
  std::lock_guard kick(kick_lock_);
  kick_ = CEscpCmd{};
  kick_.record_class = kClassDrawer;
  kick_.mode = kModeSync;
  kick_.kind = kind_;
  kick_.connection = connection_number_;
  kick_.data = std::string("\x10\x14\x01", 3) + static_cast<char>(KickPin(drawer_no_)) +
               static_cast<char>(std::clamp<int32_t>(on_timer_, 100, 500) / 100);
  kick_.remaining = kick_.length();
}

void CTqUPrt1PODoc::CloseHandles() {
  for (auto* list : {&pending_, &incoming_, &results_, &errors_, &transactions_, &events_}) list->clear();
  {
    std::lock_guard hold(hold_lock_);
    error_hold_ = false;
    in_flight_ = 0;
  }
  for (auto* e : {&power_fail_, &not_exist_, &resume_, &connection_event_, &incoming_event_, &output_wake_,
                  &error_cleared_, &event_wake_, &started_})
    e->reset();
  callback_stream_.reset();
}

void CTqUPrt1PODoc::CloseTraceOf(bool last) {
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  if (last) trace_.Unload();
}

void CTqUPrt1PODoc::StopThreads(bool output, bool delivery) {
  if (output && output_thread_) {
    output_stop_ = true;
    if (output_wake_) output_wake_->set();
    gen1::StopWorkerThread(output_thread_);
  }
  if (delivery && delivery_thread_) {
    delivery_stop_ = true;
    if (event_wake_) event_wake_->set();
    gen1::StopWorkerThread(delivery_thread_);
  }
}

int32_t CTqUPrt1PODoc::OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* poif,
                                   int32_t kind, int32_t) {
  trace_.TraceLong(trace_handle_, "MOpn", 1, kind);
  result_code_extended_ = 0;
  if (opened_) {
    trace_.TraceLong(trace_handle_, "mOpn", 1, kIllegal);
    return SetResultCode(kIllegal, "OpenService");
  }
  // Only the printer and the drawers have a slot a connection can join.
  if (kind < kKindPrinter || kind > kKindDrawer2) return SetResultCode(kIllegal, "OpenService");
  device_name_ = gen1::BstrToAnsi(device_name);
  key_path_ = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + gen1::BstrToAnsi(device_class) + "\\" + device_name_;
  {
    preg::CRegUty key;
    if (key.Open(preg::local_machine(), key_path_, kKeyRead) != 0) return SetResultCode(kNoExist, "OpenService");
    settings_ = ReadDocSettings(key);
  }
  kind_ = kind;
  japanese_ = platform::codepage::ansi_code_page() == 932;
  trace_name_ = settings_.Port + std::string(KindName(kind));
  port_suffix_ = gen1::PortObjectSuffix(settings_.Port);
  command_timeout_ = settings_.Command_Timeout;
  offline_timeout_ = settings_.Offline_Timeout;
  callback_stream_ = pc::marshal_inter_thread(poif);

  power_fail_ = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  not_exist_ = std::move(psync::Event::create("RurIvuPO_NotExist_" + port_suffix_, true, false).object);
  resume_ = std::move(psync::Event::create("RurIvuPO_Resume_" + port_suffix_, true, false).object);
  incoming_event_ = Unnamed();
  output_wake_ = Unnamed();
  error_cleared_ = Unnamed();
  event_wake_ = Unnamed();
  started_ = Unnamed();
  if (!power_fail_ || !not_exist_ || !resume_ || !incoming_event_ || !output_wake_ || !error_cleared_ || !event_wake_ ||
      !started_) {
    CloseHandles();
    return SetResultCode(kNoService, "OpenService");
  }

  // The delivery thread first, then the output thread; each says when it runs.
  const auto start = [&](std::unique_ptr<pthread::Thread>& thread, std::atomic<bool>& stop, auto body) {
    stop = false;
    started_->reset();
    try {
      thread = std::make_unique<pthread::Thread>(body);
    } catch (const std::exception&) {
      thread.reset();
      return false;
    }
    thread->resume();
    (void)started_->wait(psync::kInfinite);
    return true;
  };
  if (!start(delivery_thread_, delivery_stop_, [this] { return DeliveryThread(); }) ||
      !start(output_thread_, output_stop_, [this] { return OutputThread(); })) {
    StopThreads(true, true);
    CloseHandles();
    return SetResultCode(kNoService, "OpenService");
  }

  trace_.SetTraceEnable(settings_.Trace_Enable);
  trace_.SetTraceTick(settings_.Trace_Tick);
  {
    int32_t* handles[] = {&trace_handle_};
    trace_.Open(trace_name_, 1, "M", handles);
  }
  trace_.TraceStr(trace_handle_, "MOpn", device_name_);

  const PrtDocSettings& s = settings_;
  CEscpComm* engine = PrtApp().GetComm(
      s.Port,
      [&]() -> std::unique_ptr<CEscpComm> {
        auto made = std::make_unique<CEscpComm>(s.Port, s.Port_Initialize_String);
        if (made->CreateSlots() != 0) return nullptr;
        return made;
      },
      [&](CEscpComm& e) {
        if (!e.TraceOn()) e.OpenTrace(s.Trace_Enable, s.Trace_Tick);
      });
  const auto give_up = [&](int32_t result, bool last) {
    StopThreads(true, true);
    trace_.TraceLong(trace_handle_, "mOpn", 1, result);
    CloseHandles();
    CloseTraceOf(last);
    return SetResultCode(result, "OpenService");
  };
  if (!engine) return give_up(kFailure, true);

  int32_t id = 0;
  if (engine->AddConnection(kind, incoming_event_.get(), &incoming_, &incoming_lock_, &id) != 0) {
    const bool last = engine->ConnectionCount() == 0;
    if (last) PrtApp().ReleaseComm(engine);
    return give_up(kFailure, last);
  }
  id_ = id;
  connection_number_ = id & 0xFFFF;
  engine->SetDescription(
      japanese_
          ? platform::codepage::from_utf16(platform::codepage::utf8_to_utf16("１ステーションPOSプリンタ"), 932).bytes
          : std::string("1 station POSPrinter"));
  engine->SetEventLogLevel(s.EventLogLevel);
  engine->SetPnP(s.PnP);
  engine->SetRestart(s.Restart, s.RestartHardwareID);
  // The drawer's polarity is the drawer's setting: a printer connection's key lacks it.
  if (kind == kKindDrawer1 || kind == kKindDrawer2) engine->SetDrawerInvert(s.Invert);
  if (kind == kKindPrinter && !engine->AnyPrinterClaimed()) {
    engine->SetCommandTimeout(s.Command_Timeout);
    engine->SetOfflineTimeout(s.Offline_Timeout);
    engine->SetOfflineTryTime(s.Offline_TryTime);
  }
  engine_ = engine;

  if (const int32_t r = engine->Open(); r != 0) {
    // The output thread goes before the connection: it hands records to the engine.
    StopThreads(true, false);
    engine_ = nullptr;
    int32_t left = 0;
    (void)engine->RemoveConnection(id, &left);
    if (left == 0) {
      (void)engine->Close();
      PrtApp().ReleaseComm(engine);
    }
    return give_up(r, left == 0);
  }

  state_ = kStateIdle;
  freeze_events_ = 0;
  opened_ = true;
  claimed_ = 0;
  data_event_enabled_ = 0;
  device_enabled_ = 0;
  {
    std::lock_guard hold(hold_lock_);
    in_flight_ = 0;
    error_hold_ = false;
  }
  connection_event_ = std::move(psync::Event::create(ConnectionEventName(), true, false).object);
  if (connection_event_) connection_event_->reset();
  drawer_no_ = 1;
  on_timer_ = 100;
  PrepareKick();
  const std::size_t slash = s.Port.find_last_of('\\');
  source_port_ = slash == std::string::npos ? s.Port : s.Port.substr(slash + 1);
  description_ = device_name_ + KindDescription(kind, japanese_);
  if (s.EventLogLevel != 0) (void)event_source_.register_source("TqUPrt1SO");
  trace_.TraceLong(trace_handle_, "mOpn", 1, 0);
  return SetResultCode(0, "OpenService");
}

int32_t CTqUPrt1PODoc::Close() {
  trace_.TraceLong(trace_handle_, "MCls", 0);
  result_code_extended_ = 0;
  if (!opened_) {
    trace_.TraceLong(trace_handle_, "mCls", 1, kClosed);
    return SetResultCode(kClosed, "Close");
  }
  if ((kind_ == kKindDrawer1 || kind_ == kKindDrawer2) && device_enabled_) (void)SetDeviceEnabled(0);
  if (claimed_) (void)DoRelease();
  // The output thread goes first: it hands records to the engine, which may go with this
  // connection.
  StopThreads(true, false);
  CEscpComm* engine = engine_;
  engine_ = nullptr;
  (void)engine->CancelConnection(id_);
  int32_t left = 0;
  (void)engine->RemoveConnection(id_, &left);
  if (left == 0) {
    (void)engine->Close();
    PrtApp().ReleaseComm(engine);
  }
  StopThreads(false, true);
  {
    std::scoped_lock lists(errors_lock_, results_lock_, pending_lock_, transactions_lock_, incoming_lock_,
                           events_lock_);
    CloseHandles();
  }
  event_source_.deregister();
  opened_ = false;
  trace_.TraceLong(trace_handle_, "mCls", 1, 0);
  CloseTraceOf(left == 0);
  return SetResultCode(0, "Close");
}

}  // namespace opos::tquprt1po
