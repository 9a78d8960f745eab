// Sound Blaster / Sound Blaster Pro output: DSP reset and version, the SB Pro
// mixer, the rate, the auto-initialising 8237 channel over the mix ring and
// the DSP's 8-bit output, kept going from the card interrupt.
//
// DSP and mixer ports, from sb_port:
//   +4 mixer index   +5 mixer data    +6 DSP reset
//   +Ah read data    +Ch command/data out (read: bit 7 = busy)
//   +Eh read status (bit 7 = data waiting; the read acknowledges the 8-bit IRQ)
#include "sound/output/sb_backend.h"

#include "platform/platform.h"
#include "sound/output/mixer.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"

uint16_t sb_port = 0x220;
uint8_t sb_dma = 1;
uint8_t sb_irq = 7;
uint16_t sb_rate_hz = kMaxSbRateHz;
uint8_t sb_pro = 0;
uint8_t dsp_major = 1;
uint8_t sb_stereo = 0;
uint8_t time_constant = 0;

namespace {

constexpr uint16_t kMixerIndex = 0x4, kMixerData = 0x5, kDspReset = 0x6;
constexpr uint16_t kDspReadData = 0xA, kDspWrite = 0xC, kDspReadStatus = 0xE;
constexpr uint8_t kMixerVoice = 0x04, kMixerOutput = 0x0E, kMixerMaster = 0x22;
constexpr uint8_t kOutputStereo = 0x02;
constexpr uint8_t kDspReady = 0xAA;

enum DspCommand : uint8_t {
  DSP_SINGLE_CYCLE_8 = 0x14,
  DSP_TIME_CONSTANT = 0x40,
  DSP_OUTPUT_RATE = 0x41,
  DSP_BLOCK_SIZE = 0x48,
  DSP_HIGH_SPEED_AUTO_8 = 0x90,
  DSP_AUTO_FIFO_8 = 0xC6,
  DSP_HALT_8 = 0xD0,
  DSP_SPEAKER_ON = 0xD1,
  DSP_SPEAKER_OFF = 0xD3,
  DSP_VERSION = 0xE1,
};
constexpr uint8_t kModeStereoUnsigned = 0x20;
// Every DSP block is 65,521 bytes (count - 1 = FFF0h); the DMA controller
// cycles through the ring on its own, so the block only paces the IRQ.
constexpr uint8_t kBlockLow = 0xF0, kBlockHigh = 0xFF;

constexpr uint16_t kWritePolls = 4096;
constexpr uint16_t kVersionReads = 65535;
constexpr uint32_t kUnitPolls = 500000;
constexpr uint16_t kUnitCount = 0x4A9;  // 1,193 timer counts

// First 8237: channel n address at 2n, count at 2n + 1.
constexpr uint16_t kDmaMask = 0x0A, kDmaMode = 0x0B, kDmaFlipFlop = 0x0C, kDmaMasterClear = 0x0D;
constexpr uint8_t kDmaAutoInitPlayback = 0x58;  // single, increment, auto-initialise, memory to card
constexpr uint8_t kDmaPagePort[4] = {0x87, 0x83, 0x81, 0x82};

constexpr uint16_t kMasterCommand = 0x20, kSlaveCommand = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;

void dsp_write(uint8_t value) {
  // A DSP that never clears busy still gets the byte after the last poll.
  for (uint16_t i = 0; i < kWritePolls; ++i)
    if (!(inportb(uint16_t(sb_port + kDspWrite)) & 0x80)) break;
  outportb(uint16_t(sb_port + kDspWrite), value);
}

void mixer_write(uint8_t index, uint8_t value) {
  outportb(uint16_t(sb_port + kMixerIndex), index);
  outportb(uint16_t(sb_port + kMixerData), value);
}

uint16_t timer_count() {
  uint8_t low = inportb(0x40);
  uint8_t high = inportb(0x40);
  return uint16_t(low | (high << 8));
}

// Each unit waits for the system timer's count to fall by 1,193.
void wait_units(uint16_t units) {
  for (uint16_t u = 0; u < units; ++u) {
    uint16_t start = timer_count();
    uint32_t polls = 0;
    while (polls < kUnitPolls && uint16_t(start - timer_count()) < kUnitCount) ++polls;
    // A timer that did not count through one unit will not count through
    // the rest (a port set in qv3.cfg can land on the timer's own): without
    // this, a reset would stall for minutes.
    if (polls == kUnitPolls) return;
  }
}

void dsp_reset_pulse() {
  outportb(uint16_t(sb_port + kDspReset), 1);
  wait_units(4);
  outportb(uint16_t(sb_port + kDspReset), 0);
  wait_units(120);
}

uint8_t read_version_byte() {
  uint8_t value = kDspReady;
  for (uint16_t i = 0; i < kVersionReads; ++i) {
    value = inportb(uint16_t(sb_port + kDspReadData));
    if (value != kDspReady) break;
  }
  return value;
}

void set_rate() {
  if (dsp_major < 4) {
    dsp_write(DSP_TIME_CONSTANT);
    dsp_write(time_constant);
  } else {
    uint16_t rate = sb_rate_hz;
    dsp_write(DSP_OUTPUT_RATE);
    dsp_write(uint8_t(rate >> 8));
    dsp_write(uint8_t(rate));
  }
}

void program_dma() {
  uint32_t physical = (uint32_t(mix_block) << 4) + ring_start;
  uint8_t page = uint8_t(physical >> 16);
  ring_phys_low = uint16_t(physical);
  uint16_t count = uint16_t(ring_length - 1);
  uint8_t ch = sb_dma;
  disable();
  outportb(kDmaMask, uint8_t(ch | 4));
  outportb(kDmaMode, uint8_t(kDmaAutoInitPlayback | ch));
  outportb(kDmaFlipFlop, 0);
  outportb(uint16_t(2 * ch), uint8_t(ring_phys_low));
  outportb(uint16_t(2 * ch), uint8_t(ring_phys_low >> 8));
  outportb(uint16_t(2 * ch + 1), uint8_t(count));
  outportb(uint16_t(2 * ch + 1), uint8_t(count >> 8));
  outportb(kDmaPagePort[ch], page);
  outportb(kDmaMask, ch);
  enable();
}

uint16_t clamped_rate(uint16_t rate_hz) {
  if (rate_hz < kMinSbRateHz) return kMinSbRateHz;
  if (rate_hz > kMaxSbRateHz) return kMaxSbRateHz;
  return rate_hz;
}

// The card's interrupt line as the AT sees it: the bus's IRQ 2 is IRQ 9.
uint8_t card_bus_irq() { return sb_irq == 2 ? 9 : sb_irq; }

}  // namespace

