// The Sound Blaster family on the ISA bus: the DSP (versions 2.01, 3.02 and
// 4.05), the SB Pro and SB16 mixers, and the DAC the DSP feeds from DMA.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Machine;

class SoundBlaster {
 public:
  enum class Model { sb20, sbpro2, sb16 };
  struct Settings {
    Model model = Model::sb16;
    uint16_t port = 0x220;
    int irq = 5;
    int dma8 = 1;
    int dma16 = 5;  // SB16 only
  };

  SoundBlaster(Machine& machine, Settings settings);
  ~SoundBlaster();

  const Settings& settings() const { return settings_; }
  uint16_t dsp_version() const;

  // For tests and the tools: what the DSP is doing.
  bool transfer_active() const { return dma_.active; }
  bool high_speed() const { return high_speed_; }
  bool speaker_on() const { return speaker_on_; }
  bool stereo_output() const;  // what the next frames are
  uint8_t mixer(uint8_t index) const { return mixer_[index]; }
  uint32_t transfers_done() const { return transfers_total_; }

 private:
  // DMA engine of the DSP: one block of `remaining` transfers at `unit_rate`.
  struct Transfer {
    bool active = false;
    bool auto_init = false;
    bool sixteen_bit = false;  // samples are 16-bit words
    bool use_dma16 = false;    // words come from the 16-bit channel
    bool stereo = false;
    bool is_signed = false;
    bool paused = false;
    bool exit_after_block = false;  // D9h / DAh
    uint32_t block_units = 0;       // transfers per block
    uint32_t remaining = 0;         // transfers left in this block
    double unit_rate = 0;           // transfers per second
    Nanos start = 0;                // time of transfer number 0 of the current run
    uint64_t done = 0;              // transfers since start
    int channel = 1;
  };

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);

  void reset_dsp();
  void finish_reset();
  void command_byte(uint8_t value);
  void run_command();
  void start_transfer(bool auto_init, bool sixteen_bit, bool stereo, bool is_signed, uint32_t units);
  void stop_transfer();
  double byte_rate() const;
  void schedule_next();
  void service();  // the transfer's clock event
  void raise_irq(bool sixteen);
  void emit(const uint8_t* bytes, int count);

  void mixer_reset();
  void mixer_write(uint8_t index, uint8_t value);
  uint8_t mixer_read(uint8_t index) const;

  Machine& machine_;
  Settings settings_;
  IoBus::Handle ports_;
  Clock::EventId reset_event_;
  Clock::EventId transfer_event_;

  // DSP
  bool reset_high_ = false;
  bool resetting_ = false;
  std::deque<uint8_t> read_buffer_;
  uint8_t last_read_ = 0xAA;
  uint8_t command_ = 0;
  std::vector<uint8_t> params_;
  int params_needed_ = -1;  // -1: waiting for a command byte
  uint8_t time_constant_ = 0xA5;
  uint32_t output_rate_hz_ = 0;  // SB16 41h; 0 = use the time constant
  uint16_t block_size_ = 0x7FF;  // 48h: transfers - 1
  bool high_speed_ = false;
  bool speaker_on_ = false;
  bool irq8_pending_ = false;
  bool irq16_pending_ = false;
  bool first_byte_after_reset_ = true;
  uint8_t dac_value_ = 0x80;
  Transfer dma_;
  uint32_t transfers_total_ = 0;

  // Mixer
  uint8_t mixer_index_ = 0;
  uint8_t mixer_[256] = {};

  // Bytes of a frame the DAC has not got whole yet.
  std::vector<uint8_t> pending_;
  bool have_left_ = false;
  uint8_t left_byte_ = 0;
};

}  // namespace machine
