// The pan mixer: 16.16 steps, 16-bit volume tables that double as the
// interpolation's product table, a left and a right row per voice from its
// pan position, saturating sums into signed stereo frames.
#include "sound/output/pan_mixer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/output/pan_effects.h"
#include "sound/player/play_state.h"
#include "sound/player/player_state.h"

const uint16_t pan_gain_left[16] = {256, 256, 256, 256, 248, 240, 232, 224, 208, 192, 176, 160, 128, 96, 64, 32};
const uint16_t pan_gain_right[16] = {32, 64, 96, 128, 160, 176, 192, 208, 224, 232, 240, 248, 256, 256, 256, 256};
const uint8_t default_pans[8] = {3, 12, 12, 3, 3, 12, 12, 3};

uint8_t pan_output_16 = 1;

namespace {

// The ring moves behind the tables when the block's segment modulo 1000h
// is above 800h: from there a ring at offset 0 would cross a DMA page.
constexpr MixBlockLayout kPanLayout = {kPanBlockParagraphs, kPanRegionBytes, 0x0801, 0x8000};
// 3,579,540 x 65,536: the Amiga clock figure the periods are counted in, 16.16.
constexpr uint64_t kPanStepClock = 234588733440ull;
constexpr uint16_t kVolumeRows = 64;
constexpr uint16_t kMaxStepWhole = 127;

inline int16_t saturate16(int32_t sum) { return int16_t(std::clamp(sum, int32_t(-32768), int32_t(32767))); }

inline uint8_t saturate8(int sum) {
  if (sum > 127) return 0x7F;
  if (sum < -128) return 0x80;
  return uint8_t(sum);
}

// The most accesses one frame of a voice makes: the sample pair, an
// interpolation product, the two rows, and four for an added 16-bit frame.
constexpr uint32_t kFrameAccessesMax = 8;

uint16_t volume_row(uint8_t volume, uint16_t gain) {
  uint32_t row = (uint32_t(volume) * music_level * gain) >> 16;
  // A volume above 64 would read past the tables.
  return uint16_t(row > kVolumeRows - 1 ? kVolumeRows - 1 : row);
}

// Row r, column b of the tables is (signed b) x row_gain(r): what
// build_pan_tables writes and the host-side loop computes.
constexpr int16_t row_gain(uint16_t row) { return int16_t(row == 0 ? 0 : (row + 1) * 2); }

// True while the tables in the mix block hold what build_pan_tables wrote:
// the voice loop may then compute an entry instead of looking it up (same
// value, same accesses counted). Checked at each play's setup, which comes
// right after the tables are built. While the music plays nothing else
// writes them: the mixes and the nested silence stay inside the ring's
// region, the card's DMA only reads, and the 8-bit mixer's tables, which
// share the block, are built only when its own card starts playing.
bool tables_as_built = false;

bool check_tables() {
  static uint8_t built[kVolumeRows * kPanRowBytes];
  static bool made = false;
  if (!made) {
    for (uint16_t row = 0; row < kVolumeRows; ++row)
      for (int b = 0; b < 256; ++b) {
        uint16_t value = uint16_t(int16_t(int8_t(b) * row_gain(row)));
        built[row * kPanRowBytes + b * 2] = uint8_t(value);
        built[row * kPanRowBytes + b * 2 + 1] = uint8_t(value >> 8);
      }
    made = true;
  }
  const uint8_t* tables = far_span_read(MK_FP(mix_block, volume_tables), sizeof built);
  return tables && std::memcmp(tables, built, sizeof built) == 0;
}

// What one call of a voice keeps fixed, and where the voice stands.
struct VoiceCall {
  FarPtr sample, left_row, right_row, products, out;
  uint16_t step_whole, step_fraction;
  int16_t left_gain, right_gain;  // row_gain of the two rows
  bool interpolate;
};
struct VoicePlace {
  uint32_t position;  // wider than 16 bits, so that a step past FFFFh still meets the end test
  uint16_t fraction;
  uint16_t end;
  bool sounding;
};

// The voice loop's memory, word by word at offsets from the sample, the
// product table, the two volume rows and the call's output. Through far
// pointers one by one (each access costed as it is made, an interrupt may
// come after any) or raw inside a batch (far_batch); or through host spans
// inside a batch. A batch is costed afterwards with the same machine time,
// memory and interrupts as one by one.
template <bool kRaw>
struct FarWords {
  const VoiceCall& c;
  static uint16_t get(FarPtr p) {
    if constexpr (kRaw)
      return far_peekw_raw(p);
    else
      return peekw(p);
  }
  static void set(FarPtr p, uint16_t value) {
    if constexpr (kRaw)
      far_pokew_raw(p, value);
    else
      pokew(p, value);
  }
  uint16_t sample(uint16_t at) const { return get(c.sample + int(at)); }
  uint16_t product(uint16_t at) const { return get(c.products + int(at)); }
  uint16_t left(uint16_t at) const { return get(c.left_row + int(at)); }
  uint16_t right(uint16_t at) const { return get(c.right_row + int(at)); }
  uint16_t out(uint16_t at) const { return get(c.out + int(at)); }
  void out(uint16_t at, uint16_t value) const { set(c.out + int(at), value); }
};
struct SpanWords {
  const uint8_t* sample_bytes;  // the sample's whole segment
  const uint8_t* products;
  const uint8_t* left_row;
  const uint8_t* right_row;
  uint8_t* out_bytes;
  bool computed_tables;  // tables_as_built: entries computed, not looked up
  // PC words are little-endian; on a little-endian host one load or store.
  static uint16_t word(const uint8_t* b) {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t value;
      std::memcpy(&value, b, 2);
      return value;
    } else {
      return uint16_t(b[0] | (b[1] << 8));
    }
  }
  static void set_word(uint8_t* b, uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(b, &value, 2);
    } else {
      b[0] = uint8_t(value);
      b[1] = uint8_t(value >> 8);
    }
  }
  // The byte after the last of the segment is its first, as for peekw.
  uint16_t sample(uint16_t at) const { return uint16_t(sample_bytes[at] | (sample_bytes[uint16_t(at + 1)] << 8)); }
  uint16_t product(uint16_t at) const { return word(products + at); }
  uint16_t left(uint16_t at) const { return word(left_row + at); }
  uint16_t right(uint16_t at) const { return word(right_row + at); }
  uint16_t out(uint16_t at) const { return word(out_bytes + at); }
  void out(uint16_t at, uint16_t value) const { set_word(out_bytes + at, value); }
};

