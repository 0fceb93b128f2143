// The second-generation framework as an application meets it: the test device registered with
// its module's own entry points and used through co/, with the fake trace library where a test
// looks at the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "co/control_object.h"
#include "co/testing/fake_control_object.h"
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "framework/gen2/module/so_module.h"
#include "framework/gen2/tests/gen2_test_support.h"
#include "framework/gen2/tests/test_device.h"
#include "framework/gen2/trace/tq_trace.h"
#include "platform/codepage/codepage.h"
#include "platform/com/client.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"

namespace opos::gen2::test {
namespace {

namespace pc = platform::com;
namespace reg = platform::registry;
using gen1::test::FakeQvl;
using gen1::test::FixedClock;
using gen1::test::ScopedEnv;
using gen1::test::TempFolder;
using opos::co::BStr;
using opos::co::ControlObject;

constexpr int32_t kHoursPowered = 100;  // group 1, index 0
constexpr int32_t kCommunicationErrors = 101;
constexpr int32_t kGoodOpens = 102;
constexpr int32_t kFailedOpens = 103;
constexpr int32_t kModelName = 3;
constexpr int32_t kManufactureDate = 5;
constexpr int32_t kInterface = 8;
constexpr int32_t kInstallationDate = 9;
constexpr int32_t kOpenTime = 200;
constexpr int32_t kLastOperator = 201;

class Gen2Device : public Gen2Test {
 protected:
  void SetUp() override {
    Gen2Test::SetUp();
    ASSERT_EQ(pc::register_server(TEST_DEVICE_PATH, false), pc::kOk);
  }
  void TearDown() override {
    device_.Close();
    Gen2Test::TearDown();
  }

  // Makes the device key (and its Stat subkey) and opens the device.
  int32_t Open(const std::vector<KeyValue>& values = {},
               std::optional<std::vector<KeyValue>> stat = std::vector<KeyValue>{}) {
    MakeDeviceKey(Device(), values, std::move(stat));
    return device_.Open(Device());
  }
  int32_t Command(int32_t command, int32_t data, BStr* text = nullptr) {
    BStr scratch;
    return device_.DirectIO(command, &data, text != nullptr ? text : &scratch);
  }
  // A statistic's value as the device reads it, or "rc <n>" when it cannot.
  std::string Read(int32_t statistic) {
    const bool counter = statistic >= kHoursPowered && statistic != kLastOperator;
    BStr text;
    const int32_t rc = Command(counter ? kReadCounter : kReadString, statistic, &text);
    return rc == 0 ? N(text) : "rc " + std::to_string(rc);
  }
  std::string Document(const std::string& names = "") {
    BStr text = W(names);
    const int32_t rc = device_.RetrieveStatistics(&text);
    return rc == 0 ? N(text) : "rc " + std::to_string(rc);
  }

