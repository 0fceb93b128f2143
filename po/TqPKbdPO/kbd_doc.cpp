// The connection document's life: its settings, the model table, OpenService and Close, and its
// dispatch map.
#include "po/TqPKbdPO/kbd_doc.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"
#include "platform/codepage/codepage.h"
#include "platform/keyboard/keyboard.h"
#include "platform/registry/registry.h"
#include "po/TqPKbdPO/kbd_program.h"

namespace opos::tqpkbdpo {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace preg = platform::registry;
namespace pthread = platform::thread;

namespace {

constexpr uint32_t kKeyRead = 0x20019;

std::unique_ptr<psync::Event> Unnamed() { return std::move(psync::Event::create("", true, false).object); }

std::string Trimmed(std::string s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

struct KindText {
  const char* code;
  const char* english;
  const char* japanese;
};
constexpr KindText kKinds[] = {
    {"KBD", "POSKeyboard", "POSキーボード"},
    {"OPK", "Keylock", "キーロック"},
    {"MSR", "Magnetic Stripe Reader", "磁気ストライプリーダ"},
    {"BUZ", "ToneIndicator", "トーンインジケータ"},
    {"CDP", "LineDisplay", "ラインディスプレイ"},
    {"MDP", "LineDisplay", "ラインディスプレイ"},
};

}  // namespace

const char* KindCode(int32_t kind) { return kind >= 1 && kind <= 6 ? kKinds[kind - 1].code : ""; }

KbdDocSettings ReadDocSettings(const preg::CRegUty& key, int32_t kind) {
  KbdDocSettings s;
  const auto text = [&](std::string_view name, const char* fallback) {
    std::optional<std::string> v = key.ReadString(name);
    return v && !v->empty() ? *v : std::string(fallback);
  };
  s.Port = text("Port", "COM7");
  s.Port_Initialize_String = text("Port_Initialize_String", "9600,N,8,1");
  s.Usb = SameText(Trimmed(key.ReadString("PortType").value_or("")), "USB_VCOM");
  if (kind == kKindMsr) {
    s.InterTrack_Timeout = key.ReadLong("InterTrack_Timeout");
    if (s.InterTrack_Timeout < 1) s.InterTrack_Timeout = 350;
  }
  s.Model = text("Model", "K6183K11");
  if (std::optional<std::string> log = key.ReadString("EventLog")) {
    const std::string t = Trimmed(*log);
    s.EventLog = SameText(t, "Disable") ? 0 : SameText(t, "Enable") ? 1 : 2;
  }
  s.Message_Interval = key.ReadLong("Message_Interval");
  if (s.Message_Interval < 50) s.Message_Interval = 400;
  s.InterCommand_Delay = key.ReadLongDefNeg("InterCommand_Delay");
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  if (std::optional<std::string> signal = key.ReadString("DetectionSignal")) {
    if (signal->size() >= 3 && SameText(signal->substr(0, 3), "DSR")) {
      s.DetectionSignal = 2;
      s.PresenceMask = 0x30;
    }
  }
  const bool port_depend = SameText(Trimmed(key.ReadString("RestartType").value_or("")), "PORT_DEPEND");
  s.RestartHardwareID = Trimmed(key.ReadString("RestartHardwareID").value_or(""));
  s.Restart = port_depend && !s.RestartHardwareID.empty();
  s.RestartCount = key.ReadLongDefNeg("RestartCount");
  if (s.RestartCount < 0) s.RestartCount = 1;
  s.RestartTimeout = key.ReadLongDefNeg("RestartTimeout");
  if (s.RestartTimeout < 0) s.RestartTimeout = 2000;
  return s;
}

CTqPOSKbPODoc::CTqPOSKbPODoc() = default;

pc::Ref<pc::Dispatch> CTqPOSKbPODoc::Create() { return pc::Ref<pc::Dispatch>::adopt(new CTqPOSKbPODoc()); }

CTqPOSKbPODoc::~CTqPOSKbPODoc() {
  // The client let the document go (or died): an open connection closes with it.
  if (opened_) {
    Trace("ODst", 0);
    Close();
  }
}

const pc::DispatchMap& CTqPOSKbPODoc::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CTqPOSKbPODoc::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CTqPOSKbPODoc::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CTqPOSKbPODoc::GetPropertyString>("GetPropertyString"),
      pc::method<&CTqPOSKbPODoc::SetPropertyString>("SetPropertyString"),
      pc::method<&CTqPOSKbPODoc::OpenService>("OpenService"),
      pc::method<&CTqPOSKbPODoc::Close>("Close"),
      pc::method<&CTqPOSKbPODoc::Claim>("Claim"),
      pc::method<&CTqPOSKbPODoc::Release>("Release"),
      pc::method<&CTqPOSKbPODoc::CheckHealth>("CheckHealth"),
      pc::method<&CTqPOSKbPODoc::ClearInput>("ClearInput"),
      pc::method<&CTqPOSKbPODoc::ClearOutput>("ClearOutput"),
      pc::method<&CTqPOSKbPODoc::DirectIO>("DirectIO"),
      pc::method<&CTqPOSKbPODoc::LogicalReset>("LogicalReset"),
      pc::method<&CTqPOSKbPODoc::WritePort>("WritePort"),
      pc::method<&CTqPOSKbPODoc::ReadPort>("ReadPort"),
      pc::method<&CTqPOSKbPODoc::GetOutputResult>("GetOutputResult"),
      pc::method<&CTqPOSKbPODoc::SOErrorResponse>("SOErrorResponse"),
      pc::method<&CTqPOSKbPODoc::Sound>("Sound"),
      pc::method<&CTqPOSKbPODoc::SoundImmediate>("SoundImmediate"),
      pc::method<&CTqPOSKbPODoc::GetHardwareRAS>("GetHardwareRAS"),
  };
  return map;
}

