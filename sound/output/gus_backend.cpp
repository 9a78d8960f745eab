// UltraSound output: the GF1 reset with its DMA latches and voice set-up,
// the MAX's board control and codec, play and stop, and the voice stages
// that program the card from the sequencer's records.
//
// GF1 ports, from gus_port:
//   +0    mix control (01h line out on, 03h all off); reads waste time
//   +6    IRQ status (read)          +0Bh  DMA/IRQ latch   +0Fh register controls
//   +102h voice select               +103h register select
//   +104h data, 16-bit registers     +105h data, 8-bit registers
//   +106h MAX board control          +506h board revision (FFh: no register)
// MAX codec at codec_port: index, then data at + 1.
#include "sound/output/gus_backend.h"

#include "platform/platform.h"
#include "sound/output/card_driver.h"
#include "sound/output/gus_effects.h"
#include "sound/output/tick_clock.h"
#include "sound/player/gus_voice.h"
#include "sound/player/song_clock.h"

uint16_t codec_port = 0x34C;
uint8_t codec_port_from_env = 0;
uint16_t stage_counter = 20;

const uint16_t gus_volume_table[65] = {
    0x1000, 0x8FF0, 0x9FF0, 0xA800, 0xAFF0, 0xB400, 0xB800, 0xBC00, 0xBFF0,  // 0..8
    0xC200, 0xC400, 0xC600, 0xC800, 0xCA00, 0xCC00, 0xCE00, 0xCFF0,          // 9..16
    0xD100, 0xD200, 0xD300, 0xD400, 0xD500, 0xD600, 0xD700, 0xD800,          // 17..24
    0xD900, 0xDA00, 0xDB00, 0xDC00, 0xDD00, 0xDE00, 0xDF00,                  // 25..31
    0xDFF0,                                                                  // 32
    0xE080, 0xE100, 0xE180, 0xE200, 0xE280, 0xE300, 0xE380, 0xE400,          // 33..40
    0xE480, 0xE500, 0xE580, 0xE600, 0xE680, 0xE700, 0xE780, 0xE800,          // 41..48
    0xE880, 0xE900, 0xE980, 0xEA00, 0xEA80, 0xEB00, 0xEB80, 0xEC00,          // 49..56
    0xEC80, 0xED00, 0xED80, 0xEE00, 0xEE80, 0xEF00, 0xEF80,                  // 57..63
    0xF800,                                                                  // 64
};

namespace {

constexpr uint16_t kMixControl = 0x000, kIrqStatus = 0x006, kLatch = 0x00B, kRegisterControls = 0x00F;
constexpr uint16_t kVoiceSelect = 0x102, kRegisterSelect = 0x103, kDataWord = 0x104, kDataHigh = 0x105;
constexpr uint16_t kBoardControl = 0x106, kBoardRevision = 0x506;

// Mix control values.
constexpr uint8_t kLineOutOn = 0x01;   // line in off, line out on
constexpr uint8_t kOutputsOff = 0x03;  // line in and line out off

// Reset register: 0 holds the GF1, 1 runs it, 3 runs it with the DAC on.
constexpr uint8_t kResetHold = 0x00, kResetRun = 0x01, kResetRunOutput = 0x03;
constexpr uint8_t kActiveVoices25 = 0xC0 | (kGusVoices - 1);
constexpr uint8_t kRampRateFast = 0x3F;  // 63 volume steps every output frame

// The latch code of each DMA channel, as the card's DMA latch numbers them.
constexpr uint8_t kDmaLatchCode[8] = {0, 1, 0, 2, 0, 3, 4, 5};

// MAX: codec enabled at the port whose bits 7..4 are in the low nibble.
constexpr uint8_t kCodecEnable = 0x40;
constexpr uint8_t kMaxRevision = 10;
constexpr uint8_t kCodecAux1Left = 0x02, kCodecAux1Right = 0x03;  // the GF1's way into the codec
constexpr uint8_t kCodecDacLeft = 0x06, kCodecDacRight = 0x07;
constexpr uint8_t kAuxUnityGain = 0x08;  // 0 dB, not muted
constexpr uint8_t kDacFull = 0x00;

// The environment block holds at most 32 KiB.
constexpr uint16_t kEnvironmentLimit = 0x8000;

uint16_t port_at(uint16_t offset) { return uint16_t(gus_port + offset); }

void short_delay(int reads) {
  for (int i = 0; i < reads; ++i) inportb(port_at(kMixControl));
}

void codec_write(uint8_t index, uint8_t value) {
  outportb(codec_port, index);
  outportb(uint16_t(codec_port + 1), value);
}

bool upper_hex_digit(uint8_t c, uint16_t* value) {
  if (c >= '0' && c <= '9') {
    *value = uint16_t(c - '0');
    return true;
  }
  if (c >= 'A' && c <= 'F') {
    *value = uint16_t(c - 'A' + 10);
    return true;
  }
  return false;
}

}  // namespace

