// UltraSound GF1: registers, voices, card memory, DMA; UltraSound MAX board
// control and codec.
//
// Ports, offsets from the base (2x0h):
//   +0    W   mix control                 +6    R   IRQ status
//   +8/9  R/W AdLib timer                 +0Bh  W   IRQ/DMA latch
//   +0Fh  W   register controls           +102h R/W voice select
//   +103h R/W register select             +104h R/W data low (or word)
//   +105h R/W data high / 8-bit data      +106h W   MAX board control
//   +107h R/W card memory at 43h/44h      +506h R   board revision
//   MAX codec: four ports at 30Ch + 10h × board control bits 3..0
//   (base + 10Ch as the card's start-up program leaves it).
//
// Timing: one output frame is a visit of every active voice, 1.6197 us a
// visit. A frame mixes each voice at its position and volume, then steps the
// position and the volume ramp. Frames are made in blocks when the clock's
// event comes and before any access to the card's ports changes or reads
// what they depend on, so every register write takes effect at its frame.
//
// Where the hardware's behaviour is not written down and the emulators of
// the card disagree, this model takes what the real card was observed to
// do, noted at the place: interpolation always, stopped voices frozen but
// sounding, ramp steps applied whole every 1/8/64/512 frames, the
// hardware's piecewise-linear volume curve, constant-power pan.
#include "machine/gus/ultrasound.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace machine {

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20.9 fixed point
constexpr uint32_t kAddressMask = 0xFFFFF;
constexpr uint32_t kMemoryMax = 1u << 20;
// Card memory is kept with the guard byte (a copy of address 0) and room
// for a sixteen-byte read from the last address.
constexpr uint32_t kMemoryPad = 16;

// Voice control (00h) and ramp control (0Dh) bits.
constexpr uint8_t kStopped = 0x01;
constexpr uint8_t kStop = 0x02;
constexpr uint8_t kSixteenBit = 0x04;  // voice control
constexpr uint8_t kRollover = 0x04;    // ramp control: belongs to the address logic
constexpr uint8_t kLoop = 0x08;
constexpr uint8_t kBidirectional = 0x10;
constexpr uint8_t kIrqEnable = 0x20;
constexpr uint8_t kBackward = 0x40;
constexpr uint8_t kIrqPending = 0x80;

// Reset register (4Ch).
constexpr uint8_t kRun = 0x01;
constexpr uint8_t kDacEnable = 0x02;
constexpr uint8_t kMasterIrq = 0x04;

// Mix control (+0).
constexpr uint8_t kOutputOff = 0x02;
constexpr uint8_t kLatchesOn = 0x08;
constexpr uint8_t kSelectIrqLatch = 0x40;

// DRAM DMA control (41h).
constexpr uint8_t kDmaEnable = 0x01;
constexpr uint8_t kDmaToHost = 0x02;
constexpr uint8_t kDmaSixteenChannel = 0x04;
constexpr uint8_t kDmaIrqEnable = 0x20;
constexpr uint8_t kDmaTcPending = 0x40;    // read
constexpr uint8_t kDmaSixteenData = 0x40;  // write
constexpr uint8_t kDmaInvert = 0x80;
constexpr int64_t kDmaRequestsPerSecond = 650000;

// IRQ status (+6).
constexpr uint8_t kStatusWave = 0x20;
constexpr uint8_t kStatusRamp = 0x40;
constexpr uint8_t kStatusDma = 0x80;

// The frame clock is rebased after 3,087 frames: N × 5 ms exactly, so the
// epoch always falls on a whole nanosecond.
constexpr int64_t kEpochFrames = 3087;
constexpr Nanos kEpochSpanPerVoice = 5 * kMillisecond;

// Frames go to a sink that wants them soon every 2 ms, to one that takes
// them in large pieces (a file), or to none, every 50 ms: about 1,200
// frames at a time.
constexpr Nanos kServicePeriod = 2 * kMillisecond;
constexpr Nanos kLongServicePeriod = 50 * kMillisecond;
constexpr Nanos kDmaServicePeriod = kMillisecond;

// Latch codes: IRQ lines and DMA channels.
constexpr int kIrqOfCode[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
constexpr int kDmaOfCode[8] = {-1, 1, 3, 5, 6, 7, -1, -1};

// Volume: the top 12 bits of 09h are exponent e (4 bits) and mantissa m
// (8 bits). The GF1 forms the gain piecewise-linearly, (256 + m) × 2^e /
// 2^24, which is what this table holds, in 1/65,536.
struct VolumeCurve {
  int32_t gain[4096];
  constexpr VolumeCurve() : gain() {
    for (int v = 0; v < 4096; ++v) gain[v] = int32_t((int64_t(256 + (v & 255)) << (v >> 8)) >> 8);
  }
};
constexpr VolumeCurve kVolume;

// Pan: the card's documents give positions, not a curve; the emulators use
// three different laws. Constant power: 0 is all left, 15 all right, 7 the
// same level (0.707) on both sides. In 1/65,536.
constexpr int32_t kPanLeft[16] = {65536, 65124, 63893, 61858, 59046, 55491, 51238, 46341,
                                  41576, 36410, 30893, 25080, 19024, 12785, 6424,  0};
constexpr int32_t kPanRight[16] = {0,     7338,  14583, 21645, 28435, 34867, 40861, 46341,
                                   50660, 54491, 57798, 60547, 62714, 64277, 65220, 65536};

// MAX codec, Aux 1 input (the GF1's output): +12 dB − 1.5 dB × value, in
// 1/65,536; 08h is 0 dB.
constexpr int32_t kAuxGain[32] = {260904, 219523, 184706, 155410, 130762, 110022, 92572, 77890, 65536, 55142, 46396,
                                  39037,  32846,  27636,  23253,  19565,  16462,  13851, 11654, 9806,  8250,  6942,
                                  5841,   4915,   4135,   3479,   2927,   2463,   2072,  1744,  1467,  1234};

bool runs(uint8_t control) { return (control & (kStopped | kStop)) == 0; }
int ramp_period(uint8_t rate) { return 1 << (3 * (rate >> 6)); }

// A 16-bit voice's address is a word address inside a 256 KiB bank.
inline uint32_t word_byte_address(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

// The sample at a 20.9 position, interpolated linearly between the sample
// there and the next one. The card interpolates at every step size.
template <bool kSixteen>
inline int32_t sample_at(const uint8_t* mem, uint32_t position) {
  uint32_t a = (position >> 9) & kAddressMask;
  int32_t frac = int32_t(position & 511);
  int32_t s0, s1;
  if constexpr (kSixteen) {
    uint32_t b0 = word_byte_address(a), b1 = word_byte_address((a + 1) & kAddressMask);
    s0 = int16_t(uint16_t(mem[b0] | (mem[b0 + 1] << 8)));
    s1 = int16_t(uint16_t(mem[b1] | (mem[b1 + 1] << 8)));
    return s0 + (((s1 - s0) * frac) >> 9);
  } else {
    // The same as the 16-bit form with both samples scaled by 256.
    s0 = int8_t(mem[a]);
    s1 = int8_t(mem[(a + 1) & kAddressMask]);
    return (s0 * 512 + (s1 - s0) * frac) >> 1;
  }
}

// A voice's part of a frame in DAC steps: its sample times its gain on
// that side, in 1/32,768, rounded to the nearest. A side of gain 0 adds
// nothing, so it need not be mixed.
inline int32_t scaled(int32_t sample, int32_t gain) { return (sample * gain + 0x4000) >> 15; }

// A voice's gain on each side, in 1/32,768.
inline void side_gains(uint16_t volume, uint8_t pan, int32_t& left, int32_t& right) {
  const int64_t g = kVolume.gain[volume >> 4];
  left = int32_t((g * kPanLeft[pan]) >> 17);
  right = int32_t((g * kPanRight[pan]) >> 17);
}

// Runs of frames of one voice at a constant gain, added into the block's
// two planes. Inside a run the position stays below 2^29, so an address
// needs no mask; the sample after the last address is card memory's guard
// byte, a copy of address 0.
inline void mix_run8_plain(const uint8_t* mem, uint32_t position, uint32_t step, int frames, int32_t gain_left,
                           int32_t gain_right, int32_t* left, int32_t* right) {
  for (int i = 0; i < frames; ++i) {
    const uint32_t a = position >> 9;
    const int32_t f = int32_t(position & 511);
    // 8-bit samples as the 16-bit form with both samples scaled by 256.
    const int32_t s = (int8_t(mem[a]) * (512 - f) + int8_t(mem[a + 1]) * f) >> 1;
    left[i] += scaled(s, gain_left);
    right[i] += scaled(s, gain_right);
    position += step;
  }
}

// No loop for a run to follow.
constexpr uint32_t kNoLoop = ~0u;

#if defined(__SSE2__)
inline int load16(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// The same, four frames at a time: the two samples of each frame weighted
// by (512 - fraction, fraction) in one multiply-add, then each side.
inline void mix_run8(const uint8_t* mem, uint32_t position, uint32_t step, int frames, int32_t gain_left,
                     int32_t gain_right, int32_t* left, int32_t* right) {
  const __m128i frac_mask = _mm_set1_epi32(511), weight_base = _mm_set1_epi32(512);
  const __m128i round = _mm_set1_epi32(0x4000);
  const __m128i gl = _mm_set1_epi32(gain_left), gr = _mm_set1_epi32(gain_right);
  const __m128i step4 = _mm_set1_epi32(int32_t(step * 4));
  __m128i pos = _mm_setr_epi32(int32_t(position), int32_t(position + step), int32_t(position + 2 * step),
                               int32_t(position + 3 * step));
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const uint32_t p1 = position + step, p2 = p1 + step, p3 = p2 + step;
    __m128i words = _mm_cvtsi32_si128(load16(mem + (position >> 9)));
    words = _mm_insert_epi16(words, load16(mem + (p1 >> 9)), 1);
    words = _mm_insert_epi16(words, load16(mem + (p2 >> 9)), 2);
    words = _mm_insert_epi16(words, load16(mem + (p3 >> 9)), 3);
    position = p3 + step;
    const __m128i pairs = _mm_srai_epi16(_mm_unpacklo_epi8(words, words), 8);
    const __m128i f = _mm_and_si128(pos, frac_mask);
    const __m128i weights = _mm_add_epi32(_mm_sub_epi32(weight_base, f), _mm_slli_epi32(f, 16));
    const __m128i s = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 1);
    pos = _mm_add_epi32(pos, step4);
    const __m128i l = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(s, gl), round), 15);
    const __m128i r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(s, gr), round), 15);
    __m128i* lp = reinterpret_cast<__m128i*>(left + i);
    __m128i* rp = reinterpret_cast<__m128i*>(right + i);
    _mm_storeu_si128(lp, _mm_add_epi32(_mm_loadu_si128(lp), l));
    _mm_storeu_si128(rp, _mm_add_epi32(_mm_loadu_si128(rp), r));
  }
  mix_run8_plain(mem, position, step, frames - i, gain_left, gain_right, left + i, right + i);
}
// Where the host has AVX2: sixteen frames at a time in two registers,
// frames 0-3 and 8-11 in one and 4-7 and 12-15 in the other, so that each
// 128-bit half keeps to eight frames in order. Where a half's sample pairs
// lie in the sixteen bytes from its first frame's address (a step up to
// about 1.85 samples a frame, or a wrap of the loop with a window on
// either side of it), a byte shuffle picks them; else a gather fetches
// each frame's pair. With short steps each half's positions fit 16 bits
// from its first frame's address, which saves work. The sums are those of
// mix_run8, lane by lane: the interpolated sample fits 16 bits, and so
// does its product with a side's gain rounded as scaled() rounds it, which
// one rounding high multiply gives.
//
// A group may have fewer frames than sixteen (the run's last): the others
// add 0 to whatever lies in their place, so the planes leave room for
// sixteen past their end.
//
// A loop (loop_end below 2^32 - 1) is followed through its wraps: a
// position that reaches the end goes back by the loop's length, as the
// card's loop does. The run starts before the end, and no step is longer
// than the loop, so one subtraction takes a position back inside it.
struct Avx2Mix {
  const uint8_t* mem;
  __m256i frac_mask, weight_base, ones;
  __m256i offset_a, offset_b;  // each lane's frame times the step
  __m256i frame_a, frame_b, frame16;
  __m256i spread;
  // Short steps: each frame's distance from its half's first, 16 bits in
  // frame order; the fraction's mask and 512 the same way.
  __m256i offset16, frac_mask16, weight_base16;
};

