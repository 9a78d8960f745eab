// The 8-bit mixer: voices resampled at an 8.8 step, scaled through signed
// volume tables, summed with saturation into the ring and turned into
// unsigned bytes (mono) or interleaved unsigned frames (stereo).
#include "sound/output/mixer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "sound/player/effects.h"
#include "sound/player/player_state.h"

uint8_t mix_stereo = 0;

EffectVoice effect_voices[kEffectVoices];

namespace {

constexpr MixBlockLayout kMix8Layout = {kMixBlockParagraphs, kRingRegionBytes, 0x0E00, 0x4000};
// 3,579,540 x 256: the Amiga clock figure the periods are counted in, 8.8.
constexpr uint32_t kStepClock = 916362240u;

// A sum of two signed bytes (-256..254, offset by 256) held to -128..127.
constexpr struct Saturated {
  uint8_t byte[511];
  constexpr Saturated() : byte() {
    for (int i = 0; i < 511; ++i) byte[i] = uint8_t(int8_t(i - 256 > 127 ? 127 : i - 256 < -128 ? -128 : i - 256));
  }
  constexpr uint8_t operator[](int i) const { return byte[i]; }
} kSaturated;

// For a pair of sample bytes read as one little-endian word (s0 low, s1
// high): (s1 >> 1) - (s0 >> 1), the difference interpolation scales.
constexpr struct PairDifference {
  int8_t value[65536];
  constexpr PairDifference() : value() {
    for (int pair = 0; pair < 65536; ++pair)
      value[pair] = int8_t((int8_t(pair >> 8) >> 1) - (int8_t(pair & 0xFF) >> 1));
  }
} kPairDifference;

// The volume rows as build_volume_tables writes them: row 0 silent, row r
// the sample times r + 1 over 128, rounded toward zero. A row found in the
// block as built can be worked out instead of looked up.
constexpr int row_multiplier(uint32_t row) { return row == 0 ? 0 : int(row) + 1; }
constexpr struct BuiltRows {
  int8_t value[kVolumeRows][256];
  constexpr BuiltRows() : value() {
    for (uint32_t row = 0; row < kVolumeRows; ++row)
      for (int i = 0; i < 256; ++i) value[row][i] = int8_t(int8_t(i) * row_multiplier(row) / 128);
  }
} kBuiltRows;

// The fixed side of each channel in stereo output: 0 left, 1 right.
constexpr uint8_t kStereoSide[kMaxChannels] = {0, 1, 1, 0, 0, 1, 1, 0};

#if defined(__SSE2__)
// Sixteen mono samples at a time where the host has AVX2, for a voice whose
// row is as built and whose step is below 2.0: the same sums, lane by lane.
// Each half's eight samples (and, interpolating below 1.0, the bytes after
// them) lie within sixteen bytes of its first position, so one byte shuffle
// gathers them. Works while all sixteen bytes from the second half's first
// position are inside the segment; returns how many it made (a multiple of
// sixteen, at most m).
template <bool kStore, bool kInterpolate>
QV_EVERY_BYTE __attribute__((target("avx2"))) uint32_t mono_run_avx2(const int8_t* s, uint8_t* o, uint32_t m,
                                                                     uint32_t& at_step, uint16_t step, int multiplier) {
  const __m256i k_steps = _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7),
                                             _mm256_set1_epi16(int16_t(step)));
  const __m256i low_byte = _mm256_set1_epi16(0xFF), ones = _mm256_set1_epi16(1);
  const __m256i mult = _mm256_set1_epi16(int16_t(multiplier)), toward_zero = _mm256_set1_epi16(127);
  uint32_t at = at_step, k = 0;
  for (; k + 16 <= m; k += 16) {
    const uint32_t half = at + 8u * step;
    if ((half >> 8) + 16 > 0x10000) break;
    const uint32_t base0 = at >> 8, base1 = half >> 8;
    // Each frame's offset from its half's first whole position, in 8.8.
    const __m256i off = _mm256_add_epi16(
        k_steps, _mm256_set_m128i(_mm_set1_epi16(int16_t(half & 0xFF)), _mm_set1_epi16(int16_t(at & 0xFF))));
    const __m256i rel = _mm256_srli_epi16(off, 8);
    const __m256i select = _mm256_or_si256(rel, _mm256_slli_epi16(_mm256_add_epi16(rel, ones), 8));
    const __m256i window =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + base1), reinterpret_cast<const __m128i*>(s + base0));
    const __m256i pairs = _mm256_shuffle_epi8(window, select);
    const __m256i s0 = _mm256_srai_epi16(_mm256_slli_epi16(pairs, 8), 8);
    __m256i value = s0;
    if constexpr (kInterpolate) {
      const __m256i s1 = _mm256_srai_epi16(pairs, 8);
      const __m256i diff = _mm256_sub_epi16(_mm256_srai_epi16(s1, 1), _mm256_srai_epi16(s0, 1));
      const __m256i f = _mm256_srli_epi16(_mm256_and_si256(off, low_byte), 1);
      value = _mm256_add_epi16(s0, _mm256_srai_epi16(_mm256_mullo_epi16(diff, f), 6));
      // The row is indexed by the value's low byte.
      value = _mm256_srai_epi16(_mm256_slli_epi16(value, 8), 8);
    }
    const __m256i product = _mm256_mullo_epi16(value, mult);
    __m256i scaled =
        _mm256_srai_epi16(_mm256_add_epi16(product, _mm256_and_si256(_mm256_srai_epi16(product, 15), toward_zero)), 7);
    __m128i* at_out = reinterpret_cast<__m128i*>(o + k);
    if constexpr (!kStore) scaled = _mm256_add_epi16(scaled, _mm256_cvtepi8_epi16(_mm_loadu_si128(at_out)));
    // Packing holds each sum to -128..127, as the saturating add does.
    _mm_storeu_si128(at_out, _mm_packs_epi16(_mm256_castsi256_si128(scaled), _mm256_extracti128_si256(scaled, 1)));
    at += 16u * step;
  }
  at_step = at;
  return k;
}

