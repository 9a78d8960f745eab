// Pro AudioSpectrum output: the PCM engine's registers, its sample-rate
// timer and sample buffer counter, the mixer's PCM level, and the card
// interrupt, passed on when the card did not raise it. The ring, its DMA
// channel and the clock are the core's.
//
// Registers by default number (base 388h; each XOR the translation code):
//   0B89h interrupt status (bit 3: sample buffer counter; writing back clears)
//   0B8Ah audio filter control (20h unmuted, 40h/80h timer and counter gates)
//   0B8Bh interrupt control (bit 3: sample buffer counter interrupt)
//   0F8Ah cross channel control (80h DMA, 40h PCM, 10h output, 08h/01h routing)
//   1388h sample-rate timer   1389h sample buffer counter   138Bh timer control
//   8389h system configuration 2 (bit 2: 16-bit samples)
//   078Bh mixer, at that port whatever the board's address
#include "sound/output/pas_backend.h"

#include "platform/platform.h"
#include "sound/hw/dma_ring.h"
#include "sound/hw/irq_lines.h"
#include "sound/output/pan_mixer.h"
#include "sound/output/tick_clock.h"

namespace {

constexpr uint16_t kInterruptStatus = 0x0B89, kFilterControl = 0x0B8A, kInterruptControl = 0x0B8B;
constexpr uint16_t kCrossChannel = 0x0F8A;
constexpr uint16_t kSampleRateTimer = 0x1388, kSampleBufferCounter = 0x1389, kTimerControl = 0x138B;
constexpr uint16_t kSystemConfig2 = 0x8389;
constexpr uint16_t kMixerPort = 0x078B;

constexpr uint8_t kBufferCounterIrq = 0x08;
constexpr uint8_t kFilterUnmuted = 0x21;  // output unmuted, filter select 1
constexpr uint8_t kFilterRunning = 0xE1;  // the same, with the timer and counter gates
constexpr uint8_t kCrossIdle = 0x99, kCrossStopped = 0x19, kCrossDma = 0x80, kCrossPlaying = 0xD9;
constexpr uint8_t kRateTimerMode = 0x36;      // counter 0, low then high, mode 3
constexpr uint8_t kBufferCounterMode = 0x74;  // counter 1, low then high, mode 2
constexpr uint16_t kBufferCount = 0xFFF0;
constexpr uint8_t kSampleInterrupts = 0x0C;  // interrupt control: sample-rate timer, sample buffer counter
constexpr uint8_t kSampleWidthBits = 0x0C;   // system configuration 2: 16-bit, 12-bit
constexpr uint8_t kSampleFormatBits = 0x1C, kSixteenBitSamples = 0x04;
constexpr uint8_t kMixerSelectPcm = 0x95, kMixerMute = 0x00, kMixerFull = 0x1F;
constexpr uint8_t kNoCardIrq = 0xFF;  // the tick clock then installs no card interrupt

uint16_t rate_divisor = 0;

uint16_t reg(uint16_t default_port) { return uint16_t(default_port ^ (output_port ^ 0x388)); }
uint8_t in(uint16_t default_port) { return inportb(reg(default_port)); }
void out(uint16_t default_port, uint8_t value) { outportb(reg(default_port), value); }

void mixer_level(uint8_t level) {
  outportb(kMixerPort, kMixerSelectPcm);
  outportb(kMixerPort, level);
}

// Read and written back: pending flags clear whether the card clears what
// a write names or whatever is written.
void clear_status() { out(kInterruptStatus, in(kInterruptStatus)); }

// The set-up dialog does not ask the card's IRQ (it stores 0, which is the
// system timer's line): the card's resident driver knows it, as detection
// does. Without either, the card plays on with no interrupt of its own.
void configure(const SoundConfig&) {
  if (output_irq != 0) return;
  output_irq = kNoCardIrq;
  Regs r{};
  r.x.ax = 0xBC00;
  r.x.bx = 0x3F3F;
  int86(0x2F, &r, &r);
  if ((r.x.bx ^ r.x.cx ^ r.x.dx) != 0x4D56) return;
  r = Regs{};
  r.x.ax = 0xBC04;
  int86(0x2F, &r, &r);
  if (r.h.cl != 0 && r.h.cl < 16) output_irq = r.h.cl;
}

uint8_t output_layout() { return OUTPUT_STEREO_S16; }

// The divisor rounds: the music's steps and the effects' follow what the
// card plays, not the rate asked for (22,946 frames a second for 22,222).
void prepare(uint16_t rate_hz) {
  rate_divisor = pas_rate_divisor(rate_hz);
  output_frame_rate_hz = pas_frame_rate(rate_hz);
}

void dma_programmed() { out(kCrossChannel, kCrossDma); }

}  // namespace

