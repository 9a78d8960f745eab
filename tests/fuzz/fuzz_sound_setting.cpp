// Fuzz target: QV_SOUND values through the host's parser. A setting it
// accepts is plugged into a virtual PC and written into the environment.
#include <string>

#include "host/sound_card.h"
#include "machine/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_sound_setting_target {

int run(const uint8_t* data, size_t size) {
  // An environment value ends at its first NUL.
  const std::string value(fuzz_text(data, size).substr(0, fuzz_text(data, size).find('\0')));
  std::string error;
  std::optional<SoundCardSetting> s = parse_sound_setting(value.c_str(), error);
  if (!s) {
    fuzz_check(error.rfind("QV_SOUND", 0) == 0, "a refusal names the variable");
    return 0;
  }
  if (s->kind != SoundCardKind::none) {
    fuzz_check(s->port >= 0x100 && s->port <= 0x3FF, "port in the I/O space a card can decode");
    fuzz_check(s->irq >= 2 && s->irq <= 15, "IRQ a card can raise");
    fuzz_check(s->dma >= 0 && s->dma <= 7 && s->dma != 4, "DMA channel a card can use");
  }
  machine::MachineConfig config;
  config.environment = sound_environment(*s, nullptr, nullptr, nullptr);
  for (const std::string& line : config.environment)
    fuzz_check(line.find('=') != std::string::npos && line.find('\0') == std::string::npos, "NAME=value lines");
  machine::Machine pc(config);
  install_sound_card(pc, *s);
  return 0;
}

}  // namespace fuzz_sound_setting_target

int fuzz_sound_setting(const uint8_t* data, size_t size) { return fuzz_sound_setting_target::run(data, size); }