const bool host_has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Samples of a sounding voice through host spans of the sample, its volume
// row and the ring (from the voice's side), from output sample i on: the
// first without an end test (the caller made it), every later one after
// it; at most n. Returns how many it made. The position and its fraction
// run as one 24.8 number, so the end test becomes a count made up front.
template <bool kStore, bool kInterpolate, bool kStereo>
QV_EVERY_BYTE uint32_t mix_run(const uint8_t* sample, const uint8_t* row, uint8_t* out, uint32_t i, uint32_t n,
                               uint32_t& position, uint8_t& fraction, uint16_t end, uint16_t step, int multiplier) {
  uint32_t at_step = (position << 8) | fraction;
  // position + 1 >= end, as a 24.8 limit; an end of 0 is always reached.
  const uint32_t limit = end != 0 ? uint32_t(end - 1) << 8 : 0;
  uint32_t m;
  if (at_step + step >= limit)
    m = 1;
  else if (step == 0)
    m = n;
  else
    m = std::min<uint32_t>(n, (limit - at_step + step - 1) / step);
  const int8_t* s = reinterpret_cast<const int8_t*>(sample);
  const int8_t* r = reinterpret_cast<const int8_t*>(row);
  auto loop = [&](auto pairs) QV_EVERY_BYTE {
    uint8_t* o = kStereo ? out : out + i;
    uint32_t first = 0;
#if defined(__SSE2__)
    if constexpr (!kStereo && decltype(pairs)::value)
      if (multiplier >= 0 && host_has_avx2 && step < 0x200)
        first = mono_run_avx2<kStore, kInterpolate>(s, o, m, at_step, step, multiplier);
#endif
    for (uint32_t k = first, j = i + first; k < m; ++k, ++j) {
      uint32_t p = at_step >> 8;
      uint16_t pair;
      if constexpr (decltype(pairs)::value)
        std::memcpy(&pair, s + p, 2);
      else
        pair = uint16_t(uint8_t(s[p & 0xFFFF]) | (uint8_t(s[(p + 1) & 0xFFFF]) << 8));
      int s0 = int8_t(pair);
      int value = s0;
      if constexpr (kInterpolate) value = s0 + ((kPairDifference.value[pair] * int((at_step & 0xFF) >> 1)) >> 6);
      int scaled = r[uint8_t(value)];
      uint8_t* at = kStereo ? o + (j >> 1) * 4 + (j & 1) : o + k;
      if constexpr (kStore)
        *at = uint8_t(scaled);
      else
        *at = kSaturated[int8_t(*at) + scaled + 256];
      at_step += step;
    }
  };
  // Inside the run every position but the first lies below end - 1, so
  // both bytes of a pair are inside the sample's segment; only a first
  // position at FFFFh (a loop start there) needs the wrap to offset 0.
  if ((at_step >> 8) < 0xFFFF)
    loop(std::true_type{});
  else
    loop(std::false_type{});
  position = at_step >> 8;
  fraction = uint8_t(at_step);
  return m;
}

