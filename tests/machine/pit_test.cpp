// The interval timer: IRQ 0 rates without drift, and the counts a program
// reads back while the counter runs.
#include "machine/pit.h"

#include <gtest/gtest.h>

#include "machine/pic.h"

namespace machine {
namespace {

class PitTest : public ::testing::Test {
 protected:
  IoBus io;
  Clock clock;
  Pic pic{io};
  Pit pit{io, clock, pic};
  Nanos last_irq0 = -1;

  // Runs the machine from event to event until `until`, taking and ending
  // every interrupt as a handler would; returns the IRQ 0s seen.
  int run_counting_irq0(Nanos until) {
    int count = 0;
    while (clock.next_due() <= until) {
      clock.advance_to(clock.next_due());
      clock.run_due();
      while (pic.has_request()) {
        if (pic.acknowledge() == 0x08) {
          ++count;
          last_irq0 = clock.now();
        }
        io.out8(0x20, 0x20);
      }
    }
    clock.advance_to(until);
    return count;
  }
  void program_counter0(uint8_t control, uint16_t divisor) {
    io.out8(0x43, control);
    io.out8(0x40, uint8_t(divisor));
    io.out8(0x40, uint8_t(divisor >> 8));
  }
  // Advances the machine to a given number of input clocks after `from`.
  void to_clock(int64_t from, int64_t clocks) { clock.advance_to(Pit::time_of_clock(from + clocks)); }
};

TEST_F(PitTest, PowerOnTickIs18Point2HzFromTimeZero) {
  EXPECT_EQ(pit.divisor(0), 0);
  EXPECT_EQ(pit.mode(0), 3);
  EXPECT_EQ(run_counting_irq0(kSecond), 18);  // 1,193,182 / 65,536 = 18.2
  EXPECT_EQ(run_counting_irq0(10 * kSecond), 182 - 18);
  EXPECT_EQ(last_irq0, Pit::time_of_clock(182 * 65536));
}

TEST_F(PitTest, Divisor1165GivesAbout1024HzWithoutDrift) {
  program_counter0(0x36, 1165);
  int64_t start = Pit::clocks_at(clock.now());
  EXPECT_EQ(pit.divisor(0), 1165);
  EXPECT_EQ(run_counting_irq0(kSecond), 1024);
  // Ten minutes on, the last edge still falls exactly on its input clock.
  int n = 1024 + run_counting_irq0(600 * kSecond);
  EXPECT_EQ(n, int(600 * Pit::kInputHz / 1165));
  EXPECT_EQ(last_irq0, Pit::time_of_clock(start + int64_t(n) * 1165));
}

TEST_F(PitTest, ReprogrammingRestartsTheCountAndTheIrqSchedule) {
  clock.advance_to(12345 * kMicrosecond);
  program_counter0(0x36, 1000);
  int64_t start = Pit::clocks_at(clock.now());
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 999)), 0);
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 1000)), 1);
  // Back to the BIOS rate, as the drivers leave it.
  program_counter0(0x36, 0);
  start = Pit::clocks_at(clock.now());
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 65535)), 0);
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 65536)), 1);
}

TEST_F(PitTest, ControlWordAloneStopsIrq0UntilTheCountIsWritten) {
  io.out8(0x43, 0x36);
  EXPECT_EQ(run_counting_irq0(kSecond), 0);
  io.out8(0x40, 0x8D);
  EXPECT_EQ(run_counting_irq0(kSecond + kMillisecond / 2), 0) << "half a byte pair is no count";
  io.out8(0x40, 0x04);
  EXPECT_EQ(run_counting_irq0(clock.now() + kSecond), 1024);
}

TEST_F(PitTest, Mode3CountsDownByTwoTwicePerPeriod) {
  program_counter0(0x36, 1000);
  int64_t start = Pit::clocks_at(clock.now());
  struct {
    int64_t clocks;
    uint16_t count;
  } cases[] = {{0, 1000}, {1, 998}, {250, 500}, {499, 2}, {500, 1000}, {501, 998}, {999, 2}, {1000, 1000}, {1003, 994}};
  for (const auto& c : cases) {
    to_clock(start, c.clocks);
    EXPECT_EQ(pit.current_count(0), c.count) << "after " << c.clocks << " clocks";
  }
}

TEST_F(PitTest, Mode3WithDivisor0ReadsThroughTheWholeRange) {
  // Power-on state: 0 stands for 65,536, so the first read is 0, then FFFEh.
  EXPECT_EQ(pit.current_count(0), 0);
  clock.advance_to(Pit::time_of_clock(1));
  EXPECT_EQ(pit.current_count(0), 0xFFFE);
  clock.advance_to(Pit::time_of_clock(32767));
  EXPECT_EQ(pit.current_count(0), 2);
}

