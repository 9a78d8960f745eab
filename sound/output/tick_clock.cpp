// The tick clock: installing and removing the 1,024 Hz interrupt, the tempo
// to phase-increment conversion and the handler's order of work.
#include "sound/output/tick_clock.h"

#include "sound/hw/irq_lines.h"
#include "sound/player/song_clock.h"

uint32_t tick_phase = 0;
uint32_t tick_increment = 0;
uint16_t timer_rate = kTimerRateHz;
uint8_t current_tempo = kDefaultTempo;
uint8_t tempo_min = kMinMixingTempo;
uint8_t tempo_max = kMaxMixingTempo;
uint8_t chain_countdown = kChainInterval;
uint8_t clock_source = CLOCK_RTC;
uint8_t hooks_installed = 0;
uint8_t card_irq = 0xFF;
InterruptHandler card_handler = nullptr;
void (*tick_work)() = nullptr;
void (*between_ticks)() = nullptr;
bool (*tick_gate)() = nullptr;
uint8_t timer_eoi_both = 1;

// The sequencer's tempo goes to this clock unless a driver puts another.
SongClock song_clock = {set_tempo, reset_tick_phase};

namespace {

constexpr uint16_t kCmosIndex = 0x70, kCmosData = 0x71;
constexpr uint8_t kRtcRateRegister = 0x0A, kRtcControlRegister = 0x0B, kRtcFlagsRegister = 0x0C;
constexpr uint16_t kPitChannel0 = 0x40, kPitControl = 0x43;
constexpr uint8_t kPitChannel0Mode3 = 0x36;  // channel 0, low then high byte, mode 3, binary
constexpr uint8_t kRtcVector = 0x70, kTimerVector = 0x08;

// The clock values of the two states; the idle ones are fixed values, not
// what the chips held before.
struct ClockSettings {
  uint8_t rtc_rate_select;  // 0Ah low nibble
  uint8_t rtc_interrupts;   // 0Bh bits 4-6
  uint8_t irq8_masked;      // slave mask bit 0
  uint16_t timer_divisor;   // 8253 channel 0; 0 = 65,536
  uint8_t card_irq_masked;
};
constexpr ClockSettings kInstalled{6, 0x40, 0, kFastTimerDivisor, 0};
constexpr ClockSettings kIdle{6, 0x00, 1, 0, 1};

// What the install found and must put back.
uint8_t installed_source = CLOCK_RTC;
uint8_t installed_card_irq = 0xFF;
uint8_t clock_vector = kRtcVector;
uint8_t card_vector = 0;
FarPtr saved_clock_vector;
FarPtr saved_card_vector;

uint8_t cmos_read(uint8_t index) {
  outportb(kCmosIndex, index);
  return inportb(kCmosData);
}

void cmos_write(uint8_t index, uint8_t value) {
  outportb(kCmosIndex, index);
  outportb(kCmosData, value);
}

void program_clock(const ClockSettings& s, uint8_t source) {
  if (source == CLOCK_RTC) {
    uint8_t rate = cmos_read(kRtcRateRegister);
    cmos_write(kRtcRateRegister, uint8_t((rate & 0xF0) | s.rtc_rate_select));
    uint8_t control = cmos_read(kRtcControlRegister);
    cmos_write(kRtcControlRegister, uint8_t((control & 0x8F) | s.rtc_interrupts));
    set_mask_bit(kPicSlaveMask, 0, s.irq8_masked);
  } else {
    outportb(kPitControl, kPitChannel0Mode3);
    outportb(kPitChannel0, uint8_t(s.timer_divisor));
    outportb(kPitChannel0, uint8_t(s.timer_divisor >> 8));
  }
}

}  // namespace

void set_tempo(uint8_t bpm) {
  current_tempo = bpm;
  tick_increment = tempo_increment(bpm, tempo_min, tempo_max, timer_rate);
}

void reset_tick_phase() { tick_phase = 0; }

void swap_interrupts() {
  disable();
  if (!hooks_installed) {
    installed_source = clock_source & 1;
    clock_vector = installed_source == CLOCK_RTC ? kRtcVector : kTimerVector;
    program_clock(kInstalled, installed_source);
    if (installed_source == CLOCK_RTC) {
      // A flag left from before would hold IRQ 8 high, and without a new
      // edge no periodic interrupt would ever be taken.
      cmos_read(kRtcFlagsRegister);
    }
    saved_clock_vector = read_vector(clock_vector);
    write_vector(clock_vector, code_address(&tick_handler));
    installed_card_irq = card_handler ? card_irq : 0xFF;
    if (installed_card_irq < 16) {
      installed_card_irq = bus_irq(installed_card_irq);
      card_vector = vector_of_irq(installed_card_irq);
      set_irq_masked(installed_card_irq, kInstalled.card_irq_masked);
      saved_card_vector = read_vector(card_vector);
      write_vector(card_vector, code_address(card_handler));
    }
    hooks_installed = 1;
  } else {
    program_clock(kIdle, installed_source);
    write_vector(clock_vector, saved_clock_vector);
    if (installed_card_irq < 16) {
      set_irq_masked(installed_card_irq, kIdle.card_irq_masked);
      write_vector(card_vector, saved_card_vector);
    }
    hooks_installed = 0;
  }
  end_of_interrupt_both();
  enable();
}

FarPtr previous_card_handler() { return saved_card_vector; }

void reset_tick_clock() {
  tick_phase = 0;
  tick_increment = 0;
  timer_rate = kTimerRateHz;
  current_tempo = kDefaultTempo;
  tempo_min = kMinMixingTempo;
  tempo_max = kMaxMixingTempo;
  chain_countdown = kChainInterval;
  clock_source = CLOCK_RTC;
  hooks_installed = 0;
  card_irq = 0xFF;
  card_handler = nullptr;
  tick_work = nullptr;
  between_ticks = nullptr;
  tick_gate = nullptr;
  timer_eoi_both = 1;
  song_clock = SongClock{set_tempo, reset_tick_phase};
  installed_source = CLOCK_RTC;
  installed_card_irq = 0xFF;
}

void tick_handler() {
  if (installed_source == CLOCK_RTC) cmos_read(kRtcFlagsRegister);
  if (installed_source == CLOCK_RTC || timer_eoi_both)
    end_of_interrupt_both();
  else
    outportb(kPicMasterCommand, kEndOfInterrupt);
  enable();
  if (!tick_gate || tick_gate()) {
    uint32_t before = tick_phase;
    tick_phase += tick_increment;
    if (tick_phase < before) {
      if (tick_work) tick_work();
    } else if (between_ticks) {
      between_ticks();
    }
  }
  if (installed_source == CLOCK_SYSTEM_TIMER) {
    if (--chain_countdown == 0) {
      chain_countdown = kChainInterval;
      call_far(saved_clock_vector);
    }
  }
}