// Each frame's weights for its two samples, (512 - fraction, fraction), as
// 16-bit pairs in the lanes of its positions.
__attribute__((target("avx2"), always_inline)) inline void weights_of(const Avx2Mix& m, __m256i pos_a, __m256i pos_b,
                                                                      __m256i& w_a, __m256i& w_b) {
  const __m256i f_a = _mm256_and_si256(pos_a, m.frac_mask), f_b = _mm256_and_si256(pos_b, m.frac_mask);
  w_a = _mm256_add_epi32(_mm256_sub_epi32(m.weight_base, f_a), _mm256_slli_epi32(f_a, 16));
  w_b = _mm256_add_epi32(_mm256_sub_epi32(m.weight_base, f_b), _mm256_slli_epi32(f_b, 16));
}

// Each frame's two samples, sign-extended side by side: `index` holds, in
// each 16-bit lane, the frame's first byte among its half's sixteen, the
// halves' bytes being those at base0 and base1.
__attribute__((target("avx2"), always_inline)) inline void picked_pairs(const Avx2Mix& m, __m256i index, uint32_t base0,
                                                                        uint32_t base1, __m256i& p_a, __m256i& p_b) {
  const __m256i select = _mm256_or_si256(index, _mm256_slli_epi16(_mm256_add_epi16(index, m.ones), 8));
  const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m.mem + base1),
                                             reinterpret_cast<const __m128i*>(m.mem + base0));
  const __m256i pairs = _mm256_shuffle_epi8(window, select);
  p_a = _mm256_srai_epi16(_mm256_unpacklo_epi8(pairs, pairs), 8);
  p_b = _mm256_srai_epi16(_mm256_unpackhi_epi8(pairs, pairs), 8);
}

// Sixteen frames of short steps from position: each half's positions in 16
// bits from its first frame's address (up to 511 + 7 × 951), which give the
// byte shuffle's picks and the fractions at once. The pairs and weights as
// the paths from the 32-bit positions leave them; base1 is base0 with no
// more than eight frames.
__attribute__((target("avx2"), always_inline)) inline void short_pairs(const Avx2Mix& m, uint32_t position,
                                                                       uint32_t step, uint32_t base1, __m256i& p_a,
                                                                       __m256i& p_b, __m256i& w_a, __m256i& w_b) {
  const uint32_t base0 = position >> 9;
  const __m256i first =
      _mm256_set_m128i(_mm_set1_epi16(int16_t((position + 8 * step) & 511)), _mm_set1_epi16(int16_t(position & 511)));
  const __m256i rel = _mm256_add_epi16(first, m.offset16);
  picked_pairs(m, _mm256_srli_epi16(rel, 9), base0, base1, p_a, p_b);
  const __m256i f = _mm256_and_si256(rel, m.frac_mask16);
  const __m256i g = _mm256_sub_epi16(m.weight_base16, f);
  w_a = _mm256_unpacklo_epi16(g, f);
  w_b = _mm256_unpackhi_epi16(g, f);
}

// The two samples of each frame, sign-extended side by side, picked from the
// two halves' sixteen bytes.
__attribute__((target("avx2"), always_inline)) inline void shuffled_pairs(const Avx2Mix& m, __m256i pos_a,
                                                                          __m256i pos_b, uint32_t base0, uint32_t base1,
                                                                          __m256i& p_a, __m256i& p_b) {
  const __m256i bases = _mm256_set_m128i(_mm_set1_epi32(int32_t(base1)), _mm_set1_epi32(int32_t(base0)));
  // Each frame's first byte in its half's sixteen, and the one after it.
  const __m256i rel = _mm256_packs_epi32(_mm256_sub_epi32(_mm256_srli_epi32(pos_a, 9), bases),
                                         _mm256_sub_epi32(_mm256_srli_epi32(pos_b, 9), bases));
  picked_pairs(m, rel, base0, base1, p_a, p_b);
}

// The same across one wrap of a loop: each half's frames before the wrap
// picked from the sixteen bytes at its first frame's address, those after
// it (over: all ones) from the sixteen at its first wrapped frame's.
__attribute__((target("avx2"), always_inline)) inline void blended_pairs(const Avx2Mix& m, __m256i pos_a, __m256i pos_b,
                                                                         __m256i over_a, __m256i over_b,
                                                                         uint32_t before0, uint32_t before1,
                                                                         uint32_t after0, uint32_t after1, __m256i& p_a,
                                                                         __m256i& p_b) {
  const __m256i before = _mm256_set_m128i(_mm_set1_epi32(int32_t(before1)), _mm_set1_epi32(int32_t(before0)));
  const __m256i after = _mm256_set_m128i(_mm_set1_epi32(int32_t(after1)), _mm_set1_epi32(int32_t(after0)));
  const __m256i rel =
      _mm256_packs_epi32(_mm256_sub_epi32(_mm256_srli_epi32(pos_a, 9), _mm256_blendv_epi8(before, after, over_a)),
                         _mm256_sub_epi32(_mm256_srli_epi32(pos_b, 9), _mm256_blendv_epi8(before, after, over_b)));
  const __m256i select = _mm256_or_si256(rel, _mm256_slli_epi16(_mm256_add_epi16(rel, m.ones), 8));
  const __m256i window_before = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m.mem + before1),
                                                    reinterpret_cast<const __m128i*>(m.mem + before0));
  const __m256i window_after = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m.mem + after1),
                                                   reinterpret_cast<const __m128i*>(m.mem + after0));
  // A frame's two bytes from the window its side of the wrap reads.
  const __m256i pairs =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(window_before, select), _mm256_shuffle_epi8(window_after, select),
                         _mm256_packs_epi32(over_a, over_b));
  p_a = _mm256_srai_epi16(_mm256_unpacklo_epi8(pairs, pairs), 8);
  p_b = _mm256_srai_epi16(_mm256_unpackhi_epi8(pairs, pairs), 8);
}

// The same fetched frame by frame, for the first n frames.
__attribute__((target("avx2"), always_inline)) inline void gathered_pairs(const Avx2Mix& m, __m256i pos_a,
                                                                          __m256i pos_b, int n, __m256i& p_a,
                                                                          __m256i& p_b) {
  const __m256i count = _mm256_set1_epi32(n);
  const int* base = reinterpret_cast<const int*>(m.mem);
  const __m256i g_a = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, _mm256_srli_epi32(pos_a, 9),
                                                  _mm256_cmpgt_epi32(count, m.frame_a), 1);
  const __m256i g_b = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, _mm256_srli_epi32(pos_b, 9),
                                                  _mm256_cmpgt_epi32(count, m.frame_b), 1);
  p_a = _mm256_srai_epi16(_mm256_shuffle_epi8(g_a, m.spread), 8);
  p_b = _mm256_srai_epi16(_mm256_shuffle_epi8(g_b, m.spread), 8);
}

