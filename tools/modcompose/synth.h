// Synthesises an instrument's 8-bit sample from a handful of parameters:
// band-limited additive waves or two-operator FM with envelopes on level and
// brightness, a pitch sweep and filtered noise for drums.
#pragma once

#include <string>

#include "tools/modcompose/module.h"

namespace modcompose {

enum class Wave { none, sine, triangle, saw, square, pulse, organ, fm };

struct InstrumentSettings {
  std::string name;
  int volume = 64;
  int finetune = 0;
  int base_note = 12;        // the note (index, C-1 = 0) that plays the sample at its own rate
  double pitch_hz = 261.63;  // what the tone sounds at the base note
  Wave wave = Wave::saw;
  double duty = 0.5;        // pulse width, 0..1
  int voices = 1;           // detuned copies of the wave
  double detune_cents = 0;  // spread between the outermost copies
  double cutoff = 0;        // low-pass corner in harmonics of the pitch, 0 = open
  double cutoff_end = 0;    // corner after cutoff_ms (0 = stays at cutoff)
  double cutoff_ms = 0;
  double resonance = 0;  // gain of the peak at the corner, 0 = none
  double fm_ratio = 1;   // modulator to carrier
  double fm_index = 0;   // peak phase deviation in radians
  double fm_index_end = 0;
  double fm_index_ms = 0;
  double sweep_hz = 0;  // pitch at the start, falling to pitch_hz
  double sweep_ms = 0;
  double noise = 0;          // level of the noise against the tone
  double noise_low_hz = 0;   // high-pass corner of the noise
  double noise_high_hz = 0;  // low-pass corner of the noise, 0 = open
  double noise_decay_ms = 50;
  double attack_ms = 2;
  double decay_ms = 200;  // time constant towards the sustain level
  double sustain = 0;
  double length_ms = 500;
  bool loop = false;  // loop the last loop_ms of the sample
  double loop_ms = 200;
  double drive = 0;  // soft clipping, 0 = clean
};

// Renders the sample: normalised to nearly full scale, even length, and for
// a looping instrument a loop of whole cycles at the sample's end.
Sample render_instrument(const InstrumentSettings& settings);

// The rate at which a sample plays at the given note.
double note_rate_hz(int note_index);

}  // namespace modcompose
