// The shell's three calls into the sound system: the set-up at start, and
// starting and stopping the music.
#pragma once

void sound_setup();
void music_start();
void music_stop();