// Sixteen frames (the first n of them) interpolated, scaled by each side's
// gains (16 bits, in frame order) and added in.
__attribute__((target("avx2"), always_inline)) inline void add_group(const Avx2Mix& m, __m256i p_a, __m256i p_b,
                                                                     __m256i w_a, __m256i w_b, int n, __m256i gl,
                                                                     __m256i gr, int32_t* left, int32_t* right) {
  // As in mix_run8: the two samples weighted by (512 - fraction, fraction)
  // in one multiply-add.
  const __m256i s_a = _mm256_srai_epi32(_mm256_madd_epi16(p_a, w_a), 1);
  const __m256i s_b = _mm256_srai_epi32(_mm256_madd_epi16(p_b, w_b), 1);
  // In frame order, 0-15, as 16 bits.
  const __m256i s = _mm256_packs_epi32(s_a, s_b);
  __m256i l = _mm256_mulhrs_epi16(s, gl), r = _mm256_mulhrs_epi16(s, gr);
  if (n < 16) {
    const __m256i live = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(n)), m.frame16);
    l = _mm256_and_si256(l, live);
    r = _mm256_and_si256(r, live);
  }
  __m256i* lp = reinterpret_cast<__m256i*>(left);
  __m256i* rp = reinterpret_cast<__m256i*>(right);
  _mm256_storeu_si256(lp, _mm256_add_epi32(_mm256_loadu_si256(lp), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(l))));
  _mm256_storeu_si256(
      lp + 1, _mm256_add_epi32(_mm256_loadu_si256(lp + 1), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(l, 1))));
  _mm256_storeu_si256(rp, _mm256_add_epi32(_mm256_loadu_si256(rp), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r))));
  _mm256_storeu_si256(
      rp + 1, _mm256_add_epi32(_mm256_loadu_si256(rp + 1), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1))));
}

// The gains of a run at one volume.
struct SteadyGains {
  __m256i left, right;
  __attribute__((target("avx2"), always_inline)) void operator()(int, __m256i& l, __m256i& r) const {
    l = left;
    r = right;
  }
};

// The gains of a run whose volume ramps a step every frame: frame i at
// level level0 + i × inc (12 bits), its gain (256 + mantissa) × 2^exponent
// / 256 and each side's (gain × pan) / 2^17, as side_gains() forms them.
// Every level stays in range: the run ends before the ramp's bound.
struct RampGains {
  int32_t level0, inc;
  __m256i steps_lo, steps_hi;  // frames 0-7 and 8-15 times inc
  __m256i pan_left, pan_right, mantissa, base;
  __attribute__((target("avx2"), always_inline)) void operator()(int i, __m256i& l, __m256i& r) const {
    const __m256i first = _mm256_set1_epi32(level0 + i * inc);
    const __m256i lo = _mm256_add_epi32(first, steps_lo), hi = _mm256_add_epi32(first, steps_hi);
    const __m256i g_lo = _mm256_srli_epi32(
        _mm256_sllv_epi32(_mm256_add_epi32(base, _mm256_and_si256(lo, mantissa)), _mm256_srli_epi32(lo, 8)), 8);
    const __m256i g_hi = _mm256_srli_epi32(
        _mm256_sllv_epi32(_mm256_add_epi32(base, _mm256_and_si256(hi, mantissa)), _mm256_srli_epi32(hi, 8)), 8);
    // gain × pan stays below 2^32, and each side's gain fits 16 bits; the
    // packs leave frames 0-3, 8-11, 4-7, 12-15, which the permutes put back.
    l = _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(g_lo, pan_left), 17),
                                                    _mm256_srli_epi32(_mm256_mullo_epi32(g_hi, pan_left), 17)),
                                 0xD8);
    r = _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(g_lo, pan_right), 17),
                                                    _mm256_srli_epi32(_mm256_mullo_epi32(g_hi, pan_right), 17)),
                                 0xD8);
  }
};

// The pairs of a group the short path leaves: long steps (a shuffle while
// each half's pairs lie in its sixteen bytes, else a gather), or a wrap
// among its frames, whose positions it takes back inside the loop.
__attribute__((target("avx2"), always_inline)) inline void far_pairs(
    const Avx2Mix& m, uint32_t position, uint32_t step, int n, uint32_t last, uint32_t loop_end, uint32_t loop_length,
    bool one_wrap, __m256i last_inside, __m256i length, __m256i& pos_a, __m256i& pos_b, __m256i& p_a, __m256i& p_b) {
  if (last < loop_end) {
    const uint32_t base0 = position >> 9;
    const uint32_t base1 = n > 8 ? (position + 8 * step) >> 9 : base0;
    if ((((position + uint32_t(std::min(n, 8) - 1) * step) >> 9) - base0 <= 14 && (last >> 9) - base1 <= 14))
      shuffled_pairs(m, pos_a, pos_b, base0, base1, p_a, p_b);
    else
      gathered_pairs(m, pos_a, pos_b, n, p_a, p_b);
  } else {
    // The frames from the one that wraps on stand a loop's length back.
    const __m256i over_a = _mm256_cmpgt_epi32(pos_a, last_inside);
    const __m256i over_b = _mm256_cmpgt_epi32(pos_b, last_inside);
    pos_a = _mm256_sub_epi32(pos_a, _mm256_and_si256(over_a, length));
    pos_b = _mm256_sub_epi32(pos_b, _mm256_and_si256(over_b, length));
    if (one_wrap) {
      // The first frame after the wrap, from the frames' masks in order
      // (two bits each); frame 0 comes before it, the group starting
      // inside the loop.
      const int first = std::countr_zero(uint32_t(_mm256_movemask_epi8(_mm256_packs_epi32(over_a, over_b)))) / 2;
      const uint32_t before0 = position >> 9;
      const uint32_t after1 = (position + uint32_t(std::max(first, 8)) * step - loop_length) >> 9;
      const uint32_t after0 = first < 8 ? (position + uint32_t(first) * step - loop_length) >> 9 : before0;
      const uint32_t before1 = first > 8 ? (position + 8 * step) >> 9 : after1;
      blended_pairs(m, pos_a, pos_b, over_a, over_b, before0, before1, after0, after1, p_a, p_b);
    } else {
      for (;;) {
        const __m256i more_a = _mm256_cmpgt_epi32(pos_a, last_inside);
        const __m256i more_b = _mm256_cmpgt_epi32(pos_b, last_inside);
        const __m256i more = _mm256_or_si256(more_a, more_b);
        if (_mm256_testz_si256(more, more)) break;
        pos_a = _mm256_sub_epi32(pos_a, _mm256_and_si256(more_a, length));
        pos_b = _mm256_sub_epi32(pos_b, _mm256_and_si256(more_b, length));
      }
      gathered_pairs(m, pos_a, pos_b, n, p_a, p_b);
    }
  }
}

// The position the run leaves.
template <typename Gains>
__attribute__((target("avx2"), always_inline)) inline uint32_t mix_groups_avx2(const uint8_t* mem, uint32_t position,
                                                                               uint32_t step, int frames,
                                                                               uint32_t loop_end, uint32_t loop_length,
                                                                               const Gains& gains, int32_t* left,
                                                                               int32_t* right) {
  Avx2Mix m;
  m.mem = mem;
  m.frac_mask = _mm256_set1_epi32(511);
  m.weight_base = _mm256_set1_epi32(512);
  m.ones = _mm256_set1_epi16(1);
  m.frame_a = _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11);
  m.frame_b = _mm256_add_epi32(m.frame_a, _mm256_set1_epi32(4));
  m.offset_a = _mm256_mullo_epi32(m.frame_a, _mm256_set1_epi32(int32_t(step)));
  m.offset_b = _mm256_mullo_epi32(m.frame_b, _mm256_set1_epi32(int32_t(step)));
  m.frame16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  // The first two bytes of each gathered dword, each to the high byte of a
  // word, to be sign-extended like the shuffled pairs.
  m.spread = _mm256_setr_epi8(-128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13, -128, 0, -128,
                              1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13);
  const __m128i half_offsets = _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(step)));
  m.offset16 = _mm256_set_m128i(half_offsets, half_offsets);
  m.frac_mask16 = _mm256_set1_epi16(511);
  m.weight_base16 = _mm256_set1_epi16(512);
  // With no step over 951 (in 1/512), eight frames span at most 15 bytes;
  // with a loop at least sixteen steps long, sixteen frames wrap at most
  // once.
  const bool short_steps = step <= 951;
  const bool one_wrap = short_steps && 16 * step <= loop_length;
  // Positions stay below 2^30 here, so signed comparisons serve.
  const __m256i last_inside = _mm256_set1_epi32(int32_t(loop_end - 1));
  const __m256i length = _mm256_set1_epi32(int32_t(loop_length));
  for (int i = 0; i < frames; i += 16) {
    if (short_steps) {
      // Sixteen frames at a time while they stay before the loop's end.
      for (; i + 16 <= frames && position + 15 * step < loop_end; i += 16, position += 16 * step) {
        __m256i p_a, p_b, w_a, w_b, gl, gr;
        short_pairs(m, position, step, (position + 8 * step) >> 9, p_a, p_b, w_a, w_b);
        gains(i, gl, gr);
        add_group(m, p_a, p_b, w_a, w_b, 16, gl, gr, left + i, right + i);
      }
      if (position >= loop_end) position -= loop_length;
      if (i == frames) break;
    }
    const int n = std::min(16, frames - i);
    const uint32_t last = position + uint32_t(n - 1) * step;
    __m256i p_a, p_b, w_a, w_b;
    if (short_steps && last < loop_end) {
      short_pairs(m, position, step, n > 8 ? (position + 8 * step) >> 9 : position >> 9, p_a, p_b, w_a, w_b);
    } else {
      const __m256i p = _mm256_set1_epi32(int32_t(position));
      __m256i pos_a = _mm256_add_epi32(p, m.offset_a), pos_b = _mm256_add_epi32(p, m.offset_b);
      far_pairs(m, position, step, n, last, loop_end, loop_length, one_wrap, last_inside, length, pos_a, pos_b, p_a,
                p_b);
      weights_of(m, pos_a, pos_b, w_a, w_b);
    }
    __m256i gl, gr;
    gains(i, gl, gr);
    add_group(m, p_a, p_b, w_a, w_b, n, gl, gr, left + i, right + i);
    position += uint32_t(n) * step;
    if (position >= loop_end) {
      position -= loop_length;
      if (position >= loop_end) position = loop_end - loop_length + (position - loop_end) % loop_length;
    }
  }
  return loop_end == kNoLoop ? position & kPositionMask : position;
}