// One sounding frame at output byte `at`: the sample pair, with kInterp
// (a step below 1.0) the product that moves it toward the next byte, the
// two rows, and the output stored or added. Returns its accesses.
template <bool k16, bool kStore, bool kInterp, class Words>
inline uint32_t render_frame(const Words& w, uint16_t at, uint32_t position, uint16_t fraction) {
  uint32_t accesses = 3;
  // s0 and the byte after it, in one word.
  uint16_t pair = w.sample(uint16_t(position));
  int s0 = int8_t(pair), s1 = int8_t(pair >> 8);
  uint8_t value = uint8_t(s0);
  if constexpr (kInterp) {
    uint16_t g = fraction >> 10;
    if (g != 0) {
      // Row g holds d x (g + 1) x 2: s0 + d x (g + 1) / 32 is the high
      // byte of s0 x 256 + 4 x that entry.
      uint8_t d = uint8_t((s1 >> 1) - (s0 >> 1));
      uint16_t product = w.product(uint16_t(g * kPanRowBytes + d * 2));
      value = uint8_t(uint16_t(uint16_t(s0 << 8) + uint16_t(product << 2)) >> 8);
      ++accesses;
    }
  }
  int16_t left = int16_t(w.left(uint16_t(value * 2)));
  int16_t right = int16_t(w.right(uint16_t(value * 2)));
  if constexpr (k16) {
    if constexpr (kStore) {
      w.out(at, uint16_t(left));
      w.out(uint16_t(at + 2), uint16_t(right));
      return accesses + 2;
    } else {
      w.out(at, uint16_t(saturate16(int16_t(w.out(at)) + left)));
      w.out(uint16_t(at + 2), uint16_t(saturate16(int16_t(w.out(uint16_t(at + 2))) + right)));
      return accesses + 4;
    }
  } else {
    // 8 bits: only the high byte of each value, left first, as one word.
    int left_high = left >> 8, right_high = right >> 8;
    if constexpr (kStore) {
      w.out(at, uint16_t(uint8_t(left_high) | (uint8_t(right_high) << 8)));
      return accesses + 1;
    } else {
      uint16_t both = w.out(at);
      uint8_t l = saturate8(int8_t(both) + left_high);
      uint8_t r = saturate8(int8_t(both >> 8) + right_high);
      w.out(at, uint16_t(l | (r << 8)));
      return accesses + 2;
    }
  }
}

// The sample value of one frame as render_frame makes it: s0, or with
// kInterp s0 moved toward the next byte by the product of row g.
template <bool kInterp>
inline int frame_value(uint16_t pair, uint16_t fraction) {
  int s0 = int8_t(pair);
  if constexpr (!kInterp) return s0;
  int s1 = int8_t(pair >> 8);
  int d = int8_t(uint8_t((s1 >> 1) - (s0 >> 1)));
  int product = d * row_gain(uint16_t(fraction >> 10));
  return int8_t(uint8_t(uint16_t(uint16_t(s0 << 8) + uint16_t(product << 2)) >> 8));
}

