// The DMA controllers as the sound drivers program them and the cards
// drain them: single-cycle to terminal count, auto-initialise, read-back of
// the current address, the word channels' addressing.
#include "machine/dma.h"

#include <gtest/gtest.h>

#include <vector>

namespace machine {
namespace {

// Port-level fixture: a test writes a channel's registers through IoBus as a driver would, then
// plays the sound card by calling read_for_device or write_from_device, and checks memory, status
// ports and the channel getters. dma is built from io and memory, and members are initialised in
// declaration order, so it has to stay last.
class DmaTest : public ::testing::Test {
 protected:
  IoBus io;
  Memory memory;
  Dma dma{io, memory};

  // The drivers' sequence for channels 0-3.
  void program8(int ch, uint8_t mode, uint32_t physical, uint16_t count) {
    // Page ports do not follow channel order, hence the table: channel 1 uses 83h, channel 2 uses
    // 81h.
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    // Bit 2 set masks the channel, so it cannot run while its registers are half written.
    io.out8(0x0A, uint8_t(ch | 4));
    // Resets the byte flip-flop; without it the first address byte could land in the high half.
    io.out8(0x0C, 0);
    io.out8(0x0B, uint8_t(mode | ch));
    io.out8(page_port[ch], uint8_t(physical >> 16));
    // Address and count each take two writes to one port, low byte first. For 12340h the page gets
    // 01h, then this port gets 40h and 23h.
    io.out8(uint16_t(2 * ch), uint8_t(physical));
    io.out8(uint16_t(2 * ch), uint8_t(physical >> 8));
    // The count register holds transfers minus one: 3 moves four bytes, 0 moves one.
    io.out8(uint16_t(2 * ch + 1), uint8_t(count));
    io.out8(uint16_t(2 * ch + 1), uint8_t(count >> 8));
    // The same port with bit 2 clear unmasks the channel, which has to come last.
    io.out8(0x0A, uint8_t(ch));
  }
  // And for channels 4-7: word address and word count.
  void program16(int ch, uint8_t mode, uint32_t physical, uint16_t words) {
    static const uint16_t page_port[4] = {0x8F, 0x8B, 0x89, 0x8A};
    int n = ch & 3;
    // Physical bits 1 to 16 form the word address. For 5FFFEh this gives FFFFh with page 05h; bit
    // 16 is already in the word address, so page bit 0 does not count.
    uint16_t address = uint16_t(physical >> 1);
    io.out8(0xD4, uint8_t(n | 4));
    io.out8(0xD8, 0);
    io.out8(0xD6, uint8_t(mode | n));
    io.out8(page_port[n], uint8_t(physical >> 16));
    // Ports on the second controller are two apart: channel 5 has its address at C4h and its count
    // at C6h.
    io.out8(uint16_t(0xC0 + 4 * n), uint8_t(address));
    io.out8(uint16_t(0xC0 + 4 * n), uint8_t(address >> 8));
    io.out8(uint16_t(0xC2 + 4 * n), uint8_t(words));
    io.out8(uint16_t(0xC2 + 4 * n), uint8_t(words >> 8));
    io.out8(0xD4, uint8_t(n));
  }
  void fill(uint32_t at, int n) {
    for (int i = 0; i < n; ++i) memory.write8(at + i, uint8_t(0x40 + i));
  }
  // The flip-flop port is 0Ch for channels 0-3 and D8h for 4-7. The low byte is read in its own
  // statement because C++ leaves the order of two reads within one expression open.
  uint16_t read_address_register(uint16_t port, uint16_t flip_flop_port) {
    io.out8(flip_flop_port, 0);
    uint8_t low = io.in8(port);
    return uint16_t(low | (io.in8(port) << 8));
  }
};

TEST_F(DmaTest, SingleCycleRunsToTerminalCountAndMasksTheChannel) {
  fill(0x12340, 8);
  program8(1, 0x48, 0x12340, 3);  // four bytes
  EXPECT_FALSE(dma.masked(1));
  uint8_t out[8] = {};
  bool tc = false;
  EXPECT_EQ(dma.read_for_device(1, out, 3, &tc), 3);
  EXPECT_FALSE(tc);
  EXPECT_EQ(dma.read_for_device(1, out + 3, 5, &tc), 1) << "stops at terminal count";
  EXPECT_TRUE(tc);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}));
  EXPECT_TRUE(dma.masked(1));
  // Four transfers take the count from 3 past zero to FFFFh.
  EXPECT_EQ(dma.current_count(1), 0xFFFF);
  EXPECT_EQ(dma.current_linear_address(1), 0x12344u) << "one past the last byte";
  EXPECT_EQ(dma.read_for_device(1, out, 4, &tc), 0) << "a masked channel moves nothing";
  EXPECT_FALSE(tc);
}