  ControlObject device_{kDeviceClass};
};

// ---- Registration ----

// Every key and value below `path`, one line each.
std::string Dump(const reg::Key& root, const std::string& path) {
  reg::Opened key = root.open(path, reg::kKeyRead);
  if (!key) return "<no key " + path + ">";
  std::string out;
  for (uint32_t i = 0;; ++i) {
    const reg::Value v = key.key.enum_value(i);
    if (!v) break;
    out += path + " [" + v.name + "] " + std::to_string(v.type) + " " + v.data + "\n";
  }
  for (uint32_t i = 0;; ++i) {
    const reg::SubkeyName sub = key.key.enum_key(i);
    if (!sub) break;
    out += Dump(root, path + "\\" + sub.name);
  }
  return out;
}

TEST_F(Gen2Device, RegisteringTwiceGivesOneContentWithoutAThreadingModel) {
  const std::string clsid_key = std::string("CLSID\\") + kClsid;
  const std::string source_key = EventSourceKey(kEventSource);
  const std::string first = Dump(reg::classes_root(), clsid_key) + Dump(reg::classes_root(), kProgId) +
                            Dump(reg::local_machine(), source_key);
  ASSERT_EQ(pc::register_server(TEST_DEVICE_PATH, false), pc::kOk);
  EXPECT_EQ(Dump(reg::classes_root(), clsid_key) + Dump(reg::classes_root(), kProgId) +
                Dump(reg::local_machine(), source_key),
            first);

  reg::Opened inproc = reg::classes_root().open(clsid_key + "\\InprocServer32", reg::kKeyRead);
  ASSERT_TRUE(inproc);
  EXPECT_EQ(inproc.key.query_value("").data, std::string(TEST_DEVICE_PATH) + '\0');
  EXPECT_FALSE(inproc.key.query_value("ThreadingModel")) << "no threading model in this generation";
  reg::Opened source = reg::local_machine().open(source_key, reg::kKeyRead);
  ASSERT_TRUE(source);
  const reg::Value file = source.key.query_value("EventMessageFile");
  EXPECT_EQ(file.type, reg::kRegExpandSz);
  EXPECT_EQ(file.data, std::string(TEST_DEVICE_PATH) + '\0');
  const reg::Value types = source.key.query_value("TypesSupported");
  EXPECT_EQ(types.type, reg::kRegDword);
  EXPECT_EQ(types.data, std::string("\7\0\0\0", 4));

  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(pc::register_server(TEST_DEVICE_PATH, true), pc::kOk) << "unregistering, time " << i + 1;
  EXPECT_FALSE(reg::classes_root().open(clsid_key, reg::kKeyRead));
  EXPECT_FALSE(reg::classes_root().open(kProgId, reg::kKeyRead));
  EXPECT_FALSE(reg::local_machine().open(source_key, reg::kKeyRead));
}

// ---- OpenService and CloseService ----

// The device object called directly with the fake Control Object, for the Service Object's own
// answers that co/ does not let through.
class DirectDevice {
 public:
  DirectDevice() : fake_(co::testing::FakeControlObject::create()) {
    EXPECT_EQ(driver_.create_dispatch(kProgId), pc::kOk);
  }
  int32_t Call(std::string_view name, std::initializer_list<pc::Variant> args) {
    pc::DispId id = pc::kDispIdUnknown;
    if (driver_.get_id(name, &id) != pc::kOk) return -1;
    pc::Variant result;
    if (driver_.invoke(id, pc::InvokeKind::Method, args, &result)) return -2;
    int32_t rc = -3;
    result.to_i4(&rc);
    return rc;
  }
  int32_t OpenService(const std::string& device_class, const std::string& name) {
    return Call("OpenService",
                {pc::Variant(W(device_class)), pc::Variant(W(name)), pc::Variant::borrowed(fake_.get())});
  }
  const co::testing::FakeControlObject& control() const { return *fake_.get(); }

 private:
  pc::Ref<co::testing::FakeControlObject> fake_;
  pc::DispatchDriver driver_;
};

TEST_F(Gen2Device, OpenServiceAnswersForItselfWhatCoWouldNotLetThrough) {
  MakeDeviceKey(Device(), {});
  DirectDevice direct;
  EXPECT_EQ(direct.OpenService(kDeviceClass, "NoSuchDevice"), 109) << "no device key";
  ASSERT_EQ(direct.OpenService(kDeviceClass, Device()), 0);
  EXPECT_EQ(direct.OpenService(kDeviceClass, Device()), 106) << "already open";
  EXPECT_EQ(direct.Call("CloseService", {}), 0);
  EXPECT_EQ(direct.Call("CloseService", {}), 101);
  const auto calls = direct.control().calls();
  ASSERT_EQ(calls.size(), 1u) << "the Control Object is borrowed; only its version is read";
  EXPECT_EQ(calls[0].name, "ControlObjectVersion");
}

TEST_F(Gen2Device, OpensWithItsStatisticsAndClosesAgain) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(device_.State(), opos::kStateIdle);
  EXPECT_EQ(Read(kInstallationDate), "2024-03-07") << "an empty installation date becomes today";
  EXPECT_EQ(device_.Close(), 0);
  EXPECT_EQ(StatValue(Device(), "InstallationDate"), "2024-03-07");
  EXPECT_EQ(device_.State(), opos::kStateClosed);
}

TEST_F(Gen2Device, WithoutTheStatSubkeyTheFirstOpenerFails109) {
  EXPECT_EQ(Open({}, std::nullopt), 109);
  EXPECT_FALSE(ReadStatBlock(Device()));
}

// ---- Trace ----

class Gen2DeviceTrace : public Gen2Device {
 protected:
  void SetUp() override {
    Gen2Device::SetUp();
    folder_.add_fake(FAKE_QVLDUMP_FULL);
    setting_ = std::make_unique<ScopedEnv>(kTraceFolderSetting, folder_.path());
    fake_ = std::make_unique<FakeQvl>(folder_);
  }
  void TearDown() override {
    Gen2Device::TearDown();
    setting_.reset();
  }
  // The records of one stream handle, their tags only.
  std::vector<std::string> Tags(int32_t handle) const {
    std::vector<std::string> tags;
    for (const auto& r : fake_->records())
      if (r.handle == handle) tags.push_back(r.bytes.substr(0, 4));
    return tags;
  }