#if defined(__SSE2__)
// The vector half of a 16-bit run: from gathered sample pairs and
// fractions, the interpolated values, scaled by the two gains and stored or
// added with saturation (paddsw is saturate16), a block of frames at once.
// Each returns how many frames it did from `k` on and adds to
// *interpolated those of them whose product row g is not 0.
template <bool kStore, bool kInterp>
uint32_t vector_frames_sse2(const uint16_t* pairs, uint16_t fraction, uint16_t step_fraction, uint32_t k,
                            uint32_t chunk, uint8_t* out, int16_t left_gain, int16_t right_gain,
                            uint32_t* interpolated) {
  const uint32_t from = k;
  const __m128i gains =
      _mm_set_epi16(right_gain, left_gain, right_gain, left_gain, right_gain, left_gain, right_gain, left_gain);
  const __m128i ramp = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  for (; k + 8 <= chunk; k += 8) {
    __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + k));
    __m128i value = _mm_srai_epi16(_mm_slli_epi16(pair, 8), 8);  // s0
    if constexpr (kInterp) {
      __m128i s1 = _mm_srai_epi16(pair, 8);
      __m128i d = _mm_sub_epi16(_mm_srai_epi16(s1, 1), _mm_srai_epi16(value, 1));
      // Frame j's fraction: the first one plus j steps, modulo 10000h.
      __m128i fractions = _mm_add_epi16(_mm_set1_epi16(int16_t(uint16_t(fraction + k * step_fraction))),
                                        _mm_mullo_epi16(ramp, _mm_set1_epi16(int16_t(step_fraction))));
      __m128i g = _mm_srli_epi16(fractions, 10);
      __m128i g_zero = _mm_cmpeq_epi16(g, _mm_setzero_si128());
      __m128i gain = _mm_andnot_si128(g_zero, _mm_add_epi16(_mm_add_epi16(g, g), _mm_set1_epi16(2)));
      __m128i product = _mm_mullo_epi16(d, gain);
      value = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(value, 8), _mm_slli_epi16(product, 2)), 8);
      *interpolated += 8 - uint32_t(std::popcount(uint32_t(_mm_movemask_epi8(g_zero)))) / 2;
    }
    __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi16(value, value), gains);
    __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi16(value, value), gains);
    __m128i* at = reinterpret_cast<__m128i*>(out + k * 4);
    if constexpr (kStore) {
      _mm_storeu_si128(at, low);
      _mm_storeu_si128(at + 1, high);
    } else {
      _mm_storeu_si128(at, _mm_adds_epi16(_mm_loadu_si128(at), low));
      _mm_storeu_si128(at + 1, _mm_adds_epi16(_mm_loadu_si128(at + 1), high));
    }
  }
  return k - from;
}

#if defined(__x86_64__) || defined(__i386__)
#define QV_PAN_AVX2 1
// Where the host has AVX2: sixteen frames from their sample pairs and
// fractions (frame order), with the arithmetic of vector_frames_sse2:
// the stereo values of frames 0-7 in `first` and of 8-15 in `second`;
// `plain` all ones in the word of each frame whose product row g is 0.
struct Frames16 {
  __m256i first, second, plain;
};
template <bool kInterp>
__attribute__((target("avx2"))) inline Frames16 frames16_avx2(__m256i pair, __m256i fractions, __m256i gains) {
  const __m256i s0_high = _mm256_slli_epi16(pair, 8);  // s0 x 256
  __m256i value, plain = _mm256_setzero_si256();
  if constexpr (kInterp) {
    // (s1 >> 1) - (s0 >> 1), and 4 x d x (g + 1) x 2 as a 16-bit product.
    __m256i d = _mm256_sub_epi16(_mm256_srai_epi16(pair, 9), _mm256_srai_epi16(s0_high, 9));
    __m256i g = _mm256_srli_epi16(fractions, 10);
    plain = _mm256_cmpeq_epi16(g, _mm256_setzero_si256());
    __m256i gain = _mm256_andnot_si256(plain, _mm256_add_epi16(_mm256_slli_epi16(g, 3), _mm256_set1_epi16(8)));
    value = _mm256_srai_epi16(_mm256_add_epi16(s0_high, _mm256_mullo_epi16(d, gain)), 8);
  } else {
    (void)fractions;
    value = _mm256_srai_epi16(s0_high, 8);
  }
  // Frames 0-3, 8-11, 4-7, 12-15: each value twice, frames 0-7 then 8-15.
  value = _mm256_permute4x64_epi64(value, 0xD8);
  return {_mm256_mullo_epi16(_mm256_unpacklo_epi16(value, value), gains),
          _mm256_mullo_epi16(_mm256_unpackhi_epi16(value, value), gains), plain};
}

