// A small second-generation device class for the framework's tests, served by its own module
// with its own event-log messages: OpenService opens the trace, the event log and counters and
// the statistics as every second-generation device does, DirectIO passes 110 to 115 on with the
// BinaryConversion, and the statistics methods work on the shared statistics. A few more
// direct-I/O commands (test_device.h) reach the pieces the way a device's own code would.
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen2/module/so_module.h"
#include "framework/gen2/stat/dev_stat.h"
#include "framework/gen2/tests/test_device.h"
#include "framework/gen2/trace/tq_trace.h"
#include "opos/opos.h"
#include "platform/codepage/codepage.h"
#include "platform/com/automation.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_uty.h"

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

class CTestDevice final : public pc::AutomationObject {
 public:
  CTestDevice() : AutomationObject(&g_module) {}
  ~CTestDevice() override {
    if (opened_) CloseService();
  }

  int32_t GetPropertyNumber(int32_t index) {
    switch (index) {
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
    if (index != opos::pidx::BinaryConversion) return;
    if (value < g1::CConvUty::kNone || value > g1::CConvUty::kDecimal) {
      set(opos::kIllegal);
      return;
    }
    conv_.mode = value;
    set(opos::kSuccess);
  }
  // The test device has no string properties.
  BStr GetPropertyString(int32_t) { return u"[Error]"; }
  void SetPropertyString(int32_t, const BStr&) {}

  int32_t OpenService(const BStr& device_class, const BStr& device_name, pc::Dispatch*) {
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

    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Open(name_, separate ? 2 : 1, separate ? "ME" : "M", handles);
    if (!separate) event_trace_ = method_trace_;
    trace_.TraceStr(method_trace_, "MOpn", name_);

    std::string installed;
    if (stat_.GetString(g2::kStatEquipment, g2::kStatInstallationDate, &installed) == opos::kSuccess &&
        installed.empty())
      stat_.SetString(g2::kStatEquipment, g2::kStatInstallationDate, "");
    opened_ = true;
    set(opos::kSuccess);
    trace_.TraceLong(method_trace_, "mOpn", 2, result_, extended_);
    return result_;
  }

  int32_t CloseService() {
    if (!opened_) return set(opos::kClosed);
    trace_.TraceLong(method_trace_, "MCls", 0);
    ras_.Close();
    stat_.Close();
    opened_ = false;
    set(opos::kSuccess);
    trace_.TraceLong(method_trace_, "mCls", 2, result_, extended_);
    int32_t* handles[] = {&method_trace_, &event_trace_};
    trace_.Close(method_trace_ == event_trace_ ? 1 : 2, handles);
    event_trace_ = g2::kTraceNone;
    return result_;
  }

  int32_t ClaimDevice(int32_t) { return set(opened_ ? opos::kSuccess : opos::kClosed); }
  int32_t ReleaseDevice() { return set(opened_ ? opos::kSuccess : opos::kClosed); }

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
  std::atomic<bool> opened_{false};
  std::atomic<int32_t> result_{0}, extended_{0};
  std::string class_, name_;
};

const pc::ClassEntry kClasses[] = {
    {{0x5A3C0202, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x99}},
     t::kProgId,
     "Second-generation test device",
     [] { return pc::Ref<pc::Dispatch>::adopt(new CTestDevice()); }},
};

const g2::ModuleInfo kModule{kClasses, t::kEventSource, &g_module};

pc::HResult register_module() { return g2::RegisterModule(kModule); }
pc::HResult unregister_module() { return g2::UnregisterModule(kModule); }

}  // namespace

OPOS_COM_MODULE_EXPORTS(kClasses, g_module, register_module, unregister_module)
