// The shell's three calls into the sound system: the set-up at start, and
// starting and stopping the music.
#pragma once

void sound_setup();
void music_start();
void music_stop();

// Every sound module's run state as a freshly loaded program has it: the
// set-up and music control, detection, the players, the output layers and
// the cards. The one reset of the sound system, for a program's start.
void reset_sound_run_state();
