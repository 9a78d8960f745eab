// Fuzz target: any file as music.dat through the Sound Blaster driver's
// load_module; what it accepts is played for two seconds of machine time on
// a PC with the card, then stopped and released.
#include <string>

#include "host/sound_card.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "sound/setup/driver.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mod_builder.h"

namespace fuzz_mod_loader_target {

using machine::kMillisecond;
using machine::kSecond;

constexpr machine::Nanos kPlaySpan = 2 * kSecond;
constexpr machine::Nanos kCheckEvery = 20 * kMillisecond;
// Loading, a DSP reset that times out and stopping fit well inside this.
constexpr machine::Nanos kRunLimit = kPlaySpan + 30 * kSecond;

// The vectors a play may change, read before it and compared after stop.
struct Vectors {
  FarPtr clock_rtc, clock_timer, card;
  bool operator==(const Vectors&) const = default;
};

Vectors read_vectors(uint8_t card_vector) { return {read_vector(0x70), read_vector(0x08), read_vector(card_vector)}; }

int run(const uint8_t* data, size_t size) {
  // The file's length picks mono or stereo and which timer clocks the
  // player, so that the corpus reaches both mixers and both clocks while
  // the bytes themselves stay the module.
  const bool stereo = size & 1;
  const bool system_timer = (size >> 1) & 1;

  fuzz::reset_driver_globals();
  fuzz::FuzzMachine pm;
  machine::Machine& pc = pm.pc();
  SoundCardSetting card = default_sound_setting(stereo ? SoundCardKind::sbpro : SoundCardKind::sb);
  install_sound_card(pc, card);
  pm.write_file("music.dat", fuzz_text(data, size));
  fuzz::limit_machine_time(pc, kRunLimit);

  pc.run([&] {
    const uint16_t free_before = fuzz::free_paragraphs(pc);
    const uint8_t card_vector = uint8_t(card.irq < 8 ? 0x08 + card.irq : 0x68 + card.irq);
    SoundConfig config{uint16_t(card.port),
                       uint8_t(card.dma),
                       uint8_t(card.irq),
                       22222,
                       uint8_t(stereo),
                       uint8_t(system_timer),
                       0,
                       0,
                       0,
                       255,
                       255,
                       255};
    fuzz_check(sound_init(CARD_SB, kDriverSignature, &config) == 0, "init takes a sound record");
    if (sound_load_module(CARD_SB, "music.dat") == 0) {
      fuzz::check_loaded_module();
      const Vectors before = read_vectors(card_vector);
      if (sound_play(CARD_SB) == 0) {
        const machine::Nanos end = pc.clock().now() + kPlaySpan;
        while (pc.clock().now() < end) {
          pc.run_until(pc.clock().now() + kCheckEvery);
          fuzz::check_voices();
        }
        sound_stop(CARD_SB);
        fuzz_check(read_vectors(card_vector) == before, "stop puts back every vector play changed");
      }
    }
    sound_release(CARD_SB);
    fuzz_check(fuzz::free_paragraphs(pc) == free_before, "release gives back all the memory the load took");
    return 0;
  });
  fuzz::check_run_ended(pc, "load and play");
  return 0;
}

}  // namespace fuzz_mod_loader_target

int fuzz_mod_loader(const uint8_t* data, size_t size) { return fuzz_mod_loader_target::run(data, size); }
