// The Sound Blaster family on the ISA bus: the DSP (versions 2.01, 3.02 and
// 4.05), the SB Pro and SB16 mixers, and the DAC the DSP feeds from DMA.
#pragma once

#include <cstdint>
#include <deque>

#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Machine;

// DSP commands by the names the drivers give them.
enum DspCommand : uint8_t {
  DSP_DIRECT_8 = 0x10,             // one byte straight to the DAC
  DSP_SINGLE_CYCLE_8 = 0x14,       // length lo, hi
  DSP_ADPCM2_SINGLE = 0x16,        // length lo, hi (played as 8-bit here)
  DSP_ADPCM2_REFERENCE = 0x17,     // length lo, hi (played as 8-bit here)
  DSP_AUTO_8 = 0x1C,               // block from DSP_BLOCK_SIZE
  DSP_INPUT_SINGLE_8 = 0x24,       // length lo, hi (no input wired)
  DSP_MIDI_OUT = 0x38,             // one byte
  DSP_TIME_CONSTANT = 0x40,        // time constant
  DSP_OUTPUT_RATE = 0x41,          // DSP 4: rate hi, lo in Hz
  DSP_INPUT_RATE = 0x42,           // DSP 4: rate hi, lo, taken as the output rate
  DSP_BLOCK_SIZE = 0x48,           // length lo, hi
  DSP_SILENCE = 0x80,              // length lo, hi
  DSP_HIGH_SPEED_AUTO_8 = 0x90,    // block from DSP_BLOCK_SIZE
  DSP_HIGH_SPEED_SINGLE_8 = 0x91,  // block from DSP_BLOCK_SIZE
  DSP_PROGRAM_16 = 0xB0,           // DSP 4: B0h-BFh, mode, length lo, hi
  DSP_AUTO_FIFO_16 = 0xB6,
  DSP_PROGRAM_8 = 0xC0,  // DSP 4: C0h-CFh, mode, length lo, hi
  DSP_AUTO_FIFO_8 = 0xC6,
  DSP_HALT_8 = 0xD0,
  DSP_SPEAKER_ON = 0xD1,
  DSP_SPEAKER_OFF = 0xD3,
  DSP_CONTINUE_8 = 0xD4,
  DSP_HALT_16 = 0xD5,
  DSP_CONTINUE_16 = 0xD6,
  DSP_SPEAKER_STATUS = 0xD8,
  DSP_EXIT_AUTO_16 = 0xD9,
  DSP_EXIT_AUTO_8 = 0xDA,
  DSP_IDENTIFY = 0xE0,  // one byte, answered inverted
  DSP_VERSION = 0xE1,
  DSP_WRITE_TEST = 0xE4,  // one byte
  DSP_RAISE_IRQ_8 = 0xF2,
  DSP_RAISE_IRQ_16 = 0xF3,  // DSP 4
};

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
  SoundBlaster(const SoundBlaster&) = delete;
  SoundBlaster& operator=(const SoundBlaster&) = delete;

  const Settings& settings() const { return settings_; }
  uint16_t dsp_version() const;

  // For tests and the tools: what the DSP is doing.
  bool transfer_active() const { return dma_.active; }
  bool high_speed() const { return high_speed_; }
  bool speaker_on() const { return speaker_on_; }
  bool stereo_output() const;  // what the next frames are
  uint8_t mixer(uint8_t index) const { return mixer_[index]; }
  uint32_t transfers_done() const { return transfers_total_; }
  // The channel the running (or last) transfer takes its data from.
  int transfer_channel() const { return dma_.channel; }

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

  // The time of the block's last transfer, worked out once for the inputs
  // it comes from (they stay the same through a block).
  struct BlockEnd {
    Nanos start = -1;
    uint64_t last_index = 0;
    double unit_rate = 0;
    Nanos at = 0;
  };
  BlockEnd block_end_;

  // The DAC's frame rate in Hz, from the last inputs it came from: values
  // per second and values a frame.
  struct FrameRate {
    double source = -1;
    int per_frame = 0;
    int hz = 0;
  };
  FrameRate frame_rate_;

  // What one service fetches at most in a go, and the DAC's hand-off block.
  static constexpr int kFetchBytes = 4096;
  static constexpr int kOutputBytes = 4096;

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
  // The bytes of one of the transfer's frames as the SB16's DAC takes them.
  int sb16_frame_bytes() const;

  // The DAC: takes the bytes the DSP fetched and hands whole frames to the
  // host's sink, in blocks.
  void emit(const uint8_t* bytes, int count, bool direct = false);
  void emit_sb16(const uint8_t* bytes, int count, int rate_hz, bool direct);
  void output_bytes(const uint8_t* bytes, int count);
  void put_frame(const AudioFormat& format, const uint8_t* frame, int frame_bytes);
  void flush_output();

  void mixer_reset();
  void mixer_write(uint8_t index, uint8_t value);
  // After the mixer's registers changed: the SB16's levels from them.
  void levels_changed();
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
  uint8_t params_[3] = {};
  int params_count_ = 0;
  int params_needed_ = -1;  // -1: waiting for a command byte
  uint8_t time_constant_ = 0xA5;
  uint32_t output_rate_hz_ = 0;  // SB16 41h; 0 = use the time constant
  uint16_t block_size_ = 0x7FF;  // 48h: transfers - 1
  bool high_speed_ = false;
  bool speaker_on_ = false;
  bool irq8_pending_ = false;
  bool irq16_pending_ = false;
  uint8_t dac_value_ = 0x80;
  Transfer dma_;
  uint32_t transfers_total_ = 0;

  // Mixer
  uint8_t mixer_index_ = 0;
  uint8_t mixer_[256] = {};
  // The SB16's gain of each side (master times voice, 1 << 30 is 0 dB),
  // and whether both are at 0 dB.
  int64_t gain_[2] = {};
  bool full_level_ = false;

  // DAC. Bytes of a frame it has not got whole yet (at most a 16-bit
  // stereo frame less one byte), the SB Pro's left latch, and the frames
  // gathered for the sink.
  uint8_t partial_[4] = {};
  int partial_count_ = 0;
  bool have_left_ = false;
  uint8_t left_byte_ = 0;
  // A fetch goes in after kCarryBytes, where the bytes of a frame the last
  // one ended inside are put in front of it.
  static constexpr int kCarryBytes = 4;
  uint8_t fetch_[kCarryBytes + kFetchBytes] = {};
  uint8_t output_[kOutputBytes] = {};
  int output_count_ = 0;
  AudioFormat output_format_;
};

}  // namespace machine