// The sixteen frames stored or added with saturation at `out`; with kPart
// only the first `count` of them (each frame is one 32-bit lane), the
// output past them neither read nor written. Adds to `plain` one in the
// word of each of those frames that did not interpolate.
template <bool kStore, bool kPart>
__attribute__((target("avx2"))) inline void put16_avx2(const Frames16& f, uint8_t* out, __m256i& plain,
                                                       uint32_t count = 16) {
  __m256i* at = reinterpret_cast<__m256i*>(out);
  int* lanes = reinterpret_cast<int*>(out);
  if constexpr (kPart) {
    const __m256i n = _mm256_set1_epi32(int32_t(count));
    const __m256i low_mask = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i high_mask = _mm256_cmpgt_epi32(n, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15));
    if constexpr (kStore) {
      _mm256_maskstore_epi32(lanes, low_mask, f.first);
      _mm256_maskstore_epi32(lanes + 8, high_mask, f.second);
    } else {
      _mm256_maskstore_epi32(lanes, low_mask, _mm256_adds_epi16(_mm256_maskload_epi32(lanes, low_mask), f.first));
      _mm256_maskstore_epi32(lanes + 8, high_mask,
                             _mm256_adds_epi16(_mm256_maskload_epi32(lanes + 8, high_mask), f.second));
    }
    const __m256i words = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(count)),
                                             _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    plain = _mm256_sub_epi16(plain, _mm256_and_si256(f.plain, words));
  } else {
    (void)lanes;
    if constexpr (kStore) {
      _mm256_storeu_si256(at, f.first);
      _mm256_storeu_si256(at + 1, f.second);
    } else {
      _mm256_storeu_si256(at, _mm256_adds_epi16(_mm256_loadu_si256(at), f.first));
      _mm256_storeu_si256(at + 1, _mm256_adds_epi16(_mm256_loadu_si256(at + 1), f.second));
    }
    plain = _mm256_sub_epi16(plain, f.plain);
  }
}

__attribute__((target("avx2"))) inline __m256i gains_avx2(int16_t left_gain, int16_t right_gain) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(left_gain)) | (uint32_t(uint16_t(right_gain)) << 16)));
}

// The sum of the sixteen words (each at most 1000h).
__attribute__((target("avx2"))) inline uint32_t sum16_avx2(__m256i words) {
  __m256i pairs = _mm256_madd_epi16(words, _mm256_set1_epi16(1));
  __m128i four = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0x4E));
  four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(four));
}

// What the blocks of one voice's call keep fixed.
struct Blocks16 {
  uint32_t step;  // 16.16
  __m256i gains;
  __m256i offsets_a, offsets_b;  // even frames, odd frames j: j x step
  __m256i ramp;                  // frame j: j x the step's fraction, modulo 10000h
};
__attribute__((target("avx2"))) inline Blocks16 blocks16_setup(uint32_t step, int16_t left_gain, int16_t right_gain) {
  const __m256i steps = _mm256_set1_epi32(int32_t(step));
  const __m256i a = _mm256_mullo_epi32(_mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), steps);
  return {step, gains_avx2(left_gain, right_gain), a, _mm256_add_epi32(a, steps),
          _mm256_mullo_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                             _mm256_set1_epi16(int16_t(step)))};
}

// The frames of a 16-bit voice's stretch inside the sample's end, as
// render_run16 makes them (position + 1 < end throughout), from `place`,
// the first one's position and fraction as one 16.16 figure, sixteen at a
// time and the last few together; `plain` counts, by word, those that did
// not interpolate. With a step below 2.0 frames 0-7 lie within the 16
// bytes from the first one's position and frames 8-15 within the 16 from
// the ninth's, so each half's sample pairs come from one load and one
// byte shuffle, while those 16 bytes lie inside the segment; past that,
// and at larger steps, the pairs are gathered frame by frame.
template <bool kStore, bool kInterp>
__attribute__((target("avx2"), always_inline)) inline void blocks16_avx2(const Blocks16& k, const uint8_t* sample,
                                                                         uint64_t place, uint32_t frames, uint8_t* out,
                                                                         __m256i& plain) {
  const uint32_t step = k.step;
  uint32_t done = 0;
  if (step < 0x20000) {
    // The even frames' places in `a`, the odd ones' in `b`, as 32-bit
    // lanes: the whole positions and fractions come out in frame order
    // from the high and the low words. All positions here are below 10000h.
    const __m256i start = _mm256_set1_epi32(int32_t(place));
    __m256i a = _mm256_add_epi32(start, k.offsets_a);
    __m256i b = _mm256_add_epi32(start, k.offsets_b);
    const __m256i advance = _mm256_set1_epi32(int32_t(step << 4));
    const __m256i first_word = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,  //
                                                0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1);
    const __m256i both_bytes = _mm256_set1_epi16(0x0101);
    const __m256i next_byte = _mm256_set1_epi16(0x0100);
    // The blocks whose ninth frame lies 16 bytes or more before the
    // segment's end: all of them, unless the last one does not.
    auto fits = [&](uint32_t block) { return ((place + (uint64_t(block) + 8) * step) >> 16) <= 0x10000 - 16; };
    uint32_t fitting = frames;
    if (!fits((frames - 1) & ~15u))
      for (fitting = 0; fits(fitting); fitting += 16) {
      }
    for (; done < fitting; done += 16) {
      const uint64_t ninth = (place + 8 * step) >> 16;
      __m256i window = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + (place >> 16)))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(sample + ninth)), 1);
      // Each frame's distance o (0..14) from its half's first frame, as
      // the byte pair (o, o + 1) to pick from the window: the whole
      // positions times 101h, less the first one's, modulo 10000h.
      __m256i whole = _mm256_blend_epi16(_mm256_srli_epi32(a, 16), b, 0xAA);
      __m256i doubled = _mm256_mullo_epi16(whole, both_bytes);
      __m256i picks = _mm256_add_epi16(_mm256_sub_epi16(doubled, _mm256_shuffle_epi8(doubled, first_word)), next_byte);
      __m256i pair = _mm256_shuffle_epi8(window, picks);
      __m256i fractions = _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
      const Frames16 f = frames16_avx2<kInterp>(pair, fractions, k.gains);
      if (frames - done < 16) {
        put16_avx2<kStore, true>(f, out + done * 4, plain, frames - done);
        return;
      }
      put16_avx2<kStore, false>(f, out + done * 4, plain);
      a = _mm256_add_epi32(a, advance);
      b = _mm256_add_epi32(b, advance);
      place += 16 * step;
    }
  }
  for (; done < frames; done += 16) {
    const uint32_t count = frames - done < 16 ? frames - done : 16;
    alignas(32) uint16_t pairs[16] = {};
    const __m256i fractions = _mm256_add_epi16(_mm256_set1_epi16(int16_t(uint16_t(place))), k.ramp);
    for (uint32_t j = 0; j < count; ++j, place += step) pairs[j] = SpanWords::word(sample + uint32_t(place >> 16));
    const Frames16 f =
        frames16_avx2<kInterp>(_mm256_load_si256(reinterpret_cast<const __m256i*>(pairs)), fractions, k.gains);
    if (count < 16) {
      put16_avx2<kStore, true>(f, out + done * 4, plain, count);
      return;
    }
    put16_avx2<kStore, false>(f, out + done * 4, plain);
  }
}

