// Sound Blaster / Sound Blaster Pro output: DSP reset and version, the SB Pro
// mixer, the rate, and the DSP's 8-bit output, kept going from the card
// interrupt. The ring, its DMA channel and the clock are the core's.
#include "sound/output/sb_backend.h"

#include "platform/platform.h"
#include "sound/hw/dma_ring.h"
#include "sound/hw/irq_lines.h"
#include "sound/hw/sb_dsp.h"
#include "sound/output/mixer.h"

uint8_t sb_pro = 0;
uint8_t dsp_major = 1;
uint8_t sb_stereo = 0;
uint8_t time_constant = 0;

namespace {

constexpr uint8_t kMixerVoice = 0x04, kMixerOutput = 0x0E, kMixerMaster = 0x22;
constexpr uint8_t kOutputStereo = 0x02;
constexpr uint8_t kModeStereoUnsigned = 0x20;
// Every DSP block is 65,521 bytes (count - 1 = FFF0h); the DMA controller
// cycles through the ring on its own, so the block only paces the IRQ.
constexpr uint8_t kBlockLow = 0xF0, kBlockHigh = 0xFF;

constexpr uint32_t kWritePolls = 4096;
constexpr uint16_t kVersionReads = 65535;

void write(uint8_t value) { dsp_write(output_port, value, kWritePolls); }

void dsp_reset_pulse() {
  dsp_reset_line(output_port, 1);
  wait_units(4);
  dsp_reset_line(output_port, 0);
  wait_units(120);
}

uint8_t read_version_byte() {
  uint8_t value = kDspReady;
  for (uint16_t i = 0; i < kVersionReads; ++i) {
    value = dsp_read_data(output_port);
    if (value != kDspReady) break;
  }
  return value;
}

void configure(const SoundConfig& config) { sb_pro = config.sb_pro & 1; }

void forget() {
  sb_pro = 0;
  dsp_major = 1;
  sb_stereo = 0;
  time_constant = 0;
}

uint8_t output_layout() { return sb_stereo ? OUTPUT_STEREO_U8 : OUTPUT_MONO_U8; }

void prepare(uint16_t rate_hz) {
  time_constant = uint8_t(256 - ((1000000u / rate_hz) >> (sb_stereo ? 1 : 0)));
  // A time constant counts whole microseconds per sample (per side in
  // stereo), so the card plays a rounded rate; DSP 4's rate command is exact.
  if (dsp_major < 4) output_frame_rate_hz = uint16_t(1000000u / ((256u - time_constant) << (sb_stereo ? 1 : 0)));
}

void set_rate() {
  if (dsp_major < 4) {
    write(DSP_TIME_CONSTANT);
    write(time_constant);
  } else {
    uint16_t rate = output_rate_hz;
    write(DSP_OUTPUT_RATE);
    write(uint8_t(rate >> 8));
    write(uint8_t(rate));
  }
}

}  // namespace

void sb_silence() {
  if (!sb_stereo) {
    if (output_dma < 4) dma_mask(output_dma);
    write(DSP_HALT_8);
    write(DSP_SPEAKER_OFF);
  } else {
    sb_mixer_write(output_port, kMixerMaster, 0);
    sb_mixer_write(output_port, kMixerVoice, 0);
    // Only a reset takes the DSP out of high-speed mode.
    dsp_reset_pulse();
    write(DSP_SPEAKER_OFF);
  }
  wait_units(240);
}

uint16_t sb_reset_card() {
  sb_silence();
  outportb(kDma1MasterClear, 0);
  sb_mixer_write(output_port, kMixerMaster, 0xFF);
  sb_mixer_write(output_port, kMixerVoice, 0xFF);
  sb_stereo = sb_pro & 1;
  sb_mixer_write(output_port, kMixerOutput, sb_stereo ? kOutputStereo : 0);
  dsp_reset_pulse();
  if (!dsp_data_waiting(output_port)) return 1;
  if (dsp_read_data(output_port) != kDspReady) return 1;
  write(DSP_VERSION);
  dsp_major = read_version_byte();
  read_version_byte();
  write(DSP_SPEAKER_ON);
  wait_units(120);
  return 0;
}

void sb_start_transfer() {
  if (!sb_stereo) {
    write(DSP_SINGLE_CYCLE_8);
    write(kBlockLow);
    write(kBlockHigh);
  } else if (dsp_major < 4) {
    write(DSP_BLOCK_SIZE);
    write(kBlockLow);
    write(kBlockHigh);
    write(DSP_HIGH_SPEED_AUTO_8);
  } else {
    write(DSP_AUTO_FIFO_8);
    write(kModeStereoUnsigned);
    write(kBlockLow);
    write(kBlockHigh);
  }
}

void sb_card_handler() {
  inportb(uint16_t(output_port + kDspReadStatus));
  if (!sb_stereo) {
    // The single-cycle block has ended; the controller is still where it was.
    write(DSP_SINGLE_CYCLE_8);
    write(kBlockLow);
    write(kBlockHigh);
  }
  end_of_interrupt(bus_irq(output_irq));
}

// The DSP's 8-bit commands have no way to a 16-bit DMA channel: 0-3 only.
const MixingCard kSbCard = {
    .mixer = &kMixer8,
    .min_rate_hz = kMinSbRateHz,
    .max_rate_hz = kMaxSbRateHz,
    .playable_dma = 0x0F,
    .nested_ticks = 0,
    .timer_eoi_both = 1,
    .configure = configure,
    .forget = forget,
    .reset_card = sb_reset_card,
    .silence = sb_silence,
    .output_layout = output_layout,
    .prepare = prepare,
    .set_rate = set_rate,
    .dma_programmed = nullptr,
    .start_transfer = sb_start_transfer,
    .card_handler = sb_card_handler,
};
