// What the sequencer asks of the clock that drives it: a tempo (a set-speed
// command of 32 or more, and 125 BPM whenever the song starts again) and a
// fresh phase. The tick clock of the output layer puts itself here; a driver
// whose clock works differently puts its own.
#pragma once

#include <cstdint>

constexpr uint8_t kDefaultTempo = 125;
// The range the mixing drivers' clock keeps a tempo in.
constexpr uint8_t kMinMixingTempo = 76, kMaxMixingTempo = 202;

// The mixing drivers' clock: about 1,024 interrupts a second, from the
// real-time clock or from the system timer at divisor 1,165; at every one
// a 32-bit phase accumulator moves on by the tempo's increment, and a carry
// out of it is a tick.
constexpr uint16_t kTimerRateHz = 1024;
constexpr uint16_t kFastTimerDivisor = 1165;  // 1,193,182 / 1,165 = 1,024.2 Hz
constexpr uint32_t kSystemTimerHz = 1193182;

// The increment for a tempo, kept within min..max BPM, at `timer_rate`
// interrupts a second: hz x 2^32 / timer_rate as two 16-bit long-division
// steps. A rate not above hz would overflow the first 16-bit quotient (or
// divide by 0); hz + 1 is the divisor then.
inline uint32_t tempo_increment(uint8_t bpm, uint8_t min, uint8_t max, uint16_t timer_rate) {
  if (bpm < min) bpm = min;
  if (bpm > max) bpm = max;
  uint32_t hz = uint32_t(2 * bpm / 5);
  uint32_t divisor = timer_rate > hz ? timer_rate : hz + 1;
  uint32_t dividend = hz << 16;
  uint32_t high = dividend / divisor;
  uint32_t low = ((dividend % divisor) << 16) / divisor;
  return (high << 16) | (low & 0xFFFF);
}

struct SongClock {
  void (*set_tempo)(uint8_t bpm);
  void (*restart_phase)();  // the next tick is a whole tick away
};
extern SongClock song_clock;
