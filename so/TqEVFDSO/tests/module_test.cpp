// The TQEVFDSO module's registration and its message table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/gen2/module/so_module.h"
#include "platform/com/client.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "so/TqEVFDSO/messages.h"

namespace {

namespace reg = platform::registry;
namespace pc = platform::com;

std::string ValueOf(const reg::Key& root, const std::string& path, std::string_view name) {
  reg::Opened k = root.open(path, reg::kKeyRead);
  if (!k) return "<no key>";
  const reg::Value v = k.key.query_value(name);
  return v ? v.data : "<no value>";
}

TEST(TqEVFDSOModule, RegistrationWritesTheEventSourceAndUnregistrationRemovesIt) {
  reg::TempRegistry registry;
  ASSERT_EQ(pc::register_server(TQEVFDSO_PATH, false), pc::kOk);
  const std::string source = opos::gen2::EventSourceKey("TqEVFDSO");
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "EventMessageFile"), std::string(TQEVFDSO_PATH) + '\0');
  EXPECT_EQ(ValueOf(reg::local_machine(), source, "TypesSupported"), std::string("\7\0\0\0", 4));
  EXPECT_EQ(pc::register_server(TQEVFDSO_PATH, true), pc::kOk);
  EXPECT_FALSE(reg::local_machine().open(source, reg::kKeyRead));
}

TEST(TqEVFDSOModule, SixMessagesInBothLanguagesEndingWithCrLf) {
  const auto table = opos::tqevfdso::MessageTable();
  std::set<uint32_t> ids;
  for (const auto& m : table) {
    ids.insert(m.id);
    for (std::string_view text : {m.english, m.japanese}) {
      ASSERT_GE(text.size(), 2u);
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << std::hex << m.id;
      // A line break after %n is a CR LF.
      if (const auto at = text.find("%n"); at != std::string_view::npos) {
        EXPECT_EQ(text.substr(at + 2, 2), "\r\n");
      }
    }
  }
  EXPECT_EQ(ids, (std::set<uint32_t>{0x400003EA, 0x400003EB, 0x400003EC, 0x800003ED, 0x800003EE, 0xC000006B}));
  for (const auto& m : table) {
    if (m.id == 0x800003ED) {
      EXPECT_EQ(m.english, "The device driver of the %2 connected to %1 is restarted.%n\r\nCause:%3\r\n");
    }
    if (m.id == 0xC000006B) {
      EXPECT_EQ(m.english, "%2 does not connected to %1.\r\n");
      EXPECT_NE(m.japanese.find("(USBポート接続)"), std::string_view::npos);
    }
  }
}

}  // namespace
