// The mixing-driver core: everything a driver whose card plays a software
// mix from a DMA ring does the same way, whatever the card. A card's back end
// gives only its own steps in a MixingCard table (reset, silence, rate
// limits, start of the transfer, card interrupt handler, output layout) and
// names its mixer; the core then runs init, load, play, stop, release,
// set_rate and the tick work, and fills every slot of the driver table:
//
//   const MixingCard kMyCard = {&kSomeMixer, ...};
//   uint16_t my_driver(uint16_t function, DriverRegs& regs) {
//     return mixing_driver_entry(kMyCard, function, regs);
//   }
//
// The settings every such card takes from the set-up record (port, DMA
// channel, IRQ, sample rate) are kept here; a card's configure step takes
// any others. The core programs the card's DMA channel over the ring
// (dma_ring.h) and installs the tick clock with the card's interrupt.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/setup/driver.h"
#include "sound/setup/sound_config.h"

// The frame format a card wants from its mixer.
enum OutputLayout : uint8_t {
  OUTPUT_MONO_U8 = 0,     // unsigned 8-bit mono
  OUTPUT_STEREO_U8 = 1,   // unsigned 8-bit stereo, left first
  OUTPUT_STEREO_S8 = 2,   // signed 8-bit stereo, left first
  OUTPUT_STEREO_S16 = 3,  // signed 16-bit stereo, left first
};

// A software mixer as the core drives it. It fills the mix ring (mix_ring.h).
struct Mixer {
  bool (*allocate_block)();                         // the mix block, at load
  void (*build_tables)();                           // at every play
  void (*setup)(uint16_t rate_hz, uint8_t layout);  // ring sizes and step constant
  void (*voices_ready)();                           // after the sequencer reset (may be null)
  void (*tick)();                                   // tops the ring up
  void (*forget)();                                 // back to a fresh driver's state (may be null)
  // Sample effects, driver functions 6, 7 and 8 (null: the mixer offers none).
  uint16_t (*load_sample)(DriverRegs& regs);
  uint16_t (*play_sample)(DriverRegs& regs);
  uint16_t (*free_samples)(DriverRegs& regs);
};

// The card's own steps.
struct MixingCard {
  const Mixer* mixer;
  uint16_t min_rate_hz, max_rate_hz;  // set_rate and play keep the rate within these
  uint8_t playable_dma;               // bit n set: the card can play from DMA channel n
  // 0: a tick that falls due while the previous tick's work runs is dropped;
  // 1: it runs nested (mix_depth above 1) and its mixer appends silence.
  uint8_t nested_ticks;
  // In system-timer mode, the clock's end of interrupt reaches both
  // controllers (1) or the master only (0).
  uint8_t timer_eoi_both;
  void (*configure)(const SoundConfig& config);  // settings of its own (may be null)
  void (*forget)();                              // back to a fresh driver's state (may be null)
  uint16_t (*reset_card)();                      // failure flag: 1 = the card did not answer
  void (*silence)();
  uint8_t (*output_layout)();         // an OutputLayout, asked after the reset
  void (*prepare)(uint16_t rate_hz);  // card values from the rate, at play (may be null)
  void (*set_rate)();                 // after priming, before the DMA (may be null)
  void (*dma_programmed)();           // DMA programmed, channel still masked (may be null)
  void (*start_transfer)();           // the ring is primed: the card starts reading
  InterruptHandler card_handler;
  // 1: the module's tracks are kept in expanded memory (ems_tracks.h).
  uint8_t tracks_in_ems;
};

// Settings of the card from init.
extern uint16_t output_port;
extern uint8_t output_dma;  // 0..7
extern uint8_t output_irq;  // 0..15
extern uint16_t output_rate_hz;
// Frames a second the card really plays: the rate of init, kept within the
// card's range, until play, where the card's prepare step may put what its
// rate setting really gives (a time constant or a divisor rounds).
extern uint16_t output_frame_rate_hz;

// Tick work state: tick_busy for cards that drop a tick due during a tick's
// work, mix_depth for those that nest it.
extern uint8_t tick_busy;
extern uint16_t mix_depth;

// The driver's entry for a card: sets the card the core works for, then
// runs slot `function` of the mixing drivers' table.
uint16_t mixing_driver_entry(const MixingCard& card, uint16_t function, DriverRegs& regs);

// No card, default settings, no tick work running: as loaded.
void reset_mixing_core();

// The generic steps, for the card of the latest entry. Each returns the
// failure flag where it has one.
uint16_t mixing_play();
void mixing_stop();
void mixing_release();
uint16_t mixing_clamped_rate(uint16_t rate_hz);

// For the mixers: the DMA controller's position in the ring's channel, and
// the start of the card's reading once the ring is primed.
uint16_t mixing_dma_position();
void mixing_start_transfer();

// Sequencer tick, mixer, pause rule: on the clock's every tick.
void mixing_tick_work();
