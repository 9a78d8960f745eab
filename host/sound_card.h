// QV_SOUND: which sound card the virtual PC has, where it is jumpered, and
// what its installer would have put into the DOS environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace machine {
class Machine;
}

enum class SoundCardKind { none, sb, sbpro, sb16, pas, gus, gusmax };

struct SoundCardSetting {
  SoundCardKind kind = SoundCardKind::sb16;
  int port = 0x220;
  int irq = 5;
  int dma = 1;
  int hdma = 5;
};

// Parses KIND[,port=HEX][,irq=N][,dma=N][,hdma=N]; an empty or absent value
// gives the default (sb16). On a malformed value returns nullopt and sets
// error to a message naming what is wrong.
std::optional<SoundCardSetting> parse_sound_setting(const char* value, std::string& error);

// The default jumpers of each card.
SoundCardSetting default_sound_setting(SoundCardKind kind);

// Plugs the card into the machine (nothing for `none`).
void install_sound_card(machine::Machine& machine, const SoundCardSetting& setting);

// The card's own installer lines, "NAME=value", for the variables the host
// does not set itself: BLASTER for the Sound Blaster family, ULTRASND for
// the UltraSound. host_blaster/host_ultrasnd are the host's values or null.
std::vector<std::string> sound_environment(const SoundCardSetting& setting, const char* host_blaster,
                                           const char* host_ultrasnd, const char* host_ultra16);