TEST_F(PitTest, Mode3OddDivisorStillReadsEvenCounts) {
  program_counter0(0x36, 1165);
  int64_t start = Pit::clocks_at(clock.now());
  for (int64_t k = 0; k < 1165 * 2; k += 7) {
    to_clock(start, k);
    uint16_t v = pit.current_count(0);
    ASSERT_EQ(v % 2, 0) << k;
    ASSERT_LE(v, 1165) << k;
  }
}

TEST_F(PitTest, OtherModesCount) {
  struct {
    uint8_t control;
    uint16_t divisor;
    int64_t clocks;
    uint16_t count;
  } cases[] = {
      {0x34, 100, 0, 100},  // mode 2: N down to 1, then reload
      {0x34, 100, 99, 1},  {0x34, 100, 100, 100},    {0x34, 100, 150, 50},
      {0x30, 100, 40, 60},  // mode 0: counts on through zero and wraps
      {0x30, 100, 100, 0}, {0x30, 100, 101, 0xFFFF}, {0x31, 0x0100, 1, 0x0099},  // BCD: 100 - 1
  };
  for (const auto& c : cases) {
    program_counter0(c.control, c.divisor);
    int64_t start = Pit::clocks_at(clock.now());
    to_clock(start, c.clocks);
    EXPECT_EQ(pit.current_count(0), c.count)
        << std::hex << "control " << int(c.control) << std::dec << " after " << c.clocks;
  }
}

TEST_F(PitTest, Mode0InterruptsOnceAtTerminalCount) {
  program_counter0(0x30, 5000);
  int64_t start = Pit::clocks_at(clock.now());
  EXPECT_FALSE(pit.output(0));
  EXPECT_EQ(run_counting_irq0(kSecond), 1);
  EXPECT_EQ(last_irq0, Pit::time_of_clock(start + 5000));
  EXPECT_TRUE(pit.output(0));
}

TEST_F(PitTest, TwoByteReadsAreCoherentAndLatchFreezesTheCount) {
  program_counter0(0x36, 0);  // 65,536: the high byte moves every 128 clocks
  int64_t start = Pit::clocks_at(clock.now());
  to_clock(start, 200);  // count 65536 - 400 = FE70h
  uint8_t low = io.in8(0x40);
  to_clock(start, 400);  // count would now be FCE0h
  uint8_t high = io.in8(0x40);
  EXPECT_EQ(low | (high << 8), 0xFE70) << "both bytes from the sample of the low-byte read";

  io.out8(0x43, 0x00);  // latch counter 0
  to_clock(start, 10000);
  io.out8(0x43, 0x00);  // a second latch before reading is ignored
  low = io.in8(0x40);
  high = io.in8(0x40);
  EXPECT_EQ(low | (high << 8), 0xFCE0);
  // The latch is gone once read: the next pair is live again.
  low = io.in8(0x40);
  high = io.in8(0x40);
  EXPECT_EQ(low | (high << 8), uint16_t(65536 - 20000));
}

TEST_F(PitTest, ControlWordResetsTheByteFlipFlop) {
  program_counter0(0x36, 1000);
  io.out8(0x40, 0x12);  // a stray low byte leaves the flip-flop at "high"
  program_counter0(0x36, 1165);
  EXPECT_EQ(pit.divisor(0), 1165);
}

TEST_F(PitTest, NewCountOnARunningPeriodicCounterWaitsForThePeriodEnd) {
  program_counter0(0x36, 1000);
  int64_t start = Pit::clocks_at(clock.now());
  to_clock(start, 300);
  io.out8(0x40, 0xF4);  // 500, without a control word
  io.out8(0x40, 0x01);
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 1000)), 1);
  EXPECT_EQ(last_irq0, Pit::time_of_clock(start + 1000));
  EXPECT_EQ(run_counting_irq0(Pit::time_of_clock(start + 2000)), 2);
  EXPECT_EQ(last_irq0, Pit::time_of_clock(start + 2000));
}

TEST_F(PitTest, ReadBackLatchesStatusAndCount) {
  program_counter0(0x34, 300);
  int64_t start = Pit::clocks_at(clock.now());
  to_clock(start, 100);
  io.out8(0x43, 0xC2);  // read back count and status of counter 0
  to_clock(start, 150);
  EXPECT_EQ(io.in8(0x40), 0x80 | 0x34) << "output high, count loaded, mode 2, lo/hi";
  EXPECT_EQ(io.in8(0x40) | (io.in8(0x40) << 8), 200);
}

TEST(PitClock, ConversionsAreExactAndMonotonic) {
  for (int64_t c : {int64_t(0), int64_t(1), int64_t(1193182), int64_t(1193182) * 3600 * 24, int64_t(123456789)}) {
    Nanos t = Pit::time_of_clock(c);
    EXPECT_EQ(Pit::clocks_at(t), c);
    EXPECT_EQ(Pit::clocks_at(t - 1), c - (c > 0));
  }
}

}  // namespace
}  // namespace machine
