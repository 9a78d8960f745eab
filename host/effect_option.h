// qvplay's --effect FILE[,rate=HZ][,pan=N][,at=SECONDS][,unsigned]: a sample
// effect to play over the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct EffectOption {
  std::string path;
  uint16_t rate_hz = 8363;  // what a module's sample plays at for middle C
  uint8_t pan = 7;          // 0 left .. 15 right; 0..7 is the left side on the SB Pro
  double at_seconds = 0;    // after the song starts
  bool unsigned_data = false;
};

// On a malformed value returns nullopt and sets error to a message naming
// what is wrong.
std::optional<EffectOption> parse_effect_option(const std::string& text, std::string& error);

// The byte play_sample takes: the pan in the high nibble.
inline uint8_t effect_placement(const EffectOption& e) { return uint8_t(e.pan << 4); }
