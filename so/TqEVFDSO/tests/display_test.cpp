// The display model and command set on their own: row packets, the other commands, the replies
// and their checks, the composition's double-byte rules, and the device key's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "so/TqEVFDSO/evfd_display.h"
#include "so/TqEVFDSO/evfd_settings.h"

namespace opos::tqevfdso {

namespace {

using namespace std::string_literals;
namespace reg = platform::registry;

TEST(RowPacket, FiveLettersOnATwentyColumnRowWithoutAttributes) {
  Planes planes;
  planes.Create(2, 20);
  std::copy_n("HELLO", 5, planes.text.begin());
  std::vector<std::string> sent;
  FlushRows(planes, 998, 101, false, [&](const std::string& p) {
    sent.push_back(p);
    return 0;
  });
  ASSERT_EQ(sent.size(), 2u);  // the second row too: it differs from the shadow after creation
  EXPECT_EQ(sent[0].size(), 26u);
  EXPECT_EQ(sent[0], "\x1B[1;1HHELLO" + std::string(15, ' '));
  sent.clear();
  planes.text[1] = 'A';
  FlushRows(planes, 998, 101, false, [&](const std::string& p) {
    sent.push_back(p);
    return 0;
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"\x1B[1;1HHALLO" + std::string(15, ' ')}));
  // A failed write leaves the shadow: the row goes again next time.
  planes.text[2] = 'B';
  FlushRows(planes, 998, 101, false, [](const std::string&) { return 111; });
  sent.clear();
  FlushRows(planes, 998, 101, false, [&](const std::string& p) {
    sent.push_back(p);
    return 0;
  });
  EXPECT_EQ(sent.size(), 1u);
}

struct PacketCase {
  const char* name;
  std::string attributes;  // digits, one a character
  std::string expected;    // with "T" standing for the character
};

class RowPacketAttributes : public ::testing::TestWithParam<PacketCase> {};

TEST_P(RowPacketAttributes, SendACommandOnlyWhereTheAttributeChanges) {
  std::vector<uint8_t> attributes;
  for (char c : GetParam().attributes) attributes.push_back(static_cast<uint8_t>(c - '0'));
  const std::vector<uint8_t> text(attributes.size(), 'T');
  const auto packet = BuildRowPacket(1, static_cast<int>(text.size()), text.data(), attributes.data(), true);
  ASSERT_TRUE(packet);
  EXPECT_EQ(*packet, "\x1B[1;1H" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RowPacketAttributes,
                         ::testing::Values(PacketCase{"five_blinking_then_normal", "1111100", "\x1B[5mTTTTT\x1B[0mTT"},
                                           PacketCase{"reverse_in_the_middle", "0220", "\x1B[0mT\x1B[7mTT\x1B[0mT"},
                                           PacketCase{"blink_and_reverse_only_sends_no_attribute", "3333", "TTTT"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RowPacket, NoPacketForARowTheDisplayCannotTake) {
  const std::vector<uint8_t> text(80, 'x'), attributes(80, 0);
  EXPECT_FALSE(BuildRowPacket(1, 80, text.data(), attributes.data(), false));
  EXPECT_FALSE(BuildRowPacket(1, 0, text.data(), attributes.data(), false));
  EXPECT_TRUE(BuildRowPacket(1, 64, text.data(), attributes.data(), true));
  Planes planes;
  planes.Create(2, 80);
  int writes = 0;
  FlushRows(planes, 998, 101, false, [&](const std::string&) { return ++writes, 0; });
  EXPECT_EQ(writes, 0);
}

TEST(Commands, BrightnessDigitsCharacterSetsAndDescriptors) {
  EXPECT_EQ(BrightnessCommand(0), "\x1B\\?LD0");
  EXPECT_EQ(BrightnessDigit(39), '1');
  EXPECT_EQ(BrightnessDigit(40), '2');
  EXPECT_EQ(BrightnessDigit(99), '4');
  EXPECT_EQ(BrightnessDigit(100), '5');
  EXPECT_EQ(CharacterSetCommand(true, false, -1, 437), "\x1Bt\x00"s);
  EXPECT_EQ(CharacterSetCommand(true, false, -1, 858), "\x1Bt\x13"s);
  EXPECT_EQ(CharacterSetCommand(true, false, 8, 101), "\x1BR\x08\x1Bt\x06"s);
  EXPECT_EQ(CharacterSetCommand(true, true, -1, 932), "\x1B[\x02\x1B\\CC0"s);
  EXPECT_EQ(CharacterSetCommand(false, true, -1, 936), "\x1B\\CC3"s);
  EXPECT_EQ(CharacterSetCommand(false, false, 3, 932), "");
  const uint8_t bits[3] = {0x80, 0x00, 0x10};
  EXPECT_EQ(DescriptorCommand(bits), "\x1B\\?DS\x80\x00\x10"s);
}

TEST(Replies, FramesAreTakenAndAnUnfinishedOneStays) {
  std::string buffer =
      "\x78\x78\x02"
      "123\x03\x02\x03\x02"
      "ab";
  EXPECT_EQ(ExtractReplies(buffer), (std::vector<std::string>{"123"}));
  EXPECT_EQ(buffer,
            "\x02"
            "ab");
  buffer += "c\x03zz";
  EXPECT_EQ(ExtractReplies(buffer), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(buffer, "");
}

struct CheckCase {
  const char* name;
  std::string reply;
  const char* checks;
  std::optional<std::string> stored;
};

class ReplyChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReplyChecks, DropOrShapeTheReply) {
  EXPECT_EQ(CheckReply(GetParam().reply, GetParam().checks), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyChecks,
    ::testing::Values(CheckCase{"a_date_of_zeros_is_dropped", "000000", "AD", std::nullopt},
                      CheckCase{"a_date_of_seven_characters_is_dropped", "2007121", "AD", std::nullopt},
                      CheckCase{"a_year_and_month_is_the_first_of_the_month", "200712", "AD", "2007-12-01"},
                      CheckCase{"asterisks_only_are_no_powered_time", "****", "SN", std::nullopt},
                      CheckCase{"leading_digits_are_the_number", "0123 h", "SN", "123"},
                      CheckCase{"no_digits_no_number", "h12", "SN", std::nullopt},
                      CheckCase{"a_clear_answer_with_an_asterisk_is_dropped", "1*", "XN", std::nullopt},
                      CheckCase{"a_serial_number_of_zeros_is_dropped", "0000", "A", std::nullopt},
                      CheckCase{"a_product_of_dots_is_dropped", "..*.", "S", std::nullopt},
                      CheckCase{"a_firmware_text_as_it_is", "1.9.6", "", "1.9.6"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Composition, AHalfCharacterAtAViewportEdgeShowsAsABlank) {
  DisplayWindow w;
  w.Shape(0, 0, 1, 4, 1, 8);
  const std::string text =
      "a\x88\x9F"
      "bcdef";  // a, a Kanji pair at 1..2, then single bytes
  std::copy(text.begin(), text.end(), w.text.begin());
  w.attributes[1] = kLeadFlag;
  w.origin_column = 2;  // starts on the pair's trail
  WindowToViewport(w, true);
  EXPECT_EQ(std::string(w.viewport_text.begin(), w.viewport_text.end()), " bcd");
  w.origin_column = 0;
  w.attributes[3] = kLeadFlag;  // "b" taken as a lead at the last column
  WindowToViewport(w, true);
  EXPECT_EQ(std::string(w.viewport_text.begin(), w.viewport_text.end()), "a\x88\x9F ");
  WindowToViewport(w, false);
  EXPECT_EQ(std::string(w.viewport_text.begin(), w.viewport_text.end()),
            "a\x88\x9F"
            "b");

  // Painting over half of a pair on the display blanks the other half.
  Planes planes;
  planes.Create(1, 8);
  const std::string shown = "xx\x88\x9Fyyyy";
  std::copy(shown.begin(), shown.end(), planes.text.begin());
  planes.attributes[2] = kLeadFlag | 1;
  DisplayWindow small;
  small.Shape(0, 3, 1, 2, 1, 2);  // covers the trail at 3 and 4
  ViewportToDevice(small, planes, true);
  EXPECT_EQ(std::string(planes.text.begin(), planes.text.end()), "xx   yyy");
  EXPECT_EQ(planes.attributes[2], 1);
}

TEST(Composition, AViewportOutsideItsWindowOrTheDisplayStaysInsideThePlanes) {
  DisplayWindow w;
  w.Shape(1, 18, 2, 4, 2, 4);  // runs past the right and the bottom of a 2 x 20 display
  w.origin_row = 5;            // and shows no row of its window
  WindowToViewport(w, true);
  Planes planes;
  planes.Create(2, 20);
  ViewportToDevice(w, planes, true);
  EXPECT_EQ(planes.text.size(), 40u);
  EXPECT_EQ(std::string(planes.text.begin() + 38, planes.text.end()), "  ");
}

// ---------------------------------------------------------------------------------------------
// The device key

struct KeyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> values;
  uint32_t oem;
  std::function<void(const EvfdSettings&)> check;
};

class DeviceKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DeviceKey, ReadsWithItsRules) {
  reg::TempRegistry registry;
  const std::string path = std::string(opos::kServiceOposKey) + "\\LineDisplay\\KeyTest";
  reg::Opened k = reg::local_machine().create(path, reg::kKeyAllAccess);
  ASSERT_TRUE(k);
  for (const auto& [name, value] : GetParam().values) ASSERT_EQ(k.key.set_string(name, value), 0u);
  reg::CRegUty key;
  ASSERT_EQ(key.Open(reg::local_machine(), path, reg::kKeyRead), 0);
  GetParam().check(ReadSettings(key, GetParam().oem));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceKey,
    ::testing::Values(KeyCase{"defaults",
                              {},
                              437,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.Port, "\\\\.\\COM36");
                                EXPECT_EQ(s.PortInitializeString, "9600,N,8,1");
                                EXPECT_FALSE(s.Usb);
                                EXPECT_EQ(s.DeviceRows, 2);
                                EXPECT_EQ(s.DeviceColumns, 20);
                                EXPECT_EQ(s.DeviceDescriptors, 20);
                                EXPECT_EQ(s.MaxWindows, 0);
                                EXPECT_EQ(s.CharacterSets, (std::vector<uint32_t>{101, 437, 998}));
                                EXPECT_EQ(s.CharacterSetList, "101,437,998");
                                EXPECT_EQ(s.CharacterSet, 437);
                                EXPECT_EQ(s.CapCharacterSet, 998);
                                EXPECT_EQ(s.ScreenSaverMs, 60 * 60000);
                                EXPECT_EQ(s.ResponseTimeout, 1000);
                                EXPECT_EQ(s.DSRRestartTimeout, 1000u);
                                EXPECT_EQ(s.RestartType, 0);
                                EXPECT_EQ(s.MarqueeRefreshInterval, 10);
                                EXPECT_EQ(s.CTSWaitRetryCount, 20);
                                EXPECT_TRUE(s.TraceEnable);
                              }},
                      KeyCase{"oem_858_is_used_and_joins_the_list",
                              {{"CharacterSetList", "101, 998"}},
                              858,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.CharacterSet, 858);
                                EXPECT_EQ(s.CharacterSetList, "101,858,998");
                              }},
                      KeyCase{"oem_932_on_a_single_byte_display_is_kana",
                              {{"CharacterSetList", "101, 932, 998"}},
                              932,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.CharacterSet, 932);
                                EXPECT_EQ(s.CapCharacterSet, 10);
                                EXPECT_EQ(s.CharacterSetList, "101, 932, 998");
                              }},
                      KeyCase{"kanji_keeps_932_and_drops_what_it_cannot_show",
                              {{"CapCharacterSet", "kanji"}, {"CharacterSet", "437"}},
                              932,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.CapCharacterSet, 11);
                                EXPECT_EQ(s.CharacterSet, 101);
                              }},
                      KeyCase{"kana_by_its_text_keeps_its_set",
                              {{"CapCharacterSet", "KANA"}, {"CharacterSet", "932"}},
                              437,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.CapCharacterSet, 10);
                                EXPECT_EQ(s.CharacterSet, 932);
                              }},
                      KeyCase{"restart_needs_a_pattern",
                              {{"RestartType", "port_depend"}},
                              437,
                              [](const EvfdSettings& s) { EXPECT_EQ(s.RestartType, 0); }},
                      KeyCase{"restart_with_a_pattern",
                              {{"RestartType", " Port_Depend "}, {"RestartHardwareID", " USB\\VID_0FE8* "}},
                              437,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.RestartType, 1);
                                EXPECT_EQ(s.RestartHardwareID, "USB\\VID_0FE8*");
                              }},
                      KeyCase{"screen_saver_off_and_its_limit",
                              {{"ScreenSaverInterval", "0"}, {"PortType", " usb_vcom "}},
                              437,
                              [](const EvfdSettings& s) {
                                EXPECT_EQ(s.ScreenSaverMs, 0);
                                EXPECT_TRUE(s.Usb);
                              }},
                      KeyCase{
                          "a_day_at_most",
                          {{"ScreenSaverInterval", "5000"}, {"DSRRestartTimeout", "-5"}, {"DeviceDescriptors", "25"}},
                          437,
                          [](const EvfdSettings& s) {
                            EXPECT_EQ(s.ScreenSaverMs, 1440 * 60000);
                            EXPECT_EQ(s.DSRRestartTimeout, 0xFFFFFFFBu);  // compared unsigned: kept
                            EXPECT_EQ(s.DeviceDescriptors, 20);
                          }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

}  // namespace opos::tqevfdso