using MixRun = uint32_t (*)(const uint8_t*, const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t&, uint8_t&, uint16_t,
                            uint16_t, int);
// Indexed by store, interpolate, stereo.
constexpr MixRun kMixRuns[2][2][2] = {
    {{mix_run<false, false, false>, mix_run<false, false, true>},
     {mix_run<false, true, false>, mix_run<false, true, true>}},
    {{mix_run<true, false, false>, mix_run<true, false, true>},
     {mix_run<true, true, false>, mix_run<true, true, true>}},
};

// One music voice over `count` output samples from `out`. The voice
// stores (the first voice of its side, zeros once it is silent) or adds.
QV_EVERY_BYTE void mix_voice(VoiceState& v, FarPtr out, uint16_t count, uint8_t side, bool store) {
  bool sounding = v.sample_segment != 0;
  if (!sounding && !store) return;

  // Fixed for the whole call.
  uint32_t row = (uint32_t(v.volume) * music_level) >> 8;
  if (row > kVolumeRows - 1) row = kVolumeRows - 1;  // a volume above 64 would read past the tables
  FarPtr row_table = MK_FP(mix_block, uint16_t(volume_tables + row * 256));
  // A step of 256.0 or more cannot be held in 8.8; take the largest that can.
  uint16_t step = v.step > 0xFFFF ? 0xFFFF : uint16_t(v.step);
  uint8_t step_whole = uint8_t(step >> 8);
  uint8_t step_fraction = uint8_t(step);
  bool interpolate = step_whole == 0;
  FarPtr sample = MK_FP(v.sample_segment, 0);

  // The position is kept wider than 16 bits so that a step past FFFFh
  // still meets the end test instead of wrapping to the sample's start.
  uint32_t position = v.position;
  uint8_t fraction = uint8_t(v.position_fraction);
  uint16_t end = v.end;
  uint16_t i = 0;

  // The end test made before every sample: loop, or fall silent.
  auto end_test = [&]() QV_EVERY_BYTE {
    if (sounding && (end == 0 || position + 1 >= end)) {
      if (v.loop_end != 0) {
        // The overshoot past the end is dropped; the fraction runs on.
        end = v.loop_end;
        position = v.loop_start;
      } else {
        sounding = false;
        v.sample_segment = 0;
      }
    }
  };
  // One sample, through whichever accesses: at most five (two sample
  // bytes, the row, the ring byte read and written).
  auto one_sample = [&](auto& a) QV_EVERY_BYTE {
    FarPtr at = out + mix8_sample_offset(i++, mix_stereo, side);
    end_test();
    if (!sounding) {
      if (!store) return false;
      a.pokeb(at, 0);
      return true;
    }
    int s0 = int8_t(a.peekb(sample + int(uint16_t(position))));
    int value = s0;
    if (interpolate) {
      int s1 = int8_t(a.peekb(sample + int(uint16_t(position + 1))));
      value = s0 + ((((s1 >> 1) - (s0 >> 1)) * (fraction >> 1)) >> 6);
    }
    int8_t scaled = int8_t(a.peekb(row_table + uint8_t(value)));
    if (store)
      a.pokeb(at, uint8_t(scaled));
    else
      a.pokeb(at, uint8_t(mix8_saturate(int8_t(a.peekb(at)) + scaled)));
    uint16_t sum = uint16_t(fraction + step_fraction);
    fraction = uint8_t(sum);
    position += step_whole + (sum >> 8);
    return true;
  };

  // The common case: sample, row and ring as plain memory, the samples
  // made in batches between the machine's events.
  const uint8_t* sample_span = sounding ? far_span_read(sample, 0x10000) : nullptr;
  const uint8_t* row_span = far_span_read(row_table, 256);
  uint8_t* out_span = far_span_write(out, mix_stereo ? (count + 1u) / 2u * 4u : count);
  if ((sounding && !sample_span) || !row_span || !out_span) {
    far_batched<5>(count, one_sample);
  } else {
    uint8_t* side_out = out_span + (mix_stereo ? side * 2 : 0);
    MixRun run = kMixRuns[store][interpolate][mix_stereo];
    // -1: look the row up; otherwise the row is as built and is worked out.
    const int multiplier = std::memcmp(row_span, kBuiltRows.value[row], 256) == 0 ? row_multiplier(row) : -1;
    const uint32_t sounding_accesses = (interpolate ? 2u : 1u) + 1u + (store ? 1u : 2u);
    bool done = false;
    while (i < count && !done) {
      uint32_t room = far_batch(uint32_t(count - i) * 5u);
      if (room < 5) {
        FarSingleAccess a;
        done = !one_sample(a);
        continue;
      }
      uint32_t made = 0;
      while (i < count) {
        // Making the test again after a batch ends is harmless: a loop
        // sets the same position and end again.
        end_test();
        if (!sounding) {
          if (!store) {
            done = true;
            break;
          }
          uint32_t zeros = std::min<uint32_t>(count - i, room - made);
          for (uint32_t k = 0; k < zeros; ++k) {
            uint32_t j = i + k;
            side_out[mix_stereo ? (j >> 1) * 4 + (j & 1) : j] = 0;
          }
          i = uint16_t(i + zeros);
          made += zeros;
          if (made == room) break;
          continue;
        }
        uint32_t n = std::min<uint32_t>(count - i, (room - made) / sounding_accesses);
        if (n == 0) break;
        uint32_t k = run(sample_span, row_span, side_out, i, n, position, fraction, end, step, multiplier);
        i = uint16_t(i + k);
        made += k * sounding_accesses;
      }
      far_charge(made);
    }
  }

  v.position = uint16_t(position);
  v.position_fraction = fraction;
  v.end = end;
}

}  // namespace