// The compiler leaves the upper halves of the vector registers dirty on
// some ways out of these; every SSE instruction after them, here and in the
// rest of the program, would pay for that.
__attribute__((target("avx2"))) uint32_t mix_run8_avx2(const uint8_t* mem, uint32_t position, uint32_t step, int frames,
                                                       uint32_t loop_end, uint32_t loop_length, int32_t gain_left,
                                                       int32_t gain_right, int32_t* left, int32_t* right) {
  const SteadyGains gains{_mm256_set1_epi16(int16_t(gain_left)), _mm256_set1_epi16(int16_t(gain_right))};
  position = mix_groups_avx2(mem, position, step, frames, loop_end, loop_length, gains, left, right);
  _mm256_zeroupper();
  return position;
}

// The same with the volume a ramp's step further every frame, from level0
// by inc; the pan's two factors as side_gains() takes them.
__attribute__((target("avx2"))) uint32_t mix_ramp8_avx2(const uint8_t* mem, uint32_t position, uint32_t step,
                                                        int frames, uint32_t loop_end, uint32_t loop_length,
                                                        int32_t level0, int32_t inc, int32_t pan_left,
                                                        int32_t pan_right, int32_t* left, int32_t* right) {
  RampGains gains;
  gains.level0 = level0;
  gains.inc = inc;
  gains.steps_lo = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(inc));
  gains.steps_hi = _mm256_mullo_epi32(_mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15), _mm256_set1_epi32(inc));
  gains.pan_left = _mm256_set1_epi32(pan_left);
  gains.pan_right = _mm256_set1_epi32(pan_right);
  gains.mantissa = _mm256_set1_epi32(255);
  gains.base = _mm256_set1_epi32(256);
  position = mix_groups_avx2(mem, position, step, frames, loop_end, loop_length, gains, left, right);
  _mm256_zeroupper();
  return position;
}

const bool kHostHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
bool use_avx2 = kHostHasAvx2;

// Eight frames at a time: the last eight may reach past them, never past
// the plane (a multiple of eight).
__attribute__((target("avx2"))) void fill_plane_avx2(int32_t* plane, int frames, int32_t level) {
  const __m256i v = _mm256_set1_epi32(level);
  for (int i = 0; i < frames; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(plane + i), v);
  _mm256_zeroupper();
}

// The planes' frames saturated to 16 bits and interleaved, sixteen at a
// time: the last sixteen may reach past the frames, within the planes and
// the room after the output.
__attribute__((target("avx2"))) void interleave_avx2(const int32_t* left, const int32_t* right, int frames,
                                                     int16_t* out) {
  for (int i = 0; i < frames; i += 16) {
    // Frames 0-3, 8-11, 4-7, 12-15 as the packs leave them; the unpacks
    // put 0-7 and 8-15 in order.
    const __m256i l = _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + i + 8)));
    const __m256i r = _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + i + 8)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_unpacklo_epi16(l, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16), _mm256_unpackhi_epi16(l, r));
  }
  _mm256_zeroupper();
}
#else
inline void mix_run8(const uint8_t* mem, uint32_t position, uint32_t step, int frames, int32_t gain_left,
                     int32_t gain_right, int32_t* left, int32_t* right) {
  mix_run8_plain(mem, position, step, frames, gain_left, gain_right, left, right);
}
#endif

// A run of frames cut where the loop wraps, each piece handed to mix as
// (position, frames before it, frames): for the mixers that do not follow
// a loop themselves. The run starts before loop_end, and no step is
// longer than the loop.
template <typename Mix>
inline void by_loop_pieces(uint32_t position, uint32_t step, int frames, uint32_t loop_end, uint32_t loop_length,
                           Mix mix) {
  int done = 0;
  while (done < frames) {
    int n = frames - done;
    if (loop_end != kNoLoop) n = int(std::min<uint32_t>(uint32_t(n), (loop_end - position + step - 1) / step));
    mix(position, done, n);
    position += uint32_t(n) * step;
    done += n;
    if (position >= loop_end) position -= loop_length;
  }
}

// The position a run of frames leaves: stepped, and taken back into its
// loop (if any) by whole lengths.
inline uint32_t advanced(uint32_t position, uint32_t step, int frames, uint32_t loop_end, uint32_t loop_length) {
  position += step * uint32_t(frames);
  if (loop_end == kNoLoop) return position & kPositionMask;
  if (position >= loop_end) position = loop_end - loop_length + (position - loop_end) % loop_length;
  return position;
}

// The first frames of a plane set to one level, four at a time: the last
// four may reach past them, never past the plane (a multiple of four).
inline void fill_plane(int32_t* plane, int frames, int32_t level) {
#if defined(__SSE2__)
  if (use_avx2) {
    fill_plane_avx2(plane, frames, level);
    return;
  }
  const __m128i v = _mm_set1_epi32(level);
  for (int i = 0; i < frames; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + i), v);
#else
  std::fill(plane, plane + frames, level);
#endif
}

// 16-bit voices: the samples first, then each side.
inline void mix_run16(const uint8_t* mem, uint32_t position, uint32_t step, int frames, int32_t gain_left,
                      int32_t gain_right, int32_t* __restrict left, int32_t* __restrict right,
                      int32_t* __restrict samples) {
  for (int i = 0; i < frames; ++i) {
    samples[i] = sample_at<true>(mem, position);
    position += step;
  }
  for (int i = 0; i < frames; ++i) left[i] += scaled(samples[i], gain_left);
  for (int i = 0; i < frames; ++i) right[i] += scaled(samples[i], gain_right);
}

}  // namespace

namespace {
struct OutputRates {
  int hz[33];
  constexpr OutputRates() : hz() {
    for (int n = 1; n <= 32; ++n) hz[n] = int((UltraSound::kVoiceVisitsPerSecond + n / 2) / n);
  }
};
constexpr OutputRates kOutputRates;
}  // namespace

int UltraSound::output_rate_hz(int voices) {
  if (voices >= 1 && voices <= 32) return kOutputRates.hz[voices];
  return int((kVoiceVisitsPerSecond + voices / 2) / voices);
}

// Makes every frame whose time has come: called at every access to the
// card's ports, which mostly finds none.
inline void UltraSound::catch_up() {
  if (machine_.clock().now() >= next_frame_) render_due();
}

void UltraSound::set_vector_mixing(bool allowed) {
#if defined(__SSE2__)
  use_avx2 = allowed && kHostHasAvx2;
#else
  (void)allowed;
#endif
}

UltraSound::UltraSound(Machine& machine, Settings settings)
    : machine_(machine), settings_(settings), dram_(kMemoryMax + kMemoryPad, 0) {
  settings_.memory_bytes = std::min(settings_.memory_bytes, kMemoryMax);
  IoBus::Mapping low;
  low.read8 = [this](uint16_t p) { return read_port(p); };
  low.write8 = [this](uint16_t p, uint8_t v) { write_port(p, v); };
  low_ports_ = machine_.io().map(settings_.port, 16, low);
  IoBus::Mapping high = low;
  // Register data is decoded as a word at +104h.
  high.read16 = [this](uint16_t p) -> uint16_t {
    if (p == settings_.port + 0x104) {
      catch_up();
      return read_register(register_select_);
    }
    return uint16_t(read_port(p) | (read_port(uint16_t(p + 1)) << 8));
  };
  high.write16 = [this](uint16_t p, uint16_t v) {
    if (p == settings_.port + 0x104) {
      catch_up();
      latch_next_ = false;
      write_register(register_select_, v);
      return;
    }
    write_port(p, uint8_t(v));
    write_port(uint16_t(p + 1), uint8_t(v >> 8));
  };
  high_ports_ = machine_.io().map(uint16_t(settings_.port + 0x100), 16, high);
  IoBus::Mapping rev;
  rev.read8 = [this](uint16_t) -> uint8_t { return settings_.max ? 0x0A : 0xFF; };
  revision_port_ = machine_.io().map(uint16_t(settings_.port + 0x506), 1, rev);

  // Its output goes out on its own clock: that wakes no waiting program.
  frame_event_ = machine_.clock().add_event([this] { service(); }, true);
  dma_event_ = machine_.clock().add_event([this] { service_dram_dma(); });

  // The latches as the card's start-up program set them from its settings.
  for (int code = 1; code < 8; ++code) {
    if (kIrqOfCode[code] == settings_.irq) irq_latch_ = uint8_t(code);
    if (kDmaOfCode[code] == settings_.dma) dma_latch_ = uint8_t(code);
  }
  irq_line_ = kIrqOfCode[irq_latch_ & 7];
  dma_channel_ = kDmaOfCode[dma_latch_ & 7];

  // The CS4231: mode and ID register; the start-up program leaves the
  // codec enabled at base + 10Ch with the GF1's input (Aux 1) at 0 dB.
  codec_[12] = 0x8A;
  codec_[2] = codec_[3] = 0x08;
  if (settings_.max) write_board_control(uint8_t((((settings_.port + 0x10C) >> 4) & 0x0F) | 0x40));
  reset_gf1();
}