const bool host_has_avx2 = __builtin_cpu_supports("avx2");
#endif
#endif

// Frames first..stop-1 of a 16-bit voice through spans with the tables as
// built, all of them inside the sample's end (position + 1 < end, so the
// sample pair never wraps the segment): the same values as render_frame,
// the sample pairs gathered a chunk at a time, then interpolated, scaled
// and added with saturation eight frames at once. Returns the accesses
// render_frame would have counted.
template <bool kStore, bool kInterp>
uint32_t render_run16(const SpanWords& w, const VoiceCall& c, uint16_t first, uint16_t stop, uint32_t& position,
                      uint16_t& fraction) {
  constexpr uint32_t kChunk = 64;
  const uint32_t frames = uint32_t(stop - first);
  uint32_t interpolated = 0;
  uint8_t* out = w.out_bytes + uint32_t(first) * 4;
  const uint8_t* sample = w.sample_bytes;
  uint32_t pos = position;
  uint32_t frac = fraction;
  const uint64_t step = (uint64_t(c.step_whole) << 16) | c.step_fraction;
  alignas(16) uint16_t pairs[kChunk];
  for (uint32_t left = frames; left > 0;) {
    const uint32_t chunk = left < kChunk ? left : kChunk;
    // Position and fraction as one 16.16 figure: one addition a frame.
    // The fractions follow from the first: the vector half makes them.
    const uint16_t first_fraction = uint16_t(frac);
    uint64_t place = (uint64_t(pos) << 16) | frac;
    for (uint32_t k = 0; k < chunk; ++k) {
      pairs[k] = SpanWords::word(sample + uint32_t(place >> 16));
      place += step;
    }
    pos = uint32_t(place >> 16);
    frac = uint32_t(place & 0xFFFF);
    uint32_t k = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
      k += vector_frames_sse2<kStore, kInterp>(pairs, first_fraction, c.step_fraction, k, chunk, out, c.left_gain,
                                               c.right_gain, &interpolated);
    }
#endif
    for (; k < chunk; ++k) {
      const uint16_t fraction_k = uint16_t(first_fraction + k * c.step_fraction);
      if constexpr (kInterp) interpolated += (fraction_k >> 10) != 0;
      int value = frame_value<kInterp>(pairs[k], fraction_k);
      int16_t l = int16_t(value * c.left_gain), r = int16_t(value * c.right_gain);
      uint8_t* at = out + k * 4;
      if constexpr (!kStore) {
        l = saturate16(int16_t(SpanWords::word(at)) + l);
        r = saturate16(int16_t(SpanWords::word(at + 2)) + r);
      }
      SpanWords::set_word(at, uint16_t(l));
      SpanWords::set_word(at + 2, uint16_t(r));
    }
    out += chunk * 4;
    left -= chunk;
  }
  position = pos;
  fraction = uint16_t(frac);
  return frames * (kStore ? 5 : 7) + interpolated;
}