void CTqPOSKbPODoc::Trace(gen1::TraceTag tag, int count, int32_t p1, int32_t p2, int32_t p3) {
  trace_.TraceLong(trace_handle_, tag, count, p1, p2, p3);
}

void CTqPOSKbPODoc::CloseHandles() {
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  power_fail_.reset();
  flush_done_.reset();
  queue_event_.reset();
  ready_.reset();
  interrupt_.reset();
  ras_event_.reset();
  data_event_.reset();
  can_invoke_.reset();
  callback_stream_.reset();
}

void CTqPOSKbPODoc::CloseTrace(bool unload) {
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  if (unload) trace_.Unload();
}

void CTqPOSKbPODoc::ApplyModelTable(int32_t model_code) {
  CRKbdComm& engine = *engine_.load();
  const auto text = [&](const char* english, const char* japanese) {
    engine.SetDescription(english_ ? english : japanese);
  };
  const std::string& m = settings_.Model;
  const auto has = [&](const char* part) { return m.find(part) != std::string::npos; };
  if (engine.model_kind == 255) {
    if (model_code == 128) {
      engine.model_kind = 128;
      text("61R POSKeyboard", "61R キーボード");
    } else if (has("K6183K")) {
      engine.model_kind = 13;
      engine.second_kind = 13;
      text("Many Item POSKeyboard", "多項目キーボード");
    } else if (has("K6175KB11")) {
      engine.model_kind = 12;
      text("RS232C POSKeyboard", "RS232C POSキーボード");
    } else if (has("KTP-POSKB_U")) {
      engine.model_kind = 32;
      text("Compact POSKeyboard", "コンパクトPOSキーボード");
    } else if (has("KTP-EKB_U")) {
      engine.model_kind = 48;
      text("TouchPanel Item POSKeyboard", "電子多項目キーボード");
    } else if (has("KTP-EKB")) {
      engine.model_kind = 16;
      text("TouchPanel Item POSKeyboard", "電子多項目キーボード");
    }
    return;
  }
  if (engine.model_kind != 32 && kind_ == kKindKeys && engine.LayoutAssumed() && has("KTP-POSKB_U")) {
    engine.model_kind = 32;
    engine.extension_kind = 255;
    text("Compact POSKeyboard", "コンパクトPOSキーボード");
  }
}