bool allocate_mix8_block() { return allocate_mix_block(kMix8Layout); }

void forget_effect_voices() {
  for (EffectVoice& v : effect_voices) v = EffectVoice{};
  mix_stereo = 0;
  effect_store_forget();
}

void build_volume_tables() {
  FarPtr table = MK_FP(mix_block, volume_tables);
  far_fill(table, 0, 256);
  // One byte write each, rows 1 to 63 in order.
  auto entry = [](uint32_t i) {
    int row = int(i / 256) + 1;
    int s = int8_t(i % 256);
    return uint8_t(int8_t(s * (row + 1) / 128));
  };
  constexpr uint32_t kEntries = (kVolumeRows - 1) * 256;
  FarPtr rows = table + 256;
  uint8_t* span = far_span_write(rows, kEntries);
  far_steps<1>(
      kEntries,
      [&](uint32_t first, uint32_t n) QV_EVERY_BYTE {
        for (uint32_t i = first; i < first + n; ++i) {
          if (span)
            span[i] = entry(i);
          else
            far_pokeb_raw(rows + int(i), entry(i));
        }
      },
      [&](uint32_t i) { pokeb(rows + int(i), entry(i)); });
}

void mix_setup(uint16_t rate_hz, uint8_t layout) {
  mix_stereo = layout == OUTPUT_STEREO_U8 ? 1 : 0;
  // Pitch follows the frames the card really plays (a time constant rounds
  // the rate: 22,222 Hz in stereo is 22,727 frames a second); the ring's
  // sizes follow the rate asked for.
  step_constant = kStepClock / output_frame_rate_hz;
  uint16_t per_tick = uint16_t(rate_hz / 50);
  if (mix_stereo)
    ring_setup(uint16_t(2 * per_tick), uint16_t(16 * per_tick - 512));
  else
    ring_setup(per_tick, uint16_t(16 * per_tick));
}