  TempFolder folder_;
  std::unique_ptr<ScopedEnv> setting_;
  std::unique_ptr<FakeQvl> fake_;
};

TEST_F(Gen2DeviceTrace, SeparateStreamsForMethodsAndEventsUnderTheDeviceName) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  ASSERT_EQ(Open({Text("Trace_Separate", "TRUE")}), 0);
  EXPECT_EQ(fake_->openings(), (std::vector<FakeQvl::Opening>{{Device() + "0M", 100}, {Device() + "0E", 101}}));
  EXPECT_EQ(Command(kTraceEvent, 2001), 0);
  ASSERT_EQ(device_.Close(), 0);
  EXPECT_EQ(Tags(100), (std::vector<std::string>{"MOpn", "mOpn", "MDio", "mDio", "MCls", "mCls"}));
  EXPECT_EQ(Tags(101), (std::vector<std::string>{"ESup"}));
  EXPECT_EQ(fake_->closed(), (std::vector<int32_t>{100, 101}));

  const auto records = fake_->records();
  ASSERT_GE(records.size(), 2u);
  // The device name is run-time text: its length shows, its characters do not; a name of up to 8
  // characters leaves room for the time.
  ASSERT_LE(Device().size(), 12u);
  std::string open_record = "MOpn" + std::string(Device().size(), '*');
  open_record.resize(4 + (Device().size() + 3) / 4 * 4, '\0');
  if (open_record.size() <= 12) {
    open_record.resize(12, '\0');
    open_record += "\x09\x05\x07\x34";
  }
  EXPECT_EQ(records[0].bytes, open_record);
  EXPECT_EQ(records[1].bytes, std::string("mOpn\0\0\0\0\0\0\0\0\x09\x05\x07\x34", 16));
}

TEST_F(Gen2DeviceTrace, OneStreamCarriesTheEventRecordsToo) {
  fake_->refuse(Device() + "0M");
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(fake_->openings(), (std::vector<FakeQvl::Opening>{{Device() + "0M", -1}, {Device() + "1M", 100}}));
  EXPECT_EQ(Command(kTraceEvent, 1), 0);
  ASSERT_EQ(device_.Close(), 0);
  EXPECT_EQ(Tags(100), (std::vector<std::string>{"MOpn", "mOpn", "MDio", "ESup", "mDio", "MCls", "mCls"}));
  EXPECT_EQ(fake_->closed(), (std::vector<int32_t>{100}));
}

TEST_F(Gen2DeviceTrace, TraceEnableFalseOpensNothingButTheFileSaveStillWorks) {
  ASSERT_EQ(Open({Text("Trace_Enable", "FALSE")}), 0);
  EXPECT_EQ(fake_->calls("open"), 0);
  fake_->set_result(42);
  int32_t data = 0;
  BStr text;
  ASSERT_EQ(device_.DirectIO(kSaveTrace, &data, &text), 0);
  EXPECT_EQ(data, 42);
  EXPECT_EQ(fake_->calls("trace"), 0);
}