// ---- register access ----------------------------------------------------

void gus_select_voice(uint8_t voice) { outportb(port_at(kVoiceSelect), voice); }

void gus_write8(uint8_t reg, uint8_t value) {
  outportb(port_at(kRegisterSelect), reg);
  outportb(port_at(kDataHigh), value);
}

void gus_write16(uint8_t reg, uint16_t value) {
  outportb(port_at(kRegisterSelect), reg);
  outport(port_at(kDataWord), value);
}

uint8_t gus_read8(uint8_t reg) {
  outportb(port_at(kRegisterSelect), reg);
  return inportb(port_at(kDataHigh));
}

uint16_t gus_read16(uint8_t reg) {
  outportb(port_at(kRegisterSelect), reg);
  return inport(port_at(kDataWord));
}

void gus_delay() { short_delay(6); }

void gus_write_address(uint8_t high_register, uint32_t address) {
  gus_write16(high_register, uint16_t(address >> 7));
  gus_write16(uint8_t(high_register + 1), uint16_t((address & 0x7F) << 9));
}

// ---- init's look at the environment ---------------------------------------

void gus_scan_codec_port() {
  codec_port_from_env = 0;
  Regs r{};
  r.h.ah = 0x62;
  intdos(&r, &r);
  uint16_t env_segment = peekw(MK_FP(r.x.bx, 0x2C));
  static const char kName[] = "ULTRA16";
  uint16_t at = 0;
  for (;; ++at) {
    if (at >= kEnvironmentLimit || peekw(MK_FP(env_segment, at)) == 0) return;
    int i = 0;
    while (i < 7 && peekb(MK_FP(env_segment, uint16_t(at + i))) == uint8_t(kName[i])) ++i;
    if (i == 7) break;
  }
  // Past the name and the character after it (normally "="), unread.
  at = uint16_t(at + 8);
  uint16_t digit = 0;
  // Both walks stay inside the block, so a block without its end mark
  // cannot keep them going round the segment.
  for (;; ++at) {
    if (at >= kEnvironmentLimit) return;
    uint8_t c = peekb(MK_FP(env_segment, at));
    if (c == 0) return;
    if (upper_hex_digit(c, &digit)) break;
  }
  uint16_t value = 0;
  while (at < kEnvironmentLimit && upper_hex_digit(peekb(MK_FP(env_segment, at)), &digit)) {
    value = uint16_t(value * 16 + digit);
    ++at;
  }
  codec_port = value;
  codec_port_from_env = 1;
}

// ---- the card -------------------------------------------------------------

