// Runs a program in-process on a fresh virtual PC: headless, virtual clock
// unless asked otherwise, driven by a key script given as text. For
// key-script tests:
//
//   MagazineRun run = run_magazine({.key_script = "idle\nkey Esc\nidle\nscreen menu.txt\n",
//                                   .directory = issue_dir});
//   EXPECT_EQ(run.status, 0);
//   EXPECT_EQ(run.screens.at("menu.txt"), expected_text);
//
// Captures are kept in memory under the path written in the script (no
// file is written). A script that ends while the program still runs gives
// status 3; a script error gives status 2 with "key script:LINE: ..." in
// stderr_text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/sound_card.h"
#include "machine/machine.h"

struct MagazineRunOptions {
  std::string key_script;
  // The host directory the program sees as its current DOS directory.
  std::string directory = ".";
  // The program to run; empty means magazine_main.
  std::function<int()> program;
  // Extra "NAME=value" strings after COMSPEC, PATH and PROMPT (BLASTER, ...).
  std::vector<std::string> environment;
  // The sound card plugged into the PC; unset keeps the host's default (a
  // Sound Blaster 16). A card given here also puts its installer's lines
  // into the DOS environment unless `environment` already sets BLASTER,
  // ULTRASND or ULTRA16.
  std::optional<SoundCardSetting> sound_card;
  // Receives the card's DAC output for the whole run; null: it goes nowhere.
  // The host's own audio device is never opened.
  machine::AudioSink* audio_sink = nullptr;
  machine::ClockMode clock_mode = machine::ClockMode::virtual_time;
};

struct MagazineRun {
  int status = -1;
  std::string stdout_text;                     // the final text screen, without colour
  std::string stderr_text;                     // messages of the host
  std::map<std::string, std::string> screens;  // capture path -> file bytes
};

MagazineRun run_magazine(const MagazineRunOptions& options);

// The bytes of a file (golden files), or an empty string when missing.
std::string read_file_bytes(const std::string& path);