UltraSound::~UltraSound() {
  machine_.clock().cancel(frame_event_);
  machine_.clock().cancel(dma_event_);
  if (dram_dma_.active && dram_dma_.channel >= 0) machine_.dma().set_request(dram_dma_.channel, false);
  if (irq_high_ && irq_line_ >= 0) machine_.pic().lower(irq_line_);
}

void UltraSound::reset_gf1() {
  for (Voice& v : voices_) {
    v.control = 0x03;
    v.ramp_control = 0x03;
    v.volume = 0;
    v.pan = 7;
    v.ramp_phase = 0;
  }
  active_voices_ = 14;
  dma_control_ = 0;
  dma_tc_pending_ = false;
  if (dram_dma_.active) {
    if (dram_dma_.channel >= 0) machine_.dma().set_request(dram_dma_.channel, false);
    machine_.clock().cancel(dma_event_);
  }
  dram_dma_ = DramDma{};
  timer_control_ = 0;
  sampling_control_ = 0;
  wave_irqs_ = ramp_irqs_ = 0;
  quiet_ = 0;
  update_irq();
}

// ---- Ports ----

uint8_t UltraSound::read_port(uint16_t port) {
  catch_up();
  uint16_t off = uint16_t(port - settings_.port);
  switch (off) {
    case 0x006: {
      uint8_t status = 0;
      if (wave_irqs_) status |= kStatusWave;
      if (ramp_irqs_) status |= kStatusRamp;
      if (dma_tc_pending_) status |= kStatusDma;
      return status;
    }
    case 0x102:
      return voice_select_;
    case 0x103:
      return register_select_;
    case 0x104:
      return uint8_t(read_register(register_select_));
    case 0x105:
      return uint8_t(read_register(register_select_) >> 8);
    case 0x107:
      return peek_memory(dram_address_);
    default:
      return 0xFF;
  }
}

void UltraSound::write_port(uint16_t port, uint8_t value) {
  catch_up();
  uint16_t off = uint16_t(port - settings_.port);
  bool after_mix_control = latch_next_;
  latch_next_ = false;
  switch (off) {
    case 0x000:
      mix_control_ = value;
      latch_next_ = true;
      update_irq();
      schedule_service();
      break;
    case 0x00B:
      // The latch is written only as the very next write after the mix
      // control, and only while the register controls select it.
      if (after_mix_control && register_controls_ == 0) write_latch(value);
      break;
    case 0x00F:
      register_controls_ = value;
      break;
    case 0x102:
      voice_select_ = value & 31;
      break;
    case 0x103:
      register_select_ = value;
      break;
    case 0x104:
      data_low_ = value;
      break;
    case 0x105:
      // 8-bit registers take the byte here; 16-bit ones take the low byte
      // written before and change now.
      write_register(register_select_, uint16_t((value << 8) | data_low_));
      break;
    case 0x106:
      if (settings_.max) write_board_control(value);
      break;
    case 0x107:
      store_memory(dram_address_, value);
      break;
    default:
      break;
  }
}

void UltraSound::write_latch(uint8_t value) {
  bool was_high = irq_high_;
  int old_line = irq_line_;
  if (mix_control_ & kSelectIrqLatch) {
    irq_latch_ = value;
    irq_line_ = kIrqOfCode[value & 7];
  } else {
    dma_latch_ = value;
    dma_channel_ = kDmaOfCode[value & 7];
  }
  if (was_high && old_line != irq_line_) {
    machine_.pic().lower(old_line);
    irq_high_ = false;
  }
  update_irq();
}

namespace {
bool eight_bit_register(uint8_t reg) {
  // clang-format off
  switch (reg & 0x7F) {
    case 0x00: case 0x06: case 0x07: case 0x08: case 0x0C: case 0x0D: case 0x0E:
      return reg < 0x40 || (reg >= 0x80 && reg < 0x90);
    default:
      break;
  }
  // clang-format on
  // clang-format off
  switch (reg) {
    case 0x41: case 0x44: case 0x45: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4C: case 0x8F:
      return true;
    default:
      return false;
  }
  // clang-format on
}
}  // namespace

uint16_t UltraSound::read_register(uint8_t reg) {
  Voice& v = voices_[voice_select_];
  auto byte = [](uint8_t b) { return uint16_t(b << 8); };  // 8-bit registers read at the high port
  // clang-format off
  switch (reg) {
    case 0x80: return byte(v.control);
    case 0x81: return v.frequency;
    case 0x82: return uint16_t(v.start >> 16);
    case 0x83: return uint16_t(v.start);
    case 0x84: return uint16_t(v.end >> 16);
    case 0x85: return uint16_t(v.end);
    case 0x86: return byte(v.ramp_rate);
    case 0x87: return byte(v.ramp_start);
    case 0x88: return byte(v.ramp_end);
    case 0x89: return v.volume;
    case 0x8A: return uint16_t(v.current >> 16);
    case 0x8B: return uint16_t(v.current);
    case 0x8C: return byte(v.pan);
    case 0x8D: return byte(v.ramp_control);
    case 0x8E: return byte(uint8_t(0xC0 | (active_voices_ - 1)));
    case 0x8F: {
      // The lowest voice with an IRQ pending: bit 7 low for its wavetable
      // IRQ, bit 6 low for its ramp IRQ. Reading clears both.
      uint32_t pending = wave_irqs_ | ramp_irqs_;
      if (!pending) return byte(0xE0);
      int n = __builtin_ctz(pending);
      uint32_t bit = 1u << n;
      uint8_t value = uint8_t(0x20 | n);
      if (!(wave_irqs_ & bit)) value |= 0x80;
      if (!(ramp_irqs_ & bit)) value |= 0x40;
      wave_irqs_ &= ~bit;
      ramp_irqs_ &= ~bit;
      voices_[n].control &= uint8_t(~kIrqPending);
      voices_[n].ramp_control &= uint8_t(~kIrqPending);
      update_irq();
      return byte(value);
    }
    case 0x41: {
      uint8_t value = uint8_t((dma_control_ & ~kDmaTcPending) | (dma_tc_pending_ ? kDmaTcPending : 0));
      dma_tc_pending_ = false;
      update_irq();
      return byte(value);
    }
    case 0x42: return dma_address_;
    case 0x43: return uint16_t(dram_address_);
    case 0x44: return byte(uint8_t(dram_address_ >> 16));
    case 0x45: return byte(timer_control_);
    case 0x49: {
      uint8_t value = sampling_control_;
      sampling_control_ &= uint8_t(~0x40);
      return byte(value);
    }
    case 0x4C: return byte(reset_);
    default: return 0;
  }
  // clang-format on
}

void UltraSound::write_register(uint8_t reg, uint16_t value) {
  Voice& v = voices_[voice_select_];
  const uint32_t bit = 1u << voice_select_;
  uint8_t b = uint8_t(eight_bit_register(reg) ? value >> 8 : value);
  if (reg <= 0x0D) quiet_ &= ~bit;
  // The high word of an address holds its bits 19..7 in bits 12..0.
  auto high = [](uint32_t pos, uint16_t w) { return ((pos & 0xFFFF) | (uint32_t(w) << 16)) & kPositionMask; };
  auto low = [](uint32_t pos, uint16_t w) { return (pos & 0xFFFF0000u) | w; };
  // clang-format off
  switch (reg) {
    case 0x00:
      // Stopping takes either bit; bit 7 with bit 5 sets the IRQ pending by
      // hand, any other write clears it.
      if (b & kStop) b |= kStopped;
      if ((b & (kIrqPending | kIrqEnable)) == (kIrqPending | kIrqEnable)) {
        wave_irqs_ |= bit;
      } else {
        b &= uint8_t(~kIrqPending);
        wave_irqs_ &= ~bit;
      }
      v.control = b;
      update_irq();
      break;
    case 0x01: v.frequency = value; break;
    case 0x02: v.start = high(v.start, value); break;
    case 0x03: v.start = low(v.start, value); break;
    case 0x04: v.end = high(v.end, value); break;
    case 0x05: v.end = low(v.end, value); break;
    case 0x06: v.ramp_rate = b; break;
    case 0x07: v.ramp_start = b; break;
    case 0x08: v.ramp_end = b; break;
    case 0x09: v.volume = value; break;
    case 0x0A: v.current = high(v.current, value); break;
    case 0x0B: v.current = low(v.current, value); break;
    case 0x0C: v.pan = b & 0x0F; break;
    case 0x0D:
      if (b & kStop) b |= kStopped;
      if ((b & (kIrqPending | kIrqEnable)) == (kIrqPending | kIrqEnable)) {
        ramp_irqs_ |= bit;
      } else {
        b &= uint8_t(~kIrqPending);
        ramp_irqs_ &= ~bit;
      }
      v.ramp_control = b;
      v.ramp_phase = 0;  // a ramp (re)started counts its steps from here
      update_irq();
      break;
    case 0x0E: {
      int n = (b & 0x1F) + 1;
      n = n < 14 ? 14 : n;
      if (n != active_voices_) {
        // The frames of the old count go out in its format; the next
        // frame comes when the old timing would have made it.
        flush();
        Nanos next = next_frame_;
        active_voices_ = n;
        if (running_) {
          epoch_ = next;
          epoch_frames_ = 0;
          next_frame_ = next;
        }
        schedule_service();
      }
      break;
    }
    case 0x41:
      dma_control_ = b;
      if (b & kDmaEnable) {
        start_dram_dma();
      } else if (dram_dma_.active) {
        if (dram_dma_.channel >= 0) machine_.dma().set_request(dram_dma_.channel, false);
        dram_dma_.active = false;
        machine_.clock().cancel(dma_event_);
      }
      break;
    case 0x42: dma_address_ = value; break;
    case 0x43: dram_address_ = (dram_address_ & 0xF0000u) | value; break;
    case 0x44: dram_address_ = (dram_address_ & 0xFFFFu) | (uint32_t(b & 0x0F) << 16); break;
    case 0x45: timer_control_ = b; break;
    case 0x46: timer1_ = b; break;
    case 0x47: timer2_ = b; break;
    case 0x49: sampling_control_ = b; break;
    case 0x4C: {
      // Bit 0 low holds the GF1 in reset; card memory survives.
      bool was_running = running_;
      if (!(b & kRun)) reset_gf1();
      reset_ = b;
      if (was_running && !(b & kRun)) {
        flush();
        running_ = false;
        next_frame_ = kNever;
        machine_.clock().cancel(frame_event_);
      } else if (!was_running && (b & kRun)) {
        start_frame_clock();
      }
      update_irq();
      schedule_service();
      break;
    }
    default: break;
  }
  // clang-format on
  // A change of a voice's IRQ bits may move when the next IRQ falls due.
  if (reg <= 0x0D && irq_line_ >= 0 && (reset_ & kMasterIrq)) schedule_service();
}