void gus_reset_card() {
  disable();
  gus_write8(GF1_RESET, kResetHold);
  short_delay(10);
  gus_write8(GF1_RESET, kResetRun);
  short_delay(10);
  gus_write8(GF1_DMA_CONTROL, 0);
  gus_write8(GF1_TIMER_CONTROL, 0);
  gus_write8(GF1_SAMPLING_CONTROL, 0);
  gus_write8(GF1_ACTIVE_VOICES, kActiveVoices25);

  inportb(port_at(kIrqStatus));
  gus_read8(GF1_DMA_CONTROL);
  gus_read8(GF1_SAMPLING_CONTROL);
  gus_read8(GF1_IRQ_SOURCE);

  for (int v = 31; v >= 0; --v) {
    gus_select_voice(uint8_t(v));
    gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
    gus_write8(GF1_RAMP_CONTROL, kRampStop);
    short_delay(10);
  }

  if (gus_dma != 0) {
    // Each latch write must be the very next write after the mix control
    // that chose the latch (bit 6: 0 DMA latch, 1 IRQ latch).
    uint8_t code = kDmaLatchCode[gus_dma & 7];
    const struct {
      uint16_t offset;
      uint8_t value;
    } latches[] = {
        {kRegisterControls, 0x05},
        {kMixControl, 0x03},
        {kLatch, 0x00},
        {kRegisterControls, 0x00},
        {kMixControl, 0x03},
        {kLatch, uint8_t(code | 0xC0)},
        {kMixControl, 0x43},
        {kLatch, 0x45},
        {kMixControl, 0x03},
        {kLatch, uint8_t(code | 0x40)},
        {kMixControl, 0x43},
        {kLatch, 0x45},
        {kVoiceSelect, 0x00},
        {kMixControl, 0x08},
        {kVoiceSelect, 0x00},
    };
    for (const auto& l : latches) outportb(port_at(l.offset), l.value);
  }

  gus_read8(GF1_DMA_CONTROL);
  gus_read8(GF1_SAMPLING_CONTROL);
  gus_read8(GF1_IRQ_SOURCE);
  gus_write8(GF1_RESET, kResetRunOutput);

  for (int v = 0; v < kGusVoices; ++v) {
    gus_select_voice(uint8_t(v));
    gus_write8(GF1_RAMP_RATE, kRampRateFast);
    gus_write16(GF1_VOLUME, kGusSilentVolume);
    short_delay(10);
  }

  // Boards without the register read FFh, that is below 5 as a signed byte.
  int8_t revision = int8_t(inportb(port_at(kBoardRevision)));
  if (revision >= int8_t(kMaxRevision) || codec_port_from_env) {
    if (revision >= int8_t(kMaxRevision))
      outportb(port_at(kBoardControl), uint8_t(((codec_port >> 4) & 0x0F) | kCodecEnable));
    codec_write(kCodecAux1Left, kAuxUnityGain);
    codec_write(kCodecAux1Right, kAuxUnityGain);
    codec_write(kCodecDacLeft, kDacFull);
    codec_write(kCodecDacRight, kDacFull);
  }
  enable();
}

void gus_silence() {
  outportb(port_at(kMixControl), kOutputsOff);
  for (int v = kGusVoices - 1; v >= 0; --v) {
    gus_select_voice(uint8_t(v));
    gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
    gus_write8(GF1_RAMP_CONTROL, kRampStop);
  }
}

// The ramp runs at the rate set by the reset, from whatever the voice's
// volume is now; its bounds are the lower and the upper value whatever
// the direction.
void gus_volume_ramp(uint16_t from, uint16_t to) {
  gus_write8(GF1_RAMP_CONTROL, kRampStop);
  uint8_t direction = from < to ? kRampUp : kRampDown;
  uint16_t low = from < to ? from : to;
  uint16_t high = from < to ? to : from;
  gus_write8(GF1_RAMP_START, uint8_t(low >> 8));
  gus_write8(GF1_RAMP_END, uint8_t(high >> 8));
  gus_write8(GF1_RAMP_CONTROL, direction);
}

void gus_set_current_address(uint32_t address) {
  gus_write_address(GF1_CURRENT, address);
  gus_delay();
}

// ---- the voice stages -----------------------------------------------------