uint16_t pas_rate_divisor(uint16_t rate_hz) { return uint16_t(kPasTimerClockHz / (2u * rate_hz)); }

uint16_t pas_frame_rate(uint16_t rate_hz) {
  uint32_t timer_periods = 2u * pas_rate_divisor(rate_hz);
  return uint16_t((kPasTimerClockHz + timer_periods / 2) / timer_periods);
}

void pas_silence() { mixer_level(kMixerMute); }

uint16_t pas_reset_card() {
  pas_silence();
  disable();
  out(kFilterControl, kFilterUnmuted);
  out(kCrossChannel, kCrossIdle);
  out(kSystemConfig2, uint8_t(in(kSystemConfig2) & ~kSampleWidthBits));
  out(kInterruptControl, uint8_t(in(kInterruptControl) & ~kSampleInterrupts));
  dma_mask(output_dma);
  out(kCrossChannel, kCrossStopped);
  clear_status();
  enable();
  mixer_level(kMixerFull);
  // Nothing here asks the card: with no card at the ports the music is silent.
  return 0;
}

void pas_start_transfer() {
  // Each group at once, so that no interrupt comes between a timer's
  // control word and its count.
  disable();
  out(kTimerControl, kRateTimerMode);
  out(kSampleRateTimer, uint8_t(rate_divisor));
  out(kSampleRateTimer, uint8_t(rate_divisor >> 8));
  enable();
  disable();
  out(kTimerControl, kBufferCounterMode);
  out(kSampleBufferCounter, uint8_t(kBufferCount));
  out(kSampleBufferCounter, uint8_t(kBufferCount >> 8));
  enable();
  disable();
  clear_status();
  out(kInterruptControl, uint8_t(in(kInterruptControl) | kBufferCounterIrq));
  out(kSystemConfig2, uint8_t((in(kSystemConfig2) & ~kSampleFormatBits) | kSixteenBitSamples));
  out(kCrossChannel, kCrossIdle);
  out(kCrossChannel, kCrossPlaying);
  out(kFilterControl, kFilterRunning);
  enable();
}

void pas_card_handler() {
  uint8_t status = in(kInterruptStatus);
  if (!(status & kBufferCounterIrq)) {
    // Not this card's: the line may be shared with the handler before.
    call_far(previous_card_handler());
    return;
  }
  out(kInterruptStatus, status);
  end_of_interrupt(bus_irq(output_irq));
}

// Channels 0-3 on the first controller, 5-7 on the second.
const MixingCard kPasCard = {
    .mixer = &kPanMixer,
    .min_rate_hz = kMinPasRateHz,
    .max_rate_hz = kMaxPasRateHz,
    .playable_dma = 0xEF,
    .nested_ticks = 1,
    .timer_eoi_both = 0,
    .configure = configure,
    .forget = nullptr,
    .reset_card = pas_reset_card,
    .silence = pas_silence,
    .output_layout = output_layout,
    .prepare = prepare,
    .set_rate = nullptr,
    .dma_programmed = dma_programmed,
    .start_transfer = pas_start_transfer,
    .card_handler = pas_card_handler,
    .tracks_in_ems = 1,
};

uint16_t pas_driver(uint16_t function, DriverRegs& regs) { return mixing_driver_entry(kPasCard, function, regs); }