TEST_F(Gen2Device, WithoutTheTraceLibraryNothingIsTracedAndFileSaveGives111) {
  ScopedEnv no_setting(kTraceFolderSetting, std::nullopt);
  ASSERT_EQ(Open({Text("Trace_Separate", "TRUE")}), 0);
  EXPECT_EQ(Command(kTraceEvent, 1), 0);
  int32_t data = 0;
  BStr text;
  ASSERT_EQ(device_.DirectIO(kSaveTrace, &data, &text), 0);
  EXPECT_EQ(data, 111);
  EXPECT_EQ(device_.Close(), 0);
}

// ---- Event log and counters ----

std::string CounterRows(uint32_t good, uint32_t failed) {
  char rows[81];
  std::snprintf(rows, sizeof rows, "%-28s%10u\r\n%-28s%10u\r\n", "GoodOperationCount", good, "FailedOperationCount",
                failed);
  return rows;
}

std::string Nibbles(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto v = static_cast<unsigned char>(c);
    out += static_cast<char>(0x30 + (v >> 4));
    out += static_cast<char>(0x30 + (v & 0x0F));
  }
  return out;
}

TEST_F(Gen2Device, CountersTravelAsNibblesInNibbleMode) {
  ASSERT_EQ(Open({Text("Statistics", "Memory")}), 0);
  device_.SetBinaryConversion(1);
  ASSERT_EQ(device_.BinaryConversion(), 1);
  BStr in = W(Nibbles(CounterRows(5, 123)));
  int32_t load = 1;
  ASSERT_EQ(device_.DirectIO(114, &load, &in), 0);
  BStr out;
  int32_t save = 1;
  ASSERT_EQ(device_.DirectIO(115, &save, &out), 0);
  EXPECT_EQ(N(out), Nibbles(CounterRows(5, 123)));
  device_.SetBinaryConversion(0);
  ASSERT_EQ(device_.DirectIO(115, &save, &out), 0);
  EXPECT_EQ(N(out), CounterRows(5, 123));
  EXPECT_EQ(out.size(), 80u);
}

TEST_F(Gen2Device, WithoutCountersOnlyTheEventLogLevelCommandsWork) {
  ASSERT_EQ(Open({Text("RasCounters", "FALSE"), Text("EventLog", "Enable"), Text("Statistics", "Memory")}), 0);
  int32_t data = 1;
  BStr text = W("unused");
  EXPECT_EQ(device_.DirectIO(112, &data, &text), 106);
  data = 0;
  EXPECT_EQ(device_.DirectIO(114, &data, &text), 106);
  data = 1;
  EXPECT_EQ(device_.DirectIO(115, &data, &text), 106);
  // The mode stays Disable, which the read command reports as it is.
  data = -1;
  EXPECT_EQ(device_.DirectIO(113, &data, &text), 0);
  EXPECT_EQ(data, 0);
  data = -1;
  EXPECT_EQ(device_.DirectIO(111, &data, &text), 0);
  EXPECT_EQ(data, 1);
  data = 0;
  EXPECT_EQ(device_.DirectIO(110, &data, &text), 0);
  EXPECT_EQ(device_.DirectIO(111, &data, &text), 0);
  EXPECT_EQ(data, 0);
}

TEST_F(Gen2Device, ReportsGoToTheEventLogWithTheModulesOwnMessages) {
  ASSERT_EQ(Open({Text("EventLog", "Enable"), Text("Port", "\\\\.\\COM7")}), 0);
  BStr cause = W("Drawer check");
  int32_t level = 1;
  ASSERT_EQ(device_.DirectIO(kReport, &level, &cause), 0);
  level = 2;
  ASSERT_EQ(device_.DirectIO(kReport, &level, &cause), 0) << "above the device's level: nothing written";
  const auto log = platform::eventlog::read_log(LogPath());
  ASSERT_EQ(log.entries.size(), 1u);
  const auto& e = log.entries[0];
  EXPECT_EQ(e.source, kEventSource);
  EXPECT_EQ(e.id, MSG_TEST_NOTICE);
  EXPECT_EQ(e.type, 4);
  EXPECT_EQ(e.strings, (std::vector<std::string>{"COM7", Device() + " Second-generation test device", "Drawer check"}));
  EXPECT_EQ(e.message, "Drawer check on " + Device() + " Second-generation test device connected to COM7.\r\n");
}

