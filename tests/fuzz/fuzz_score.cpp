// Fuzz target: scores through the module composer. A score it accepts must
// give a module that passes the composer's own check and loads in the
// magazine's MOD loader with the song the score describes.
#include <string>

#include "machine/machine.h"
#include "sound/player/player_state.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mod_builder.h"
#include "tools/modcompose/score.h"

namespace fuzz_score_target {

// A score asks for at most 31 samples of 65,534 bytes; rendering them takes
// a moment, and scores longer than this only repeat what shorter ones reach.
constexpr size_t kLongestScore = 16384;

int run(const uint8_t* data, size_t size) {
  if (size > kLongestScore) return 0;
  const modcompose::Composition c = modcompose::compose_score(std::string(fuzz_text(data, size)), "fuzz.txt");
  for (const std::string& p : c.problems) fuzz_check(p.rfind("fuzz.txt:", 0) == 0, "a problem names the file");
  if (!c.problems.empty()) return 0;

  const modcompose::Module& m = c.module;
  std::vector<std::string> faults = modcompose::check_module(m);
  if (!faults.empty()) fuzz_fault("accepted score fails the module check: " + faults.front());
  const std::vector<uint8_t> image = modcompose::write_module(m);

  fuzz::reset_driver_globals();
  PlayerMachine pm;
  machine::Machine& pc = pm.pc();
  pm.write_file("music.dat", std::string(image.begin(), image.end()));
  fuzz::limit_machine_time(pc, 60 * machine::kSecond);
  pc.run([&] {
    const uint16_t free_before = fuzz::free_paragraphs(pc);
    fuzz_check(load_module("music.dat") == 0, "the composed module loads");
    fuzz::check_loaded_module();
    fuzz_check(channel_count == modcompose::kChannelCount, "four channels loaded");
    fuzz_check(song_length == m.order.size(), "song length as composed");
    fuzz_check(restart_position == m.restart_position, "restart position as composed");
    for (size_t s = 0; s < m.samples.size() && s < size_t(kSampleCount); ++s) {
      fuzz_check(mod_samples[s].length == (m.samples[s].data.size() <= 2 ? 0 : m.samples[s].data.size()),
                 "sample length as composed");
      fuzz_check(mod_samples[s].volume == m.samples[s].volume, "sample volume as composed");
    }
    release_module();
    fuzz_check(fuzz::free_paragraphs(pc) == free_before, "release gives back all the memory the load took");
    return 0;
  });
  fuzz::check_run_ended(pc, "loading the composed module");
  return 0;
}

}  // namespace fuzz_score_target

int fuzz_score(const uint8_t* data, size_t size) { return fuzz_score_target::run(data, size); }
