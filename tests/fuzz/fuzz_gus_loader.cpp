// Fuzz target: any file as music.dat through the UltraSound driver's
// load_module on a PC with the card; what it accepts is played for two
// seconds of machine time (sequencer, voice stages and the GF1), then
// stopped and released.
#include <string>

#include "host/sound_card.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "sound/player/gus_voice.h"
#include "sound/setup/driver.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mod_builder.h"

namespace fuzz_gus_loader_target {

using machine::kMillisecond;
using machine::kSecond;

constexpr machine::Nanos kPlaySpan = 2 * kSecond;
constexpr machine::Nanos kCheckEvery = 20 * kMillisecond;
constexpr uint32_t kCardAddresses = 0x100000;
// Loading (a DMA that times out included) fits well inside this.
constexpr machine::Nanos kRunLimit = 60 * kSecond;

// Holds only after a load that succeeded: it reads the globals the loader filled, and a fault
// leaves through fuzz_check before the song is played.
void check_module() {
  fuzz_check(gus_channel_count == 4 || gus_channel_count == 6 || gus_channel_count == 8, "channel count is 4, 6 or 8");
  fuzz_check(gus_track_count >= 1 && !gus_track_store.is_null(), "a loaded module holds a track");
  // Walks kGusChannels rows, not gus_channel_count, so the entries of channels the module does not
  // use must name a stored track too.
  for (int k = 0; k < kGusChannels; ++k)
    for (int q = 0; q < kGusOrderPositions; ++q)
      fuzz_check(gus_track_map[k][q] < gus_track_count, "track map inside the store");
  // End of the last sample with data, counting one byte past it. A 100-byte sample at 0 gives 101,
  // so the next may start at 128 at the earliest, and if none follows the card's next free address
  // must be 101 or 102. Empty samples leave it unchanged.
  uint32_t end = 0;
  for (const GusSample& s : gus_samples) {
    fuzz_check(s.volume <= 64 && s.finetune <= 15, "sample volume and finetune in range");
    fuzz_check(s.length % 2 == 0 && s.length <= 65534, "sample length whole words within 16 bits");
    fuzz_check(uint32_t(s.loop_start) + s.loop_length <= s.length, "loop inside the sample");
    if (s.length == 0) continue;
    fuzz_check(s.location % 32 == 0, "sample on a 32-byte boundary");
    fuzz_check(s.location >= end, "samples one after another");
    end = s.location + s.length + 1;
    fuzz_check(end < kCardAddresses, "sample and its copy inside the card's addresses");
  }
  fuzz_check(gus_card_memory_next >= end && gus_card_memory_next <= end + 1, "card memory next just past the last");
}

// Called between slices of play, so each rule has to hold at any moment the sequencer can be
// interrupted, not just at row starts.
void check_voices() {
  const GusSong& song = gus_song;
  fuzz_check(song.speed >= 1 && song.speed <= 31, "speed 1..31");
  fuzz_check(song.row_counter <= 64 && song.start_row <= 63, "rows inside a pattern");
  // Period and frequency run opposite ways: the highest period gives the lower bound.
  const uint16_t lowest_fc = gus_frequency_for(kGusHighestPeriod);
  const uint16_t highest_fc = gus_frequency_for(kGusLowestPeriod);
  for (int k = 0; k < gus_channel_count; ++k) {
    const GusVoice& v = gus_voices[k];
    fuzz_check(v.volume <= 64 && v.ramp_volume <= 64, "volumes at most 64");
    fuzz_check(v.sample_number <= 31 && v.previous_sample <= 31, "sample numbers 0..31");
    // The extra 4 lets the pointer rest just past the last cell of the store.
    fuzz_check(v.cell_pointer < uint32_t(gus_track_count) * kGusTrackBytes + 4, "cell inside the track store");
    fuzz_check(v.arpeggio_index < 3, "arpeggio index 0..2");
    fuzz_check(v.frequency_control == 0 || (v.frequency_control >= lowest_fc && v.frequency_control <= highest_fc),
               "frequency from the period table");
    fuzz_check(v.start_offset == 0 || v.start_offset < v.end_offset, "start offset inside the played part");
    // Sample numbers count from 1 and 0 means none, so number 1 is gus_samples[0] and 31 is
    // gus_samples[30].
    if (v.sample_number == 0) continue;
    const GusSample& s = gus_samples[v.sample_number - 1];
    fuzz_check(v.dram_address == s.location && v.end_offset <= s.length, "the voice plays its sample's data");
    fuzz_check(v.voice_mode == GUS_MODE_ONCE || (v.voice_mode == GUS_MODE_LOOP && v.loop_start < v.end_offset),
               "a loop starts inside the played part");
  }
}

// The vectors a play may change, read before it and compared after stop.
struct Vectors {
  FarPtr clock_rtc, clock_timer;
  bool operator==(const Vectors&) const = default;
};

Vectors read_vectors() { return {read_vector(0x70), read_vector(0x08)}; }

int run(const uint8_t* data, size_t size) {
  // The file's length picks programmed I/O or DMA for the upload and which
  // timer clocks the player, so that the corpus reaches both.
  const bool by_dma = size & 1;
  // Bits 0 and 1 of the length are independent: 5 bytes gives DMA without the system timer, 6
  // gives programmed I/O with it.
  const bool system_timer = (size >> 1) & 1;

  // The driver keeps its state in globals that outlive an input, so what an earlier one left is
  // cleared before the new PC exists.
  fuzz::reset_driver_globals();
  gus_release_module();
  fuzz::FuzzMachine pm;
  machine::Machine& pc = pm.pc();
  const SoundCardSetting card = default_sound_setting(SoundCardKind::gus);
  install_sound_card(pc, card);
  pm.write_file("music.dat", fuzz_text(data, size));
  fuzz::limit_machine_time(pc, kRunLimit);

  pc.run([&] {
    // Taken before init, so memory that init, load or play fails to return shows up in the
    // comparison after release.
    const uint16_t free_before = fuzz::free_paragraphs(pc);
    SoundConfig config{uint16_t(card.port),
                       uint8_t(by_dma ? card.dma : 0),
                       uint8_t(card.irq),
                       44100,
                       0,
                       uint8_t(system_timer),
                       0,
                       0,
                       0,
                       255,
                       255,
                       255};
    fuzz_check(sound_init(CARD_GUS, kDriverSignature, &config) == 0, "init takes a sound record");
    // A refused file is a normal outcome, not a fault. Release still follows, so whatever a load
    // took before giving up must come back as well.
    if (sound_load_module(CARD_GUS, "music.dat") == 0) {
      check_module();
      const Vectors before = read_vectors();
      if (sound_play(CARD_GUS) == 0) {
        const machine::Nanos end = pc.clock().now() + kPlaySpan;
        // Machine time advances in 20 ms slices, about 100 checks in the two seconds.
        while (pc.clock().now() < end) {
          pc.run_until(pc.clock().now() + kCheckEvery);
          check_voices();
        }
        sound_stop(CARD_GUS);
        fuzz_check(read_vectors() == before, "stop puts back every vector play changed");
      }
    }
    sound_release(CARD_GUS);
    fuzz_check(fuzz::free_paragraphs(pc) == free_before, "release gives back all the memory the load took");
    return 0;
  });
  // Running past the time limit stops the PC by request and throws nothing, so it becomes a fault
  // only here.
  fuzz::check_run_ended(pc, "load and play");
  return 0;
}

}  // namespace fuzz_gus_loader_target

int fuzz_gus_loader(const uint8_t* data, size_t size) { return fuzz_gus_loader_target::run(data, size); }