// ---- Statistics ----

const std::string kRoot =
    "<?xml version= '1.0' ?>\r\n"
    "<UPOSStat version=\"1.8.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns=\"http://www.nrf-arts.org/IXRetail/namespace/\" "
    "xsi:schemaLocation=\"http://www.nrf-arts.org/IXRetail/namespace/ UPOSStat.xsd\">\r\n";

std::string Parameter(const std::string& element, const std::string& name, const std::string& value,
                      const std::string& unit = "") {
  return "\t\t<" + element + ">\r\n\t\t\t<Name>" + name + "</Name>\r\n\t\t\t<Value>" + value + "</Value>\r\n" +
         (unit.empty() ? "" : "\t\t\t<unitofmeasure>" + unit + "</unitofmeasure>\r\n") + "\t\t</" + element + ">\r\n";
}

TEST_F(Gen2Device, RetrieveStatisticsGivesTheWholeDocumentWithEveryValueEscaped) {
  ASSERT_EQ(
      Open({}, std::vector<KeyValue>{Text("ModelName", "A&B<C"), Text("SerialNumber", "SN-1"),
                                     Text("DeviceCategory", "Cash\"Drawer"), Text("InstallationDate", "2020-01-02"),
                                     Text("HoursPoweredCount", "12"), Text("DrawerGoodOpenCount", "3"),
                                     Text("DrawerOpenTime", "60"), Text("LastOperator", "O'Neil")}),
      0);
  const std::string expected = kRoot + "\t<Event>\r\n" + Parameter("Parameter", "HoursPoweredCount", "12") +
                               Parameter("Parameter", "CommunicationErrorCount", "0") +
                               Parameter("Parameter", "DrawerGoodOpenCount", "3") +
                               Parameter("Parameter", "DrawerFailedOpenCount", "0") +
                               Parameter("ManufacturerSpecific", "DrawerOpenTime", "60", "second") +
                               Parameter("ManufacturerSpecific", "LastOperator", "O&apos;Neil") +
                               Parameter("ManufacturerSpecific", "FactoryCounter", "7") +
                               "\t</Event>\r\n"
                               "\t<Equipment>\r\n"
                               "\t\t<UnifiedPOSVersion>1.9</UnifiedPOSVersion>\r\n"
                               "\t\t<DeviceCategory UPOS=\"Cash&quot;Drawer\"/>\r\n"
                               "\t\t<ManufacturerName>Talmaro</ManufacturerName>\r\n"
                               "\t\t<ModelName>A&amp;B&lt;C</ModelName>\r\n"
                               "\t\t<SerialNumber>SN-1</SerialNumber>\r\n"
                               "\t\t<Interface>USB</Interface>\r\n"
                               "\t\t<InstallationDate>2020-01-02</InstallationDate>\r\n"
                               "\t</Equipment>\r\n"
                               "</UPOSStat>\r\n";
  EXPECT_EQ(Document(), expected);
}

