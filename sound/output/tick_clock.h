// The player's clock: the timer interrupt turned into ticks at the song's tempo.
// About 1,024 interrupts a second come from the real-time clock (IRQ 8) or
// from the system timer reprogrammed to divisor 1,165 (IRQ 0, with the BIOS
// handler still called every 56th time); a 32-bit phase accumulator turns
// them into ticks.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint16_t kTimerRateHz = 1024;
constexpr uint8_t kChainInterval = 56;
constexpr uint16_t kFastTimerDivisor = 1165;  // 1,193,182 / 1,165 = 1,024.2 Hz

enum ClockSource : uint8_t { CLOCK_RTC = 0, CLOCK_SYSTEM_TIMER = 1 };

extern uint32_t tick_phase;
extern uint32_t tick_increment;  // added at every interrupt; a carry out of 32 bits is a tick
extern uint16_t timer_rate;      // interrupts a second that set_tempo assumes
extern uint8_t current_tempo;    // BPM as last asked for, before the clamp
extern uint8_t tick_busy;        // 1 while a tick's work runs; a tick due meanwhile is dropped
extern uint8_t chain_countdown;  // system timer: interrupts until the BIOS handler is called
extern uint8_t clock_source;     // taken by swap_interrupts when it installs
extern uint8_t music_mode;       // bit 0 sample effects off, bit 1 paused
extern uint8_t hooks_installed;  // 1 between the installing and the restoring swap

// The card interrupt that swap_interrupts installs beside the clock; IRQ
// 0xFF means none.
extern uint8_t card_irq;
extern InterruptHandler card_handler;

// Run on every tick; the mixing back ends leave it at mixing_tick_work.
extern void (*tick_work)();

// Sets the tick rate for a tempo in BPM, clamped to 76..202.
void set_tempo(uint8_t bpm);
// Starts the phase accumulator again from 0, so the next tick is a whole tick away.
void reset_tick_phase();

// First call: the clock (and the card interrupt) go in; second call: the
// vectors found are put back and the clock chips, masks and card mask are
// set to their fixed idle values. Runs with interrupts disabled and ends
// with an end of interrupt to both controllers and interrupts enabled.
void swap_interrupts();

// Whether the installed clock handler is still the one in its vector. A
// program run that ended without its stop leaves hooks_installed set on a
// machine that is gone; forget_clock_hooks starts the clock from scratch.
uint8_t clock_hooks_live();
void forget_clock_hooks();

// On vector 70h (RTC) or 08h (system timer) while installed.
void tick_handler();

// The sequencer tick, then the mixer, then the pause rule; dropped whole
// when the previous tick's work is still running.
void mixing_tick_work();
