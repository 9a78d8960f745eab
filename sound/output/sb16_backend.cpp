// Sound Blaster 16 output: the SB16 mixer's master and voice levels, the DSP
// reset, the rate in Hz and the auto-initialising FIFO output, acknowledged
// from the card interrupt. The ring, its DMA channel and the clock are the
// core's.
#include "sound/output/sb16_backend.h"

#include "platform/platform.h"
#include "sound/hw/dma_ring.h"
#include "sound/hw/irq_lines.h"
#include "sound/hw/sb_dsp.h"
#include "sound/output/pan_mixer.h"

namespace {

// SB16 mixer registers.
constexpr uint8_t kMasterLeft = 0x30, kMasterRight = 0x31, kVoiceLeft = 0x32, kVoiceRight = 0x33;
constexpr uint8_t kOutputSwitches = 0x3C;
constexpr uint8_t kLineAndCd = 0x1E;  // line left and right, CD left and right, to the output
constexpr uint8_t kOutputControl = 0x0E;
constexpr uint8_t kStereoOutput = 0x02;
constexpr uint8_t kFullLevel = 0xFF;

constexpr uint8_t kModeStereoSigned = 0x30;
// Every DSP block is 65,521 samples (count - 1 = FFF0h); the DMA controller
// cycles through the ring on its own, so the block only paces the IRQ.
constexpr uint8_t kBlockLow = 0xF0, kBlockHigh = 0xFF;
constexpr uint32_t kWritePolls = 4096;

bool sixteen_bit() { return dma_counts_words(output_dma); }

void write(uint8_t value) { dsp_write(output_port, value, kWritePolls); }

void mixer(uint8_t index, uint8_t value) { sb_mixer_write(output_port, index, value); }

void dsp_reset_pulse() {
  dsp_reset_line(output_port, 1);
  wait_units(4);
  dsp_reset_line(output_port, 0);
  wait_units(120);
}

uint8_t output_layout() { return sixteen_bit() ? OUTPUT_STEREO_S16 : OUTPUT_STEREO_S8; }

}  // namespace

void sb16_silence() {
  mixer(kMasterLeft, 0);
  mixer(kMasterRight, 0);
  mixer(kVoiceLeft, 0);
  mixer(kVoiceRight, 0);
  wait_units(240);
  dsp_reset_pulse();
  write(DSP_SPEAKER_OFF);
  wait_units(240);
}

uint16_t sb16_reset_card() {
  sb16_silence();
  dma_mask(output_dma);
  mixer(kOutputSwitches, uint8_t(sb_mixer_read(output_port, kOutputSwitches) | kLineAndCd));
  mixer(kMasterLeft, kFullLevel);
  mixer(kMasterRight, kFullLevel);
  mixer(kVoiceLeft, kFullLevel);
  mixer(kVoiceRight, kFullLevel);
  mixer(kOutputControl, kStereoOutput);
  dsp_reset_pulse();
  if (!dsp_data_waiting(output_port) || dsp_read_data(output_port) != kDspReady) return 1;
  write(DSP_SPEAKER_ON);
  wait_units(120);
  return 0;
}

void sb16_start_transfer() {
  uint16_t rate = output_rate_hz;
  write(DSP_OUTPUT_RATE);
  write(uint8_t(rate >> 8));
  write(uint8_t(rate));
  write(sixteen_bit() ? DSP_AUTO_FIFO_16 : DSP_AUTO_FIFO_8);
  write(kModeStereoSigned);
  write(kBlockLow);
  write(kBlockHigh);
}

void sb16_card_handler() {
  // The transfer auto-initialises: acknowledging is all there is to do.
  inportb(uint16_t(output_port + (sixteen_bit() ? kDspAck16 : kDspReadStatus)));
  end_of_interrupt(bus_irq(output_irq));
}

// The card's 8-bit channels 0, 1 and 3 and its 16-bit channels 5 to 7.
const MixingCard kSb16Card = {
    .mixer = &kPanMixer,
    .min_rate_hz = kMinSb16RateHz,
    .max_rate_hz = kMaxSb16RateHz,
    .playable_dma = 0xEB,
    .nested_ticks = 1,
    .timer_eoi_both = 0,
    .configure = nullptr,
    .forget = nullptr,
    .reset_card = sb16_reset_card,
    .silence = sb16_silence,
    .output_layout = output_layout,
    .prepare = nullptr,
    .set_rate = nullptr,
    .dma_programmed = nullptr,
    .start_transfer = sb16_start_transfer,
    .card_handler = sb16_card_handler,
    .tracks_in_ems = 1,
};

uint16_t sb16_driver(uint16_t function, DriverRegs& regs) { return mixing_driver_entry(kSb16Card, function, regs); }
