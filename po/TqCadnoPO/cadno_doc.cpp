// The connection document's life: its settings, OpenService and Close, and its dispatch map.
#include "po/TqCadnoPO/cadno_doc.h"

#include "framework/gen1/core/device.h"
#include "platform/registry/registry.h"
#include "po/TqCadnoPO/cadno_program.h"

namespace opos::tqcadnopo {

namespace pc = platform::com;
namespace psync = platform::sync;
namespace preg = platform::registry;
namespace pthread = platform::thread;

namespace {

constexpr uint32_t kKeyRead = 0x20019;

std::unique_ptr<psync::Event> Unnamed() { return std::move(psync::Event::create("", true, false).object); }

}  // namespace

CadnoDocSettings ReadDocSettings(const preg::CRegUty& key) {
  CadnoDocSettings s;
  const auto text = [&](std::string_view name, const char* fallback) {
    std::optional<std::string> v = key.ReadString(name);
    return v && !v->empty() ? *v : std::string(fallback);
  };
  s.Port = text("Port", "COM1");
  s.Port_Initialize_String = text("Port_Initialize_String", "9600,E,7,2");
  s.Initial_DelayTime = key.ReadLongDefNeg("Initial_DelayTime");
  if (s.Initial_DelayTime < 0) s.Initial_DelayTime = 7000;
  s.Message_Interval = key.ReadLongDefNeg("Message_Interval");
  if (s.Message_Interval < 50) s.Message_Interval = 400;
  s.Trace_Enable = key.ReadBoolDefTrue("Trace_Enable");
  s.Trace_Tick = key.ReadBool("Trace_Tick");
  return s;
}

CTqCadnoPODoc::CTqCadnoPODoc() = default;

pc::Ref<pc::Dispatch> CTqCadnoPODoc::Create() { return pc::Ref<pc::Dispatch>::adopt(new CTqCadnoPODoc()); }

CTqCadnoPODoc::~CTqCadnoPODoc() {
  // The client let the document go (or died): an open connection closes with it.
  if (opened_) Close();
}

const pc::DispatchMap& CTqCadnoPODoc::dispatch_map() const {
  static const pc::DispatchMap map{
      pc::method<&CTqCadnoPODoc::GetPropertyNumber>("GetPropertyNumber"),
      pc::method<&CTqCadnoPODoc::SetPropertyNumber>("SetPropertyNumber"),
      pc::method<&CTqCadnoPODoc::GetPropertyString>("GetPropertyString"),
      pc::method<&CTqCadnoPODoc::SetPropertyString>("SetPropertyString"),
      pc::method<&CTqCadnoPODoc::OpenService>("OpenService"),
      pc::method<&CTqCadnoPODoc::Close>("Close"),
      pc::method<&CTqCadnoPODoc::Claim>("Claim"),
      pc::method<&CTqCadnoPODoc::Release>("Release"),
      pc::method<&CTqCadnoPODoc::CheckHealth>("CheckHealth"),
      pc::method<&CTqCadnoPODoc::ClearInput>("ClearInput"),
      pc::method<&CTqCadnoPODoc::ClearOutput>("ClearOutput"),
      pc::method<&CTqCadnoPODoc::DirectIO>("DirectIO"),
      pc::method<&CTqCadnoPODoc::LogicalReset>("LogicalReset"),
      pc::method<&CTqCadnoPODoc::WritePort>("WritePort"),
      pc::method<&CTqCadnoPODoc::ReadPort>("ReadPort"),
      pc::method<&CTqCadnoPODoc::GetOutputResult>("GetOutputResult"),
      pc::method<&CTqCadnoPODoc::SOErrorResponse>("SOErrorResponse"),
  };
  return map;
}

std::string CTqCadnoPODoc::ConnectionEventName() const {
  return "RurIvuPO_" + std::string(SlotName(slot_)) + "_" + port_suffix_ + "_" + std::to_string(connection_number_);
}

void CTqCadnoPODoc::CloseHandles() {
  {
    std::lock_guard q(queue_lock_);
    queue_.clear();
  }
  {
    std::lock_guard r(reply_lock_);
    replies_.clear();
  }
  power_fail_.reset();
  flush_done_.reset();
  reset_done_.reset();
  queue_event_.reset();
  started_.reset();
  connection_event_.reset();
  callback_stream_.reset();
}

void CTqCadnoPODoc::CloseTraceOf(bool engine_released) {
  int32_t* handles[] = {&trace_handle_};
  trace_.Close(1, handles);
  if (engine_released) trace_.Unload();
}

int32_t CTqCadnoPODoc::OpenService(const pc::BStr& device_class, const pc::BStr& device_name, pc::Dispatch* poif,
                                   int32_t slot, int32_t) {
  trace_.TraceLong(trace_handle_, "MOpn", 1, slot);
  if (opened_) return SetResultCode(kIllegal, "OpenService");
  // Only the scanner and the scale have a delivery thread to wait for.
  if (slot != kSlotScanner && slot != kSlotScale) return SetResultCode(kIllegal, "OpenService");

  device_name_ = gen1::BstrToAnsi(device_name);
  key_path_ = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\" + gen1::BstrToAnsi(device_class) + "\\" + device_name_;
  {
    preg::CRegUty key;
    if (key.Open(preg::local_machine(), key_path_, kKeyRead) != 0) return SetResultCode(kNoExist, "OpenService");
    settings_ = ReadDocSettings(key);
  }
  slot_ = slot;
  connection_name_ = settings_.Port + std::string(SlotName(slot));
  callback_stream_ = pc::marshal_inter_thread(poif);

  power_fail_ = std::move(psync::Event::create(gen1::kPowerFailEventName, true, false).object);
  flush_done_ = Unnamed();
  reset_done_ = Unnamed();
  queue_event_ = Unnamed();
  started_ = Unnamed();
  port_suffix_ = gen1::PortObjectSuffix(settings_.Port);
  if (!power_fail_ || !flush_done_ || !reset_done_ || !queue_event_ || !started_) {
    CloseHandles();
    return SetResultCode(kNoService, "OpenService");
  }

  flush_request_ = false;
  stop_ = false;
  started_->reset();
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
  (void)started_->wait(psync::kInfinite);

  trace_.SetTraceEnable(settings_.Trace_Enable);
  trace_.SetTraceTick(settings_.Trace_Tick);
  {
    int32_t* handles[] = {&trace_handle_};
    trace_.Open(connection_name_, 1, "M", handles);
  }
  trace_.TraceStr(trace_handle_, "MOpn", connection_name_);

  const CadnoDocSettings& s = settings_;
  CCadnoComm* engine = CadnoApp().GetComm(
      s.Port,
      [&]() -> std::unique_ptr<CCadnoComm> {
        auto made = std::make_unique<CCadnoComm>(s.Port, s.Port_Initialize_String);
        if (made->CreateSlots() != 0) return nullptr;
        return made;
      },
      [&](CCadnoComm& e) {
        if (!e.TraceOn()) e.OpenTrace(s.Trace_Enable, s.Trace_Tick);
      });
  const auto give_up = [&](int32_t result, bool engine_released) {
    StopDeliveryThread();
    trace_.TraceLong(trace_handle_, "mOpn", 1, result);
    CloseHandles();
    CloseTraceOf(engine_released);
    return SetResultCode(result, "OpenService");
  };
  if (!engine) return give_up(kFailure, true);

  int32_t id = 0;
  int32_t registered;
  {
    // The delivery thread sees the engine and the id together.
    std::lock_guard delivery(delivery_lock_);
    engine_ = engine;
    registered = engine->RegisterConnection(slot, &queue_, queue_event_.get(), &queue_lock_, &id);
    id_ = id;
  }
  if (registered != 0) {
    StopDeliveryThread();
    engine_ = nullptr;
    const bool last = engine->ConnectionCount() == 0;
    if (last) CadnoApp().ReleaseComm(engine);
    return give_up(kFailure, last);
  }
  engine->MarkSlotPresent(slot);

  if (const int32_t r = engine->OpenPort(); r != 0) {
    // The delivery thread goes first: it uses the engine, which may go with this connection.
    StopDeliveryThread();
    int32_t left = 0;
    (void)engine->UnregisterConnection(id, &left);
    engine_ = nullptr;
    if (left == 0) {
      (void)engine->ClosePort();
      CadnoApp().ReleaseComm(engine);
    }
    return give_up(r, left == 0);
  }

  // The first connection of a port waits for the reset that the unit's identification line sets
  // off; the delivery thread runs it.
  if (engine->ConnectionCount() == 1 && settings_.Initial_DelayTime > 0) {
    (void)reset_done_->wait(static_cast<uint32_t>(settings_.Initial_DelayTime));
    reset_done_->reset();
  }

  state_ = kStateIdle;
  freeze_events_ = 0;
  opened_ = true;
  claimed_ = 0;
  data_event_enabled_ = 0;
  device_enabled_ = 0;
  result_code_extended_ = 0;
  connection_number_ = id & 0xFFFF;
  {
    std::lock_guard delivery(delivery_lock_);  // the scale's delivery thread sets it
    connection_event_ = std::move(psync::Event::create(ConnectionEventName(), true, false).object);
    if (connection_event_) connection_event_->reset();
  }
  trace_.TraceLong(trace_handle_, "mOpn", 1, 0);
  return SetResultCode(0, "OpenService");
}

void CTqCadnoPODoc::StopDeliveryThread() {
  if (!thread_) return;
  {
    std::lock_guard delivery(delivery_lock_);
    stop_ = true;
  }
  if (queue_event_) queue_event_->set();
  thread_.reset();  // waits for its end
}

int32_t CTqCadnoPODoc::Close() {
  trace_.TraceLong(trace_handle_, "MCls", 0);
  result_code_extended_ = 0;
  if (!opened_) {
    trace_.TraceLong(trace_handle_, "mCls", 1, kClosed);
    return SetResultCode(kClosed, "Close");
  }
  if (device_enabled_) (void)SetDeviceEnabled(0);
  if (claimed_) (void)DoRelease();
  CCadnoComm* engine = engine_;
  (void)engine->RemoveQueuedWrites(id_);
  // The delivery thread goes before the connection: it uses the engine, which may go with it.
  StopDeliveryThread();
  int32_t left = 0;
  (void)engine->UnregisterConnection(id_, &left);
  engine_ = nullptr;
  if (left == 0) {
    (void)engine->ClosePort();
    CadnoApp().ReleaseComm(engine);
  }
  CloseHandles();
  opened_ = false;
  trace_.TraceLong(trace_handle_, "mCls", 1, 0);
  CloseTraceOf(left == 0);
  return SetResultCode(0, "Close");
}

}  // namespace opos::tqcadnopo
