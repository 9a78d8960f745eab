// The real-time clock's periodic interrupt as the tick clock uses it, and
// its time of day.
#include "machine/rtc.h"

#include <gtest/gtest.h>

#include "machine/pic.h"

namespace machine {
namespace {

class RtcTest : public ::testing::Test {
 protected:
  IoBus io;
  Clock clock;
  Pic pic{io};
  Rtc rtc{io, clock, pic};

  void SetUp() override { io.out8(0xA1, io.in8(0xA1) & ~0x01); }  // IRQ 8 open

  // Selecting a register also clears the NMI mask: bit 7 of port 70h carries it, and the indexes
  // passed here leave it 0. Reading 0Ch also clears its flags, which serve() uses as the
  // acknowledgement.
  uint8_t read(uint8_t reg) {
    io.out8(0x70, reg);
    return io.in8(0x71);
  }
  void write(uint8_t reg, uint8_t value) {
    io.out8(0x70, reg);
    io.out8(0x71, value);
  }
  // Keeps bits 4 to 6 of 0Ah and replaces the rate in the low four; the status bit 7 is masked
  // out. In 0Bh the three interrupt enables are cleared before 40h, the periodic one, is set: 02h
  // becomes 42h.
  void start_periodic(uint8_t rate_select) {
    write(0x0A, uint8_t((read(0x0A) & 0x70) | rate_select));
    write(0x0B, uint8_t((read(0x0B) & 0x8F) | 0x40));
  }

