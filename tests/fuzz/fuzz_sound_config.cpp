// Fuzz target: any qv3.cfg of up to 32 bytes read by sound_setup, then
// music_start, a second of music, and music_stop, on a PC whose card is the
// one the file names (a Sound Blaster 16 when it names none). A file
// shorter than 16 bytes brings up the dialog, which a typed 0 answers.
#include <string>

#include "host/sound_card.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "sound/player/player_state.h"
#include "sound/setup/driver.h"
#include "sound/setup/music.h"
#include "sound/setup/sound_config.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mod_builder.h"

namespace fuzz_sound_config_target {

using machine::kMillisecond;
using machine::kSecond;

constexpr size_t kLongestFile = 32;
constexpr machine::Nanos kPlaySpan = kSecond;
// A DSP that never answers costs each reset its whole wait; this is far more.
constexpr machine::Nanos kRunLimit = 60 * kSecond;

SoundCardKind card_for(const uint8_t* data, size_t size) {
  if (size < 2) return SoundCardKind::sb16;
  switch (data[1]) {
    case CARD_SB:
      return size > 8 && (data[8] & 1) ? SoundCardKind::sbpro : SoundCardKind::sb;
    case CARD_SB16:
      return SoundCardKind::sb16;
    case CARD_PAS:
      return SoundCardKind::pas;
    case CARD_GUS:
      return SoundCardKind::gus;
    default:
      return SoundCardKind::sb16;
  }
}

// Two notes on a looping sample: enough to drive the mixer and the clock.
std::string small_module() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
  mod.orders({0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  mod.cell(0, 16, 1, {.period = 214, .sample = 1, .command = 0xA, .parameter = 0x01});
  return mod.bytes();
}

int run(const uint8_t* data, size_t size) {
  if (size > kLongestFile) return 0;
  fuzz::reset_driver_globals();
  PlayerMachine pm;
  machine::Machine& pc = pm.pc();
  SoundCardSetting card = default_sound_setting(card_for(data, size));
  install_sound_card(pc, card);
  pm.write_file(kSoundConfigFile, std::string(fuzz_text(data, size)));
  pm.write_file("music.dat", small_module());
  fuzz::limit_machine_time(pc, kRunLimit);
  constexpr uint8_t kMakeDigit0 = 0x0B;
  pc.keyboard().type(kMakeDigit0);

  pc.run([&] {
    const uint16_t free_before = fuzz::free_paragraphs(pc);
    sound_setup();
    music_start();
    const machine::Nanos end = pc.clock().now() + kPlaySpan;
    while (pc.clock().now() < end) {
      pc.run_until(pc.clock().now() + 20 * kMillisecond);
      if (play_state != 0) fuzz::check_voices();
    }
    music_stop();
    fuzz_check(fuzz::free_paragraphs(pc) == free_before, "music_stop gives back all the memory the start took");
    return 0;
  });
  fuzz::check_run_ended(pc, "sound set-up and music");
  return 0;
}

}  // namespace fuzz_sound_config_target

int fuzz_sound_config(const uint8_t* data, size_t size) { return fuzz_sound_config_target::run(data, size); }
