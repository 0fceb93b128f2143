// The keyboard device's typematic request and the controller's line to the keyboard, on the
// injected keyboard; and no device without a back end.
#include <gtest/gtest.h>

#include "platform/keyboard/injected_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/keyboard_internal.h"
#include "platform/keyboard/tests/keyboard_test_support.h"
#include "platform/registry/temp_registry.h"

using namespace keyboard_test;

namespace {

TEST(KeyboardDevice, WithoutABackEndThereIsNone) {
  platform::registry::TempRegistry registry;
  const pk::KeyboardDevice::Opened d = pk::KeyboardDevice::open();
  EXPECT_FALSE(d);
  EXPECT_EQ(d.error, pk::kErrorFileNotFound);
  EXPECT_EQ(pk::ControllerLine::open(), nullptr);
}

TEST(KeyboardDevice, TheTypematicRequestSendsF3AndItsByte) {
  TestKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  pk::KeyboardDevice::Opened d = pk::KeyboardDevice::open();
  ASSERT_TRUE(d);
  EXPECT_EQ(d.device->set_typematic(0, 2, 1000), 0u);
  EXPECT_EQ(d.device->set_typematic(0, 8, 500), 0u);
  ASSERT_TRUE(kb.wait_commands(2));
  const auto c = kb.commands();
  EXPECT_EQ(c[0].path, pk::CommandPath::Device);
  EXPECT_EQ(c[0].bytes, "\xF3\x7F");
  EXPECT_EQ(c[1].bytes, "\xF3\x2F");

  kb.end().set_busy(true);
  EXPECT_EQ(d.device->set_typematic(0, 2, 1000), pk::kErrorGenFailure);
  kb.end().set_busy(false);
  EXPECT_EQ(d.device->set_typematic(0, 2, 1000), 0u);
  EXPECT_EQ(kb.commands().size(), 3u);
}

TEST(ControllerLine, TakesBytesAndSaysWhenTheKeyboardIsReadyAgain) {
  TestKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  auto line = pk::ControllerLine::open();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->write(0xF3), pk::ControllerLine::Write::Taken);
  kb.end().set_busy(true);
  EXPECT_EQ(line->write(0x7F), pk::ControllerLine::Write::Busy);
  EXPECT_FALSE(line->ready());
  kb.end().set_busy(false);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!line->ready() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(line->ready());
  EXPECT_EQ(line->write(0x7F), pk::ControllerLine::Write::Taken);
  ASSERT_TRUE(kb.wait_commands(2));
  EXPECT_EQ(kb.commands()[0].path, pk::CommandPath::Controller);
  EXPECT_EQ(kb.commands()[0].bytes, "\xF3");
  EXPECT_EQ(kb.commands()[1].bytes, "\x7F");
}

TEST(InjectedKeyboard, OneKeyboardPerNameSpace) {
  TestKeyboard first;
  ASSERT_EQ(first.error(), 0u);
  uint32_t error = 0;
  EXPECT_EQ(pk::InjectedKeyboard::create(nullptr, error), nullptr);
  EXPECT_EQ(error, 32u);
}

TEST(InjectedKeyboard, AGoneKeyboardIsGoneForItsLines) {
  auto kb = std::make_unique<TestKeyboard>();
  auto line = pk::ControllerLine::open();
  ASSERT_NE(line, nullptr);
  kb.reset();
  EXPECT_EQ(line->write(0xF3), pk::ControllerLine::Write::Gone);
  EXPECT_EQ(pk::ControllerLine::open(), nullptr);
}

// A reader that leaves right after answering (its last hook gone) has answered: the key it
// swallowed must not reach the applications as one it left unanswered. The answer and the
// goodbye often arrive together; twenty rounds make sure they did at least once.
TEST(InjectedKeyboard, AnAnswerSentJustBeforeTheReaderLeavesStands) {
  namespace detail = pk::detail;
  TestKeyboard kb;
  ASSERT_EQ(kb.error(), 0u);
  for (uint32_t round = 1; round <= 20; ++round) {
    auto reader = detail::open_injected_input();
    ASSERT_NE(reader, nullptr);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (kb.end().readers_seen() < round && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(kb.end().readers_seen(), round);
    kb.type("\x1E");
    std::vector<pk::Stroke> strokes;
    while (strokes.empty()) {
      ASSERT_TRUE(detail::wait_readable(reader->fd(), 10000));
      ASSERT_TRUE(reader->read(strokes));
    }
    ASSERT_EQ(strokes.size(), 1u);
    detail::Verdict swallowed;
    swallowed.event.stroke = strokes[0];
    reader->pass_on(swallowed);
    reader.reset();
    ASSERT_TRUE(kb.wait_reports(round));
    EXPECT_FALSE(kb.reports().back().passed) << "round " << round;
  }
}

}  // namespace