// ---- UltraSound MAX ----

void UltraSound::write_board_control(uint8_t value) {
  board_control_ = value;
  uint16_t port = (value & 0x40) ? uint16_t(0x30C + ((value & 0x0F) << 4)) : 0;
  flush();  // the codec's gain changes what follows
  if (port == codec_port_) return;
  codec_port_ = port;
  codec_ports_ = IoBus::Handle{};
  if (!port) return;
  IoBus::Mapping m;
  m.read8 = [this](uint16_t p) { return read_codec(uint16_t(p - codec_port_)); };
  m.write8 = [this](uint16_t p, uint8_t v) { write_codec(uint16_t(p - codec_port_), v); };
  codec_ports_ = machine_.io().map(port, 4, m);
}

// CS4231 at its four ports: index (bits 4..0 the register, bit 6 mode
// change enable; bit 7 would read 1 while it initialises, which it never
// does here), indexed data, status, PIO data.
uint8_t UltraSound::read_codec(uint16_t offset) {
  catch_up();
  switch (offset) {
    case 0:
      return codec_index_;
    case 1:
      return codec_[codec_index_ & 31];
    default:
      return 0x00;
  }
}

void UltraSound::write_codec(uint16_t offset, uint8_t value) {
  catch_up();
  if (offset == 0) {
    codec_index_ = value & 0x7F;
  } else if (offset == 1) {
    int r = codec_index_ & 31;
    if (r == 2 || r == 3) flush();  // the GF1's gain: the frames before keep the old one
    // Mode and ID: only the mode 2 bit can be written.
    if (r == 12) value = uint8_t(0x8A | (value & 0x40));
    codec_[r] = value;
  }
}

void UltraSound::store_memory(uint32_t address, uint8_t value) {
  if (address >= settings_.memory_bytes) return;  // lost: no memory there
  dram_[address] = value;
  if (address == 0) dram_[kMemoryMax] = value;  // the guard after the last address
}

// ---- Frame clock ----

Nanos UltraSound::frame_time(int64_t frame) const {
  int64_t scaled = frame * int64_t(active_voices_) * kSecond;
  return epoch_ + (scaled + kVoiceVisitsPerSecond - 1) / kVoiceVisitsPerSecond;
}

void UltraSound::start_frame_clock() {
  running_ = true;
  epoch_ = machine_.clock().now();
  epoch_frames_ = 0;
  frames_made_ = 0;
  next_frame_ = epoch_;
}

// The frames whose time has come, from the first still to make.
void UltraSound::render_due() {
  const Nanos now = machine_.clock().now();
  for (;;) {
    Nanos span = now - epoch_;
    if (span >= active_voices_ * kEpochSpanPerVoice) {
      render(kEpochFrames - epoch_frames_);  // to the end of this epoch
      continue;
    }
    int64_t due = span * kVoiceVisitsPerSecond / (active_voices_ * kSecond) + 1 - epoch_frames_;
    if (due > 0) render(due);
    break;
  }
}

void UltraSound::render(int64_t frames) {
  while (frames > 0) {
    int n = int(std::min<int64_t>({frames, kBlockFrames, kEpochFrames - epoch_frames_}));
    render_block(n);
    frames -= n;
    frames_made_ += uint64_t(n);
    epoch_frames_ += n;
    if (epoch_frames_ == kEpochFrames) {
      epoch_ += active_voices_ * kEpochSpanPerVoice;
      epoch_frames_ = 0;
    }
  }
  next_frame_ = frame_time(epoch_frames_);
  update_irq();
}

bool UltraSound::muted() const {
  // Mix control bit 1 turns the line output off; drivers write 03h to
  // silence the card. Without the DAC bit nothing is heard either.
  return (mix_control_ & kOutputOff) || !(reset_ & kDacEnable);
}

void UltraSound::render_block(int frames) {
  const bool heard = machine_.audio_sink() != nullptr;
  const bool mixed = heard && !muted();
  // Voices in which nothing moves: a stopped voice is frozen, not muted.
  // The card goes on sounding the sample at its position, at its volume:
  // a level for the whole block, which the planes start from.
  int32_t steady_left = 0, steady_right = 0;
  uint32_t moving = 0;
  uint32_t voices = ~quiet_ & (active_voices_ == 32 ? ~0u : (1u << active_voices_) - 1);
  for (; voices; voices &= voices - 1) {
    const int n = std::countr_zero(voices);
    const Voice& v = voices_[n];
    if (runs(v.control) || runs(v.ramp_control)) {
      moving |= 1u << n;
      continue;
    }
    if (!mixed) continue;
    int32_t left, right;
    side_gains(v.volume, v.pan, left, right);
    if (left == 0 && right == 0) {
      quiet_ |= 1u << n;  // until its registers change
      continue;
    }
    const int32_t s = (v.control & kSixteenBit) ? sample_at<true>(dram_.data(), v.current)
                                                : sample_at<false>(dram_.data(), v.current);
    steady_left += scaled(s, left);
    steady_right += scaled(s, right);
  }
  int32_t* mix = mix_.data();
  static_assert(kPlane % 8 == 0, "fill_plane sets eight frames at a time");
  if (heard) {
    fill_plane(mix, frames, steady_left);
    fill_plane(mix + kPlane, frames, steady_right);
  }
  for (; moving; moving &= moving - 1) run_voice(std::countr_zero(moving), mixed ? mix : nullptr, frames);
  if (heard) put_frames(mix, frames);
}

// A voice that moves, through a block: runs of frames in which neither its
// address nor its ramp reaches an event go through the plain loop; the
// frame with the event goes through the general one.
void UltraSound::run_voice(int n, int32_t* mix, int frames) {
  Voice& v = voices_[n];
  // A forward loop followed inside the runs: its wraps need no frame of
  // their own. Nothing in a block changes what makes it one.
  const bool inline_loop = loops_inline(v);
  int i = 0;
  while (i < frames) {
    int plain = inline_loop ? ramp_frames(v, frames - i) : plain_frames(v, frames - i);
    if (plain > 0) {
      const uint32_t from = v.current;
      mix_plain(v, mix ? mix + i : nullptr, plain, inline_loop);
      // A wrap among them raises the voice's IRQ as its frame would.
      if (inline_loop && (v.control & kIrqEnable) && from + (v.frequency >> 1) * uint32_t(plain) >= v.end) {
        v.control |= kIrqPending;
        wave_irqs_ |= 1u << n;
      }
      i += plain;
    }
    if (i < frames) {
      single_frame(n, mix ? mix + i : nullptr);
      ++i;
    }
  }
}

// How many of the next frames (at most limit) step the address without
// reaching its boundary and leave the ramp between steps.
int UltraSound::plain_frames(const Voice& v, int limit) const {
  int64_t r = limit;
  if (runs(v.control)) {
    // Positions and distances are 29-bit: 32-bit quotients, which are cheaper.
    const uint32_t step = v.frequency >> 1;
    const bool free_running = !(v.control & kLoop) && (v.ramp_control & kRollover);
    if (!(v.control & kBackward)) {
      if (v.current < v.end) {
        if (step > 0) r = std::min<int64_t>(r, int64_t((v.end - v.current + step - 1) / step) - 1);
      } else if (!free_running) {
        r = 0;
      } else if (step > 0) {
        r = std::min<int64_t>(r, (kPositionMask - v.current) / step);  // up to the wrap
      }
    } else {
      if (v.current > v.start) {
        if (step > 0) r = std::min<int64_t>(r, int64_t((v.current - v.start + step - 1) / step) - 1);
      } else if (!free_running) {
        r = 0;
      } else if (step > 0) {
        r = std::min<int64_t>(r, v.current / step);
      }
    }
  }
  if (runs(v.ramp_control)) r = std::min<int64_t>(r, frames_to_ramp_bound(v));
  return int(std::max<int64_t>(r, 0));
}

