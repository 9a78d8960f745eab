// The Pro AudioSpectrum 16: its registers at their translated ports, the
// PCM engine paced by the card's own 8254 (sample-rate timer and sample
// buffer counter), and the resident DOS driver that answers on the
// multiplex interrupt 2Fh.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/io_bus.h"

namespace machine {

class Machine;

class ProAudioSpectrum {
 public:
  struct Settings {
    uint16_t port = 0x388;
    int irq = 10;
    int dma = 5;
  };

  ProAudioSpectrum(Machine& machine, Settings settings);
  ~ProAudioSpectrum();
  ProAudioSpectrum(const ProAudioSpectrum&) = delete;
  ProAudioSpectrum& operator=(const ProAudioSpectrum&) = delete;

  const Settings& settings() const { return settings_; }
  // A register by its default (base 388h) number, as it stands.
  uint8_t register_value(uint16_t default_port) const;

  // For tests and the tools: what the PCM engine is doing.
  bool playing() const { return playing_; }
  // Output frames a second at the timer's divisor (0 when not playing).
  double frame_rate() const;
  uint64_t transfers_done() const { return transfers_total_; }
  // The sample buffer counter's count before its next wrap.
  uint32_t buffer_count_left() const { return buffer_left_; }
  // MVA508 PCM input levels, 0..31 (31 = 0 dB).
  int pcm_level(int side) const { return pcm_level_[side]; }

 private:
  struct Register {
    uint16_t default_port;
    uint8_t value;
  };
  // One counter of the card's 8254.
  struct Counter {
    uint16_t reload = 0;   // count written (0 = 65,536)
    bool loaded = false;   // a whole count came since the control word
    bool low_next = true;  // write (and read) flip-flop: low byte next
    uint8_t access = 3;    // 1 low only, 2 high only, 3 low then high
    uint8_t mode = 0;
    bool latched = false;
    uint16_t latch = 0;
    uint16_t written_low = 0;
  };

  static constexpr int kFetchBytes = 4096;
  static constexpr int kOutputFrames = 1024;

  uint16_t translate(uint16_t default_port) const { return uint16_t(default_port ^ (settings_.port ^ 0x388)); }
  Register* find(uint16_t default_port);
  uint8_t read(uint16_t default_port);
  void write(uint16_t default_port, uint8_t value);
  void multiplex(Regs& regs);

  void timer_control(uint8_t value);
  void timer_write(int n, uint8_t value);
  uint8_t timer_read(int n);
  uint16_t timer_count(int n) const;
  void count_loaded(int n);
  void mixer_write(uint8_t value);

  // PCM engine.
  uint32_t timer_clock_hz() const;
  bool engine_should_run() const;
  void update_engine();  // starts or stops it after a register change
  void restart_timer();  // the sample clock begins a period now
  uint64_t values_due(Nanos now) const;
  Nanos value_time(uint64_t value) const;
  void service();  // the engine's clock event
  void schedule_next();
  // The registers that shape what the DAC makes of a value.
  struct Dac {
    uint8_t config;  // system configuration 2
    uint8_t cross;   // cross channel control
    bool unmuted;
  };
  void play_value(const Dac& dac, const uint8_t* p);
  void flush_output();
  void set_status(uint8_t bits);
  void update_irq_line();

  Machine& machine_;
  Settings settings_;
  std::vector<Register> registers_;
  std::vector<IoBus::Handle> ports_;
  FarAddress previous_2f_;
  Clock::EventId pcm_event_;

  Counter counters_[3];
  bool irq_line_ = false;

  // MVA508 mixer: the register a select byte chose, and the PCM levels.
  uint8_t mixer_select_ = 0;
  uint8_t mixer_registers_[128] = {};
  int pcm_level_[2] = {31, 31};

  // Sample clock: value n (counting from 1) comes n periods after origin_.
  bool playing_ = false;
  Nanos origin_ = 0;
  uint64_t values_done_ = 0;  // since origin_
  uint32_t clock_hz_ = 0;     // the timer's input, fixed while playing
  uint32_t divisor_ = 0;
  uint64_t ns_num_ = 0, ns_den_ = 0;  // 1e9 / clock_hz_, reduced
  uint32_t buffer_left_ = 0;          // transfers before the sample buffer counter wraps
  uint64_t transfers_total_ = 0;

  // Bytes fetched but not yet played (less than one value), the side the
  // next value goes to, and the frames gathered for the sink.
  uint8_t fetch_[kFetchBytes + 4] = {};
  int carry_ = 0;
  bool right_next_ = false;
  int32_t left_value_ = 0;
  uint8_t output_[kOutputFrames * 4] = {};
  int output_frames_ = 0;
};

}  // namespace machine
