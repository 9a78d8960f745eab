// Instrument synthesis. Every oscillator of a looping instrument runs at a
// whole number of cycles per loop and every envelope is held from the loop's
// start on, so the loop joins without a click.
#include "tools/modcompose/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace modcompose {

namespace {

// Renders one instrument's settings into signed 8-bit sample data. Lengths and the loop are
// settled first, because the loop length fixes the frequency grid that the voices are then rounded
// to. A single pass over time sums the voices, shapes them with the envelopes, adds noise and
// fades the end, all in doubles; driving and scaling to full range follow, since both need the
// peak of the finished signal. Phases, filter states and the noise generator carry over from one
// sample to the next but start afresh in each call, so equal settings give equal data.
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr int kMaxHarmonics = 96;

// Amplitude of harmonic n (from 1) of a wave.
double harmonic_weight(Wave wave, int n, double duty) {
  switch (wave) {
    case Wave::sine:
      return n == 1 ? 1.0 : 0.0;
    case Wave::saw:
      return 1.0 / n;
    case Wave::square:
      return n % 2 ? 1.0 / n : 0.0;
    case Wave::pulse:
      // The width decides which harmonics drop out: at duty 0.5 the even ones come to practically
      // nothing, while harmonic 3 gets -1/3.
      return std::sin(std::numbers::pi * n * duty) / n;
    case Wave::triangle:
      // Odd harmonics alternate in sign and fall with the square: 1, -1/9, 1/25 for n = 1, 3, 5.
      return n % 2 ? ((n / 2) % 2 ? -1.0 : 1.0) / (double(n) * n) : 0.0;
    case Wave::organ: {
      switch (n) {
        case 1:
          return 1.0;
        case 2:
          return 0.55;
        case 3:
          return 0.4;
        case 4:
          return 0.25;
        case 6:
          return 0.18;
        case 8:
          return 0.12;
        default:
          return 0.0;
      }
    }
    case Wave::none:
    case Wave::fm:
      return 0.0;
  }
  return 0.0;
}

// A two-pole low-pass seen at harmonic n, with an optional peak at the corner.
double filter_gain(double n, double corner, double resonance) {
  if (corner <= 0) return 1.0;
  const double r = n / corner;
  const double peak = 1.0 + resonance * std::exp(-(r - 1) * (r - 1) / 0.08);
  return peak / std::sqrt(1.0 + r * r * r * r);
}

// Exponential glide from `from` to `to` with time constant tau_ms.
double glide(double from, double to, double tau_ms, double t_ms) {
  if (tau_ms <= 0 || to <= 0) return from;
  return to + (from - to) * std::exp(-t_ms / tau_ms);
}

struct OnePole {
  double state = 0;
  // Moves the state by a fraction of its distance to the input, so calls must come once per sample
  // and in order.
  double low_pass(double x, double coefficient) { return state += coefficient * (x - state); }
};

double one_pole_coefficient(double corner_hz, double rate_hz) { return 1.0 - std::exp(-kTwoPi * corner_hz / rate_hz); }

}  // namespace

double note_rate_hz(int note_index) { return kPeriodClockHz / note_period(note_index); }

