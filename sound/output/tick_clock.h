// The player's clock: the timer interrupt turned into ticks at the song's tempo.
// About 1,024 interrupts a second come from the real-time clock (IRQ 8) or
// from the system timer reprogrammed to divisor 1,165 (IRQ 0, with the BIOS
// handler still called every 56th time); a 32-bit phase accumulator turns
// them into ticks. The clock knows no card and no mixer: the driver that
// installs it says what runs on a tick (tick_work), what runs on the
// interrupts between ticks (between_ticks), when the phase may move
// (tick_gate), and which card interrupt goes in beside it (card_irq,
// card_handler).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/player/song_clock.h"

constexpr uint8_t kChainInterval = 56;

enum ClockSource : uint8_t { CLOCK_RTC = 0, CLOCK_SYSTEM_TIMER = 1 };

extern uint32_t tick_phase;
extern uint32_t tick_increment;  // added at every interrupt; a carry out of 32 bits is a tick
extern uint16_t timer_rate;      // interrupts a second that set_tempo assumes
extern uint8_t current_tempo;    // BPM as last asked for, before the clamp
extern uint8_t tempo_min;        // set_tempo keeps the BPM within these
extern uint8_t tempo_max;
extern uint8_t chain_countdown;  // system timer: interrupts until the BIOS handler is called
extern uint8_t clock_source;     // taken by swap_interrupts when it installs
extern uint8_t hooks_installed;  // 1 between the installing and the restoring swap

// The card interrupt that swap_interrupts installs beside the clock; IRQ
// 0xFF (or no handler) means none. IRQ 2 is installed as IRQ 9.
extern uint8_t card_irq;
extern InterruptHandler card_handler;

// The handler that was on the card's vector before the install: a card
// handler passes on what its card did not raise (a shared line).
FarPtr previous_card_handler();

// Run on every tick; none until a driver sets it.
extern void (*tick_work)();
// Run on every interrupt that brings no tick (may be null).
extern void (*between_ticks)();
// Whether the phase may move on this interrupt (null: always). A mixing
// driver opens it only while a song is playing.
extern bool (*tick_gate)();
// In system-timer mode: 1 = the handler ends the interrupt at both
// controllers, slave first (as in RTC mode); 0 = at the master only.
extern uint8_t timer_eoi_both;

// Sets the tick rate for a tempo in BPM, clamped to tempo_min..tempo_max.
void set_tempo(uint8_t bpm);
// Starts the phase accumulator again from 0, so the next tick is a whole tick away.
void reset_tick_phase();

// First call: the clock (and the card interrupt) go in; second call: the
// vectors found are put back and the clock chips, masks and card mask are
// set to their fixed idle values. Runs with interrupts disabled and ends
// with an end of interrupt to both controllers and interrupts enabled.
void swap_interrupts();

// The clock as a freshly loaded program has it: nothing installed, no tick
// work, the defaults of every setting. A run that ended without its stop
// leaves hooks_installed set on a machine that is gone.
void reset_tick_clock();

// On vector 70h (RTC) or 08h (system timer) while installed.
void tick_handler();