// A voice whose runs go on through the wraps of its loop: a forward loop,
// not bidirectional, the position before its end and no step longer than
// the loop, so that a wrap takes the position back inside it.
bool UltraSound::loops_inline(const Voice& v) {
  const uint32_t step = v.frequency >> 1;
  return (v.control & (kStopped | kStop | kLoop | kBidirectional | kBackward)) == kLoop && v.current < v.end &&
         v.start < v.end && step > 0 && step <= v.end - v.start;
}

// How many of the next frames (at most limit) leave the ramp between steps.
int UltraSound::ramp_frames(const Voice& v, int limit) {
  if (!runs(v.ramp_control)) return limit;
  return int(std::clamp<int64_t>(frames_to_ramp_bound(v), 0, limit));
}

// Frames before the one whose ramp step reaches the ramp's bound; the steps
// on the way belong to plain runs.
int64_t UltraSound::frames_to_ramp_bound(const Voice& v) {
  const int32_t inc = v.ramp_rate & 63;
  const int32_t level = v.volume >> 4;
  const int32_t distance = (v.ramp_control & kBackward) ? level - (v.ramp_start << 4) : (v.ramp_end << 4) - level;
  const int64_t period = ramp_period(v.ramp_rate);
  int64_t steps;  // the step that reaches it
  if (distance <= 0)
    steps = 1;
  else if (inc == 0)
    return int64_t(1) << 40;  // never
  else
    steps = (distance + inc - 1) / inc;
  return period - v.ramp_phase - 1 + (steps - 1) * period;
}

void UltraSound::mix_plain(Voice& v, int32_t* mix, int frames, bool inline_loop) {
  const bool moving = runs(v.control);
  const uint32_t step = !moving                   ? 0
                        : (v.control & kBackward) ? uint32_t(-int32_t(v.frequency >> 1))
                                                  : uint32_t(v.frequency >> 1);
  const uint32_t loop_end = inline_loop ? v.end : kNoLoop, loop_length = v.end - v.start;
  if (!runs(v.ramp_control)) {
    mix_steady(v, step, loop_end, loop_length, mix, frames);
    return;
  }
  // A ramp on its way: pieces of steady volume between its steps, none of
  // which reaches the bound.
  const int period = ramp_period(v.ramp_rate);
  const int32_t inc = (v.ramp_control & kBackward) ? -(v.ramp_rate & 63) : (v.ramp_rate & 63);
  if (!mix) {
    const int steps = (v.ramp_phase + frames) / period;
    v.ramp_phase = uint16_t((v.ramp_phase + frames) % period);
    v.volume = uint16_t(((v.volume >> 4) + inc * steps) << 4);
    v.current = advanced(v.current, step, frames, loop_end, loop_length);
    return;
  }
  if (period == 1 && !(v.control & kSixteenBit)) {
    // A new volume every frame.
#if defined(__SSE2__)
    if (use_avx2) {
      v.current = mix_ramp8_avx2(dram_.data(), v.current, step, frames, loop_end, loop_length, v.volume >> 4, inc,
                                 kPanLeft[v.pan], kPanRight[v.pan], mix, mix + kPlane);
      v.volume = uint16_t(((v.volume >> 4) + inc * frames) << 4);
      return;
    }
#endif
    const uint8_t* mem = dram_.data();
    uint32_t position = v.current;
    int32_t level = v.volume >> 4;
    for (int i = 0; i < frames; ++i) {
      int32_t left, right;
      side_gains(uint16_t(level << 4), v.pan, left, right);
      const uint32_t a = (position >> 9) & kAddressMask;
      const int32_t f = int32_t(position & 511);
      const int32_t s = (int8_t(mem[a]) * (512 - f) + int8_t(mem[a + 1]) * f) >> 1;
      mix[i] += scaled(s, left);
      mix[kPlane + i] += scaled(s, right);
      position += step;
      if (position >= loop_end) position -= loop_length;
      level += inc;
    }
    v.current = position & kPositionMask;
    v.volume = uint16_t(level << 4);
    return;
  }
  while (frames > 0) {
    const int piece = std::min(frames, period - v.ramp_phase);
    mix_steady(v, step, loop_end, loop_length, mix, piece);
    if (mix) mix += piece;
    frames -= piece;
    v.ramp_phase = uint16_t(v.ramp_phase + piece);
    if (v.ramp_phase >= period) {
      v.ramp_phase = 0;
      v.volume = uint16_t(((v.volume >> 4) + inc) << 4);
    }
  }
}

// A run at one volume, through the wraps of its loop if loop_end is not
// kNoLoop.
void UltraSound::mix_steady(Voice& v, uint32_t step, uint32_t loop_end, uint32_t loop_length, int32_t* mix,
                            int frames) {
  if (mix) {
    int32_t left, right;
    side_gains(v.volume, v.pan, left, right);
    const uint8_t* mem = dram_.data();
    if (left > 0 || right > 0) {
      if (v.control & kSixteenBit) {
        by_loop_pieces(v.current, step, frames, loop_end, loop_length, [&](uint32_t position, int done, int n) {
          mix_run16(mem, position, step, n, left, right, mix + done, mix + kPlane + done, samples_.data());
        });
      }
#if defined(__SSE2__)
      else if (use_avx2) {
        v.current = mix_run8_avx2(mem, v.current, step, frames, loop_end, loop_length, left, right, mix, mix + kPlane);
        return;
      }
#endif
      else {
        by_loop_pieces(v.current, step, frames, loop_end, loop_length, [&](uint32_t position, int done, int n) {
          mix_run8(mem, position, step, n, left, right, mix + done, mix + kPlane + done);
        });
      }
    }
  }
  v.current = advanced(v.current, step, frames, loop_end, loop_length);
}

// A frame with an event: mix, step the address and handle its boundary,
// then step the ramp.
void UltraSound::single_frame(int n, int32_t* mix) {
  Voice& v = voices_[n];
  const bool ramping = runs(v.ramp_control);
  const bool moving = runs(v.control);
  const bool forward = !(v.control & kBackward);
  const uint32_t old = v.current;
  if (mix) {
    int32_t left, right;
    side_gains(v.volume, v.pan, left, right);
    if (left > 0 || right > 0) {
      int32_t s = (v.control & kSixteenBit) ? sample_at<true>(dram_.data(), old) : sample_at<false>(dram_.data(), old);
      mix[0] += scaled(s, left);
      mix[kPlane] += scaled(s, right);
    }
  }
  if (moving) {
    const int64_t step = v.frequency >> 1;
    int64_t next = forward ? int64_t(old) + step : int64_t(old) - step;
    const bool free_running = !(v.control & kLoop) && (v.ramp_control & kRollover);
    bool reached;
    if (free_running)  // rollover: only a crossing raises the IRQ
      reached = forward ? (old < v.end && next >= v.end) : (old > v.start && next <= v.start);
    else
      reached = forward ? next >= v.end : next <= v.start;
    if (reached) {
      address_boundary(n, uint64_t(next), forward);
    } else {
      v.current = uint32_t(next) & kPositionMask;
    }
  }
  if (ramping && ++v.ramp_phase >= ramp_period(v.ramp_rate)) {
    v.ramp_phase = 0;
    ramp_step(n);
  }
}

// The position went to or past the end (forward) or the start (backward).
void UltraSound::address_boundary(int n, uint64_t position, bool forward) {
  Voice& v = voices_[n];
  const int64_t pos = int64_t(position);
  if (v.control & kIrqEnable) {
    v.control |= kIrqPending;
    wave_irqs_ |= 1u << n;
  }
  int64_t result;
  if (v.control & kLoop) {
    if (v.control & kBidirectional) {
      v.control ^= kBackward;
      result = forward ? int64_t(v.end) - (pos - v.end) : int64_t(v.start) + (v.start - pos);
    } else {
      result = forward ? int64_t(v.start) + (pos - v.end) : int64_t(v.end) - (v.start - pos);
    }
  } else if (v.ramp_control & kRollover) {
    result = pos;  // streaming: goes on past the end
  } else {
    v.control |= kStopped;
    result = forward ? v.end : v.start;
  }
  v.current = uint32_t(result) & kPositionMask;
}

// One step of the volume ramp, in 12-bit volume steps.
void UltraSound::ramp_step(int n) {
  Voice& v = voices_[n];
  int32_t level = v.volume >> 4;
  const int32_t inc = v.ramp_rate & 63;
  const int32_t low = v.ramp_start << 4, high = v.ramp_end << 4;
  const bool down = v.ramp_control & kBackward;
  level += down ? -inc : inc;
  const bool reached = down ? level <= low : level >= high;
  if (reached) {
    // The bound is where the ramp came to; with the volume already beyond
    // it at the start, the first step lands there too.
    const int32_t bound = down ? low : high;
    const int32_t over = down ? low - level : level - high;
    if (v.ramp_control & kIrqEnable) {
      v.ramp_control |= kIrqPending;
      ramp_irqs_ |= 1u << n;
    }
    if (v.ramp_control & kLoop) {
      if (v.ramp_control & kBidirectional) {
        v.ramp_control ^= kBackward;
        level = down ? bound + over : bound - over;
      } else {
        level = down ? high - over : low + over;
      }
    } else {
      v.ramp_control |= kStopped;
      level = bound;
    }
  }
  level = std::clamp(level, 0, 4095);
  v.volume = uint16_t(level << 4);
}