TEST_F(Gen2Device, TheFirstFourEquipmentEntriesAreListedEvenWhenEmpty) {
  ASSERT_EQ(Open({}, std::vector<KeyValue>{Text("InstallationDate", "2020-01-02")}), 0);
  const std::string doc = Document("U_");
  EXPECT_NE(doc.find("\t\t<ModelName></ModelName>\r\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("SerialNumber"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("ManufacturerSpecific"), std::string::npos) << doc;
}

struct RetrieveRow {
  const char* name;
  std::string list;
  std::string statistics;  // the Event part
};

TEST_F(Gen2Device, RetrieveListsNameTheirStatistics) {
  ASSERT_EQ(Open({}, std::vector<KeyValue>{Text("HoursPoweredCount", "12"), Text("InstallationDate", "2020-01-02")}),
            0);
  const std::string hours = Parameter("Parameter", "HoursPoweredCount", "12");
  const std::string errors = Parameter("Parameter", "CommunicationErrorCount", "0");
  const std::string unified = hours + errors + Parameter("Parameter", "DrawerGoodOpenCount", "0") +
                              Parameter("Parameter", "DrawerFailedOpenCount", "0");
  const std::string manufacturer = Parameter("ManufacturerSpecific", "DrawerOpenTime", "0", "second") +
                                   Parameter("ManufacturerSpecific", "LastOperator", "") +
                                   Parameter("ManufacturerSpecific", "FactoryCounter", "7");
  const RetrieveRow rows[] = {
      {"named ones come in reverse order", "CommunicationErrorCount,HoursPoweredCount", hours + errors},
      {"U_ in table order", "U_", unified},
      {"M_ in table order", "M_", manufacturer},
      {"a trailing comma stands for everything", "HoursPoweredCount,", unified + manufacturer},
      {"unknown names are ignored", "NoSuchCount,HoursPoweredCount", hours},
      {"blanks around names", " HoursPoweredCount ", hours},
      {"the last mention counts", "HoursPoweredCount,CommunicationErrorCount,HoursPoweredCount", hours + errors},
      {"equipment names add nothing to the event part", "ModelName", ""},
  };
  for (const RetrieveRow& row : rows) {
    const std::string doc = Document(row.list);
    const std::size_t start = doc.find("\t<Event>\r\n");
    const std::size_t end = doc.find("\t</Event>\r\n");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << row.name << ": " << doc;
    EXPECT_EQ(doc.substr(start + 10, end - start - 10), row.statistics) << row.name;
  }
  EXPECT_EQ(Document("NoSuchCount"), "rc 106");
  EXPECT_EQ(Document("HoursPoweredCount=1"), "rc 106");
}

struct UpdateRow {
  const char* name;
  std::string list;
  int32_t result;
  int32_t extended;
  std::vector<std::pair<int32_t, std::string>> after;  // statistic, value
};

TEST_F(Gen2Device, UpdateListsAreCheckedNameByNameAndValueByValue) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  ASSERT_EQ(Open(), 0);
  const std::string nines(20, '9');
  const UpdateRow rows[] = {
      {"plus sign and leading zeros", "HoursPoweredCount=+0012", 0, 0, {{kHoursPowered, "12"}}},
      {"twenty nines held at the largest",
       "HoursPoweredCount=" + nines,
       0,
       0,
       {{kHoursPowered, "9223372036854775807"}}},
      {"the smallest number",
       "HoursPoweredCount=-9223372036854775808",
       0,
       0,
       {{kHoursPowered, "-9223372036854775808"}}},
      {"minus zero", "HoursPoweredCount=-000", 0, 0, {{kHoursPowered, "0"}}},
      {"a negative number beyond 64 bits is dropped",
       "HoursPoweredCount=-" + nines + ",CommunicationErrorCount=3",
       114,
       280,
       {{kHoursPowered, "7"}, {kCommunicationErrors, "3"}}},
      {"letters after the digits drop the name",
       "HoursPoweredCount=12a,CommunicationErrorCount=4",
       114,
       280,
       {{kHoursPowered, "7"}, {kCommunicationErrors, "4"}}},
      {"an empty value drops the name",
       "HoursPoweredCount=,CommunicationErrorCount=5",
       114,
       280,
       {{kHoursPowered, "7"}}},
      {"the only name dropped leaves nothing", "HoursPoweredCount=12a", 106, 0, {{kHoursPowered, "7"}}},
      {"a name without a value", "HoursPoweredCount", 106, 0, {{kHoursPowered, "7"}}},
      {"two equals signs", "HoursPoweredCount=1=2", 106, 0, {{kHoursPowered, "7"}}},
      {"a trailing comma", "HoursPoweredCount=1,", 106, 0, {{kHoursPowered, "7"}}},
      {"an empty list", "", 106, 0, {}},
      {"a fixed statistic only", "DeviceCategory=Till", 106, 0, {}},
      {"a fixed and an updatable one", "DeviceCategory=Till,ModelName=KPS 9", 114, 280, {{kModelName, "KPS 9"}}},
      {"an unknown name", "NoSuchCount=1,HoursPoweredCount=4", 114, 280, {{kHoursPowered, "4"}}},
      {"the last mention counts", "HoursPoweredCount=1,HoursPoweredCount=2", 0, 0, {{kHoursPowered, "2"}}},
      {"blanks around names and values", " HoursPoweredCount = 3 ", 0, 0, {{kHoursPowered, "3"}}},
      {"U_ sets every UnifiedPOS statistic", "U_=9", 0, 0, {{kHoursPowered, "9"}, {kFailedOpens, "9"}}},
      {"a manufacturer-specific string", "LastOperator=Ada", 0, 0, {{kLastOperator, "Ada"}}},
      {"a date that does not exist fails", "InstallationDate=2006-02-30", 106, 0, {{kInstallationDate, "2024-03-07"}}},
      {"a failing date beside a counter",
       "InstallationDate=2006-2-03,HoursPoweredCount=5",
       114,
       280,
       {{kHoursPowered, "5"}}},
      {"an empty date is today", "ManufactureDate=", 0, 0, {{kManufactureDate, "2024-03-07"}}},
  };
  for (const UpdateRow& row : rows) {
    ASSERT_EQ(device_.UpdateStatistics(W("HoursPoweredCount=7,CommunicationErrorCount=0,ModelName=")), 0) << row.name;
    EXPECT_EQ(device_.UpdateStatistics(W(row.list)), row.result) << row.name;
    EXPECT_EQ(device_.ResultCodeExtended(), row.extended) << row.name;
    for (const auto& [statistic, value] : row.after) EXPECT_EQ(Read(statistic), value) << row.name;
  }
}

TEST_F(Gen2Device, ResetListsSetTheDefaults) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  ASSERT_EQ(Open({}, std::vector<KeyValue>{Text("InstallationDate", "2020-01-02")}), 0);
  const std::string set = "HoursPoweredCount=7,DrawerGoodOpenCount=3,ModelName=KPS,LastOperator=Ada,DrawerOpenTime=5";
  struct Row {
    const char* name;
    std::string list;
    int32_t result;
    int32_t extended;
    std::vector<std::pair<int32_t, std::string>> after;
  };
  const Row rows[] = {
      {"an empty list: everything that may be reset",
       "",
       114,
       280,
       {{kHoursPowered, "0"},
        {kGoodOpens, "0"},
        {kModelName, ""},
        {kLastOperator, ""},
        {kOpenTime, "0"},
        {kInstallationDate, "2024-03-07"}}},
      {"a trailing comma stands for everything", "ModelName,", 114, 280, {{kHoursPowered, "0"}, {kModelName, ""}}},
      {"U_", "U_", 0, 0, {{kHoursPowered, "0"}, {kGoodOpens, "0"}, {kModelName, "KPS"}}},
      {"one name", "LastOperator", 0, 0, {{kLastOperator, ""}, {kHoursPowered, "7"}}},
      {"a fixed statistic only", "Interface", 106, 0, {{kHoursPowered, "7"}}},
      {"a value in a reset list", "HoursPoweredCount=0", 106, 0, {{kHoursPowered, "7"}}},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(device_.UpdateStatistics(W(set)), 0) << row.name;
    EXPECT_EQ(device_.ResetStatistics(W(row.list)), row.result) << row.name;
    EXPECT_EQ(device_.ResultCodeExtended(), row.extended) << row.name;
    for (const auto& [statistic, value] : row.after) EXPECT_EQ(Read(statistic), value) << row.name;
  }
}

