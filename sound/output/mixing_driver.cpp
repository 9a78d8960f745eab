// The mixing-driver core: the driver table, start-up and shut-down, and the
// tick work shared by every card that plays a software mix from a DMA ring.
#include "sound/output/mixing_driver.h"

#include "sound/hw/dma_ring.h"
#include "sound/hw/irq_lines.h"
#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "sound/player/song_clock.h"

uint16_t output_port = 0x220;
uint8_t output_dma = 1;
uint8_t output_irq = 7;
uint16_t output_rate_hz = 22222;
uint16_t output_frame_rate_hz = 22222;
uint8_t tick_busy = 0;
uint16_t mix_depth = 0;

namespace {

// The card of the latest entry; the one whose play installed the clock
// while music plays.
const MixingCard* active = nullptr;

// Nested tick work must not run a sequencer tick inside another: a tick
// that interrupts one is owed and run by it when it is done.
uint8_t sequencer_running = 0;
uint8_t sequencer_ticks_owed = 0;

bool song_playing() { return song_active(); }

uint16_t init(DriverRegs& r) {
  if (r.c != kDriverSignature || r.data == nullptr) return kSlotFailed;
  const SoundConfig config = *driver_pointer<const SoundConfig>(r, r.b);
  output_port = config.port;
  output_dma = config.dma & 7;
  output_irq = config.irq & 0x0F;
  output_rate_hz = config.sample_rate;
  output_frame_rate_hz = mixing_clamped_rate(output_rate_hz);
  if (active->configure) active->configure(config);
  take_common_settings(config);
  song_has_ended = sequencer_song_ended;
  return kSlotDone;
}

uint16_t load(DriverRegs& r) {
  // The loader must not run under a playing song.
  if (hooks_installed || r.data == nullptr) return kSlotFailed;
  if (load_module(driver_pointer<const char>(r, r.d), active->mixer->allocate_block, active->tracks_in_ems != 0) != 0) {
    r.a = load_dos_error;
    return kSlotFailed;
  }
  return kSlotDone;
}

uint16_t play(DriverRegs&) { return mixing_play(); }

uint16_t stop(DriverRegs&) {
  mixing_stop();
  return kSlotDone;
}

uint16_t release(DriverRegs&) {
  mixing_release();
  return kSlotDone;
}

uint16_t set_rate(DriverRegs& r) {
  output_rate_hz = mixing_clamped_rate(r.a);
  return kSlotDone;
}

uint16_t silence(DriverRegs&) {
  active->silence();
  return kSlotDone;
}

uint16_t reset_card(DriverRegs&) { return active->reset_card(); }

uint16_t load_sample(DriverRegs& r) {
  return active->mixer->load_sample ? active->mixer->load_sample(r) : slot_load_sample(r);
}
uint16_t play_sample(DriverRegs& r) {
  return active->mixer->play_sample ? active->mixer->play_sample(r) : slot_play_sample(r);
}
uint16_t free_samples(DriverRegs& r) {
  return active->mixer->free_samples ? active->mixer->free_samples(r) : slot_free_samples(r);
}

const DriverFunction kMixingSlots[kDriverSlots] = {
    slot_none,
    init,
    load,
    play,
    stop,
    release,
    load_sample,
    play_sample,
    free_samples,
    set_rate,
    slot_get_volumes,
    slot_set_volumes,
    slot_set_restart,
    slot_get_position,
    slot_set_position,
    slot_get_mode,
    slot_set_mode,
    silence,
    reset_card,
};

void install_clock() {
  const MixingCard& card = *active;
  card_irq = output_irq;
  card_handler = card.card_handler;
  tick_work = mixing_tick_work;
  between_ticks = nullptr;
  tick_gate = song_playing;
  timer_eoi_both = card.timer_eoi_both;
  tempo_min = kMinMixingTempo;
  tempo_max = kMaxMixingTempo;
  song_clock = SongClock{set_tempo, reset_tick_phase};
  tick_busy = 0;
  mix_depth = 0;
  sequencer_running = sequencer_ticks_owed = 0;
  swap_interrupts();
}

void program_ring_dma() {
  uint32_t physical = (uint32_t(mix_block) << 4) + ring_start;
  disable();
  ring_phys_low = dma_program(output_dma, kDmaAutoInitRead, physical, ring_length);
  if (active->dma_programmed) active->dma_programmed();
  dma_unmask(output_dma);
  enable();
}

void guarded_sequencer_tick() {
  if (sequencer_running) {
    ++sequencer_ticks_owed;
    return;
  }
  sequencer_running = 1;
  sequencer_tick();
  while (sequencer_ticks_owed != 0) {
    --sequencer_ticks_owed;
    sequencer_tick();
  }
  sequencer_running = 0;
}

}  // namespace

