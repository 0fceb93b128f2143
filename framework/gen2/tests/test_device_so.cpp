// A small second-generation device class for the framework's tests, served by its own module
// with its own event-log messages: OpenService opens the trace, the event log and counters, the
// statistics, the event delivery and, when its device key names one, a Port Object, as every
// second-generation device does; DirectIO passes 110 to 115 on with the BinaryConversion, and the
// statistics methods work on the shared statistics. A few more direct-I/O commands (test_device.h)
// reach the pieces the way a device's own code would: a producer thread queues events, and the
// Port Object thread moves what the Port Object calls back into the same queue.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/event/event.h"
#include "framework/gen2/module/so_module.h"
#include "framework/gen2/po/po_driver.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/gen2/tests/test_device.h"
#include "framework/gen2/trace/tq_trace.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/com/automation.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace pc = platform::com;
namespace g1 = opos::gen1;
namespace g2 = opos::gen2;
namespace t = opos::gen2::test;
using pc::BStr;

namespace {

pc::ModuleLock g_module;

const platform::eventlog::Message kMessages[] = {
    {t::MSG_TEST_NOTICE, "%3 on %2 connected to %1.\r\n", "%1に接続された%2で%3.\r\n"},
    {t::MSG_TEST_FAILED, "The failure in the execution of %3 occurred on %2 connected to %1.\r\n",
     "%1に接続された%2で%3の実行に失敗しました.\r\n"},
};
const platform::eventlog::MessageTableRegistration kMessageTable(t::kEventSource, kMessages);

std::string Bytes(const BStr& text) { return platform::codepage::bstr_to_bytes(text); }
BStr Wide(const std::string& bytes) { return platform::codepage::to_utf16(bytes).text; }

class CTestDevice final : public pc::AutomationObject, public g2::CEventQueue::Owner {
 public:
  CTestDevice() : AutomationObject(&g_module), sink_(pc::Ref<g2::CDllFromPO>::adopt(new g2::CDllFromPO(&g_module))) {}
  ~CTestDevice() override {
    if (opened_) CloseService();
  }

  int32_t GetPropertyNumber(int32_t index) {
    switch (index) {
      case opos::pidx::DataEventEnabled:
        return queue_.DataEventEnabled();
      case opos::pidx::DeviceEnabled:
        return enabled_;
      case opos::pidx::FreezeEvents:
        return queue_.FreezeEvents();
      case opos::pidx::DataCount:
        return co_.GetDataCount();
      case opos::pidx::ResultCode:
        return result_;
      case opos::pidx::ResultCodeExtended:
        return extended_;
      case opos::pidx::State:
        return opened_ ? opos::kStateIdle : opos::kStateClosed;
      case opos::pidx::BinaryConversion:
        return conv_.mode;
      case opos::pidx::CapStatisticsReporting:
      case opos::pidx::CapUpdateStatistics:
        return 1;
      case opos::pidx::ServiceObjectVersion:
        return 1009001;
      default:
        return 0;
    }
  }
  void SetPropertyNumber(int32_t index, int32_t value) {
    switch (index) {
      case opos::pidx::DeviceEnabled:
        if (!opened_) {
          set(opos::kClosed);
          return;
        }
        enabled_ = value != 0;
        co_.SetEventsEnabled(enabled_);  // delivery follows DeviceEnabled
        queue_.Wake();
        set(opos::kSuccess);
        return;
      case opos::pidx::DataEventEnabled:
        queue_.SetDataEventEnabled(value != 0);
        set(opos::kSuccess);
        return;
      case opos::pidx::FreezeEvents:
        queue_.SetFreezeEvents(value != 0);
        set(opos::kSuccess);
        return;
      case opos::pidx::BinaryConversion:
        if (value < g1::CConvUty::kNone || value > g1::CConvUty::kDecimal) {
          set(opos::kIllegal);
          return;
        }
        conv_.mode = value;
        set(opos::kSuccess);
        return;
      default:
        return;
    }
  }
  // The test device has no string properties.
  BStr GetPropertyString(int32_t) { return u"[Error]"; }
  void SetPropertyString(int32_t, const BStr&) {}