  // Runs event to event until `until`, serving IRQ 8 like the tick handler
  // (acknowledging the clock only when told to); returns the IRQ 8s seen.
  int run(Nanos until, bool acknowledge_clock = true) {
    // A port write before the call may already have raised a request. Serving it here counts it
    // even when `until` is now and no event is due.
    int count = serve(acknowledge_clock);
    while (clock.next_due() <= until) {
      clock.advance_to(clock.next_due());
      clock.run_due();
      count += serve(acknowledge_clock);
    }
    clock.advance_to(until);
    return count;
  }
  int serve(bool acknowledge_clock) {
    int count = 0;
    while (pic.has_request()) {
      uint8_t vector = pic.acknowledge();
      if (vector == 0x70) {
        ++count;
        // Reading 0Ch drops the clock's line. Until it has dropped there is no new edge for the
        // interrupt controller, so later periods go unseen.
        if (acknowledge_clock) read(0x0C);
        io.out8(0xA0, 0x20);
      }
      // IRQ 8 reaches the CPU through the first controller's cascade input, so it needs this end
      // of interrupt as well as the one at A0h.
      io.out8(0x20, 0x20);
    }
    return count;
  }
};

TEST_F(RtcTest, PowerOnRegistersAndNoInterrupt) {
  EXPECT_EQ(read(0x0A) & 0x7F, 0x26);
  EXPECT_EQ(read(0x0B), 0x02);
  EXPECT_EQ(read(0x0D), 0x80);
  EXPECT_EQ(run(kSecond), 0);
  EXPECT_EQ(rtc.periodic_rate_hz(), 1024);
}

TEST_F(RtcTest, PeriodicInterruptAt1024HzWhileAcknowledged) {
  start_periodic(6);
  EXPECT_EQ(run(kSecond), 1024);
  EXPECT_EQ(run(11 * kSecond), 10 * 1024);
}

TEST_F(RtcTest, EnablingWithTheFlagAlreadyUpInterruptsAtOnce) {
  clock.advance_to(10 * kMillisecond);  // periods went by, nobody read 0Ch
  start_periodic(6);
  EXPECT_TRUE(rtc.irq_line());
  // Ten milliseconds hold about ten periods, but they share one flag, so a single interrupt comes,
  // and it comes without the clock moving.
  EXPECT_EQ(run(clock.now()), 1);
}

TEST_F(RtcTest, NoFurtherInterruptUntilRegisterCIsRead) {
  start_periodic(6);
  EXPECT_EQ(run(10 * kMillisecond, false), 1);
  EXPECT_EQ(run(100 * kMillisecond, false), 0) << "handler did not read 0Ch";
  EXPECT_TRUE(rtc.irq_line());
  EXPECT_EQ(read(0x0C), 0xC0) << "IRQF and PF";
  EXPECT_EQ(read(0x0C), 0x00) << "reading cleared them";
  EXPECT_FALSE(rtc.irq_line());
  // Served again from the next boundary on.
  EXPECT_EQ(run(100 * kMillisecond + 976563), 1);
  EXPECT_EQ(run(clock.now() + kSecond), 1024);
}

// RS 3 to 15 gives 32,768 >> (RS - 1) Hz: 6 gives 1024 and 15 gives 2. RS 0 turns the rate off,
// and 1 and 2 give 256 and 128.
TEST_F(RtcTest, RateSelectTable) {
  struct {
    uint8_t rs;
    int hz;
  } cases[] = {{0, 0}, {1, 256}, {2, 128}, {3, 8192}, {6, 1024}, {7, 512}, {15, 2}};
  Nanos t = 0;
  for (const auto& c : cases) {
    start_periodic(c.rs);
    EXPECT_EQ(rtc.periodic_rate_hz(), c.hz);
    run(t + kSecond);  // settle on the new rate
    t += kSecond;
    EXPECT_EQ(run(t + kSecond), c.hz) << "RS " << int(c.rs);
    t += kSecond;
  }
}

TEST_F(RtcTest, ClearingPieReleasesTheLineAndStopsInterrupts) {
  start_periodic(6);
  run(5 * kMillisecond, false);
  EXPECT_TRUE(rtc.irq_line());
  write(0x0B, read(0x0B) & ~0x40);
  EXPECT_FALSE(rtc.irq_line());
  EXPECT_EQ(run(kSecond), 0);
  // The flag still comes at every period, for a program that polls it.
  EXPECT_EQ(read(0x0C) & 0x40, 0x40);
  EXPECT_EQ(read(0x0C) & 0x40, 0x00);
  EXPECT_EQ(clock.next_due(), kNever) << "nothing scheduled while nothing can interrupt";
}

TEST_F(RtcTest, TimeOfDayAdvancesInBcdAndBinary) {
  // Switched on Friday 10 March 1995, 20:00:00.
  struct {
    uint8_t reg, value;
  } start[] = {{0x00, 0x00}, {0x02, 0x00}, {0x04, 0x20}, {0x06, 0x06}, {0x07, 0x10}, {0x08, 0x03}, {0x09, 0x95}};
  for (const auto& s : start) EXPECT_EQ(read(s.reg), s.value) << "register " << int(s.reg);

  clock.advance_to((4 * 3600 + 3661) * kSecond);  // Saturday 01:01:01
  EXPECT_EQ(read(0x00), 0x01);
  EXPECT_EQ(read(0x02), 0x01);
  EXPECT_EQ(read(0x04), 0x01);
  EXPECT_EQ(read(0x06), 0x07);
  EXPECT_EQ(read(0x07), 0x11);

  // Bit 2 selects binary, and clearing bit 1 selects the 12-hour form, where bit 7 of the hour
  // marks PM: 13:01 reads 81h. The day then reads 0Bh instead of 11h.
  write(0x0B, 0x04);  // binary, 12-hour
  EXPECT_EQ(read(0x04), 0x01);
  clock.advance_to(clock.now() + 12 * 3600 * kSecond);
  EXPECT_EQ(read(0x04), 0x81) << "1 PM";
  EXPECT_EQ(read(0x07), 11);
}

TEST_F(RtcTest, WrittenTimeKeepsRunning) {
  write(0x04, 0x23);
  write(0x02, 0x59);
  write(0x00, 0x59);
  write(0x07, 0x28);
  write(0x08, 0x02);
  write(0x09, 0x96);
  clock.advance_to(clock.now() + kSecond);
  EXPECT_EQ(read(0x04), 0x00);
  EXPECT_EQ(read(0x07), 0x29) << "1996 is a leap year";
  EXPECT_EQ(read(0x08), 0x02);
}

TEST_F(RtcTest, UpdateInProgressJustBeforeEachSecond) {
  // The flag rises somewhere between 300 and 200 us before the second and is down again once the
  // second has turned.
  clock.advance_to(kSecond - 300 * kMicrosecond);
  EXPECT_EQ(read(0x0A) & 0x80, 0);
  clock.advance_to(kSecond - 200 * kMicrosecond);
  EXPECT_EQ(read(0x0A) & 0x80, 0x80);
  clock.advance_to(kSecond);
  EXPECT_EQ(read(0x0A) & 0x80, 0);
}

TEST_F(RtcTest, IndexPortCarriesTheNmiMask) {
  io.out8(0x70, 0x8C);
  EXPECT_TRUE(rtc.nmi_masked());
  EXPECT_EQ(io.in8(0x71) & 0x0F, 0) << "register 0Ch selected";
  io.out8(0x70, 0x0D);
  EXPECT_FALSE(rtc.nmi_masked());
  write(0x40 | 0x20, 0x5A);  // index bit 6 is not decoded: register 20h
  EXPECT_EQ(read(0x20), 0x5A);
}

}  // namespace
}  // namespace machine
