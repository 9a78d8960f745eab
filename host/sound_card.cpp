/*
 * Turns the QV_SOUND text into card settings, plugs the matching device into the machine and
 * writes the DOS environment lines that describe it. A setting starts from its card's defaults, is
 * changed by the key=value parts after the name, and comes back whole or as nullopt with a
 * message. The device and the generated lines are both made from that one setting, so their port,
 * IRQ and DMA agree. An hdma of -1 marks a card set up without a 16-bit channel.
 */
#include "host/sound_card.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "machine/pas/pas16.h"
#include "machine/sb/sound_blaster.h"

namespace {

struct KindName {
  const char* name;
  SoundCardKind kind;
};
const KindName kKinds[] = {
    {"none", SoundCardKind::none},     {"sb", SoundCardKind::sb},   {"sbpro", SoundCardKind::sbpro},
    {"sb16", SoundCardKind::sb16},     {"pas", SoundCardKind::pas}, {"gus", SoundCardKind::gus},
    {"gusmax", SoundCardKind::gusmax},
};

// Reads the whole text as a number from low to high and writes out only on success. The limit of
// six characters keeps strtol far from overflow. In base 16 strtol takes a 0x prefix too, so "220"
// and "0x220" both give 0x220.
bool parse_number(const std::string& text, int base, int low, int high, int& out) {
  if (text.empty() || text.size() > 6) return false;
  // strtol would pass over blanks and a sign; a setting starts with a digit.
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (!(base == 16 ? std::isxdigit(first) : std::isdigit(first))) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, base);
  // The end pointer must have reached the terminator: "5x" stops at the x and is refused.
  if (*end != 0 || v < low || v > high) return false;
  out = int(v);
  return true;
}

}  // namespace

SoundCardSetting default_sound_setting(SoundCardKind kind) {
  SoundCardSetting s;
  s.kind = kind;
  // clang-format off
  switch (kind) {
    case SoundCardKind::sb: s.port = 0x220; s.irq = 7; s.dma = 1; s.hdma = -1; break;
    case SoundCardKind::sbpro: s.port = 0x220; s.irq = 5; s.dma = 1; s.hdma = -1; break;
    case SoundCardKind::sb16: s.port = 0x220; s.irq = 5; s.dma = 1; s.hdma = 5; break;
    case SoundCardKind::pas: s.port = 0x388; s.irq = 10; s.dma = 5; s.hdma = -1; break;
    case SoundCardKind::gus:
    case SoundCardKind::gusmax: s.port = 0x240; s.irq = 11; s.dma = 1; s.hdma = -1; break;
    case SoundCardKind::none: break;
  }
  // clang-format on
  return s;
}

std::optional<SoundCardSetting> parse_sound_setting(const char* value, std::string& error) {
  if (!value) return default_sound_setting(SoundCardKind::sb16);
  std::string text = value;
  // Set, it must name a card: an empty value is more likely a slip than a wish for the default.
  if (text.empty()) {
    error = "QV_SOUND: set but empty (name a card: none, sb, sbpro, sb16, pas, gus or gusmax)";
    return std::nullopt;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // Empty parts are kept: "sb16,irq=5," splits into "sb16", "irq=5" and "", and the last one
    // fails below as an unknown setting.
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Names are compared exactly, so "SB16" in capitals is an unknown card.
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds)
    if (parts[0] == k.name) kind = &k;
  if (!kind) {
    error = "QV_SOUND: unknown card '" + parts[0] + "' (use none, sb, sbpro, sb16, pas, gus or gusmax)";
    return std::nullopt;
  }
  SoundCardSetting s = default_sound_setting(kind->kind);
  if (s.kind == SoundCardKind::none && parts.size() > 1) {
    error = "QV_SOUND: 'none' takes no settings";
    return std::nullopt;
  }
  // The DSP's 8-bit channel is jumpered to one of the first controller's.
  const bool sound_blaster =
      s.kind == SoundCardKind::sb || s.kind == SoundCardKind::sbpro || s.kind == SoundCardKind::sb16;
  // clang-format off
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    size_t eq = p.find('=');
    // A part without "=" becomes a key with an empty value, since substr up to npos takes all of
    // it; a plain "irq" then fails in parse_number and is reported as a bad value.
    std::string key = p.substr(0, eq);
    std::string val = eq == std::string::npos ? "" : p.substr(eq + 1);
    // Which of two values was meant cannot be told.
    for (size_t j = 1; j < i; ++j)
      if (parts[j].substr(0, parts[j].find('=')) == key) {
        error = "QV_SOUND: '" + key + "' is given twice";
        return std::nullopt;
      }
    // DMA 4 is refused for every card because that channel links the PC's two DMA controllers.
    // "pas,dma=5" passes while "sbpro,dma=5" does not, and hdma on a card other than the SB16 is
    // reported as a bad value, not as an unknown setting.
    bool ok = false;
    if (key == "port") ok = parse_number(val, 16, 0x100, 0x3FF, s.port);
    else if (key == "irq") ok = parse_number(val, 10, 2, 15, s.irq);
    else if (key == "dma") ok = parse_number(val, 10, 0, 7, s.dma) && s.dma != 4 && (!sound_blaster || s.dma <= 3);
    else if (key == "hdma") ok = s.kind == SoundCardKind::sb16 && parse_number(val, 10, 5, 7, s.hdma);
    else {
      error = "QV_SOUND: unknown setting '" + key + "' (use port=HEX, irq=N, dma=N, hdma=N)";
      return std::nullopt;
    }
    if (!ok) {
      error = "QV_SOUND: bad value in '" + p + "'";
      return std::nullopt;
    }
  }
  // clang-format on
  return s;
}