void mix_tick() {
  if (song_held())
    for (VoiceState& v : mod_voices) v.sample_segment = 0;

  uint16_t amount = ring_amount_due();
  uint16_t passes = mix_stereo ? amount / 4 : amount / 2;
  uint16_t per_voice = uint16_t(passes * 2);  // two samples per pass
  uint16_t out_bytes = uint16_t(mix_stereo ? passes * 4 : passes * 2);
  FarPtr out = MK_FP(mix_block, write_pos);

  int count = channel_count;
  if (count > kMaxChannels) count = kMaxChannels;
  if (count < (mix_stereo ? 2 : 1)) count = mix_stereo ? 2 : 1;
  for (int c = 0; c < count; ++c) {
    uint8_t side = mix_stereo ? kStereoSide[c] : 0;
    bool store = mix_stereo ? c < 2 : c == 0;
    mix_voice(mod_voices[c], out, per_voice, side, store);
  }
  mix8_effect_voices(out, per_voice);

  // Signed to unsigned; in stereo also [L0 L1 R0 R1] -> [L0 R0 L1 R1]:
  // two word reads and writes a group, one of each a mono word.
  uint8_t* span = far_span_write(out, out_bytes);
  if (mix_stereo) {
    auto group = [&](auto& a, uint32_t g) {
      FarPtr at = out + int(g * 4);
      uint16_t low = a.peekw(at) ^ 0x8080;
      uint16_t high = a.peekw(at + 2) ^ 0x8080;
      a.pokew(at, uint16_t((low & 0x00FF) | (high << 8)));
      a.pokew(at + 2, uint16_t((low >> 8) | (high & 0xFF00)));
    };
    far_steps<4>(
        out_bytes / 4u,
        [&](uint32_t first, uint32_t n) QV_EVERY_BYTE {
          if (!span) {
            FarRawAccess a;
            for (uint32_t g = first; g < first + n; ++g) group(a, g);
            return;
          }
          for (uint8_t *b = span + first * 4, *e = b + n * 4; b < e; b += 4) {
            uint8_t l0 = b[0], l1 = b[1], r0 = b[2], r1 = b[3];
            b[0] = uint8_t(l0 ^ 0x80);
            b[1] = uint8_t(r0 ^ 0x80);
            b[2] = uint8_t(l1 ^ 0x80);
            b[3] = uint8_t(r1 ^ 0x80);
          }
        },
        [&](uint32_t g) {
          FarSingleAccess a;
          group(a, g);
        });
  } else {
    far_steps<2>(
        out_bytes / 2u,
        [&](uint32_t first, uint32_t n) QV_EVERY_BYTE {
          if (!span) {
            for (uint32_t w = first; w < first + n; ++w)
              far_pokew_raw(out + int(w * 2), far_peekw_raw(out + int(w * 2)) ^ 0x8080);
            return;
          }
          uint8_t* b = span + first * 2;
          uint8_t* e = b + n * 2;
          for (; b + 8 <= e; b += 8) {
            uint64_t eight;
            std::memcpy(&eight, b, 8);
            eight ^= 0x8080808080808080ull;
            std::memcpy(b, &eight, 8);
          }
          for (; b < e; ++b) *b = uint8_t(*b ^ 0x80);
        },
        [&](uint32_t w) { pokew(out + int(w * 2), peekw(out + int(w * 2)) ^ 0x8080); });
  }

  mix_end = uint16_t(write_pos + out_bytes);
  ring_finish_mix();
}

const Mixer kMixer8 = {allocate_mix8_block,  build_volume_tables, mix_setup,        nullptr,          mix_tick,
                       forget_effect_voices, mix8_load_sample,    mix8_play_sample, mix8_free_samples};