namespace {

uint8_t stage_busy = 0;  // 1 while a tick or a stage programs the card
uint8_t ticks_owed = 0;  // ticks that came due inside that work

// The GF1 volume for a channel volume at the music level; silence while
// the music is paused.
uint16_t voice_volume(uint16_t volume) {
  if (music_mode & 2) return kGusSilentVolume;
  return gus_volume_table[(uint32_t(volume) * music_level) >> 8];
}

void set_sample_bounds(const GusVoice& v) {
  gus_write_address(GF1_END, v.dram_address + v.end_offset);
  gus_write_address(GF1_LOOP_START, v.dram_address + v.loop_start);
}

uint32_t read_current_address() {
  uint16_t high = gus_read16(GF1_READ_CURRENT);
  uint16_t low = gus_read16(uint8_t(GF1_READ_CURRENT + 1));
  return (uint32_t(high & 0x1FFF) << 7) | (low >> 9);
}

// Whether the voice restarts, switches sample or jumps this tick, and so
// is faded out first.
bool voice_restarts(const GusVoice& v) {
  if (v.trigger == GUS_TRIGGER_NOTE) return true;
  if (v.trigger == GUS_TRIGGER_SAMPLE) return v.sample_number != v.previous_sample;
  return v.start_offset != 0;
}

// Where the voice has got to in the sample it played before, as an offset
// into the new one.
uint16_t reached_offset(const GusVoice& v) {
  uint32_t offset = 0;
  // A channel with no sample before has nowhere to go on from.
  if (v.previous_sample >= 1 && v.previous_sample <= kGusSamples)
    offset = read_current_address() - gus_samples[v.previous_sample - 1].location;
  uint16_t last = v.end_offset ? uint16_t(v.end_offset - 1) : 0;
  return offset > last ? last : uint16_t(offset);
}

}  // namespace

void gus_stage_a() {
  if (gus_song.play_state == GUS_SONG_ENDED) {
    gus_song.next_order = 0;
    for (int c = 0; c < gus_channel_count; ++c) {
      GusVoice& v = gus_voices[c];
      v.ramp_volume = v.volume = v.period = v.frequency_control = 0;
    }
  }
  for (int c = 0; c < gus_channel_count; ++c) {
    GusVoice& v = gus_voices[c];
    gus_select_voice(uint8_t(c));
    if (!voice_restarts(v)) continue;
    gus_volume_ramp(voice_volume(v.ramp_volume), music_mode & 2 ? kGusSilentVolume : gus_volume_table[0]);
    v.ramp_volume = 0;
  }
}

void gus_stage_b() {
  stage_counter = 1;
  for (int c = 0; c < gus_channel_count; ++c) {
    GusVoice& v = gus_voices[c];
    gus_select_voice(uint8_t(c));
    uint8_t wanted_pan = v.pan_state & 0x0F;
    if (wanted_pan != (v.pan_state >> 4)) {
      gus_write8(GF1_PAN, wanted_pan);
      v.pan_state = uint8_t(wanted_pan << 4 | wanted_pan);
    }
    if (v.trigger == GUS_TRIGGER_NOTE) {
      gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
      gus_delay();
      gus_set_current_address(v.dram_address + v.start_offset);
      if (v.sample_number != v.previous_sample) {
        set_sample_bounds(v);
        gus_write8(GF1_VOICE_CONTROL, kVoiceStop);
      }
    } else if (v.trigger == GUS_TRIGGER_SAMPLE) {
      if (v.sample_number != v.previous_sample) {
        uint16_t reached = reached_offset(v);
        if (v.start_offset == 0) v.start_offset = reached;
        gus_set_current_address(v.dram_address + v.start_offset);
        set_sample_bounds(v);
        // The voice goes on in the new sample from the same place.
        gus_write8(GF1_VOICE_CONTROL, v.voice_mode);
        gus_delay();
      }
    } else if (v.start_offset != 0) {
      gus_set_current_address(v.dram_address + v.start_offset);
    }
    uint16_t from = voice_volume(v.ramp_volume);
    uint16_t to = voice_volume(v.volume);
    if ((from >> 8) == (to >> 8)) {
      gus_write8(GF1_RAMP_CONTROL, kRampStop);
      gus_write16(GF1_VOLUME, to);
    } else {
      gus_volume_ramp(from, to);
    }
    gus_write16(GF1_FREQUENCY, v.frequency_control);
    // Doubled after each channel: neither stage comes round again before
    // the next tick sets the counter back to 0.
    stage_counter = uint16_t(stage_counter * 2);
  }
  for (int c = 0; c < gus_channel_count; ++c) {
    GusVoice& v = gus_voices[c];
    if (v.trigger == GUS_TRIGGER_NOTE) {
      gus_select_voice(uint8_t(c));
      gus_write8(GF1_VOICE_CONTROL, v.voice_mode);
      gus_delay();
    }
    v.trigger = GUS_TRIGGER_NONE;
    v.start_offset = 0;
  }
}

