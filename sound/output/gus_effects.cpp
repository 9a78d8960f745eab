// UltraSound sample effects: loaded into card memory after the module's
// samples, each started on the next of card voices 8 to 23 at its
// frequency and pan with its volume ramped up to the effects level, and
// faded out from 64 interrupts before its end.
#include "sound/output/gus_effects.h"

#include "platform/platform.h"
#include "sound/output/card_driver.h"
#include "sound/output/gus_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/gus_voice.h"
#include "sound/player/mod_file.h"

int32_t gus_fade_countdown[kGusEffectVoices];
uint8_t gus_next_effect_voice = kGusFirstEffectVoice;

namespace {

constexpr uint16_t kVoiceSelectPort = 0x102, kRegisterSelectPort = 0x103, kDramDataPort = 0x107;
constexpr uint8_t kVoiceOnce8 = 0x00;  // 8-bit, forwards, no loop, no interrupt
constexpr uint32_t kSampleAlign = 32;
constexpr uint32_t kCardBankBytes = 0x40000;
constexpr uint32_t kCardAddressLimit = 0x100000;
constexpr uint16_t kTransferBlockParagraphs = 0x2000;  // 128 KiB: a 64 KiB page lies inside
// Frames the GF1 makes a second with the 25 voices the reset sets.
constexpr uint32_t kGf1VoiceVisitsPerSecond = 617400;
constexpr uint32_t kGf1Voices = kGusVoices;
constexpr uint32_t kClockHz = 1024;

uint16_t port(uint16_t offset) { return uint16_t(gus_port + offset); }

uint8_t peek_card(uint32_t address) {
  gus_write16(GF1_DRAM_ADDRESS_LOW, uint16_t(address));
  gus_write8(GF1_DRAM_ADDRESS_HIGH, uint8_t((address >> 16) & 0x0F));
  return inportb(port(kDramDataPort));
}

void poke_card(uint32_t address, uint8_t value) {
  gus_write16(GF1_DRAM_ADDRESS_LOW, uint16_t(address));
  gus_write8(GF1_DRAM_ADDRESS_HIGH, uint8_t((address >> 16) & 0x0F));
  outportb(port(kDramDataPort), value);
}

// How much card memory there is: 256 KiB banks answer a written byte
// unless no memory is fitted there. Each probed byte is put back.
uint32_t card_memory_bytes() {
  uint32_t fitted = kCardBankBytes;
  for (uint32_t bank = kCardBankBytes; bank < kCardAddressLimit; bank += kCardBankBytes) {
    disable();
    uint8_t kept = peek_card(bank);
    uint8_t first = peek_card(0);
    bool answers = true;
    static const uint8_t kPatterns[2] = {0xAA, 0x55};
    for (uint8_t pattern : kPatterns) {
      poke_card(bank, pattern);
      // A bank that only mirrors the first one would change address 0 too.
      answers = answers && peek_card(bank) == pattern && peek_card(0) == first;
    }
    poke_card(bank, kept);
    poke_card(0, first);
    enable();
    if (!answers) break;
    fitted = bank + kCardBankBytes;
  }
  return fitted;
}

// 6.9 fixed point, bit 0 unused: a sample at f Hz advances f / rate samples
// a frame, with the rate the card's 25 voices give (about 24,696 Hz).
uint16_t frequency_value(uint16_t hz) {
  uint32_t halves = (uint32_t(hz) * 512 * kGf1Voices + kGf1VoiceVisitsPerSecond / 2) / kGf1VoiceVisitsPerSecond;
  return uint16_t(halves * 2);
}

uint16_t effects_volume_value() { return gus_volume_table[(64u * effects_level) >> 8]; }

// The start comes up at the fastest ramp rate, as the music's notes do.
constexpr uint8_t kAttackRate = 0x3F;
// The fade runs at a rate that takes it from `level` to silence within the
// fade's 256 interrupts: steps every 64th frame (rate bits 7-6 = 2), as
// many 12-bit volume units a step as that needs. At the fastest rate it
// would be over in about 2 ms, a cut 62 ms before the end, not a fade.
uint8_t fade_rate(uint16_t level) {
  constexpr uint32_t kFadeFrames = uint32_t(kGusFadeInterrupts) * kGf1VoiceVisitsPerSecond / kGf1Voices / kClockHz;
  uint32_t units = level > kGusSilentVolume ? uint32_t(level >> 4) - (kGusSilentVolume >> 4) : 0;
  uint32_t step = (units * 64 + kFadeFrames - 1) / kFadeFrames;
  if (step < 1) step = 1;
  if (step > 63) step = 63;
  return uint8_t(0x80 | step);
}

// The fade writes from the timer interrupt, which may have come in the
// middle of a stage's or the foreground's voice programming: the voice and
// register selection go back as they were.
struct SelectionKept {
  uint8_t voice, reg;
  SelectionKept() : voice(inportb(port(kVoiceSelectPort))), reg(inportb(port(kRegisterSelectPort))) {}
  ~SelectionKept() {
    outportb(port(kVoiceSelectPort), voice);
    outportb(port(kRegisterSelectPort), reg);
  }
};

// Counts every fading voice on by one interrupt; the fade's ramp starts
// and, once it has run, the voice stops.
void fade_voices() {
  for (uint8_t n = 0; n < kGusEffectVoices; ++n) {
    int32_t& count = gus_fade_countdown[n];
    if (count == 0) continue;
    uint8_t voice = uint8_t(kGusFirstEffectVoice + n);
    if (count > 0) {
      if (--count == 0) {
        count = -kGusFadeInterrupts;
        gus_select_voice(voice);
        uint16_t level = effects_volume_value();
        gus_write8(GF1_RAMP_RATE, fade_rate(level));
        gus_volume_ramp(level, kGusSilentVolume);
      }
    } else if (++count == 0) {
      gus_select_voice(voice);
      gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
      gus_write8(GF1_RAMP_CONTROL, kRampStop);
    }
  }
}

uint16_t dos_read(FarPtr dst, uint16_t count) {
  Regs r{};
  r.h.ah = 0x3F;
  r.x.bx = mod_file_handle();
  r.x.cx = count;
  r.x.ds = dst.seg;
  r.x.dx = dst.off;
  intdos(&r, &r);
  return (r.x.flags & CARRY_FLAG) ? 0 : r.x.ax;
}

}  // namespace

