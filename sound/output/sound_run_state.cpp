// The one reset of the sound system's run state: each module's own reset,
// called from here only. A program calls it at its start; a run in the same
// process as an earlier one (the tests, the key-script harness) must not
// inherit the earlier run's card, record, blocks, hooks or song.
#include "sound/output/card_driver.h"
#include "sound/output/gus_backend.h"
#include "sound/output/gus_effects.h"
#include "sound/output/mix_ring.h"
#include "sound/output/mixer.h"
#include "sound/output/mixing_driver.h"
#include "sound/output/pas_backend.h"
#include "sound/output/sb16_backend.h"
#include "sound/output/sb_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "sound/setup/detect.h"
#include "sound/setup/music.h"
#include "sound/setup/sound_config.h"

namespace {
// Every mixing card built in; each forgets its own state and its mixer's.
const MixingCard* const kMixingCards[] = {&kSbCard, &kSb16Card, &kPasCard};
}  // namespace

void reset_sound_run_state() {
  reset_sound_setup_state();
  reset_detection_state();
  reset_player_run_state();
  reset_tick_clock();
  reset_mix_ring();
  reset_card_driver_state();
  reset_mixing_core();
  for (const MixingCard* card : kMixingCards) {
    if (card->forget) card->forget();
    if (card->mixer->forget) card->mixer->forget();
  }
  gus_forget_state();
  gus_effects_forget();
}
