// The UltraSound back end: the GF1 reset and its voice set-up, the MAX's
// codec, and the two voice stages that turn the sequencer's GusVoice records
// into GF1 register writes a few milliseconds after each tick.
#pragma once

#include <cstdint>

#include "sound/player/gus_voice.h"

// Settings taken by init (gus_port and gus_dma are declared with the
// player, whose upload uses them).
extern uint16_t codec_port;          // the MAX's codec: gus_port + 10Ch or ULTRA16's port
extern uint8_t codec_port_from_env;  // 1 when ULTRA16 named the codec's port

// Timer interrupts since the last tick; stage A runs at 3, stage B at 6.
extern uint16_t stage_counter;

constexpr int kGusVoices = 25;  // voices the GF1 computes: about 24.7 kHz output
constexpr uint16_t kGusSilentVolume = 0x1000;

// GF1 volume values for channel volumes 0..63 (64 is a louder extra step).
extern const uint16_t gus_volume_table[65];

// Sets codec_port from the program's environment when it holds "ULTRA16",
// else leaves it; sets codec_port_from_env accordingly.
void gus_scan_codec_port();

enum Gf1Register : uint8_t {
  GF1_VOICE_CONTROL = 0x00,
  GF1_FREQUENCY = 0x01,
  GF1_LOOP_START = 0x02,  // high; low at 03h
  GF1_END = 0x04,         // high; low at 05h
  GF1_RAMP_RATE = 0x06,
  GF1_RAMP_START = 0x07,
  GF1_RAMP_END = 0x08,
  GF1_VOLUME = 0x09,
  GF1_CURRENT = 0x0A,  // high; low at 0Bh
  GF1_PAN = 0x0C,
  GF1_RAMP_CONTROL = 0x0D,
  GF1_ACTIVE_VOICES = 0x0E,
  GF1_DMA_CONTROL = 0x41,
  GF1_DRAM_ADDRESS_LOW = 0x43,   // bits 15..0 of the card address at port + 107h
  GF1_DRAM_ADDRESS_HIGH = 0x44,  // bits 19..16
  GF1_TIMER_CONTROL = 0x45,
  GF1_SAMPLING_CONTROL = 0x49,
  GF1_RESET = 0x4C,
  GF1_READ_CURRENT = 0x8A,  // high; low at 8Bh
  GF1_IRQ_SOURCE = 0x8F,
};

// Voice control and ramp control values.
constexpr uint8_t kVoiceStop = 0x03;
constexpr uint8_t kRampStop = 0x03, kRampUp = 0x00, kRampDown = 0x40;

// GF1 register access on the selected voice: 8-bit registers through the
// data high port, 16-bit ones as a word.
void gus_select_voice(uint8_t voice);
void gus_write8(uint8_t reg, uint8_t value);
void gus_write16(uint8_t reg, uint16_t value);
uint8_t gus_read8(uint8_t reg);
uint16_t gus_read16(uint8_t reg);
// Six reads of the mix control port: the time the GF1 needs after a
// voice-control write.
void gus_delay();
// Writes a card byte address to the register pair high, high + 1.
void gus_write_address(uint8_t high_register, uint32_t address);
// A volume ramp of the selected voice between two GF1 volumes, either way.
void gus_volume_ramp(uint16_t from, uint16_t to);
// The selected voice's current address, and the delay the GF1 needs after it.
void gus_set_current_address(uint32_t address);

void gus_reset_card();
// Back to a freshly loaded driver's state (a run in the same process after
// one that ended without its stop).
void gus_forget_state();
void gus_silence();
uint16_t gus_play();  // fails only without a module
void gus_stop();
void gus_release();

// Fades what is to restart; starts notes, switches samples, sets pans,
// volumes and frequencies.
void gus_stage_a();
void gus_stage_b();
// The back end's part of the timer interrupt: the sequencer's tick on a
// tick, and stage A or B on the 3rd and 6th interrupt after it.
void gus_tick_work();
void gus_between_ticks();