// ---- the back end's part of the timer interrupt ---------------------------

namespace {

// The handler runs with interrupts enabled, so a timer interrupt can come
// in the middle of a stage. Left to run, its own stage or tick would move
// the voice and register selection under the interrupted writes; it only
// counts, and the ticks it brings are run by the interrupted work when it
// is done, every one, so the song keeps its tempo.
void run_exclusive(void (*work)()) {
  stage_busy = 1;
  work();
  for (;;) {
    disable();
    if (ticks_owed == 0) break;
    --ticks_owed;
    enable();
    stage_counter = 0;
    gus_sequencer_tick();
  }
  stage_busy = 0;
  enable();
}

void sequencer_only() {
  stage_counter = 0;
  gus_sequencer_tick();
}

}  // namespace

void gus_tick_work() {
  gus_effect_fade();
  if (stage_busy) {
    if (ticks_owed < 255) ++ticks_owed;
    return;
  }
  run_exclusive(sequencer_only);
}

void gus_between_ticks() {
  gus_effect_fade();
  ++stage_counter;
  if (stage_busy) return;
  if (stage_counter == 3)
    run_exclusive(gus_stage_a);
  else if (stage_counter == 6)
    run_exclusive(gus_stage_b);
}

// ---- play, stop, release --------------------------------------------------

namespace {

// Pans of GF1 voices 0..7: the module's channels, left and right in the
// usual pairs; the voices above them alternate near the edges.
constexpr uint8_t kChannelPans[8] = {3, 12, 12, 3, 3, 12, 12, 3};

uint8_t saved_tempo_min = 0, saved_tempo_max = 255;

uint8_t voice_pan(int voice) {
  if (voice < 8) return kChannelPans[voice];
  return voice % 2 == 0 ? 2 : 13;
}

}  // namespace

void gus_forget_state() {
  stage_busy = 0;
  ticks_owed = 0;
  stage_counter = 20;
}

uint16_t gus_play() {
  // A second play restarts: the hooks of the first come out before new ones go in.
  if (hooks_installed) gus_stop();
  // Without a module the sequencer would read its cells from address 0.
  if (gus_track_store.is_null()) return 1;

  disable();
  gus_build_period_to_fc();
  enable();
  gus_sequencer_start();

  for (int v = 0; v < kGusVoices; ++v) {
    gus_select_voice(uint8_t(v));
    gus_write8(GF1_PAN, voice_pan(v));
  }

  // No tempo limit on this card: the clock's rate follows any BPM. The
  // range found goes back at stop with the rest of what play installed.
  saved_tempo_min = tempo_min;
  saved_tempo_max = tempo_max;
  tempo_min = 0;
  tempo_max = 255;
  gus_set_tempo_hook = set_tempo;
  gus_reset_phase_hook = reset_tick_phase;
  set_tempo(kDefaultTempo);
  reset_tick_phase();
  stage_busy = 0;
  ticks_owed = 0;
  // No stage before the first tick.
  stage_counter = 20;

  // The card's own interrupt is not used; the clock alone drives the voices.
  card_irq = 0xFF;
  card_handler = nullptr;
  tick_gate = nullptr;
  tick_work = gus_tick_work;
  between_ticks = gus_between_ticks;
  timer_eoi_both = 1;

  outportb(port_at(kMixControl), kLineOutOn);
  enable();
  swap_interrupts();
  return 0;
}

void gus_stop() {
  // Only what a play installed is taken out again.
  if (hooks_installed) {
    swap_interrupts();
    tempo_min = saved_tempo_min;
    tempo_max = saved_tempo_max;
  }
  gus_silence();
  chain_countdown = kChainInterval;
}

void gus_release() {
  // The card memory and the tracks must not go while the stages still use them.
  if (hooks_installed) gus_stop();
  gus_reset_card();
  gus_release_module();
  // Their card memory is given up with the module's.
  gus_effects_forget();
  chain_countdown = kChainInterval;
}