void UltraSound::put_frames(const int32_t* mix, int frames) {
  AudioFormat format{output_rate_hz(), 2, 16};
  if (out_frames_ > 0 && (!(format == out_format_) || out_frames_ + frames > kOutFrames)) flush();
  out_format_ = format;
  const int32_t* left = mix;
  const int32_t* right = mix + kPlane;
  int16_t* out = out_.data() + 2 * out_frames_;
  out_frames_ += frames;
  // On the MAX with its codec enabled the GF1 reaches the output through
  // the codec's Aux 1 input, with its gain and mute.
  if (settings_.max && codec_port_ != 0 && (codec_[2] != 0x08 || codec_[3] != 0x08)) {
    const int64_t gain_left = (codec_[2] & 0x80) ? 0 : kAuxGain[codec_[2] & 31];
    const int64_t gain_right = (codec_[3] & 0x80) ? 0 : kAuxGain[codec_[3] & 31];
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = int16_t(std::clamp<int64_t>((left[i] * gain_left) >> 16, -32768, 32767));
      out[2 * i + 1] = int16_t(std::clamp<int64_t>((right[i] * gain_right) >> 16, -32768, 32767));
    }
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  if (use_avx2) {
    interleave_avx2(left, right, frames, out);
    return;
  }
  // Saturated to 16 bits and interleaved, eight frames at a time.
  for (; i + 8 <= frames; i += 8) {
    const __m128i l = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i + 4)));
    const __m128i r = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#endif
  for (; i < frames; ++i) {
    out[2 * i] = int16_t(std::clamp(left[i], -32768, 32767));
    out[2 * i + 1] = int16_t(std::clamp(right[i], -32768, 32767));
  }
}

void UltraSound::flush() {
  if (out_frames_ == 0) return;
  if (AudioSink* sink = machine_.audio_sink()) {
    // The sink takes little-endian samples.
    if constexpr (std::endian::native != std::endian::little)
      for (int i = 0; i < 2 * out_frames_; ++i) {
        const uint16_t w = uint16_t(out_[size_t(i)]);
        out_[size_t(i)] = int16_t(uint16_t((w >> 8) | (w << 8)));
      }
    sink->write(out_format_, reinterpret_cast<const uint8_t*>(out_.data()), out_frames_);
  }
  out_frames_ = 0;
}

void UltraSound::flush_audio() {
  catch_up();
  flush();
}

void UltraSound::service() {
  catch_up();
  flush();
  schedule_service();
}

void UltraSound::schedule_service() {
  Clock& clock = machine_.clock();
  if (!running_) {
    clock.cancel(frame_event_);
    return;
  }
  Nanos now = clock.now();
  const AudioSink* sink = machine_.audio_sink();
  Nanos next = now + (!sink || !sink->wants_frames_soon() ? kLongServicePeriod : kServicePeriod);
  // With a voice IRQ able to reach the bus, wake at the frame that raises it.
  if (irq_line_ >= 0 && (reset_ & kMasterIrq) && (mix_control_ & kLatchesOn)) {
    int64_t frames = frames_to_voice_irq();
    if (frames >= 0) next = std::min(next, std::max(now + 1, frame_time(epoch_frames_ + frames)));
  }
  // Never later than already planned: the output keeps its pace however
  // often the program writes.
  if (clock.scheduled(frame_event_) && clock.when(frame_event_) <= next) return;
  clock.schedule(frame_event_, next);
}

// Frames from the next one to the first that may raise a voice IRQ (0: the
// next frame), or -1 when none will soon.
int64_t UltraSound::frames_to_voice_irq() const {
  constexpr int64_t kFar = 1 << 20;
  int64_t best = kFar;
  for (int n = 0; n < active_voices_; ++n) {
    const Voice& v = voices_[n];
    if ((v.control & kIrqEnable) && runs(v.control)) best = std::min<int64_t>(best, plain_frames(v, int(kFar)));
    if ((v.ramp_control & kIrqEnable) && runs(v.ramp_control)) best = std::min(best, frames_to_ramp_bound(v));
  }
  return best == kFar ? -1 : best;
}

// ---- Card memory by DMA ----

void UltraSound::start_dram_dma() {
  if (dram_dma_.active && dram_dma_.channel >= 0) machine_.dma().set_request(dram_dma_.channel, false);
  DramDma d;
  d.active = true;
  d.channel = dma_channel_;
  d.to_card = !(dma_control_ & kDmaToHost);
  // A 16-bit transfer needs a 16-bit channel; asked of an 8-bit one the
  // card moves bytes.
  d.sixteen = (dma_control_ & kDmaSixteenChannel) && d.channel >= 4;
  if (d.sixteen) {
    // 42h holds the bank in bits 15..14 and the word offset in 16-byte
    // units below.
    d.address = (uint32_t(dma_address_ & 0xC000) << 4) | ((uint32_t(dma_address_ & 0x1FFF) << 5) & 0x3FFFF);
  } else {
    d.address = uint32_t(dma_address_) << 4;
  }
  d.divisor = ((dma_control_ >> 3) & 3) + 1;
  d.start = machine_.clock().now();
  dram_dma_ = d;
  if (d.channel < 0) return;  // no channel latched: the card waits forever
  machine_.dma().set_request(d.channel, true);
  schedule_dram_dma();
}

// Every millisecond while the card moves data, and at the time of the
// unit that brings the controller to terminal count.
void UltraSound::schedule_dram_dma() {
  const DramDma& d = dram_dma_;
  Dma& dma = machine_.dma();
  Nanos now = machine_.clock().now();
  Nanos next = now + kDmaServicePeriod;
  if (!dma.masked(d.channel)) {
    const int64_t per_second = kDmaRequestsPerSecond / d.divisor;
    int64_t left = int64_t(dma.current_count(d.channel)) + 1;
    Nanos last = d.start + ((int64_t(d.done) + left) * kSecond + per_second - 1) / per_second;
    next = std::min(next, std::max(last, now + 1));
  }
  machine_.clock().schedule(dma_event_, next);
}

// The card takes one unit per request. The address counts up within its
// 256 KiB bank, which is why drivers split a transfer at a bank boundary.
void UltraSound::service_dram_dma() {
  DramDma& d = dram_dma_;
  if (!d.active || d.channel < 0) return;
  catch_up();  // voices see the memory as it was until now
  Dma& dma = machine_.dma();
  Nanos now = machine_.clock().now();
  const int64_t per_second = kDmaRequestsPerSecond / d.divisor;
  const int unit_bytes = d.channel >= 4 ? 2 : 1;
  const int64_t due = (now - d.start) * per_second / kSecond;
  int64_t want = due - int64_t(d.done);
  want = std::min<int64_t>(want, int64_t(dma_buffer_.size()) / unit_bytes);
  // The GF1 stops at terminal count even when the channel would auto-initialise.
  if (!dma.masked(d.channel)) want = std::min<int64_t>(want, int64_t(dma.current_count(d.channel)) + 1);
  bool tc = false;
  int moved = 0;
  auto step = [&](uint32_t a) { return (a & 0xC0000) | ((a + 1) & 0x3FFFF); };
  if (want > 0) {
    if (d.to_card) {
      moved = dma.read_for_device(d.channel, dma_buffer_.data(), int(want), &tc);
      const int bytes = moved * unit_bytes;
      for (int i = 0; i < bytes; ++i) {
        uint8_t value = dma_buffer_[size_t(i)];
        // The sign flip: every byte of 8-bit data, the high byte of 16-bit.
        if ((dma_control_ & kDmaInvert) && (!(dma_control_ & kDmaSixteenData) || (i & 1))) value ^= 0x80;
        store_memory(d.address, value);
        d.address = step(d.address);
      }
    } else {
      uint32_t a = d.address;
      const int bytes = int(want) * unit_bytes;
      for (int i = 0; i < bytes; ++i) {
        uint8_t value = peek_memory(a);
        if ((dma_control_ & kDmaInvert) && (!(dma_control_ & kDmaSixteenData) || (i & 1))) value ^= 0x80;
        dma_buffer_[size_t(i)] = value;
        a = step(a);
      }
      moved = dma.write_from_device(d.channel, dma_buffer_.data(), int(want), &tc);
      for (int i = 0; i < moved * unit_bytes; ++i) d.address = step(d.address);
    }
  }
  if (moved < want && !tc) {
    // The controller held back (masked): the card waits for it, no burst later.
    d.start = now - (int64_t(d.done) + moved) * kSecond / per_second;
  }
  d.done += uint64_t(moved);
  if (tc) {
    finish_dram_dma();
    return;
  }
  schedule_dram_dma();
}

void UltraSound::finish_dram_dma() {
  machine_.dma().set_request(dram_dma_.channel, false);
  dram_dma_.active = false;
  dma_control_ &= uint8_t(~kDmaEnable);
  if (dma_control_ & kDmaIrqEnable) dma_tc_pending_ = true;
  update_irq();
}

// ---- IRQ line ----

// The card drives its latched line while any source is pending, with the
// GF1's master IRQ enable and the latches on.
void UltraSound::update_irq() {
  bool pending = wave_irqs_ || ramp_irqs_ || dma_tc_pending_;
  bool high = pending && (reset_ & kMasterIrq) && (mix_control_ & kLatchesOn) && irq_line_ >= 0;
  if (high == irq_high_) return;
  irq_high_ = high;
  if (high)
    machine_.pic().raise(irq_line_);
  else
    machine_.pic().lower(irq_line_);
}

}  // namespace machine
