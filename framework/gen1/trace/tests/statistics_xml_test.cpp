#include "framework/gen1/trace/statistics_xml.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/trace/tests/trace_test_support.h"
#include "platform/codepage/codepage.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"

namespace opos::gen1 {
namespace {

namespace reg = platform::registry;
using platform::codepage::utf16_to_utf8;
using platform::codepage::utf8_to_utf16;

constexpr const char* kDeviceKey = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\Scanner\\DefaultScanner";
constexpr const char* kEquipment = "1.10,Scanner,Talmaro,9124,N/A,N/A,6789ABC,MDL,2024/03/01";

// A stored Stat value without its terminating zero; nothing when it is missing.
std::optional<std::string> stat_value(const std::string& name, const std::string& key = kDeviceKey) {
  reg::Opened stat = reg::local_machine().open(key + "\\Stat", reg::kKeyRead);
  if (!stat) return std::nullopt;
  reg::Value v = stat.key.query_value(name);
  if (!v) return std::nullopt;
  EXPECT_EQ(v.type, reg::kRegSz);
  std::string data = v.data;
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::string build(std::string_view request, std::string_view unified, std::string_view manufacturer,
                  std::string_view equipment = kEquipment, std::string_view key = kDeviceKey) {
  return utf16_to_utf8(BuildStatisticsXml(request, unified, manufacturer, equipment, key));
}

// The statistics part of a document, between the Event lines.
std::string event_section(const std::string& doc) {
  const std::string start = "\t<Event>\r\n";
  const std::size_t from = doc.find(start);
  const std::size_t to = doc.find("\t</Event>\r\n");
  if (from == std::string::npos || to == std::string::npos) return "<missing>";
  return doc.substr(from + start.size(), to - from - start.size());
}

class StatisticsXml : public ::testing::Test {
 protected:
  StatisticsXml() : clock_(2024, 3, 7, 9, 5, 7, 340) {}
  reg::TempRegistry registry_;
  test::FixedClock clock_;
};

TEST_F(StatisticsXml, AFixedInputGivesExactlyThisDocument) {
  const std::string doc = build("", "HoursPoweredCount,N/A,CommunicationErrorCount,3", "Status,7f");
  const std::string expected =
      "<?xml version='1.0' ?><UPOSStat version=\"1.10.0\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\" "
      "xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd\">\r\n"
      "\t<Event>\r\n"
      "\t\t<Parameter>\r\n"
      "\t\t\t<Name>HoursPoweredCount</Name>\r\n"
      "\t\t\t<Value>N/A</Value>\r\n"
      "\t\t\t<Name>CommunicationErrorCount</Name>\r\n"
      "\t\t\t<Value>3</Value>\r\n"
      "\t\t</Parameter>\r\n"
      "\t\t<ManufacturerSpecific>\r\n"
      "\t\t\t<Name>Status</Name>\r\n"
      "\t\t\t<Value>7f</Value>\r\n"
      "\t\t</ManufacturerSpecific>\r\n"
      "\t</Event>\r\n"
      "\t<Equipment>\r\n"
      "\t\t<UnifiedPOSVersion>1.10</UnifiedPOSVersion>\r\n"
      "\t\t<DeviceCategory UPOS=\"Scanner\"/>\r\n"
      "\t\t<ManufacturerName>Talmaro</ManufacturerName>\r\n"
      "\t\t<ModelName>9124</ModelName>\r\n"
      "\t\t<FirmwareRevision>6789ABC</FirmwareRevision>\r\n"
      "\t\t<Interface>MDL</Interface>\r\n"
      "\t\t<InstallationDate>2024/03/01</InstallationDate>\r\n"
      "\t</Equipment>\r\n"
      "</UPOSStat>\r\n";
  EXPECT_EQ(doc, expected);
}

TEST_F(StatisticsXml, TheStatKeyGetsTheTimeEveryValuePlacedAndEveryFieldPresent) {
  build("", "HoursPoweredCount,N/A,CommunicationErrorCount,3", "Status,7f");
  struct Row {
    const char* name;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"_DateRetrieved", "03/07/24 09:05:07"}, {"HoursPoweredCount", "N/A"},
      {"CommunicationErrorCount", "3"},        {"Status", "7f"},
      {"UnifiedPOSVersion", "1.10"},           {"DeviceCategory", "Scanner"},
      {"ManufacturerName", "Talmaro"},         {"ModelName", "9124"},
      {"SerialNumber", std::nullopt},          {"ManufacturerDate", std::nullopt},
      {"FirmwareRevision", "6789ABC"},         {"Interface", "MDL"},
      {"InstallationDate", "2024/03/01"},
  };
  for (const Row& row : rows) EXPECT_EQ(stat_value(row.name), row.value) << row.name;
}

TEST_F(StatisticsXml, TheRequestChoosesTheBlocks) {
  const std::string unified = "HoursPoweredCount,12,CommunicationErrorCount,0";
  const std::string manufacturer = "Status,7f,Alarms,2";
  const std::string hours = "\t\t\t<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>12</Value>\r\n";
  const std::string errors = "\t\t\t<Name>CommunicationErrorCount</Name>\r\n\t\t\t<Value>0</Value>\r\n";
  const std::string status = "\t\t\t<Name>Status</Name>\r\n\t\t\t<Value>7f</Value>\r\n";
  const std::string alarms = "\t\t\t<Name>Alarms</Name>\r\n\t\t\t<Value>2</Value>\r\n";
  const auto param = [](const std::string& body) { return "\t\t<Parameter>\r\n" + body + "\t\t</Parameter>\r\n"; };
  const auto manuf = [](const std::string& body) {
    return "\t\t<ManufacturerSpecific>\r\n" + body + "\t\t</ManufacturerSpecific>\r\n";
  };
  struct Row {
    const char* name;
    std::string request, unified, manufacturer, expected;
  };
  const Row rows[] = {
      {"empty request, both lists empty: no block", "", "", "", ""},
      {"empty request: both blocks", "", unified, manufacturer, param(hours + errors) + manuf(status + alarms)},
      {"empty request, no UnifiedPOS list", "", "", manufacturer, manuf(status + alarms)},
      {"U_ with an empty list: an empty block", "U_", "", manufacturer, param("")},
      {"U_", "U_", unified, manufacturer, param(hours + errors)},
      {"M_", "M_", unified, manufacturer, manuf(status + alarms)},
      {"two names in the request's order", "Status,HoursPoweredCount", unified, manufacturer,
       manuf(status) + param(hours)},
      {"a name found nowhere: an empty Parameter block", "Unknown", unified, manufacturer, param("")},
      {"an empty name between commas is looked up", "Status,,Alarms", unified, manufacturer,
       manuf(status) + param("") + manuf(alarms)},
      {"a comma at the end adds nothing", "Alarms,", unified, manufacturer, manuf(alarms)},
      {"names compare with case", "status", unified, manufacturer, param("")},
      {"a name in both lists is a UnifiedPOS one", "Status", "Status,1", manufacturer,
       param("\t\t\t<Name>Status</Name>\r\n\t\t\t<Value>1</Value>\r\n")},
      {"a list ends at its first name without a value", "", "HoursPoweredCount,12,Orphan", "", param(hours)},
      {"an empty value is a value", "M_", "", "Status,,Alarms,2",
       manuf("\t\t\t<Name>Status</Name>\r\n\t\t\t<Value></Value>\r\n" + alarms)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(event_section(build(row.request, row.unified, row.manufacturer)), row.expected) << row.name;
  }
}

TEST_F(StatisticsXml, ARequestedNameIsStoredOnlyWhenFound) {
  build("Status,Unknown", "HoursPoweredCount,12", "Status,7f");
  EXPECT_EQ(stat_value("Status"), "7f");
  EXPECT_EQ(stat_value("Unknown"), std::nullopt);
  EXPECT_EQ(stat_value("HoursPoweredCount"), std::nullopt);
}

TEST_F(StatisticsXml, EquipmentFieldsOfNAAreLeftOut) {
  const std::string doc = build("U_", "", "", "1.10,Scanner,Talmaro,9124,N/A,1999,6789ABC,RS232,2024/03/01");
  EXPECT_EQ(doc.find("SerialNumber"), std::string::npos);
  EXPECT_NE(doc.find("\t\t<ManufacturerDate>1999</ManufacturerDate>\r\n"), std::string::npos);
  EXPECT_EQ(stat_value("SerialNumber"), std::nullopt);
  int present = 0;
  for (std::string_view field : kEquipmentFields) {
    if (stat_value(std::string(field))) ++present;
  }
  EXPECT_EQ(present, 8);
}

TEST_F(StatisticsXml, ShortOrEmptyEquipmentWritesOnlyTheFieldsGiven) {
  EXPECT_NE(build("", "", "", "1.10,Scanner")
                .find("\t<Equipment>\r\n\t\t<UnifiedPOSVersion>1.10</UnifiedPOSVersion>\r\n"
                      "\t\t<DeviceCategory UPOS=\"Scanner\"/>\r\n\t</Equipment>\r\n"),
            std::string::npos);
  EXPECT_EQ(stat_value("ManufacturerName"), std::nullopt);
}

TEST_F(StatisticsXml, LongListsAreKeptWhole) {
  std::string unified;
  for (int i = 0; i < 200; ++i) unified += (i ? "," : "") + ("Statistic" + std::to_string(i)) + ",1234567";
  ASSERT_GT(unified.size(), 1023u);
  const std::string events = event_section(build("", unified, ""));
  EXPECT_NE(events.find("<Name>Statistic199</Name>\r\n\t\t\t<Value>1234567</Value>"), std::string::npos);
  EXPECT_EQ(stat_value("Statistic199"), "1234567");
}

TEST_F(StatisticsXml, WithoutAStatKeyTheDocumentIsBuiltAllTheSame) {
  const std::string bad_key = "SOFTWARE\\" + std::string(300, 'x');
  const std::string doc = build("", "HoursPoweredCount,12", "", kEquipment, bad_key);
  EXPECT_EQ(doc, build("", "HoursPoweredCount,12", ""));
  EXPECT_EQ(stat_value("_DateRetrieved", bad_key), std::nullopt);
}

// ---- Values from devices and the registry cannot change the document ----

// The markup of a document: its tags in order, each with its attribute values, after checking
// that the text between tags holds no '<', '>' or a '&' that does not start an entity, and that
// no attribute value holds a quote. Fails the test on any breach.
std::vector<std::string> markup_of(const std::string& doc) {
  std::vector<std::string> tags;
  std::size_t i = 0;
  const auto check_text = [&](std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      EXPECT_NE(text[k], '>') << "stray '>' in " << text;
      if (text[k] != '&') continue;
      const std::string_view rest = text.substr(k);
      const bool entity = rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                          rest.starts_with("&quot;") || rest.starts_with("&apos;");
      EXPECT_TRUE(entity) << "bare '&' in " << text;
    }
  };
  while (i < doc.size()) {
    const std::size_t open = doc.find('<', i);
    check_text(std::string_view(doc).substr(i, (open == std::string::npos ? doc.size() : open) - i));
    if (open == std::string::npos) break;
    // A tag ends at the first '>' outside a quoted attribute value.
    std::size_t k = open + 1;
    char quote = 0;
    for (; k < doc.size(); ++k) {
      const char c = doc[k];
      if (quote) {
        EXPECT_NE(c, '<') << "'<' in an attribute value";
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else {
        EXPECT_NE(c, '<') << "'<' inside a tag";
      }
    }
    tags.push_back(doc.substr(open, k + 1 - open));
    i = k + 1;
  }
  return tags;
}

TEST_F(StatisticsXml, TheMarkupCheckerCatchesABrokenDocument) {
  EXPECT_NONFATAL_FAILURE(markup_of("<a>x & y</a>"), "bare '&'");
  EXPECT_NONFATAL_FAILURE(markup_of("<a>x > y</a>"), "stray '>'");
  EXPECT_NONFATAL_FAILURE(markup_of("<a b=\"<\">x</a>"), "attribute value");
}

TEST_F(StatisticsXml, HostileValuesStayInsideTheirElements) {
  const std::string evil_value = "</Value></Parameter><Evil a=\"1\">&x;'\"";
  const std::string evil_name = "Name<>&\"'";
  const std::string evil_category = "\"/><Injected x=\"";
  const std::string unified = evil_name + "," + evil_value;
  const std::string manufacturer = "Status," + evil_value;
  const std::string equipment = "1.10," + evil_category + ",Tal<maro>,9124,N/A,N/A,6789ABC,MDL,2024/03/01";

  const std::string hostile = build("", unified, manufacturer, equipment);
  const std::string clean = build("", "Name,v", "Status,v", kEquipment, std::string(kDeviceKey) + "2");
  // The same elements in the same order as for clean values.
  std::vector<std::string> hostile_tags = markup_of(hostile);
  std::vector<std::string> clean_tags = markup_of(clean);
  ASSERT_EQ(hostile_tags.size(), clean_tags.size());
  for (std::size_t k = 0; k < clean_tags.size(); ++k) {
    if (clean_tags[k].starts_with("<DeviceCategory")) continue;  // its value sits in the tag
    EXPECT_EQ(hostile_tags[k], clean_tags[k]) << k;
  }
  EXPECT_NE(hostile.find("\t\t\t<Value>&lt;/Value&gt;&lt;/Parameter&gt;&lt;Evil a=&quot;1&quot;&gt;&amp;x;&apos;"
                         "&quot;</Value>\r\n"),
            std::string::npos);
  EXPECT_NE(hostile.find("\t\t\t<Name>Name&lt;&gt;&amp;&quot;&apos;</Name>\r\n"), std::string::npos);
  EXPECT_NE(hostile.find("\t\t<DeviceCategory UPOS=\"&quot;/&gt;&lt;Injected x=&quot;\"/>\r\n"), std::string::npos);
  EXPECT_NE(hostile.find("\t\t<ManufacturerName>Tal&lt;maro&gt;</ManufacturerName>\r\n"), std::string::npos);

  // The registry keeps the values as they are.
  EXPECT_EQ(stat_value("Status"), evil_value);
  EXPECT_EQ(stat_value(evil_name), evil_value);
  EXPECT_EQ(stat_value("DeviceCategory"), evil_category);
}

TEST_F(StatisticsXml, ControlCharactersXmlCannotCarryBecomeReplacementCharacters) {
  const std::u16string doc =
      BuildStatisticsXml("M_", "", std::string("Status,a\x01\x1F\tb\r\nc", 15), kEquipment, kDeviceKey);
  EXPECT_NE(doc.find(u"<Value>a\uFFFD\uFFFD\tb\r\nc</Value>"), std::u16string::npos);
  EXPECT_EQ(stat_value("Status"), "a\x01\x1F\tb\r\nc");
}

TEST_F(StatisticsXml, InputsEndAtAZeroByte) {
  const std::string unified("HoursPoweredCount,12\0,Hidden,1", 30);
  EXPECT_EQ(
      event_section(build("", unified, "")),
      "\t\t<Parameter>\r\n\t\t\t<Name>HoursPoweredCount</Name>\r\n\t\t\t<Value>12</Value>\r\n\t\t</Parameter>\r\n");
}

TEST_F(StatisticsXml, TextIsConvertedFromTheAnsiCodePage) {
  {
    test::ScopedEnv cp("OPOS_CODEPAGE", "1252");
    const std::u16string doc = BuildStatisticsXml("M_", "", "Status,caf\xE9", kEquipment, kDeviceKey);
    EXPECT_NE(doc.find(u"<Value>caf\u00E9</Value>"), std::u16string::npos);
  }
  test::ScopedEnv cp("OPOS_CODEPAGE", "932");
  // A trailing lead byte cannot swallow the markup after it.
  const std::u16string doc = BuildStatisticsXml("M_", "", "Status,\x83\x65\x83", kEquipment, kDeviceKey);
  EXPECT_NE(doc.find(u"<Value>\u30C6"), std::u16string::npos);
  EXPECT_NE(doc.find(u"</Value>\r\n\t\t</ManufacturerSpecific>\r\n"), std::u16string::npos);
}

TEST_F(StatisticsXml, CallsFromSeveralThreadsEachGiveAWholeDocument) {
  const std::string expected = build("", "HoursPoweredCount,12", "Status,7f");
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) results[t] = build("", "HoursPoweredCount,12", "Status,7f");
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace opos::gen1
