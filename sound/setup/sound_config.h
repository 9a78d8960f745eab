// The sound set-up of the run: whether music plays, which card driver plays
// it, and the hardware record handed to that driver. Read from "qv3.cfg",
// or asked for by the first-start dialog and written there.
#pragma once

#include <cstdint>

enum CardType : int16_t {
  CARD_NONE = 0,      // in the driver call layer: the detection driver
  CARD_SB = 1,        // Sound Blaster / Sound Blaster Pro
  CARD_SB16 = 2,      // Sound Blaster 16 / AWE32
  CARD_PAS = 3,       // Pro AudioSpectrum Plus / 16
  CARD_GUS = 4,       // Gravis UltraSound / UltraSound MAX
  CARD_DECLINED = 5,  // dialog only: detected values turned down, ask again
};

// Identical in memory, in the file and at the driver interface.
#pragma pack(push, 1)
struct SoundConfig {
  uint16_t port;
  uint8_t dma;
  uint8_t irq;
  uint16_t sample_rate;
  uint8_t sb_pro;
  uint8_t system_compatibility;  // bit 0: clocked by the system timer, else the RTC
  uint8_t start_position;
  uint8_t restart_position;
  uint8_t music_mode;  // bit 0 sample effects off, bit 1 paused
  uint8_t master_volume;
  uint8_t music_volume;
  uint8_t effects_volume;
};
#pragma pack(pop)
static_assert(sizeof(SoundConfig) == 14, "SoundConfig is a packed 14-byte record");

extern uint8_t music_enabled;
extern int16_t card_type;
extern SoundConfig sound_config;

// The set-up's and the music control's state as a freshly loaded program
// has it: no card, no record, no driver result.
void reset_sound_setup_state();

constexpr const char kSoundConfigFile[] = "qv3.cfg";
constexpr int kSoundConfigFileBytes = 16;