struct StringRow {
  const char* name;
  int32_t statistic;
  std::string text;
  int32_t result;
  std::string stored;
};

TEST_F(Gen2Device, SetStringChecksDatesAndInterfaces) {
  const FixedClock clock(2024, 3, 7, 9, 5, 7, 340);
  ASSERT_EQ(
      Open({}, std::vector<KeyValue>{Text("InstallationDate", "2001-01-01"), Text("ManufactureDate", "2001-01-01")}),
      0);
  const StringRow rows[] = {
      {"an empty installation date is today", kInstallationDate, "", 0, "2024-03-07"},
      {"an empty manufacture date is today", kManufactureDate, "", 0, "2024-03-07"},
      {"a real date", kInstallationDate, "2006-02-28", 0, "2006-02-28"},
      {"a leap day", kInstallationDate, "2008-02-29", 0, "2008-02-29"},
      {"February 29 of a common year", kInstallationDate, "2006-02-29", 106, "2008-02-29"},
      {"February 30", kInstallationDate, "2006-02-30", 106, "2008-02-29"},
      {"nine characters", kInstallationDate, "2006-2-03", 106, "2008-02-29"},
      {"a year that starts with 0", kInstallationDate, "0999-01-01", 106, "2008-02-29"},
      {"month 13", kInstallationDate, "2006-13-01", 106, "2008-02-29"},
      {"day 0", kInstallationDate, "2006-01-00", 106, "2008-02-29"},
      {"slashes", kInstallationDate, "2006/02/03", 106, "2008-02-29"},
      {"USB", kInterface, "USB", 0, "USB"},
      {"Network", kInterface, "Network", 0, "Network"},
      {"usb in lower case", kInterface, "usb", 106, "Network"},
      {"an empty interface", kInterface, "", 106, "Network"},
      {"RS-232 with a hyphen", kInterface, "RS-232", 106, "Network"},
      {"a long text kept to 128", kModelName, std::string(200, 'm'), 0, std::string(128, 'm')},
      {"a counter takes no text", kHoursPowered, "1", 106, "rc 106"},
      {"past the table", 10, "x", 106, "rc 106"},
  };
  for (const StringRow& row : rows) {
    BStr text = W(row.text);
    EXPECT_EQ(Command(kWriteString, row.statistic, &text), row.result) << row.name;
    BStr stored;
    const int32_t rc = Command(kReadString, row.statistic, &stored);
    EXPECT_EQ(rc == 0 ? N(stored) : "rc " + std::to_string(rc), row.stored) << row.name;
  }
}