int32_t CTqPOSKbPODoc::OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* poif,
                                   int32_t kind, int32_t model_code) {
  Trace("MOpn", 2, kind, model_code);
  result_code_extended_ = 0;
  if (opened_) return SetResultCode(kIllegal, "OpenService");
  // A kind without a slot has nothing to open; nothing is made for it.
  if (kind < kKindKeys || kind > kKindMdp) return SetResultCode(kIllegal, "OpenService");

  device_name_ = gen1::BstrToAnsi(device_name);
  key_path_ = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + gen1::BstrToAnsi(device_class) + "\\" + device_name_;
  {
    preg::CRegUty key;
    if (key.Open(preg::local_machine(), key_path_, kKeyRead) != 0) return SetResultCode(kNoExist, "OpenService");
    settings_ = ReadDocSettings(key, kind);
  }
  kind_ = kind;
  trace_name_ = settings_.Port + KindCode(kind);
  suffix_ = gen1::PortObjectSuffix(settings_.Port);
  callback_stream_ = pc::marshal_inter_thread(poif);

  power_fail_ = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  flush_done_ = Unnamed();
  queue_event_ = Unnamed();
  ready_ = Unnamed();
  interrupt_ = Unnamed();
  ras_event_ = std::move(psync::Event::create("KestaPosPO_RAS_" + suffix_, true, false).object);
  data_event_ = std::move(psync::Event::create("KestaPosPO_Data_" + suffix_, true, false).object);
  can_invoke_ = std::move(psync::Mutex::create("KestaPosPO_CanInvoke_" + suffix_).object);
  if (!power_fail_ || !flush_done_ || !queue_event_ || !ready_ || !interrupt_ || !ras_event_ || !data_event_ ||
      !can_invoke_) {
    CloseHandles();
    return SetResultCode(kNoService, "OpenService");
  }

  flush_ = false;
  stop_ = false;
  ready_->reset();
  try {
    thread_ = std::make_unique<pthread::Thread>([this] { return ConnectionThreadProc(); });
  } catch (const std::exception&) {
    thread_.reset();
  }
  if (!thread_) {
    stop_ = true;
    CloseHandles();
    return SetResultCode(kNoService, "OpenService");
  }
  thread_->resume();
  (void)ready_->wait(psync::kInfinite);

  trace_.SetTraceEnable(settings_.Trace_Enable);
  trace_.SetTraceTick(settings_.Trace_Tick);
  {
    int32_t* handles[] = {&trace_handle_};
    trace_.Open(trace_name_, 1, "M", handles);
  }

  const KbdDocSettings& s = settings_;
  CRKbdComm* engine = KbdApp().GetComm(
      s.Port,
      [&]() -> std::unique_ptr<CRKbdComm> {
        auto made = std::make_unique<CRKbdComm>(s.Port, s.Port_Initialize_String);
        if (made->CreateSlots() != 0) return nullptr;
        return made;
      },
      [&](CRKbdComm& e) {
        if (!e.TraceOn()) e.OpenTrace(s.Trace_Enable, s.Trace_Tick);
      });
  const auto give_up = [&](int32_t result, bool last) {
    StopDeliveryThread();
    CloseHandles();
    CloseTrace(last);
    return SetResultCode(result, "OpenService");
  };
  if (!engine) return give_up(kFailure, true);

  int32_t id = 0;
  (void)engine->AddConnection(kind, &id, &queue_, queue_event_.get(), &queue_lock_);
  id_ = id;
  engine_ = engine;

  english_ = platform::codepage::ansi_code_page() != 932;
  ApplyModelTable(model_code);

  engine->event_log_mode = s.EventLog;
  engine->pnp = s.Usb;
  engine->SetEventSource("TqPKBDSO");
  engine->detection_mode = s.DetectionSignal;
  engine->presence_mask = s.PresenceMask;
  engine->SetRestart(s.Restart, s.RestartHardwareID, s.RestartCount, static_cast<uint32_t>(s.RestartTimeout));
  if (kind == kKindMsr) engine->io_wait = static_cast<uint32_t>(s.InterTrack_Timeout);

  if (const int32_t r = engine->Open(s.InterCommand_Delay); r != 0) {
    // The delivery thread goes first: it uses the engine, which may go with this connection.
    StopDeliveryThread();
    int32_t left = 0;
    (void)engine->RemoveConnection(id, &left);
    engine_ = nullptr;
    if (left == 0) {
      (void)engine->Close();
      KbdApp().ReleaseComm(engine);
    }
    CloseHandles();
    CloseTrace(left == 0);
    Trace("mOpn", 1, kFailure);
    (void)r;
    return SetResultCode(kFailure, "OpenService");
  }

  state_ = kStateIdle;
  freeze_events_ = 0;
  opened_ = true;
  claimed_ = 0;
  data_event_enabled_ = 0;
  device_enabled_ = 0;
  result_code_extended_ = 0;
  record_mask_ = 0;
  option9_ = 0;
  std::memset(records_, 0, sizeof records_);

  if (kind == kKindTone) OpenTone();

  platform::keyboard::OsVersionInfo version;
  const bool nt =
      platform::keyboard::get_version_ex(version) && version.platform_id == platform::keyboard::VER_PLATFORM_WIN32_NT;
  if (nt && s.EventLog != 0) (void)event_source_.register_source("TqPKBDSO");

  device_text_ = device_name_ + (english_ ? kKinds[kind - 1].english : kKinds[kind - 1].japanese);
  Trace("mOpn", 1, 0);
  return SetResultCode(0, "OpenService");
}

void CTqPOSKbPODoc::StopDeliveryThread() {
  if (!thread_) return;
  {
    std::lock_guard stop(stop_lock_);
    stop_ = true;
  }
  if (interrupt_) interrupt_->set();
  if (queue_event_) queue_event_->set();
  thread_.reset();  // waits for its end
}

int32_t CTqPOSKbPODoc::Close() {
  Trace("MCls", 0);
  result_code_extended_ = 0;
  if (!opened_) return SetResultCode(kClosed, "Close");
  if (kind_ == kKindTone && device_enabled_) (void)SetDeviceEnabled(0);
  if (claimed_) (void)DoRelease();
  CRKbdComm* engine = engine_;
  (void)engine->CancelOutput(id_);
  int32_t left = 0;
  // The delivery thread goes before the connection: it uses the engine, which may go with it.
  StopDeliveryThread();
  (void)engine->RemoveConnection(id_, &left);
  engine_ = nullptr;
  if (left == 0) {
    (void)engine->Close();
    KbdApp().ReleaseComm(engine);
  }
  if (kind_ == kKindTone) CloseTone();
  CloseHandles();
  event_source_.deregister();
  opened_ = false;
  Trace("mCls", 1, 0);
  CloseTrace(left == 0);
  return SetResultCode(0, "Close");
}

}  // namespace opos::tqpkbdpo
