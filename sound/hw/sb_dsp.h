// The Sound Blaster family's DSP and mixer chip as the program reaches them:
// port offsets from the card's base port, the DSP's commands, and the small
// steps every Sound Blaster back end and the detection driver build on.
//
//   +4 mixer index   +5 mixer data    +6 DSP reset
//   +Ah read data    +Ch command/data out (read: bit 7 = busy)
//   +Eh read status (bit 7 = data waiting; the read acknowledges the 8-bit IRQ)
//   +Fh 16-bit interrupt acknowledge (Sound Blaster 16)
#pragma once

#include <cstdint>

constexpr uint16_t kSbMixerIndex = 0x4, kSbMixerData = 0x5, kDspReset = 0x6;
constexpr uint16_t kDspReadData = 0xA, kDspWrite = 0xC, kDspReadStatus = 0xE, kDspAck16 = 0xF;
constexpr uint8_t kDspBusy = 0x80;         // write port, read back
constexpr uint8_t kDspDataWaiting = 0x80;  // read status port
constexpr uint8_t kDspReady = 0xAA;        // what a DSP answers after its reset

enum DspCommand : uint8_t {
  DSP_SINGLE_CYCLE_8 = 0x14,     // 8-bit single-cycle output, then length - 1
  DSP_TIME_CONSTANT = 0x40,      // then the time constant
  DSP_OUTPUT_RATE = 0x41,        // then the rate in Hz, high byte first
  DSP_BLOCK_SIZE = 0x48,         // then the block length - 1
  DSP_HIGH_SPEED_AUTO_8 = 0x90,  // high-speed 8-bit auto-initialise output
  DSP_AUTO_FIFO_16 = 0xB6,       // 16-bit auto-initialise output through the FIFO
  DSP_AUTO_FIFO_8 = 0xC6,        // 8-bit auto-initialise output through the FIFO
  DSP_HALT_8 = 0xD0,
  DSP_SPEAKER_ON = 0xD1,
  DSP_SPEAKER_OFF = 0xD3,
  DSP_VERSION = 0xE1,  // answers major, then minor
};

// Writes a command or data byte once the DSP is not busy, or after `polls`
// polls of the busy bit, whichever comes first.
void dsp_write(uint16_t port, uint8_t value, uint32_t polls);
// The reset line: 1 starts the reset, 0 ends it.
void dsp_reset_line(uint16_t port, uint8_t level);
bool dsp_data_waiting(uint16_t port);
uint8_t dsp_read_data(uint16_t port);
void sb_mixer_write(uint16_t port, uint8_t index, uint8_t value);
uint8_t sb_mixer_read(uint16_t port, uint8_t index);

// Waits of n units for the back ends: each unit waits for the system
// timer's count (8253 channel 0) to fall by 1,193, at most 500,000 polls.
void wait_units(uint16_t units);