TEST_F(DmaTest, StatusShowsTerminalCountOnceAndRequests) {
  program8(3, 0x48, 0x20000, 0);
  uint8_t b;
  dma.read_for_device(3, &b, 1, nullptr);
  dma.set_request(1, true);
  // 20h is the request on channel 1 (bit 4 + 1), 08h the terminal count of channel 3.
  EXPECT_EQ(io.in8(0x08), 0x28);
  EXPECT_EQ(io.in8(0x08), 0x20) << "TC bits cleared by the read, requests stay";
  dma.set_request(1, false);
  EXPECT_EQ(io.in8(0x08), 0x00);
  // Channel 5 reports as bit 1 of the second controller.
  program16(5, 0x48, 0x40000, 0);
  // Count 0 on a word channel is one word, so the device needs two bytes of room.
  uint8_t w[2];
  dma.read_for_device(5, w, 1, nullptr);
  EXPECT_EQ(io.in8(0xD0), 0x02);
  EXPECT_EQ(io.in8(0x08), 0x00);
}

TEST_F(DmaTest, AutoInitReloadsAndGoesOn) {
  fill(0x30000, 4);
  // 58h is mode 48h plus the auto-initialise bit, 10h.
  program8(1, 0x58, 0x30000, 3);
  uint8_t out[10];
  bool tc = false;
  EXPECT_EQ(dma.read_for_device(1, out, 10, &tc), 10);
  EXPECT_TRUE(tc);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10),
            (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x40, 0x41, 0x42, 0x43, 0x40, 0x41}));
  EXPECT_FALSE(dma.masked(1));
  EXPECT_TRUE(dma.auto_init(1));
  // Ten bytes from a four-byte block are two full rounds plus two, leaving the address at start +
  // 2 and the count at 3 - 2 = 1.
  EXPECT_EQ(dma.current_linear_address(1), 0x30002u);
  EXPECT_EQ(dma.current_count(1), 1);
  EXPECT_EQ(io.in8(0x08) & 0x0F, 0x02);
}

TEST_F(DmaTest, AddressReadsBackThroughTheFlipFlopAsTheTransferRuns) {
  program8(1, 0x58, 0x51FF0, 0x0FFF);
  uint8_t out[64];
  // The 16-bit register excludes the page, so 51FF0h reads back as 1FF0h.
  EXPECT_EQ(read_address_register(0x02, 0x0C), 0x1FF0);
  dma.read_for_device(1, out, 0x20, nullptr);
  EXPECT_EQ(read_address_register(0x02, 0x0C), 0x2010);
  EXPECT_EQ(read_address_register(0x03, 0x0C), 0x0FFF - 0x20);
  // One flip-flop for reads and writes: a write of the low byte makes the
  // next read a high byte.
  io.out8(0x0C, 0);
  // Port 04h belongs to channel 2, yet it moves the flip-flop that channel 1 reads through.
  // Channel 1 stands at 2010h, so its next read gives 20h.
  io.out8(0x04, 0x34);
  EXPECT_EQ(io.in8(0x02), 0x20);
}

TEST_F(DmaTest, WordChannelsAddressWordsOnAnEvenPage) {
  // Expected address is (page without bit 0) * 10000h + word address * 2. For channel 7: E0000h +
  // 1FFFEh = FFFFEh.
  struct {
    int ch;
    uint8_t page;
    uint16_t word_address;
    uint32_t physical;
  } cases[] = {
      {5, 0x03, 0x8000, 0x30000},  // page bit 0 not wired: 020000h + 8000h words
      {6, 0x04, 0x0001, 0x40002},
      {7, 0x0F, 0xFFFF, 0x0FFFFE},
  };
  static const uint16_t page_port[4] = {0x8F, 0x8B, 0x89, 0x8A};
  for (const auto& c : cases) {
    int n = c.ch & 3;
    io.out8(0xD4, uint8_t(n | 4));
    io.out8(0xD8, 0);
    io.out8(0xD6, uint8_t(0x48 | n));
    io.out8(page_port[n], c.page);
    io.out8(uint16_t(0xC0 + 4 * n), uint8_t(c.word_address));
    io.out8(uint16_t(0xC0 + 4 * n), uint8_t(c.word_address >> 8));
    EXPECT_EQ(dma.current_linear_address(c.ch), c.physical) << "channel " << c.ch;
  }
}

TEST_F(DmaTest, WordChannelMovesWordsAndCountsInWords) {
  fill(0x40000, 8);
  program16(5, 0x48, 0x40000, 1);  // two words
  uint8_t out[8] = {};
  bool tc = false;
  // Lengths and results are in words here: four asked for, two moved, four bytes written to out.
  EXPECT_EQ(dma.read_for_device(5, out, 4, &tc), 2);
  EXPECT_TRUE(tc);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}));
  EXPECT_EQ(read_address_register(0xC4, 0xD8), 0x0002) << "word address, inside its 128 KB page";
}

