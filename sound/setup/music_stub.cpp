// Stand-ins until the sound drivers land: no set-up, no music.
#include "sound/setup/music.h"

void sound_setup() {}
void music_start() {}
void music_stop() {}