void install_sound_card(machine::Machine& machine, const SoundCardSetting& s) {
  using namespace machine;
  // Ranges are not checked again here: a setting that did not come through parse_sound_setting
  // must already hold a port that fits 16 bits. For none the machine is left without a sound
  // device.
  switch (s.kind) {
    case SoundCardKind::none:
      return;
    case SoundCardKind::sb:
    case SoundCardKind::sbpro:
    case SoundCardKind::sb16: {
      SoundBlaster::Settings st;
      st.model = s.kind == SoundCardKind::sb      ? SoundBlaster::Model::sb20
                 : s.kind == SoundCardKind::sbpro ? SoundBlaster::Model::sbpro2
                                                  : SoundBlaster::Model::sb16;
      st.port = uint16_t(s.port);
      st.irq = s.irq;
      st.dma8 = s.dma;
      // For sb and sbpro this passes on the -1 of their defaults, as the parser accepts hdma for
      // the SB16 alone.
      st.dma16 = s.hdma;
      machine.add_device(std::make_shared<SoundBlaster>(machine, st));
      return;
    }
    case SoundCardKind::pas: {
      ProAudioSpectrum::Settings st;
      st.port = uint16_t(s.port);
      st.irq = s.irq;
      st.dma = s.dma;
      machine.add_device(std::make_shared<ProAudioSpectrum>(machine, st));
      return;
    }
    case SoundCardKind::gus:
    case SoundCardKind::gusmax: {
      UltraSound::Settings st;
      st.max = s.kind == SoundCardKind::gusmax;
      st.port = uint16_t(s.port);
      st.irq = s.irq;
      st.dma = s.dma;
      machine.add_device(std::make_shared<UltraSound>(machine, st));
      return;
    }
  }
}

std::vector<std::string> sound_environment(const SoundCardSetting& s, const char* host_blaster,
                                           const char* host_ultrasnd, const char* host_ultra16) {
  std::vector<std::string> env;
  bool any_host = host_blaster || host_ultrasnd || host_ultra16;
  if (host_blaster) env.push_back(std::string("BLASTER=") + host_blaster);
  if (host_ultrasnd) env.push_back(std::string("ULTRASND=") + host_ultrasnd);
  if (host_ultra16) env.push_back(std::string("ULTRA16=") + host_ultra16);
  // One host variable is enough to hold back all the generated lines, so the two never mix: with
  // just ULTRASND set on the host, an sb16 gets no BLASTER line.
  if (any_host) return env;
  char line[96];
  switch (s.kind) {
    // Type numbers as the magazine's detection reads them: 1 plain card,
    // 3 the Pro, 6 the 16.
    case SoundCardKind::sb:
      std::snprintf(line, sizeof line, "BLASTER=A%X I%d D%d T1", s.port, s.irq, s.dma);
      env.push_back(line);
      break;
    case SoundCardKind::sbpro:
      std::snprintf(line, sizeof line, "BLASTER=A%X I%d D%d T3", s.port, s.irq, s.dma);
      env.push_back(line);
      break;
    case SoundCardKind::sb16:
      // The default card gives "BLASTER=A220 I5 D1 H5 P330 T6"; H is the 16-bit channel, which the
      // two older cards' lines leave out.
      std::snprintf(line, sizeof line, "BLASTER=A%X I%d D%d H%d P330 T6", s.port, s.irq, s.dma, s.hdma);
      env.push_back(line);
      break;
    // The setting has one DMA channel and one IRQ, so each is written twice: the defaults give
    // "ULTRASND=240,1,1,11,11".
    case SoundCardKind::gus:
    case SoundCardKind::gusmax:
      // port, playback DMA, record DMA, GF1 IRQ, MIDI IRQ
      std::snprintf(line, sizeof line, "ULTRASND=%X,%d,%d,%d,%d", s.port, s.dma, s.dma, s.irq, s.irq);
      env.push_back(line);
      // The MAX's installer adds its codec: port, playback and record DMA,
      // IRQ, codec type 0.
      if (s.kind == SoundCardKind::gusmax) {
        // The codec's port lies 0x10C above the base: 0x240 gives 0x34C, and the line reads
        // "ULTRA16=34C,1,1,11,0".
        std::snprintf(line, sizeof line, "ULTRA16=%X,%d,%d,%d,0", s.port + 0x10C, s.dma, s.dma, s.irq);
        env.push_back(line);
      }
      break;
    // The pas and none kinds get no line, so the list comes back empty.
    default:
      break;
  }
  return env;
}
