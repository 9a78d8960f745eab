// The tick clock on a virtual PC: ticks per second from either timer, the
// BIOS time of day kept running, the tempo clamp, and the chips, masks and
// vectors left at their idle values after the hooks come out.
#include "sound/output/tick_clock.h"

#include <gtest/gtest.h>

#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kSecond;

int ticks_counted = 0;
void count_tick() { ++ticks_counted; }
void idle_card_handler() {}

class TickClockTest : public ::testing::Test {
 protected:
  TickClockTest() {
    hooks_installed = 0;
    chain_countdown = kChainInterval;
    tick_work = count_tick;
    // The gate a mixing driver puts in: the phase moves only while a song plays.
    tick_gate = [] { return song_active(); };
    ticks_counted = 0;
    card_irq = 0xFF;
    card_handler = nullptr;
    play_state = 0;
    set_tempo(125);
    reset_tick_phase();
  }
  ~TickClockTest() override {
    if (hooks_installed) swap_interrupts();
    tick_work = nullptr;
    tick_gate = nullptr;
    play_state = 0;
  }

  machine::Machine& pc() { return pm_.pc(); }
  void run_for(machine::Nanos span) { pc().run_until(pc().clock().now() + span); }
  uint8_t cmos(uint8_t index) {
    pc().io().out8(0x70, index);
    return pc().io().in8(0x71);
  }
  void set_cmos(uint8_t index, uint8_t value) {
    pc().io().out8(0x70, index);
    pc().io().out8(0x71, value);
  }
  uint32_t bios_ticks() {
    uint32_t at = machine::Memory::linear(0x40, 0x6C);
    return pc().memory().read16(at) | uint32_t(pc().memory().read16(at + 2)) << 16;
  }
  machine::FarAddress vector(uint8_t n) { return pc().cpu().vector(n); }

  PlayerMachine pm_;
};

TEST(TickClockTempo, IncrementForBpm) {
  struct Case {
    uint8_t bpm;
    uint32_t ticks_per_second;
  } cases[] = {{125, 50}, {76, 30}, {77, 30}, {202, 80}, {255, 80}, {33, 30}, {0, 30}, {150, 60}};
  for (const Case& c : cases) {
    set_tempo(c.bpm);
    EXPECT_EQ(tick_increment, c.ticks_per_second * 4194304u) << int(c.bpm);
    EXPECT_EQ(current_tempo, c.bpm);
  }
}

TEST_F(TickClockTest, TicksAndTimeOfDayFromEitherTimer) {
  struct Case {
    uint8_t source;
    uint8_t state;
    int ticks_low, ticks_high;
    uint32_t bios_low, bios_high;
  } cases[] = {
      // 200 s at 125 BPM: exactly 50 a second from the RTC; the system
      // timer's 1,024.2 Hz gives about 50.01.
      {CLOCK_RTC, 2, 10000, 10000, 3635, 3647},
      {CLOCK_SYSTEM_TIMER, 2, 10001, 10002, 3652, 3664},
      // Idle: acknowledged and chained, the song does not move.
      {CLOCK_RTC, 0, 0, 0, 3635, 3647},
      {CLOCK_SYSTEM_TIMER, 0, 0, 0, 3652, 3664},
  };
  for (const Case& c : cases) {
    ticks_counted = 0;
    reset_tick_phase();
    clock_source = c.source;
    play_state = c.state;
    swap_interrupts();
    uint32_t bios_before = bios_ticks();
    run_for(200 * kSecond + kSecond / 2048);
    play_state = 0;
    swap_interrupts();
    EXPECT_GE(ticks_counted, c.ticks_low) << int(c.source) << " " << int(c.state);
    EXPECT_LE(ticks_counted, c.ticks_high) << int(c.source) << " " << int(c.state);
    uint32_t bios = bios_ticks() - bios_before;
    EXPECT_GE(bios, c.bios_low) << int(c.source);
    EXPECT_LE(bios, c.bios_high) << int(c.source);
  }
}

TEST_F(TickClockTest, RestoreLeavesTheFixedIdleValues) {
  struct Case {
    uint8_t source;
    uint8_t irq;
    uint8_t card_vector;
    int mask_controller, mask_bit;
  } cases[] = {
      {CLOCK_RTC, 5, 0x0D, 0, 5},
      {CLOCK_SYSTEM_TIMER, 7, 0x0F, 0, 7},
      {CLOCK_RTC, 10, 0x72, 1, 2},
      // The bus's IRQ 2 arrives as IRQ 9; the cascade input stays open.
      {CLOCK_SYSTEM_TIMER, 2, 0x71, 1, 1},
  };
  for (const Case& c : cases) {
    // Leave the chips in a state other than the idle one.
    set_cmos(0x0A, 0x23);
    set_cmos(0x0B, 0x32);
    pc().io().out8(0x43, 0x36);
    pc().io().out8(0x40, 0x34);
    pc().io().out8(0x40, 0x12);
    pc().io().out8(0x21, 0x00);
    pc().io().out8(0xA1, 0x00);
    machine::FarAddress clock_before = vector(c.source == CLOCK_RTC ? 0x70 : 0x08);
    machine::FarAddress card_before = vector(c.card_vector);

    clock_source = c.source;
    card_irq = c.irq;
    card_handler = idle_card_handler;
    swap_interrupts();
    EXPECT_NE(vector(c.source == CLOCK_RTC ? 0x70 : 0x08), clock_before);
    EXPECT_NE(vector(c.card_vector), card_before);
    if (c.source == CLOCK_RTC) {
      EXPECT_EQ(pc().rtc().periodic_rate_hz(), 1024);
      EXPECT_EQ(cmos(0x0B) & 0x70, 0x40);
    } else {
      EXPECT_EQ(pc().pit().divisor(0), kFastTimerDivisor);
    }
    EXPECT_EQ(pc().pic().imr(c.mask_controller) & (1 << c.mask_bit), 0);

    swap_interrupts();
    EXPECT_EQ(vector(c.source == CLOCK_RTC ? 0x70 : 0x08), clock_before);
    EXPECT_EQ(vector(c.card_vector), card_before);
    if (c.source == CLOCK_RTC) {
      EXPECT_EQ(cmos(0x0A), 0x26);  // time base kept, rate select 6
      EXPECT_EQ(cmos(0x0B), 0x02);  // periodic, alarm and update off; the rest kept
      EXPECT_EQ(pc().pic().imr(1) & 1, 1);
    } else {
      EXPECT_EQ(pc().pit().divisor(0), 0);
    }
    EXPECT_NE(pc().pic().imr(c.mask_controller) & (1 << c.mask_bit), 0) << int(c.irq);
    EXPECT_EQ(pc().pic().imr(0) & 0x04, 0) << "cascade";
    EXPECT_EQ(hooks_installed, 0);
  }
}

}  // namespace
