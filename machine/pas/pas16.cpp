// Pro AudioSpectrum 16 registers, PCM engine and resident driver.
//
// Registers by their number for a card at 388h (a card elsewhere answers at
// number XOR (base XOR 388h)):
//   0B88h audio mixer / control        0B89h interrupt status (write 1s to clear)
//   0B8Ah audio filter control         0B8Bh interrupt control; bits 7-5 board revision (read-only)
//   0F88h/0F89h PCM data               0F8Ah cross channel control
//   1388h-138Bh local 8254 timer       8389h system configuration 2
//   838Ah system configuration 3       EF8Bh bit 3 = 16-bit capable
//   FF88h board model                  078Bh mixer (MVA508)
//
// The PCM engine: counter 0 of the local 8254 (gated by filter control
// bit 6) gives one pulse per sample value; in stereo the values go left,
// right, left... Each value comes from the card's DMA channel, a byte or a
// 16-bit word, whatever the channel's width. Counter 1 (gated by filter
// control bit 7) counts the DMA transfers and, each time it has counted
// its count, sets status bit 3 and reloads by itself.
#include "machine/pas/pas16.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pic.h"
#include "machine/volume_steps.h"

namespace machine {

namespace {
constexpr uint16_t kInterruptStatus = 0x0B89;
constexpr uint16_t kFilterControl = 0x0B8A;
constexpr uint16_t kInterruptControl = 0x0B8B;
constexpr uint16_t kCrossChannel = 0x0F8A;
constexpr uint16_t kTimer0 = 0x1388, kTimerControl = 0x138B;
constexpr uint16_t kSystemConfig2 = 0x8389, kSystemConfig3 = 0x838A;
constexpr uint16_t kMixer = 0x078B;
constexpr uint8_t kBoardRevisionBits = 0x20;  // revision 001b, as a PAS 16 reads
constexpr uint16_t kDriverRoutineOffset = 0x2F00;

// Interrupt status and control bits.
constexpr uint8_t kSampleTick = 0x04, kBufferCounter = 0x08, kSourceBits = 0x1F;
// Filter control.
constexpr uint8_t kUnmuted = 0x20, kTimerGate = 0x40, kCounterGate = 0x80;
// Cross channel control.
constexpr uint8_t kLeftToLeft = 0x08, kRightToLeft = 0x04, kLeftToRight = 0x02, kRightToRight = 0x01;
constexpr uint8_t kOutput = 0x10, kMono = 0x20, kPcmEnable = 0x40, kDmaEnable = 0x80;
// System configuration 2 and 3.
constexpr uint8_t kSixteenBit = 0x04, kTwelveBit = 0x08, kInvertSign = 0x10;
constexpr uint8_t kSlowClock = 0x02;
// MVA508: a select byte, its channel and input bits, and the PCM input.
constexpr uint8_t kMixerSelect = 0x80, kMixerSides = 0x60, kMixerLeft = 0x20, kMixerRight = 0x40;
constexpr uint8_t kMixerInput = 0x10, kMixerWhich = 0x07, kMixerPcm = 0x05;
constexpr uint8_t kMixerRecording = 0x20, kMixerLevel = 0x1F;

constexpr uint32_t kTimerClock = 1193180;  // the same crystal as the PC's timer
constexpr uint32_t kSlowTimerClock = 1008000;
constexpr Nanos kServicePeriod = kMillisecond;  // how often the engine fetches

int32_t clamp16(int32_t v) { return std::clamp(v, int32_t(-32768), int32_t(32767)); }
}  // namespace

ProAudioSpectrum::ProAudioSpectrum(Machine& machine, Settings settings) : machine_(machine), settings_(settings) {
  registers_ = {
      {0x0B88, 0x00},         {kInterruptStatus, 0x00}, {kFilterControl, 0x00}, {kInterruptControl, kBoardRevisionBits},
      {0x0F88, 0x00},         {0x0F89, 0x00},           {kCrossChannel, 0x00},  {0x1388, 0x00},
      {0x1389, 0x00},         {0x138A, 0x00},           {kTimerControl, 0x00},  {kSystemConfig2, 0x00},
      {kSystemConfig3, 0x00}, {0xEF8B, 0x08},           {0xFF88, 0x03},         {kMixer, 0x00},
  };
  for (const Register& r : registers_) {
    uint16_t default_port = r.default_port;
    IoBus::Mapping m;
    m.read8 = [this, default_port](uint16_t) { return read(default_port); };
    m.write8 = [this, default_port](uint16_t, uint8_t v) { write(default_port, v); };
    ports_.push_back(machine_.io().map(translate(default_port), 1, m));
  }
  // Its transfer steps end a program's wait for a key, as the chips' events
  // do: the program's polling between them is where the card's and the
  // clock's interrupts find it, and so decides how much each tick mixes.
  pcm_event_ = machine_.clock().add_event([this] { service(); });
  // The resident driver hooks the multiplex interrupt and passes on what is
  // not its own.
  previous_2f_ = machine_.cpu().vector(0x2F);
  FarAddress routine{map::kBiosRomSegment, kDriverRoutineOffset};
  machine_.cpu().place(routine, [this](Regs& r) { multiplex(r); });
  machine_.cpu().set_vector(0x2F, routine);
}

ProAudioSpectrum::~ProAudioSpectrum() { machine_.clock().cancel(pcm_event_); }

ProAudioSpectrum::Register* ProAudioSpectrum::find(uint16_t default_port) {
  for (Register& r : registers_)
    if (r.default_port == default_port) return &r;
  return nullptr;
}

uint8_t ProAudioSpectrum::register_value(uint16_t default_port) const {
  for (const Register& r : registers_)
    if (r.default_port == default_port) return r.value;
  return 0xFF;
}

uint8_t ProAudioSpectrum::read(uint16_t default_port) {
  if (default_port >= kTimer0 && default_port < kTimerControl) return timer_read(default_port - kTimer0);
  Register* r = find(default_port);
  return r ? r->value : 0xFF;
}

void ProAudioSpectrum::write(uint16_t default_port, uint8_t value) {
  Register* r = find(default_port);
  if (!r) return;
  // What the engine played up to now, it played with the old settings.
  if (playing_) service();
  switch (default_port) {
    case kInterruptControl:
      // The board revision bits do not take writes on a PAS 16.
      r->value = uint8_t((value & 0x1F) | kBoardRevisionBits);
      update_irq_line();
      schedule_next();
      return;
    case kInterruptStatus:
      r->value = uint8_t(r->value & ~value);
      update_irq_line();
      schedule_next();
      return;
    case kCrossChannel:
      // Enabling the PCM engine starts its left/right alternation afresh.
      if ((value & kPcmEnable) && !(r->value & kPcmEnable)) right_next_ = false;
      r->value = value;
      update_engine();
      return;
    case kTimerControl:
      r->value = value;
      timer_control(value);
      return;
    case kMixer:
      r->value = value;
      mixer_write(value);
      return;
    default:
      if (default_port >= kTimer0 && default_port < kTimerControl) {
        r->value = value;
        timer_write(default_port - kTimer0, value);
        return;
      }
      r->value = value;
      if (default_port == kFilterControl || default_port == kSystemConfig3) update_engine();
      return;
  }
}

// --- Local 8254 ---

void ProAudioSpectrum::timer_control(uint8_t value) {
  int n = value >> 6;
  if (n == 3) return;  // read-back command: not decoded
  Counter& c = counters_[n];
  uint8_t access = (value >> 4) & 3;
  if (access == 0) {
    // Latch: the count holds still for the next read(s).
    if (!c.latched) {
      c.latched = true;
      c.latch = timer_count(n);
    }
    return;
  }
  // A control word stops the counter until its new count is written.
  c.access = access;
  c.mode = (value >> 1) & 7;
  c.loaded = false;
  c.low_next = true;
  c.latched = false;
  if (n == 0) update_engine();
  schedule_next();
}

void ProAudioSpectrum::timer_write(int n, uint8_t value) {
  Counter& c = counters_[n];
  switch (c.access) {
    case 1:
      c.reload = value;
      break;
    case 2:
      c.reload = uint16_t(value << 8);
      break;
    default:
      if (c.low_next) {
        c.written_low = value;
        c.low_next = false;
        return;
      }
      c.reload = uint16_t(c.written_low | (value << 8));
      c.low_next = true;
      break;
  }
  c.loaded = true;
  count_loaded(n);
}

void ProAudioSpectrum::count_loaded(int n) {
  if (n == 1) {
    buffer_left_ = counters_[1].reload ? counters_[1].reload : 0x10000;
    schedule_next();
  } else if (n == 0) {
    // A new divisor starts a new period at once.
    if (playing_) restart_timer();
    update_engine();
  }
}

// The counting element: counter 1 counts transfers; counter 0 counts
// timer clocks down from its divisor.
uint16_t ProAudioSpectrum::timer_count(int n) const {
  const Counter& c = counters_[n];
  if (!c.loaded) return c.reload;
  if (n == 1) return uint16_t(buffer_left_);
  if (n == 0 && playing_) {
    uint64_t clocks = uint64_t(machine_.clock().now() - origin_) * ns_den_ / ns_num_;
    return uint16_t(divisor_ - clocks % divisor_);
  }
  return c.reload;
}

uint8_t ProAudioSpectrum::timer_read(int n) {
  Counter& c = counters_[n];
  uint16_t value = c.latched ? c.latch : timer_count(n);
  uint8_t byte;
  switch (c.access) {
    case 1:
      byte = uint8_t(value);
      c.latched = false;
      break;
    case 2:
      byte = uint8_t(value >> 8);
      c.latched = false;
      break;
    default:
      byte = c.low_next ? uint8_t(value) : uint8_t(value >> 8);
      if (!c.low_next) c.latched = false;
      c.low_next = !c.low_next;
      break;
  }
  return byte;
}

// --- MVA508 mixer ---

void ProAudioSpectrum::mixer_write(uint8_t value) {
  if (value & kMixerSelect) {
    mixer_select_ = value;
    return;
  }
  mixer_registers_[mixer_select_ & 0x7F] = value;
  if (!(mixer_select_ & kMixerInput) || (mixer_select_ & kMixerWhich) != kMixerPcm) return;
  if (value & kMixerRecording) return;  // the recording mixer's input
  uint8_t sides = mixer_select_ & kMixerSides;
  if (sides != kMixerRight) pcm_level_[0] = value & kMixerLevel;
  if (sides != kMixerLeft) pcm_level_[1] = value & kMixerLevel;
}

// --- PCM engine ---

uint32_t ProAudioSpectrum::timer_clock_hz() const {
  return (register_value(kSystemConfig3) & kSlowClock) ? kSlowTimerClock : kTimerClock;
}

bool ProAudioSpectrum::engine_should_run() const {
  const uint8_t cross = register_value(kCrossChannel);
  return (cross & (kDmaEnable | kPcmEnable | kOutput)) == (kDmaEnable | kPcmEnable | kOutput) &&
         (register_value(kFilterControl) & kTimerGate) && counters_[0].loaded;
}

void ProAudioSpectrum::restart_timer() {
  clock_hz_ = timer_clock_hz();
  divisor_ = counters_[0].reload ? counters_[0].reload : 0x10000;
  // Nanoseconds per timer clock as a reduced fraction, so that value times
  // stay exact however long the card plays.
  uint64_t g = std::gcd(uint64_t(kSecond), uint64_t(clock_hz_));
  ns_num_ = uint64_t(kSecond) / g;
  ns_den_ = clock_hz_ / g;
  origin_ = machine_.clock().now();
  values_done_ = 0;
}

void ProAudioSpectrum::update_engine() {
  bool run = engine_should_run();
  if (run && !playing_) {
    playing_ = true;
    carry_ = 0;
    restart_timer();
  } else if (!run && playing_) {
    flush_output();
    playing_ = false;
  } else if (run && timer_clock_hz() != clock_hz_) {
    restart_timer();
  }
  schedule_next();
}

uint64_t ProAudioSpectrum::values_due(Nanos now) const {
  if (now <= origin_) return 0;
  return uint64_t(now - origin_) * ns_den_ / (uint64_t(divisor_) * ns_num_);
}

Nanos ProAudioSpectrum::value_time(uint64_t value) const {
  uint64_t span = value * divisor_ * ns_num_;
  return origin_ + Nanos((span + ns_den_ - 1) / ns_den_);
}

double ProAudioSpectrum::frame_rate() const {
  if (!playing_) return 0;
  double values = double(clock_hz_) / double(divisor_);
  return (register_value(kCrossChannel) & kMono) ? values : values / 2;
}

void ProAudioSpectrum::service() {
  if (!playing_) return;
  const Nanos now = machine_.clock().now();
  const uint64_t due = values_due(now);
  if (due > values_done_) {
    const int unit_bytes = settings_.dma >= 4 ? 2 : 1;
    const int value_bytes = (register_value(kSystemConfig2) & kSixteenBit) ? 2 : 1;
    const bool counting = (register_value(kFilterControl) & kCounterGate) && counters_[1].loaded;
    const Dac dac{register_value(kSystemConfig2), register_value(kCrossChannel),
                  (register_value(kFilterControl) & kUnmuted) != 0};
    uint64_t todo = due - values_done_;
    while (todo > 0) {
      int values = int(std::min<uint64_t>(todo, uint64_t((kFetchBytes - 2) / value_bytes)));
      todo -= uint64_t(values);
      int need = values * value_bytes - carry_;
      int ask = (need + unit_bytes - 1) / unit_bytes;
      int got = ask > 0 ? std::max(0, machine_.dma().read_for_device(settings_.dma, fetch_ + carry_, ask, nullptr)) : 0;
      transfers_total_ += uint64_t(got);
      if (counting) {
        uint32_t left = uint32_t(got);
        while (left >= buffer_left_) {
          left -= buffer_left_;
          buffer_left_ = counters_[1].reload ? counters_[1].reload : 0x10000;
          set_status(kBufferCounter);
        }
        buffer_left_ -= left;
      }
      int available = carry_ + got * unit_bytes;
      int played = std::min(values, available / value_bytes);
      for (int i = 0; i < played; ++i) play_value(dac, fetch_ + i * value_bytes);
      carry_ = available - played * value_bytes;
      std::copy(fetch_ + played * value_bytes, fetch_ + available, fetch_);
      // Values the channel did not deliver (masked, or stopped at terminal
      // count) are lost: the sample clock does not wait for them.
    }
    values_done_ = due;
    while (values_done_ >= ns_den_) {
      origin_ += Nanos(uint64_t(divisor_) * ns_num_);
      values_done_ -= ns_den_;
    }
    set_status(kSampleTick);
  }
  flush_output();
  schedule_next();
}

void ProAudioSpectrum::schedule_next() {
  if (!playing_) {
    machine_.clock().cancel(pcm_event_);
    return;
  }
  const Nanos now = machine_.clock().now();
  Nanos next = now + kServicePeriod;
  if ((register_value(kFilterControl) & kCounterGate) && counters_[1].loaded) {
    // The value whose fetch brings the transfer that wraps the counter.
    const int unit_bytes = settings_.dma >= 4 ? 2 : 1;
    const int value_bytes = (register_value(kSystemConfig2) & kSixteenBit) ? 2 : 1;
    uint64_t bytes_before = uint64_t(carry_) + uint64_t(buffer_left_ - 1) * uint64_t(unit_bytes);
    next = std::min(next, value_time(values_done_ + bytes_before / uint64_t(value_bytes) + 1));
  }
  const uint8_t control = register_value(kInterruptControl);
  const uint8_t status = register_value(kInterruptStatus);
  if ((control & kSampleTick) && !(status & kSampleTick)) next = std::min(next, value_time(values_done_ + 1));
  machine_.clock().schedule(pcm_event_, std::max(next, now + 1));
}

// One value to the DAC: 8-bit values are unsigned, 16-bit ones signed,
// unless system configuration 2 inverts the sign bit. The DAC is 16-bit
// stereo; the cross channel control routes the sides and the MVA508's PCM
// input levels scale them.
void ProAudioSpectrum::play_value(const Dac& dac, const uint8_t* p) {
  const uint8_t config = dac.config;
  int32_t v;
  if (config & kSixteenBit) {
    uint16_t w = uint16_t(p[0] | (p[1] << 8));
    if (config & kInvertSign) w ^= 0x8000;
    if (config & kTwelveBit) w &= 0xFFF0;
    v = int16_t(w);
  } else {
    uint8_t b = p[0];
    if (config & kInvertSign) b ^= 0x80;
    v = (int32_t(b) - 128) * 256;
  }
  const uint8_t cross = dac.cross;
  int32_t left, right;
  if (cross & kMono) {
    left = right = v;
  } else if (!right_next_) {
    left_value_ = v;
    right_next_ = true;
    return;
  } else {
    left = left_value_;
    right = v;
    right_next_ = false;
  }
  int32_t out[2] = {
      (cross & kLeftToLeft ? left : 0) + (cross & kRightToLeft ? right : 0),
      (cross & kRightToRight ? right : 0) + (cross & kLeftToRight ? left : 0),
  };
  const bool unmuted = dac.unmuted;
  uint8_t* frame = output_ + output_frames_ * 4;
  for (int s = 0; s < 2; ++s) {
    int32_t sample = unmuted ? clamp16((clamp16(out[s]) * kTwoDbStepGain[pcm_level_[s]] + 16384) >> 15) : 0;
    frame[2 * s] = uint8_t(sample);
    frame[2 * s + 1] = uint8_t(uint16_t(sample) >> 8);
  }
  if (++output_frames_ == kOutputFrames) flush_output();
}

void ProAudioSpectrum::flush_output() {
  if (output_frames_ == 0) return;
  if (AudioSink* sink = machine_.audio_sink()) {
    AudioFormat format{int(std::lround(frame_rate())), 2, 16};
    sink->write(format, output_, output_frames_);
  }
  output_frames_ = 0;
}

void ProAudioSpectrum::set_status(uint8_t bits) {
  Register* r = find(kInterruptStatus);
  r->value |= bits;
  update_irq_line();
}

// The card's line is high while an enabled source is pending.
void ProAudioSpectrum::update_irq_line() {
  bool line = register_value(kInterruptStatus) & register_value(kInterruptControl) & kSourceBits;
  if (line == irq_line_) return;
  irq_line_ = line;
  if (line)
    machine_.pic().raise(settings_.irq);
  else
    machine_.pic().lower(settings_.irq);
}

// --- Resident driver ---

void ProAudioSpectrum::multiplex(Regs& regs) {
  switch (regs.x.ax) {
    case 0xBC00:  // installation check: BX ^ CX ^ DX = 'MV'
      regs.x.bx = 0x4D56;
      regs.x.cx = 0;
      regs.x.dx = 0;
      return;
    case 0xBC02:  // pointer to the register shadow table (none kept)
      regs.x.ax = 0x4D56;
      regs.x.bx = 0;
      regs.x.dx = 0;
      return;
    case 0xBC04:  // DMA channel and IRQ
      regs.x.ax = 0x4D56;
      regs.h.bl = uint8_t(settings_.dma);
      regs.h.cl = uint8_t(settings_.irq);
      return;
    default:
      if (machine_.cpu().has_routine(previous_2f_)) machine_.cpu().call_far(previous_2f_, regs);
      return;
  }
}

}  // namespace machine