// How many frames from here on pass the end test untouched: those whose
// position stays below end - 1 (at least this one, which just passed it).
inline uint32_t frames_before_end(uint32_t position, uint16_t fraction, uint16_t end, const VoiceCall& c) {
  uint64_t distance = (uint64_t(end - 1) << 16) - ((uint64_t(position) << 16) | fraction);
  uint64_t step = (uint64_t(c.step_whole) << 16) | c.step_fraction;
  if (step == 0) return UINT32_MAX;
  uint64_t frames = (distance + step - 1) / step;
  return frames > UINT32_MAX ? UINT32_MAX : uint32_t(frames);
}

// At the sample's end (or with no end yet): back to the loop's start, or
// silent for good. The overshoot past the end is dropped; the fraction
// runs on.
[[gnu::always_inline]] inline void at_sample_end(VoiceState& v, VoicePlace& p, uint32_t& position) {
  if (p.sounding && (p.end == 0 || position + 1 >= p.end)) {
    if (v.loop_end != 0) {
      p.end = v.loop_end;
      position = v.loop_start;
    } else {
      p.sounding = false;
      v.sample_segment = 0;
    }
  }
}

// Frames first..last-1 of a voice; accesses counted in *made. The first
// voice (kStore) writes every frame, zeros once it is silent; another
// stops where it falls silent (*done).
template <bool k16, bool kStore, bool kInterp, class Words>
uint16_t run_frames(const Words& words, const VoiceCall& call, VoiceState& v, VoicePlace& p, uint16_t first,
                    uint16_t last, uint32_t* made, bool* done) {
  constexpr uint16_t kFrameBytes = k16 ? 4 : 2;
  // Copies of their own, which the output's byte stores cannot alias, so
  // that the pointers and steps stay in registers.
  const Words w = words;
  const VoiceCall c = call;
  uint32_t accesses = 0;
  uint32_t position = p.position;
  uint16_t fraction = p.fraction;
  uint16_t i = first;
  while (i < last) {
    at_sample_end(v, p, position);
    if (!p.sounding) {
      if constexpr (!kStore) {
        *done = true;
        break;
      }
      const uint16_t at = uint16_t(i * kFrameBytes);
      w.out(at, 0);
      if constexpr (k16) w.out(uint16_t(at + 2), 0);
      accesses += k16 ? 2 : 1;
      ++i;
      continue;
    }
    // The loop start may lie at or past the loop's end: the test comes
    // round again at the next frame.
    uint32_t safe = position + 1 >= p.end ? 1 : frames_before_end(position, fraction, p.end, c);
    uint16_t stop = safe >= uint32_t(last - i) ? last : uint16_t(i + safe);
    if constexpr (k16 && std::is_same_v<Words, SpanWords>) {
      if (w.computed_tables && position + 1 < p.end) {
        accesses += render_run16<kStore, kInterp>(w, c, i, stop, position, fraction);
        i = stop;
        continue;
      }
    }
    for (; i < stop; ++i) {
      accesses += render_frame<k16, kStore, kInterp>(w, uint16_t(i * kFrameBytes), position, fraction);
      uint32_t sum = uint32_t(fraction) + c.step_fraction;
      fraction = uint16_t(sum);
      position += c.step_whole + (sum >> 16);
    }
  }
  p.position = position;
  p.fraction = fraction;
  *made += accesses;
  return i;
}

#if defined(QV_PAN_AVX2)
// Division by a voice's step as a multiplication: `inverse` is
// (2^64 - 1) / step, whose product with a number below 2^32 falls short
// of the quotient by at most one.
struct StepDivider {
  uint64_t step, inverse;
  explicit StepDivider(uint64_t s) : step(s), inverse(s ? ~uint64_t(0) / s : 0) {}
  uint32_t quotient(uint32_t x) const {
    uint64_t q = uint64_t((unsigned __int128)x * inverse >> 64);
    if (x - q * step >= step) ++q;
    return uint32_t(q);
  }
};