TEST_F(Gen2Device, ATextCutAt128BytesNeverEndsInHalfACharacter) {
  ScopedEnv japanese("OPOS_CODEPAGE", "932");
  ASSERT_EQ(Open(), 0);
  BStr text(127, u'a');
  text += u"\u3042\u3044";  // two double-byte characters: the first would be split at 128
  ASSERT_EQ(Command(kWriteString, kModelName, &text), 0);
  BStr stored;
  ASSERT_EQ(Command(kReadString, kModelName, &stored), 0);
  EXPECT_EQ(stored, BStr(127, u'a'));
  text = BStr(126, u'a') + u"\u3042\u3044";
  ASSERT_EQ(Command(kWriteString, kModelName, &text), 0);
  ASSERT_EQ(Command(kReadString, kModelName, &stored), 0);
  EXPECT_EQ(stored, BStr(126, u'a') + u"\u3042");
}

TEST_F(Gen2Device, ARaisedStatisticCountsAndWrapsAtTheTop) {
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(Command(kRaiseStatistic, kGoodOpens), 0);
  EXPECT_EQ(Command(kRaiseStatistic, kGoodOpens), 0);
  EXPECT_EQ(Read(kGoodOpens), "2");
  EXPECT_NE(Document("DrawerGoodOpenCount").find("<Value>2</Value>"), std::string::npos);
  ASSERT_EQ(device_.UpdateStatistics(W("DrawerGoodOpenCount=9223372036854775807")), 0);
  EXPECT_EQ(Command(kRaiseStatistic, kGoodOpens), 0);
  EXPECT_EQ(Read(kGoodOpens), "0");
  EXPECT_EQ(Command(kRaiseStatistic, kLastOperator), 106) << "a string is no counter";
  EXPECT_EQ(Command(kRaiseStatistic, 104), 106) << "past the table";
}

}  // namespace
}  // namespace opos::gen2::test
