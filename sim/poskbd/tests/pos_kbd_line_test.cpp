// The POS keyboard simulator through a host port, as the keyboard Port Object sees it.
#include "sim/poskbd/pos_kbd_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/serial/port_map.h"
#include "platform/serial/serial.h"
#include "sim/rkbdpo/rkbd_po_packets.h"

namespace sim {
namespace {

namespace ps = platform::serial;
using namespace std::chrono_literals;

std::string Unique() {
  static int n = 0;
  return "poskbd-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

class PosKbd : public ::testing::Test {
 protected:
  void Start(int model) {
    kbd_ = std::make_unique<PosKbdSimulator>(Unique(), model);
    ASSERT_EQ(kbd_->sim().error(), 0u);
    map_.set("COM7", "vport:" + kbd_->sim().vport_name());
    auto r = ps::open_port("COM7", ps::kGenericRead | ps::kGenericWrite, 0, &map_);
    ASSERT_TRUE(r) << r.error;
    port_ = std::move(r.port);
    ps::CommTimeouts t{0, 0, 2000, 0, 0};
    ASSERT_EQ(port_->set_comm_timeouts(t), 0u);
  }
  void Send(const std::string& bytes) {
    const ps::IoResult r = port_->write(bytes, nullptr);
    ASSERT_TRUE(r.ok()) << r.error;
  }
  // Reads one whole frame from the keyboard.
  std::string ReadFrame() {
    std::string head = port_->read(2, nullptr).data;
    if (head.size() < 2) return head;
    return head + port_->read(static_cast<uint8_t>(head[1]) - 2, nullptr).data;
  }

  std::unique_ptr<PosKbdSimulator> kbd_;
  ps::MemoryPortMap map_;
  std::unique_ptr<ps::Port> port_;
};

TEST_F(PosKbd, ALinkResetIsAnsweredByTheLinkUpFrameAlone) {
  Start(13);
  Send(kbd_frame(0, 1, 0));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), "02 06 00 00 00 F8");
  EXPECT_EQ(kbd_->keyboard().resets(), 1);
}

TEST_F(PosKbd, EachModelAnswersTheConfigurationRequestWithItsLength) {
  const std::pair<int, int> models[] = {{12, 9}, {13, 19}, {16, 26}, {32, 11}, {48, 26}, {128, 27}};
  for (auto [model, length] : models) {
    Start(model);
    Send(kbd_frame(0, 5, 7));
    const std::string reply = ReadFrame();
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(length)) << model;
    EXPECT_EQ(static_cast<uint8_t>(reply[3]), 5) << model;
    uint8_t sum = 0;
    for (char c : reply) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    EXPECT_EQ(sum, 0) << model;
    if (length >= 9) {
      EXPECT_EQ(static_cast<uint8_t>(reply[8]), model == 12 ? 1 : model == 128 ? 128 : 3) << model;
    }
    port_.reset();
    kbd_.reset();
  }
}

TEST_F(PosKbd, QueuedStatusesAnswerTheNextFramesThenAcknowledgementsAreAccepted) {
  Start(13);
  kbd_->keyboard().queue_status(0x9A, 2);
  Send(kbd_frame(1, 3, 1, "\x01"));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(1, 3, 0x9A)));
  Send(kbd_frame(1, 4, 1, "\x01"));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(1, 4, 0x9A)));
  Send(kbd_frame(1, 5, 1, "\x01"));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(1, 5, 0)));
}

TEST_F(PosKbd, KeylockRequestRequesterCommandsAndStoreData) {
  Start(128);
  kbd_->keyboard().set_keylock_position(3);
  Send(kbd_frame(0, 1, 4));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(0, 1, 0, "\x02")))
      << "model 128 gives the position less one";
  Send(kbd_frame(0, 2, 11));
  EXPECT_EQ(ReadFrame().size(), 12u);
  kbd_->keyboard().set_store_data_status(0x41);
  Send(std::string("\x02\x06\x00\x2A\x20\xAE", 6));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(0, 0x2A, 0x41)));
}

TEST_F(PosKbd, TonesAndRecordsAreKeptWithTheirTimesAndFramesSplitOrPaddedAreCut) {
  Start(16);
  const std::string tone = kbd_frame(4, 1, 6, "\x04\x01");
  Send(tone.substr(0, 3));
  Send(tone.substr(3) + std::string(4, '\0'));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(4, 1, 0)));
  Send(kbd_frame(6, 2, 4, std::string(9, '\x01')));
  EXPECT_EQ(ReadFrame().size(), 6u);
  // A frame is kept once it has been answered: the answer can come first.
  ASSERT_TRUE(kbd_->wait_frames(2));
  ASSERT_EQ(kbd_->keyboard().tones().size(), 1u);
  EXPECT_EQ(kbd_->keyboard().tones()[0].bytes, tone);
  EXPECT_EQ(kbd_->keyboard().records().size(), 1u);
}

TEST_F(PosKbd, ACardIsOneFramePerTrackBlockCodedAsTheReaderCodesIt) {
  Start(13);
  ASSERT_TRUE(kbd_->send_card({{1, "AB"}, {2, "12"}, {3, "1!parity"}}));
  // Track 1: start 0x45, 'A' 0x21 and 'B' 0x22 with odd parity (bit 6), end 0x1F, LRC 0x19 with
  // its parity bit: the exclusive-or of the data bits of all five is 0.
  EXPECT_EQ(to_spaced_hex(ReadFrame()),
            to_spaced_hex(kbd_frame(3, 0, 0, std::string("\x01\x00\x05\x45\x61\x62\x1F\x19", 8))));
  // Track 2: start 0x0B, '1' 0x01, '2' 0x02 (odd parity in bit 4), end 0x1F, LRC 0x07 + parity.
  EXPECT_EQ(to_spaced_hex(ReadFrame()),
            to_spaced_hex(kbd_frame(3, 0, 0, std::string("\x02\x00\x05\x0B\x01\x02\x1F\x07", 8))));
  const std::string spoiled = ReadFrame();
  ASSERT_EQ(spoiled.size(), 6u + 3u + 4u);
  EXPECT_EQ(spoiled.substr(5, 3), std::string("\x03\x00\x04", 3));
  EXPECT_EQ(static_cast<uint8_t>(spoiled[9]), 0x01 ^ 0x10) << "the character's parity bit flipped";
  ASSERT_TRUE(kbd_->send_turn(2));
  EXPECT_EQ(to_spaced_hex(ReadFrame()), to_spaced_hex(kbd_frame(2, 0, 0, "\x02")));
}

TEST_F(PosKbd, Model128SendsTheCodedCharactersAlone) {
  Start(128);
  ASSERT_TRUE(kbd_->send_card({{2, "12"}}));
  EXPECT_EQ(to_spaced_hex(ReadFrame()),
            to_spaced_hex(kbd_frame(3, 0, 0, std::string("\x02\x00\x02", 3) + IsoTrack23Characters("12"))));
}

}  // namespace
}  // namespace sim