Sample render_instrument(const InstrumentSettings& settings) {
  const double rate_hz = note_rate_hz(settings.base_note);
  // Harmonics at or above half the rate would fold back as false tones; the 5% margin keeps them
  // clear of it.
  const double nyquist_hz = rate_hz / 2 * 0.95;
  // Halving before rounding and doubling afterwards gives an even count: 103.3 samples become
  // 51.65, then 52, then 104.
  int total = static_cast<int>(std::lround(settings.length_ms * rate_hz / 1000.0 / 2)) * 2;
  total = std::clamp(total, 16, kMaxSampleBytes);

  double pitch_hz = settings.pitch_hz;
  double unit_hz = 0;  // with a loop, every frequency is a multiple of this
  int loop_length = 0;
  if (settings.loop) {
    // The cycle count is rounded first, then the length that holds it. At 8000 Hz, a 200 ms loop
    // of 261.63 Hz takes 52 cycles in 1590 samples, and the pitch is retuned to 261.635 Hz to fit
    // exactly.
    const int cycles = std::max(1, static_cast<int>(std::lround(settings.loop_ms / 1000.0 * pitch_hz)));
    loop_length = std::max(8, static_cast<int>(std::lround(cycles * rate_hz / pitch_hz / 2)) * 2);
    // Keeps two bytes free ahead of the loop, which also keeps the lower bound of the next clamp
    // from passing its upper one.
    loop_length = std::min(loop_length, kMaxSampleBytes - 2);
    total = std::clamp(total, loop_length + 2, kMaxSampleBytes);
    unit_hz = rate_hz / loop_length;
    pitch_hz = cycles * unit_hz;
  }
  const int loop_start = settings.loop ? total - loop_length : total;

  // Rounds to the nearest multiple of unit_hz, but never down to 0 Hz; without a loop the
  // frequency passes unchanged.
  auto quantise = [&](double hz) { return unit_hz > 0 ? std::max(1.0, std::round(hz / unit_hz)) * unit_hz : hz; };

  // The detuned copies, spread evenly across detune_cents.
  const int voice_count = std::max(1, settings.voices);
  std::vector<double> voice_hz;
  for (int v = 0; v < voice_count; ++v) {
    // Three voices over 12 cents get -6, 0 and 6. A single voice stays in tune and avoids a
    // division by zero.
    const double cents = voice_count > 1 ? settings.detune_cents * (double(v) / (voice_count - 1) - 0.5) : 0;
    double hz = quantise(pitch_hz * std::pow(2.0, cents / 1200));
    // A spread too small for the loop's resolution still beats once a loop.
    if (unit_hz > 0 && settings.detune_cents > 0)
      for (double other : voice_hz)
        if (std::abs(other - hz) < unit_hz / 2) hz += unit_hz;
    voice_hz.push_back(hz);
  }
  // Phases count cycles, not radians. The staggered starts keep the copies from all beginning in
  // step.
  std::vector<double> carrier_phase(voice_count), modulator_phase(voice_count);
  for (int v = 0; v < voice_count; ++v) carrier_phase[v] = modulator_phase[v] = 0.13 * v;

  std::vector<double> out(total);
  OnePole high_pass, low_pass_a, low_pass_b;
  // Must not be zero, as the shifts and XORs below would then yield zero for ever.
  uint32_t noise_state = 0x2545F491u;
  const double attack_ms = std::max(0.1, settings.attack_ms);
  const double hold_ms = loop_start * 1000.0 / rate_hz;
  // A looping sample gets no fade, which would be heard as a dip on each pass.
  const double fade_ms = settings.loop ? 0 : std::min(20.0, settings.length_ms / 10);

  for (int i = 0; i < total; ++i) {
    const double t_ms = i * 1000.0 / rate_hz;
    const double held_ms = std::min(t_ms, hold_ms);  // envelopes stand still inside the loop

    double level = held_ms < attack_ms ? held_ms / attack_ms
                                       : glide(1.0, settings.sustain, settings.decay_ms, held_ms - attack_ms);
    const double corner = settings.cutoff_end > 0
                              ? glide(settings.cutoff, settings.cutoff_end, settings.cutoff_ms, held_ms)
                              : settings.cutoff;
    const double index = settings.fm_index_ms > 0
                             ? glide(settings.fm_index, settings.fm_index_end, settings.fm_index_ms, held_ms)
                             : settings.fm_index;
    // A ratio to the final pitch, so one factor moves all voices: a sweep from 200 to 50 Hz starts
    // at 4 and falls towards 1.
    const double sweep = settings.sweep_hz > 0
                             ? glide(settings.sweep_hz, settings.pitch_hz, settings.sweep_ms, t_ms) / settings.pitch_hz
                             : 1.0;

    double tone = 0;
    for (int v = 0; v < voice_count; ++v) {
      const double hz = voice_hz[v] * sweep;
      if (settings.wave == Wave::fm) {
        // Rounded before the sweep is applied, so that the modulator also completes whole cycles
        // in the loop.
        const double modulator_hz = quantise(voice_hz[v] * settings.fm_ratio) * sweep;
        tone += std::sin(kTwoPi * carrier_phase[v] + index * std::sin(kTwoPi * modulator_phase[v]));
        modulator_phase[v] += modulator_hz / rate_hz;
        modulator_phase[v] -= std::floor(modulator_phase[v]);
      } else if (settings.wave != Wave::none) {
        // The limit follows the swept frequency: with 261.63 Hz and a limit of 3800 Hz, 14
        // harmonics sound.
        for (int n = 1; n <= kMaxHarmonics && n * hz < nyquist_hz; ++n) {
          const double weight = harmonic_weight(settings.wave, n, settings.duty);
          if (weight == 0) continue;
          tone += weight * filter_gain(n, corner, settings.resonance) * std::sin(kTwoPi * n * carrier_phase[v]);
        }
      }
      carrier_phase[v] += hz / rate_hz;
      // Dropping whole cycles changes no harmonic, since n times a whole number is whole too, and
      // it keeps the phase precise.
      carrier_phase[v] -= std::floor(carrier_phase[v]);
    }
    double value = tone * level / voice_count;

    if (settings.noise > 0) {
      noise_state ^= noise_state << 13;
      noise_state ^= noise_state >> 17;
      noise_state ^= noise_state << 5;
      double n = static_cast<double>(noise_state) / 2147483648.0 - 1.0;
      // Subtracting the low-passed part leaves the highs.
      if (settings.noise_low_hz > 0) n -= high_pass.low_pass(n, one_pole_coefficient(settings.noise_low_hz, rate_hz));
      if (settings.noise_high_hz > 0) {
        const double c = one_pole_coefficient(settings.noise_high_hz, rate_hz);
        n = low_pass_b.low_pass(low_pass_a.low_pass(n, c), c);
      }
      const double noise_level = std::min(1.0, t_ms / 0.5) * std::exp(-t_ms / std::max(0.1, settings.noise_decay_ms));
      value += settings.noise * noise_level * n;
    }
    if (fade_ms > 0) {
      const double left_ms = (total - 1 - i) * 1000.0 / rate_hz;
      if (left_ms < fade_ms) value *= left_ms / fade_ms;
    }
    out[i] = value;
  }

  auto peak_of = [&] {
    double peak = 0;
    for (double v : out) peak = std::max(peak, std::abs(v));
    return peak;
  };
  double peak = peak_of();
  if (peak > 0 && settings.drive > 0) {
    const double k = 1 + settings.drive;
    // Dividing by the peak makes the drive act alike at any loudness. With drive 1, a value at
    // half the peak ends at about 0.79 of the new one.
    for (double& v : out) v = std::tanh(k * v / peak);
    peak = peak_of();
  }

  Sample sample;
  sample.name = settings.name;
  sample.volume = settings.volume;
  sample.finetune = settings.finetune;
  sample.data.resize(total);
  // Silence gets scale 0 instead of a division by zero.
  const double scale = peak > 0 ? 126.0 / peak : 0;
  for (int i = 0; i < total; ++i)
    sample.data[i] = static_cast<int8_t>(std::clamp(std::lround(out[i] * scale), -127L, 127L));
  if (settings.loop) {
    sample.loop_start_bytes = loop_start;
    sample.loop_length_bytes = loop_length;
  }
  return sample;
}

}  // namespace modcompose