// run_frames for a 16-bit voice through spans with the tables as built,
// where the host has AVX2: the same frames, the same state and the same
// accesses, each stretch inside the sample's end in blocks of sixteen
// frames (blocks16_avx2), a loop's return and a silent store made here
// rather than frame by frame.
template <bool kStore, bool kInterp>
__attribute__((target("avx2"))) uint16_t run_frames16_avx2(const SpanWords& words, const VoiceCall& call,
                                                           const StepDivider& divider, VoiceState& v, VoicePlace& p,
                                                           uint16_t first, uint16_t last, uint32_t* made, bool* done) {
  const SpanWords w = words;
  const VoiceCall c = call;
  const Blocks16 k = blocks16_setup(uint32_t(divider.step), c.left_gain, c.right_gain);
  __m256i plain = _mm256_setzero_si256();
  uint32_t accesses = 0, sounded = 0;
  uint32_t position = p.position;
  uint16_t fraction = p.fraction;
  uint16_t i = first;
  while (i < last) {
    at_sample_end(v, p, position);
    if (!p.sounding) {
      if constexpr (!kStore) {
        *done = true;
        break;
      }
      // Silent from here on: zeros to the end.
      std::memset(w.out_bytes + uint32_t(i) * 4, 0, uint32_t(last - i) * 4);
      accesses += uint32_t(last - i) * 2;
      i = last;
      break;
    }
    if (position + 1 >= p.end) {
      // A loop start at or past the loop's end: one frame, then the test.
      accesses += render_frame<true, kStore, kInterp>(w, uint16_t(i * 4), position, fraction);
      uint32_t sum = uint32_t(fraction) + c.step_fraction;
      fraction = uint16_t(sum);
      position += c.step_whole + (sum >> 16);
      ++i;
      continue;
    }
    // The frames whose position stays below end - 1, as frames_before_end.
    const uint64_t place = (uint64_t(position) << 16) | fraction;
    const uint32_t distance = uint32_t((uint64_t(p.end - 1) << 16) - place);
    const uint32_t safe = divider.step == 0 ? UINT32_MAX : divider.quotient(distance - 1) + 1;
    const uint32_t n = safe >= uint32_t(last - i) ? uint32_t(last - i) : safe;
    blocks16_avx2<kStore, kInterp>(k, w.sample_bytes, place, n, w.out_bytes + uint32_t(i) * 4, plain);
    const uint64_t after = place + n * divider.step;
    position = uint32_t(after >> 16);
    fraction = uint16_t(after);
    sounded += n;
    i = uint16_t(i + n);
  }
  accesses += sounded * (kStore ? 5 : 7);
  if constexpr (kInterp) accesses += sounded - sum16_avx2(plain);
  p.position = position;
  p.fraction = fraction;
  *made += accesses;
  return i;
}
#endif

// The frames of one voice, in batches where the machine has nothing to
// look at meanwhile (through host spans where the memory allows), one by
// one where it has.
template <bool k16, bool kStore, bool kInterp>
void run_voice(const VoiceCall& c, VoiceState& v, VoicePlace& p, uint16_t frames) {
  constexpr uint32_t kFrameBytes = k16 ? 4 : 2;
  SpanWords spans{p.sounding ? far_span_read(c.sample, 0x10000) : nullptr,
                  far_span_read(c.products, 64 * kPanRowBytes),
                  far_span_read(c.left_row, kPanRowBytes),
                  far_span_read(c.right_row, kPanRowBytes),
                  far_span_write(c.out, frames * kFrameBytes),
                  tables_as_built};
  const bool use_spans =
      (spans.sample_bytes || !p.sounding) && spans.products && spans.left_row && spans.right_row && spans.out_bytes;
  const FarWords<true> raw{c};
  const FarWords<false> one_by_one{c};
#if defined(QV_PAN_AVX2)
  const StepDivider divider((uint64_t(c.step_whole) << 16) | c.step_fraction);
#endif
  bool done = false;
  uint16_t i = 0;
  while (i < frames && !done) {
    uint32_t room = far_batch(uint32_t(frames - i) * kFrameAccessesMax);
    uint32_t batch_frames = room / kFrameAccessesMax;
    if (batch_frames > uint32_t(frames - i)) batch_frames = uint32_t(frames - i);
    uint32_t made = 0;
    if (batch_frames == 0) {
      i = run_frames<k16, kStore, kInterp>(one_by_one, c, v, p, i, uint16_t(i + 1), &made, &done);
      continue;
    }
#if defined(QV_PAN_AVX2)
    if constexpr (k16 && std::endian::native == std::endian::little) {
      if (use_spans && spans.computed_tables && host_has_avx2) {
        i = run_frames16_avx2<kStore, kInterp>(spans, c, divider, v, p, i, uint16_t(i + batch_frames), &made, &done);
        far_charge(made);
        continue;
      }
    }
#endif
    if (use_spans)
      i = run_frames<k16, kStore, kInterp>(spans, c, v, p, i, uint16_t(i + batch_frames), &made, &done);
    else
      i = run_frames<k16, kStore, kInterp>(raw, c, v, p, i, uint16_t(i + batch_frames), &made, &done);
    far_charge(made);
  }
}

template <bool k16, bool kStore>
void run_voice(const VoiceCall& c, VoiceState& v, VoicePlace& p, uint16_t frames) {
  if (c.interpolate)
    run_voice<k16, kStore, true>(c, v, p, frames);
  else
    run_voice<k16, kStore, false>(c, v, p, frames);
}