uint16_t mixing_driver_entry(const MixingCard& card, uint16_t function, DriverRegs& regs) {
  // The call layer passes only numbers of the table; anything else must
  // not run whatever lies beyond it.
  if (function >= kDriverSlots) return kSlotFailed;
  active = &card;
  return dispatch_driver(kMixingSlots, function, regs);
}

void reset_mixing_core() {
  active = nullptr;
  output_port = 0x220;
  output_dma = 1;
  output_irq = 7;
  output_rate_hz = 22222;
  output_frame_rate_hz = 22222;
  tick_busy = 0;
  mix_depth = 0;
  sequencer_running = sequencer_ticks_owed = 0;
}

uint16_t mixing_clamped_rate(uint16_t rate_hz) {
  if (rate_hz < active->min_rate_hz) return active->min_rate_hz;
  if (rate_hz > active->max_rate_hz) return active->max_rate_hz;
  return rate_hz;
}

uint16_t mixing_play() {
  const MixingCard& card = *active;
  const Mixer& mixer = *card.mixer;
  // A second play restarts: the hooks of the first come out before new ones go in.
  if (hooks_installed) mixing_stop();
  play_state_idle();
  // Nothing to play without a module, nor from a channel the card cannot use.
  if (mix_block == 0 || channel_count == 0 || !((card.playable_dma >> output_dma) & 1)) return kSlotFailed;
  // A line the machine needs itself is no card's: music off, nothing touched.
  if (irq_reserved(output_irq, clock_source == CLOCK_RTC)) return kSlotFailed;
  if (card.reset_card()) return kSlotFailed;

  mixer.build_tables();
  ring_dma_words = dma_counts_words(output_dma) ? 1 : 0;
  install_clock();

  // A rate outside the card's range would overrun the ring's region.
  uint16_t rate = mixing_clamped_rate(output_rate_hz);
  output_frame_rate_hz = rate;
  if (card.prepare) card.prepare(rate);
  mixer.setup(rate, card.output_layout());

  song_clock.set_tempo(kDefaultTempo);
  song_clock.restart_phase();
  sequencer_reset();
  if (mixer.voices_ready) mixer.voices_ready();
  for (int i = 0; i < 3; ++i) {
    sequencer_tick();
    mixer.tick();
  }

  output_rate_hz = rate;
  if (card.set_rate) card.set_rate();
  program_ring_dma();
  play_state_primed();
  return kSlotDone;
}

void mixing_stop() {
  play_state_idle();
  active->reset_card();
  // Only what a play installed is taken out again.
  if (hooks_installed) swap_interrupts();
  chain_countdown = kChainInterval;
}

void mixing_release() {
  // The ring and the samples must not go while the card and the clock still use them.
  if (hooks_installed) mixing_stop();
  release_module();
  free_mix_block();
}

uint16_t mixing_dma_position() { return dma_current_address(output_dma); }

void mixing_start_transfer() { active->start_transfer(); }

void mixing_tick_work() {
  const MixingCard& card = *active;
  if (card.nested_ticks) {
    ++mix_depth;
    guarded_sequencer_tick();
    card.mixer->tick();
    play_state_pause_rule(music_mode & kModePaused);
    --mix_depth;
    return;
  }
  if (tick_busy) return;
  tick_busy = 1;
  sequencer_tick();
  card.mixer->tick();
  play_state_pause_rule(music_mode & kModePaused);
  tick_busy = 0;
}