void sb_silence() {
  if (!sb_stereo) {
    if (sb_dma < 4) outportb(kDmaMask, uint8_t(sb_dma | 4));
    dsp_write(DSP_HALT_8);
    dsp_write(DSP_SPEAKER_OFF);
  } else {
    mixer_write(kMixerMaster, 0);
    mixer_write(kMixerVoice, 0);
    // Only a reset takes the DSP out of high-speed mode.
    dsp_reset_pulse();
    dsp_write(DSP_SPEAKER_OFF);
  }
  wait_units(240);
}

uint16_t sb_reset_card() {
  sb_silence();
  outportb(kDmaMasterClear, 0);
  mixer_write(kMixerMaster, 0xFF);
  mixer_write(kMixerVoice, 0xFF);
  sb_stereo = sb_pro & 1;
  mixer_write(kMixerOutput, sb_stereo ? kOutputStereo : 0);
  dsp_reset_pulse();
  if (!(inportb(uint16_t(sb_port + kDspReadStatus)) & 0x80)) return 1;
  if (inportb(uint16_t(sb_port + kDspReadData)) != kDspReady) return 1;
  dsp_write(DSP_VERSION);
  dsp_major = read_version_byte();
  read_version_byte();
  dsp_write(DSP_SPEAKER_ON);
  wait_units(120);
  return 0;
}

void sb_set_rate(uint16_t rate_hz) { sb_rate_hz = clamped_rate(rate_hz); }

uint16_t sb_dma_position() {
  uint16_t port = uint16_t(2 * sb_dma);
  outportb(kDmaFlipFlop, 0);
  uint8_t low = inportb(port);
  uint8_t high = inportb(port);
  return uint16_t(low | (high << 8));
}

void sb_start_transfer() {
  if (!sb_stereo) {
    dsp_write(DSP_SINGLE_CYCLE_8);
    dsp_write(kBlockLow);
    dsp_write(kBlockHigh);
  } else if (dsp_major < 4) {
    dsp_write(DSP_BLOCK_SIZE);
    dsp_write(kBlockLow);
    dsp_write(kBlockHigh);
    dsp_write(DSP_HIGH_SPEED_AUTO_8);
  } else {
    dsp_write(DSP_AUTO_FIFO_8);
    dsp_write(kModeStereoUnsigned);
    dsp_write(kBlockLow);
    dsp_write(kBlockHigh);
  }
}

void sb_card_handler() {
  inportb(uint16_t(sb_port + kDspReadStatus));
  if (!sb_stereo) {
    // The single-cycle block has ended; the controller is still where it was.
    dsp_write(DSP_SINGLE_CYCLE_8);
    dsp_write(kBlockLow);
    dsp_write(kBlockHigh);
  }
  if (card_bus_irq() >= 8) outportb(kSlaveCommand, kEndOfInterrupt);
  outportb(kMasterCommand, kEndOfInterrupt);
}

uint16_t sb_play() {
  // A second play restarts: the hooks of the first come out before new ones go in.
  if (hooks_installed) sb_stop();
  play_state = 0;
  // Nothing to play without a module, and the DSP's 8-bit commands have
  // no way to a 16-bit DMA channel.
  if (mix_block == 0 || channel_count == 0 || sb_dma > 3) return 1;
  if (sb_reset_card()) return 1;

  build_volume_tables();
  card_irq = sb_irq;
  card_handler = sb_card_handler;
  tick_work = mixing_tick_work;
  tick_busy = 0;
  swap_interrupts();

  // A rate outside what the set-up offers would overrun the ring's region.
  uint16_t rate = clamped_rate(sb_rate_hz);
  time_constant = uint8_t(256 - ((1000000u / rate) >> (sb_stereo ? 1 : 0)));
  mix_setup(rate, sb_stereo);

  set_tempo(125);
  reset_tick_phase();
  sequencer_reset();
  for (int i = 0; i < 3; ++i) {
    sequencer_tick();
    mix_tick();
  }

  sb_rate_hz = rate;
  set_rate();
  program_dma();
  play_state = 1;
  return 0;
}

void sb_stop() {
  play_state = 0;
  sb_reset_card();
  // Only what a play installed is taken out again.
  if (hooks_installed) swap_interrupts();
  chain_countdown = kChainInterval;
}

void sb_release() {
  // The ring and the samples must not go while the card and the clock still use them.
  if (hooks_installed) sb_stop();
  release_module();
  free_mix_block();
}