// One music voice over `frames` frames from `out`. Voice 0 stores (zeros
// once it is silent); the others add.
void mix_voice(VoiceState& v, FarPtr out, uint16_t frames, bool store) {
  VoicePlace p{v.position, v.position_fraction, v.end, v.sample_segment != 0};
  if (!p.sounding && !store) return;

  const uint8_t pan = v.pan & 0x0F;
  VoiceCall c;
  const uint16_t left_row = volume_row(v.volume, pan_gain_left[pan]);
  const uint16_t right_row = volume_row(v.volume, pan_gain_right[pan]);
  c.left_row = MK_FP(mix_block, uint16_t(volume_tables + left_row * kPanRowBytes));
  c.right_row = MK_FP(mix_block, uint16_t(volume_tables + right_row * kPanRowBytes));
  c.left_gain = row_gain(left_row);
  c.right_gain = row_gain(right_row);
  c.products = MK_FP(mix_block, volume_tables);
  c.sample = MK_FP(v.sample_segment, 0);
  c.out = out;
  c.step_whole = uint16_t(v.step >> 16);
  // An integer step above 127 does not occur in the sequencer's ranges;
  // it is held there rather than wrapped.
  if (c.step_whole > kMaxStepWhole) c.step_whole = kMaxStepWhole;
  c.step_fraction = uint16_t(v.step);
  c.interpolate = c.step_whole == 0;

  if (pan_output_16) {
    if (store)
      run_voice<true, true>(c, v, p, frames);
    else
      run_voice<true, false>(c, v, p, frames);
  } else {
    if (store)
      run_voice<false, true>(c, v, p, frames);
    else
      run_voice<false, false>(c, v, p, frames);
  }

  v.position = uint16_t(p.position);
  v.position_fraction = p.fraction;
  v.end = p.end;
}

// A tick that interrupted a mix still running: the running mix ends at
// mix_end; what is due beyond it becomes silence, in whole frames, so that
// the song's ticks go on while the output falls back.
void append_silence(uint16_t amount) {
  int32_t beyond = int32_t(amount) - int32_t(uint16_t(mix_end - write_pos));
  // Whole frames, not whole words: half a 16-bit frame would swap the sides
  // of everything mixed after it.
  uint16_t frame_bytes = pan_output_16 ? 4 : 2;
  beyond -= beyond % frame_bytes;
  if (beyond <= 0) return;
  FarPtr at = MK_FP(mix_block, mix_end);
  for (int32_t b = 0; b < beyond; b += 2) pokew(at + int(b), 0);
  mix_end = uint16_t(mix_end + beyond);
}

}  // namespace

bool allocate_pan_block() {
  tables_as_built = false;
  return allocate_mix_block(kPanLayout);
}

void build_pan_tables() {
  tables_as_built = false;
  FarPtr table = MK_FP(mix_block, volume_tables);
  for (int b = 0; b < 256; ++b) pokew(table + b * 2, 0);
  for (int row = 1; row < kVolumeRows; ++row)
    for (int b = 0; b < 256; ++b) {
      int s = int8_t(b);
      pokew(table + (row * kPanRowBytes + b * 2), uint16_t(int16_t(s * (row + 1) * 2)));
    }
}

void pan_mix_setup(uint16_t rate_hz, uint8_t layout) {
  pan_output_16 = layout == OUTPUT_STEREO_S16 ? 1 : 0;
  // Pitches follow the frames the card really plays, which a rate divisor
  // may round away from the rate asked for.
  step_constant = uint32_t(kPanStepClock / output_frame_rate_hz);
  uint16_t per_tick = uint16_t(rate_hz / 50);
  ring_setup(uint16_t((pan_output_16 ? 4 : 2) * per_tick), uint16_t(32 * per_tick));
  tables_as_built = check_tables();
}

void pan_voices_ready() {
  for (int c = 0; c < kMaxChannels; ++c) mod_voices[c].pan = default_pans[c];
  pan_effect_enabled = 1;
}

void pan_mix_tick() {
  if (song_held())
    for (VoiceState& v : mod_voices) v.sample_segment = 0;

  uint16_t amount = ring_amount_due();
  if (mix_depth > 1) {
    append_silence(amount);
    return;
  }
  const uint16_t frame_bytes = pan_output_16 ? 4 : 2;
  uint16_t frames = amount / frame_bytes;
  if (frames < kPanMinFrames) return;

  FarPtr out = MK_FP(mix_block, write_pos);
  // Voice 0 writes every frame, so the mix's end is known before it runs:
  // a tick that nests in it appends its silence from there.
  mix_end = uint16_t(write_pos + frames * frame_bytes);
  int count = channel_count;
  if (count > kMaxChannels) count = kMaxChannels;
  if (count < 1) count = 1;
  for (int c = 0; c < count; ++c) mix_voice(mod_voices[c], out, frames, c == 0);
  pan_mix_effect_voices(out, frames);
  ring_finish_mix();
}

const Mixer kPanMixer = {allocate_pan_block, build_pan_tables, pan_mix_setup,   pan_voices_ready, pan_mix_tick,
                         pan_forget_effects, pan_load_sample,  pan_play_sample, pan_free_samples};