uint16_t gus_load_sample(DriverRegs& r) {
  r.a = 0;
  // Not under a playing song, as for the module; and only with room in
  // the table and in card memory, where an effect past the end would be
  // lost or land on the module's samples.
  if (hooks_installed || r.data == nullptr || effect_count >= kMaxEffects) return kSlotFailed;
  uint16_t length = 0;
  if (!effect_file_open(driver_pointer<const char>(r, r.d), &length)) return kSlotFailed;
  uint32_t address = (gus_card_memory_next + kSampleAlign - 1) & ~(kSampleAlign - 1);
  if (address + length + 2 > card_memory_bytes()) {
    mod_file_close();
    return kSlotFailed;
  }
  uint16_t block = 0;
  if (length != 0) {
    if (!mod_dos_allocate(kTransferBlockParagraphs, &block)) {
      mod_file_close();
      return kSlotFailed;
    }
    // From the first 64 KiB boundary inside the block: one DMA page.
    FarPtr buffer = MK_FP(uint16_t((block + 0x0FFF) & 0xF000), 0);
    uint16_t got = dos_read(buffer, length);
    if (got < length) far_fill(buffer + got, 0, uint16_t(length - got));
    gus_upload_sample(buffer, uint16_t(length / 2), address, (r.c & kEffectFlipSign) ? 1 : 0);
    mod_dos_free(&block);
  }
  mod_file_close();
  uint16_t entry = effect_count++;
  effect_table[entry].place = address;
  effect_table[entry].length = length;
  r.a = uint16_t(entry * 2);
  return kSlotDone;
}

uint16_t gus_play_sample(DriverRegs& r) {
  if (music_mode & kModeEffectsOff) return kSlotDone;
  uint16_t hz = r.c;
  if (hz == 0) return kSlotDone;
  const EffectEntry* effect = effect_of_handle(r.b);
  if (effect == nullptr || effect->length == 0) return kSlotDone;
  // Too low a frequency for the card's step: the voice would stand still.
  uint16_t fc = frequency_value(hz);
  if (fc == 0) return kSlotDone;
  int32_t duration = int32_t(uint32_t(effect->length) * kClockHz / hz);
  int32_t countdown = duration - kGusFadeLead >= kGusFadeLead ? duration - kGusFadeLead : duration;

  uint8_t voice = gus_next_effect_voice;
  uint32_t start = effect->place;
  disable();
  gus_select_voice(voice);
  gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
  gus_write8(GF1_RAMP_CONTROL, kRampStop);
  gus_delay();
  gus_write16(GF1_FREQUENCY, fc);
  gus_write8(GF1_PAN, uint8_t((r.a & 0xFF) >> 4));
  gus_write_address(GF1_LOOP_START, start);
  gus_write_address(GF1_END, start + effect->length);
  gus_set_current_address(start);
  gus_write16(GF1_VOLUME, kGusSilentVolume);
  gus_write8(GF1_RAMP_RATE, kAttackRate);
  gus_volume_ramp(kGusSilentVolume, effects_volume_value());
  gus_write8(GF1_VOICE_CONTROL, kVoiceOnce8);
  gus_delay();
  gus_fade_countdown[voice - kGusFirstEffectVoice] = countdown;
  enable();
  gus_next_effect_voice =
      uint8_t(voice + 1 == kGusFirstEffectVoice + kGusEffectVoices ? kGusFirstEffectVoice : voice + 1);
  return kSlotDone;
}

// The card memory stays taken until release; playing effects go on.
uint16_t gus_free_samples(DriverRegs&) {
  effect_table_clear();
  return kSlotDone;
}

namespace {
// Kept out of line, so that the test on every timer interrupt does not
// pay for setting up what the fades need.
[[gnu::noinline]] void fade_with_selection_kept() {
  disable();
  {
    SelectionKept kept;
    fade_voices();
  }
  enable();
}
}  // namespace

void gus_effect_fade() {
  // Runs on every timer interrupt: one pass that the compiler can widen.
  int32_t any = 0;
  for (int32_t count : gus_fade_countdown) any |= count;
  if (any != 0) fade_with_selection_kept();
}

void gus_effects_forget() {
  effect_table_clear();
  for (int32_t& count : gus_fade_countdown) count = 0;
  gus_next_effect_voice = kGusFirstEffectVoice;
}