TEST_F(DmaTest, TransfersWrapInsideTheirPage) {
  memory.write8(0x2FFFF, 0xAA);
  memory.write8(0x20000, 0xBB);
  // A decoy: an address that carried into the next page would fetch EEh.
  memory.write8(0x30000, 0xEE);
  program8(2, 0x48, 0x2FFFF, 1);
  uint8_t out[2];
  dma.read_for_device(2, out, 2, nullptr);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xBB) << "the page register does not carry";

  memory.write16(0x5FFFE, 0x1122);
  memory.write16(0x40000, 0x3344);
  program16(6, 0x48, 0x5FFFE, 1);
  uint8_t words[4];
  dma.read_for_device(6, words, 2, nullptr);
  EXPECT_EQ(words[0] | (words[1] << 8), 0x1122);
  EXPECT_EQ(words[2] | (words[3] << 8), 0x3344) << "wraps inside the 128 KB page";

  // Far from terminal count: a run that ends on the page's last byte, and
  // one that crosses it.
  fill(0x2FFF0, 16);
  memory.write8(0x20000, 0xCC);
  // The large count keeps terminal count out of the way, so the page edge alone can split these
  // runs.
  program8(2, 0x48, 0x2FFF0, 0x100);
  uint8_t run[17] = {};
  EXPECT_EQ(dma.read_for_device(2, run, 16, nullptr), 16);
  EXPECT_EQ(run[15], 0x4F);
  EXPECT_EQ(dma.current_linear_address(2), 0x20000u);
  program8(2, 0x48, 0x2FFF0, 0x100);
  EXPECT_EQ(dma.read_for_device(2, run, 17, nullptr), 17);
  EXPECT_EQ(run[15], 0x4F);
  EXPECT_EQ(run[16], 0xCC);
  EXPECT_EQ(dma.current_count(2), 0x100 - 17);
}

TEST_F(DmaTest, DirectionDecrementAndVerify) {
  const uint8_t in[3] = {1, 2, 3};
  bool tc = false;
  // 44h moves device to memory, 48h memory to device, 40h is verify.
  program8(1, 0x44, 0x60000, 2);  // write: device to memory
  EXPECT_EQ(dma.write_from_device(1, in, 3, &tc), 3);
  EXPECT_TRUE(tc);
  EXPECT_EQ(memory.read8(0x60000), 1);
  EXPECT_EQ(memory.read8(0x60002), 3);

  // 68h adds the decrement bit, 20h, to 48h, so the start is the block's highest address.
  program8(1, 0x68, 0x60002, 2);  // read, decrementing
  uint8_t out[3];
  dma.read_for_device(1, out, 3, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{3, 2, 1}));

  // A channel set for the other direction, or verify, steps but moves nothing.
  for (uint8_t mode : {0x48, 0x40}) {
    program8(1, mode, 0x60000, 2);
    const uint8_t zeros[3] = {};
    // The transfers are still counted as done, but the 1 stored earlier must survive the zeros.
    EXPECT_EQ(dma.write_from_device(1, zeros, 3, nullptr), 3);
    EXPECT_EQ(memory.read8(0x60000), 1);
  }
  program8(1, 0x44, 0x60000, 2);
  EXPECT_EQ(dma.read_for_device(1, out, 1, nullptr), 1);
  // Reading through a channel set for device to memory hands the device FFh.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(memory.read8(0x60000), 1);
}

TEST_F(DmaTest, MaskRegisters) {
  // Unmasks two channels first, so the master clear has something to change.
  program8(0, 0x48, 0, 10);
  program8(3, 0x48, 0, 10);
  io.out8(0x0D, 0);  // master clear
  for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(dma.masked(ch));
  io.out8(0x0E, 0);  // clear all masks
  for (int ch = 0; ch < 4; ++ch) EXPECT_FALSE(dma.masked(ch));
  // 05h is bits 0 and 2: those channels become masked, the other two unmasked.
  io.out8(0x0F, 0x05);  // write all masks
  EXPECT_TRUE(dma.masked(0));
  EXPECT_FALSE(dma.masked(1));
  EXPECT_TRUE(dma.masked(2));
  EXPECT_FALSE(dma.masked(3));
  // Channel 4 cascades the first controller and is left alone.
  EXPECT_FALSE(dma.masked(4));
  EXPECT_EQ(dma.mode(4) & Dma::kModeKindMask, Dma::kModeCascade);
  uint8_t out[2];
  EXPECT_EQ(dma.read_for_device(4, out, 1, nullptr), 0);
}

TEST_F(DmaTest, MasterClearResetsTheFlipFlop) {
  program8(1, 0x48, 0x1234, 0);
  io.out8(0x0C, 0);
  io.in8(0x02);  // leaves the flip-flop at "high"
  io.out8(0x0D, 0);
  // Had the flip-flop stayed at "high", this would read 12h.
  EXPECT_EQ(io.in8(0x02), 0x34);
}

TEST_F(DmaTest, PageRegistersAreLatches) {
  for (uint16_t port = 0x80; port <= 0x8F; ++port) io.out8(port, uint8_t(port));
  for (uint16_t port = 0x80; port <= 0x8F; ++port) EXPECT_EQ(io.in8(port), uint8_t(port));
  // Each port now holds its own number, so the value shows which port serves the channel.
  EXPECT_EQ(dma.page(0), 0x87);
  EXPECT_EQ(dma.page(2), 0x81);
  EXPECT_EQ(dma.page(7), 0x8A);
}

}  // namespace
}  // namespace machine