  int32_t OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch* control_object) {
    if (opened_) return set(opos::kIllegal);
    class_ = Bytes(device_class);
    name_ = Bytes(device_name);
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), std::string(opos::kServiceOposKey) + "\\" + class_ + "\\" + name_,
                 platform::registry::kKeyRead) != 0)
      return set(opos::kNoExist);
    const std::string port = key.ReadString("Port").value_or("COM1");
    const bool counters = key.ReadBoolDefTrue("RasCounters");
    const bool separate = key.ReadBool("Trace_Separate");
    const int32_t mask_value = key.ReadLongDefNeg("EventMask");
    const int32_t mask = mask_value < 0 ? 0x7F : mask_value;
    const std::string port_object = key.ReadString("PortObject").value_or("");
    const int32_t kind_value = key.ReadLongDefNeg("PortObjectKind");
    const int32_t kind = kind_value < 0 ? 3 : kind_value;
    trace_.SetTraceEnable(key.ReadBoolDefTrue("Trace_Enable"));
    key.Close();

    const std::string description =
        platform::codepage::ansi_code_page() == 932 ? " 第2世代テストデバイス" : " Second-generation test device";
    const std::vector<std::string_view> names(std::begin(t::kCounterNames), std::end(t::kCounterNames));
    if (const int32_t rc = ras_.Open(class_, name_, description, port, t::kEventSource, "",
                                     counters ? static_cast<int32_t>(names.size()) : 0, names, t::kEventSource);
        rc != opos::kSuccess)
      return set(rc);
    if (const int32_t rc = stat_.Open(class_, name_, t::kEquipment, t::kStatistics, t::kManufacturer);
        rc != opos::kSuccess) {
      ras_.Close();
      return set(rc);
    }
    if (!co_.Open(control_object, mask, name_)) {
      co_.DestroyWindow();
      stat_.Close();
      ras_.Close();
      return set(opos::kNoService);
    }

    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Open(name_, separate ? 2 : 1, separate ? "ME" : "M", handles);
    if (!separate) event_trace_ = method_trace_;
    trace_.TraceStr(method_trace_, "MOpn", name_);

    if (const int32_t rc = OpenPortObject(port_object, kind); rc != opos::kSuccess) {
      co_.DestroyWindow();
      stat_.Close();
      ras_.Close();
      set(rc);
      trace_.TraceLong(method_trace_, "mOpn", 2, result_, extended_);
      CloseTrace();
      return result_;
    }
    queue_.Start();

    std::string installed;
    if (stat_.GetString(g2::kStatEquipment, g2::kStatInstallationDate, &installed) == opos::kSuccess &&
        installed.empty())
      stat_.SetString(g2::kStatEquipment, g2::kStatInstallationDate, "");
    enabled_ = false;
    opened_ = true;
    set(opos::kSuccess);
    co_.SetTrace(&trace_, event_trace_);
    trace_.TraceLong(method_trace_, "mOpn", 2, result_, extended_);
    return result_;
  }

  int32_t CloseService() {
    if (!opened_) return set(opos::kClosed);
    // Busy only while a delivery runs on another thread; from inside the handler it closes.
    if (co_.DisableEvents() == 1) return set(opos::kBusy);
    trace_.TraceLong(method_trace_, "MCls", 0);
    enabled_ = false;
    ClosePortObject();
    co_.Detach();
    queue_.Stop();
    co_.SetTrace(nullptr, g2::kTraceNone);
    co_.DestroyWindow();
    ras_.Close();
    stat_.Close();
    opened_ = false;
    set(opos::kSuccess);
    trace_.TraceLong(method_trace_, "mCls", 2, result_, extended_);
    CloseTrace();
    return result_;
  }

  int32_t ClaimDevice(int32_t) {
    if (!opened_) return set(opos::kClosed);
    return set(po_.IsOpened() ? po_.Claim() : opos::kSuccess);
  }
  int32_t ReleaseDevice() {
    if (!opened_) return set(opos::kClosed);
    return set(po_.IsOpened() ? po_.Release() : opos::kSuccess);
  }

  int32_t DirectIO(int32_t command, int32_t* data, BStr* text) {
    if (!opened_) return set(opos::kClosed);
    trace_.TraceLong(method_trace_, "MDio", 2, command, *data);
    Command(command, data, text);
    trace_.TraceLong(method_trace_, "mDio", 3, result_, extended_, *data);
    return result_;
  }

  int32_t RetrieveStatistics(BStr* list) {
    if (!opened_) return set(opos::kClosed);
    std::span<const g2::StatItem> items;
    if (const int32_t rc = stat_.ParseStatisticsList(g2::CDevStat::kRetrieve, list, items); rc != opos::kSuccess)
      return set(rc, stat_.ExtendedResult());
    return set(stat_.RetrieveStatistics(items, list), stat_.ExtendedResult());
  }
  int32_t ResetStatistics(const BStr& list) { return Change(g2::CDevStat::kReset, list); }
  int32_t UpdateStatistics(const BStr& list) { return Change(g2::CDevStat::kUpdate, list); }

  // --- What the event queue asks: events flow from open to close, all five kinds.
  bool IsClaimed() const override { return opened_; }
  bool HasDataEvents() const override { return true; }
  bool HasOutputEvents() const override { return true; }
  bool IsDeviceEnabled() const override { return enabled_; }
  void AfterErrorDelivery(g2::CErrorEventRec& record) override { last_response_ = record.ErrorResponse; }

 protected:
  const pc::DispatchMap& dispatch_map() const override {
    static const pc::DispatchMap map{
        pc::method<&CTestDevice::GetPropertyNumber>("GetPropertyNumber"),
        pc::method<&CTestDevice::SetPropertyNumber>("SetPropertyNumber"),
        pc::method<&CTestDevice::GetPropertyString>("GetPropertyString"),
        pc::method<&CTestDevice::SetPropertyString>("SetPropertyString"),
        pc::method<&CTestDevice::OpenService>("OpenService"),
        pc::method<&CTestDevice::CloseService>("CloseService"),
        pc::method<&CTestDevice::ClaimDevice>("ClaimDevice"),
        pc::method<&CTestDevice::ReleaseDevice>("ReleaseDevice"),
        pc::method<&CTestDevice::DirectIO>("DirectIO"),
        pc::method<&CTestDevice::RetrieveStatistics>("RetrieveStatistics"),
        pc::method<&CTestDevice::ResetStatistics>("ResetStatistics"),
        pc::method<&CTestDevice::UpdateStatistics>("UpdateStatistics"),
    };
    return map;
  }

 private:
  int32_t set(int32_t rc, int32_t extended = 0) {
    extended_ = extended;
    return result_ = rc;
  }

  void CloseTrace() {
    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Close(method_trace_ == event_trace_ ? 1 : 2, handles);
    event_trace_ = g2::kTraceNone;
  }

  // The Port Object connection and the thread that moves its callbacks into the event queue.
  int32_t OpenPortObject(const std::string& prog_id, int32_t kind) {
    po_stop_ = false;
    po_wake_ = std::move(platform::sync::Event::create("", true, false).object);
    if (!po_wake_) return opos::kFailure;
    sink_->SetOwner(po_wake_.get(), &po_records_, &po_lock_);
    if (!prog_id.empty()) {
      if (const int32_t rc = po_.Create(prog_id); rc != opos::kSuccess) {
        ClosePortObject();
        return rc;
      }
      if (const int32_t rc = po_.OpenService(Wide(class_), Wide(name_), sink_.get(), kind, 0); rc != opos::kSuccess) {
        ClosePortObject();
        return rc;
      }
    }
    po_thread_ = std::make_unique<platform::thread::Thread>([this] { return PortObjectThread(); });
    po_thread_->resume();
    return opos::kSuccess;
  }

  void ClosePortObject() {
    if (po_.IsCreated()) po_.Destroy();
    po_stop_ = true;
    if (po_wake_) po_wake_->set();
    if (g2::IsValidThread(po_thread_)) g2::StopWorkerThread(po_thread_);
    sink_->SetOwner(nullptr, nullptr, nullptr);
    std::lock_guard lk(po_lock_);
    po_records_.clear();
  }

  uint32_t PortObjectThread() {
    while (!po_stop_) {
      if (!po_wake_->wait(platform::sync::kInfinite).acquired()) return 1;  // never spin on a broken event
      g2::CPORecordQueue taken;
      {
        std::lock_guard lk(po_lock_);
        taken.swap(po_records_);
        po_wake_->reset();
      }
      for (auto& record : taken) {
        if (record->Type == g2::kDataEvent) co_.IncDataCount();
        queue_.QueueEvent(std::move(record));
      }
    }
    return 0;
  }

  // The records of a kQueueEvents string, queued by a thread of their own as a device thread would.
  int32_t QueueFromProducer(const std::string& list) {
    std::vector<std::unique_ptr<g2::CEventRec>> records;
    std::istringstream in(list);
    for (std::string token; in >> token;) {
      std::vector<int32_t> n;
      std::istringstream fields(token);
      for (std::string f; std::getline(fields, f, ':');) {
        try {
          n.push_back(std::stoi(f));
        } catch (...) {
          return opos::kIllegal;
        }
      }
      if (n.empty()) return opos::kIllegal;
      std::unique_ptr<g2::CEventRec> r;
      switch (n[0]) {
        case g2::kDataEvent:
          r = std::make_unique<g2::CDataEventRec>();
          break;
        case g2::kDirectIOEvent: {
          auto dio = std::make_unique<g2::CDirectIOEventRec>();
          dio->Data = n.size() > 2 ? n[2] : 0;
          dio->String = "dio";
          r = std::move(dio);
          break;
        }
        case g2::kErrorEvent: {
          auto error = std::make_unique<g2::CErrorEventRec>();
          error->ErrorLocus = opos::kLocusInput;
          error->ErrorResponse = n.size() > 2 ? n[2] : opos::kResponseRetry;
          r = std::move(error);
          break;
        }
        case g2::kOutputCompleteEvent:
          r = std::make_unique<g2::COutputEventRec>();
          break;
        case g2::kStatusUpdateEvent:
          r = std::make_unique<g2::CStatusEventRec>();
          break;
        default:
          return opos::kIllegal;
      }
      r->Type = n[0];
      r->Value = n.size() > 1 ? n[1] : 0;
      records.push_back(std::move(r));
    }
    std::thread producer([&] {
      for (auto& r : records) {
        if (r->Type == g2::kStatusUpdateEvent) {
          queue_.QueueStatusUpdate(r->Value);
          continue;
        }
        if (r->Type == g2::kDataEvent) co_.IncDataCount();
        queue_.QueueEvent(std::move(r));
      }
    });
    producer.join();
    return opos::kSuccess;
  }

  void Command(int32_t command, int32_t* data, BStr* text) {
    const int32_t group = *data / 100;
    const int32_t index = *data % 100;
    switch (command) {
      case g1::CTqRAS::kSetEventLogLevel:
      case g1::CTqRAS::kGetEventLogLevel:
      case g1::CTqRAS::kSetStatisticsMode:
      case g1::CTqRAS::kGetStatisticsMode:
      case g1::CTqRAS::kLoadCounters:
      case g1::CTqRAS::kSaveCounters: {
        const int32_t rc = ras_.DirectIO(command, data, text, conv_.mode);
        set(rc, ras_.ExtendedResult());
        return;
      }
      case t::kRaiseStatistic:
        set(stat_.IncrementCounter(group, index));
        return;
      case t::kReadCounter: {
        int64_t value = 0;
        set(stat_.GetCounter(group, index, &value));
        if (result_ == opos::kSuccess) *text = Wide(std::to_string(value));
        return;
      }
      case t::kReadString: {
        std::string value;
        set(stat_.GetString(group, index, &value));
        if (result_ == opos::kSuccess) *text = Wide(value);
        return;
      }
      case t::kWriteString:
        set(stat_.SetString(group, index, Bytes(*text)));
        return;
      case t::kSaveTrace:
        *data = trace_.FileSave();
        set(opos::kSuccess);
        return;
      case t::kReport:
        set(ras_.Report(*data, static_cast<uint16_t>(platform::eventlog::EventType::information), t::MSG_TEST_NOTICE,
                        {}, {Bytes(*text)}));
        return;
      case t::kTraceEvent:
        trace_.TraceLong(event_trace_, "ESup", 1, *data);
        set(opos::kSuccess);
        return;
      case t::kQueueEvents:
        set(QueueFromProducer(Bytes(*text)));
        return;
      case t::kReadDelivery:
        *data = co_.EventMask();
        *text =
            Wide(std::to_string(co_.ControlObjectVersion()) + " " + std::to_string(co_.ControlObjectVersionMajor()) +
                 " " + std::to_string(co_.GetDataCount()) + " " + std::to_string(last_response_.load()));
        set(opos::kSuccess);
        return;
      case t::kPortObjectDirectIO: {
        int32_t po_data = 0;
        set(po_.DirectIO(*data, &po_data, text));
        *data = po_.ExceptionKind();
        *text = Wide(std::to_string(po_.ExceptionCode()));
        return;
      }
      default:
        set(opos::kIllegal);
        return;
    }
  }

  // ResetStatistics and UpdateStatistics: each statistic the parse leaves is set to the value
  // given, or for a reset to its default; one that the Service Object does not keep fails.
  int32_t Change(int32_t kind, const BStr& list) {
    if (!opened_) return set(opos::kClosed);
    std::span<const g2::StatItem> items;
    const int32_t parsed = stat_.ParseStatisticsList(kind, &list, items);
    const int32_t parsed_extended = stat_.ExtendedResult();
    if (parsed != opos::kSuccess && parsed != opos::kExtended) return set(parsed, parsed_extended);
    std::size_t failed = 0;
    for (const g2::StatItem& item : items) {
      const g2::StatDefinition& d = Definition(item.Group, item.Index);
      int32_t rc = opos::kIllegal;
      if (d.Support == g2::kStatByService && d.Type == g2::kStatCounter) {
        if (kind == g2::CDevStat::kUpdate)
          rc = stat_.SetCounter(item.Group, item.Index, item.Number);
        else if (d.Default[0] != '\0')
          rc = stat_.SetCounter(item.Group, item.Index, std::stoll(d.Default));
      } else if (d.Support == g2::kStatByService) {
        rc = stat_.SetString(item.Group, item.Index, kind == g2::CDevStat::kUpdate ? item.Text : d.Default);
      }
      if (rc != opos::kSuccess) ++failed;
    }
    if (failed == items.size()) return set(opos::kIllegal);
    if (failed > 0) return set(opos::kExtended, opos::kExtendedStatisticsError);
    return set(parsed, parsed_extended);
  }

  static const g2::StatDefinition& Definition(int32_t group, int32_t index) {
    const auto i = static_cast<std::size_t>(index);
    if (group == g2::kStatEquipment) return t::kEquipment[i];
    if (group == g2::kStatUnifiedPos) return t::kStatistics[i];
    return t::kManufacturer[i];
  }

  g2::CTqTrace trace_;
  g1::CTqRAS ras_;
  g2::CDevStat stat_;
  g1::CConvUty conv_;
  int32_t method_trace_ = g2::kTraceNone;
  int32_t event_trace_ = g2::kTraceNone;
  std::atomic<bool> opened_{false}, enabled_{false};
  std::atomic<int32_t> result_{0}, extended_{0};
  std::atomic<int32_t> last_response_{0};
  std::string class_, name_;

  // Event delivery: the queue's thread hands each record to CDllToCO.
  g2::CDllToCO co_{g2::kCloseRule};
  g2::CEventQueue queue_{*this, co_};

  // The Port Object: the client, the sink it calls back, and the sink's queue, drained by the
  // Port Object thread.
  g2::CPODriver po_;
  pc::Ref<g2::CDllFromPO> sink_;
  g2::CPORecordQueue po_records_;
  std::mutex po_lock_;
  std::unique_ptr<platform::sync::Event> po_wake_;
  std::atomic<bool> po_stop_{false};
  std::unique_ptr<platform::thread::Thread> po_thread_;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0202, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x99}},
     t::kProgId,
     "Second-generation test device",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestDevice()); }},
    {{0x5A3C0202, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x9A}},
     t::kSinkProgId,
     "Second-generation test device Port Object sink",
     [] { return pc::Ref<pc::Dispatch>::adopt(new g2::CDllFromPO(&g_module)); }},
};

const g2::ModuleInfo kModule{kClasses, t::kEventSource, &g_module};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
