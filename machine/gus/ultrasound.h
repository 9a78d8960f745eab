// The UltraSound: the GF1 synthesizer (up to 32 voices reading card memory,
// each with its frequency, loop addresses, logarithmic volume and ramp, and
// pan, mixed to a 16-bit stereo DAC whose rate follows the number of active
// voices), card memory by programmed I/O and by DMA, and the UltraSound
// MAX's board control and codec.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Machine;

class UltraSound {
 public:
  struct Settings {
    bool max = false;
    uint16_t port = 0x240;
    int irq = 11;  // as the card's start-up program latched it
    int dma = 1;
    uint32_t memory_bytes = 1u << 20;  // 256 KiB to 1 MiB
  };

  // The GF1 visits one active voice every 1.6197 us: 617,400 visits a
  // second, so a frame of N voices comes 617,400 / N times a second (44,100
  // with 14 voices, 24,696 with 25, 19,293.75 with 32).
  static constexpr int64_t kVoiceVisitsPerSecond = 617400;
  // The frame rate of N voices rounded to whole hertz, as the sink is told.
  static int output_rate_hz(int voices);
  // Whether the mixer uses the host's AVX2 where it has it (the default);
  // tests turn it off to hold the plainer mixer to the same output.
  static void set_vector_mixing(bool allowed);

  UltraSound(Machine& machine, Settings settings);
  ~UltraSound();
  UltraSound(const UltraSound&) = delete;
  UltraSound& operator=(const UltraSound&) = delete;

  const Settings& settings() const { return settings_; }
  uint8_t peek_memory(uint32_t address) const { return address < settings_.memory_bytes ? dram_[address] : 0; }
  uint8_t reset_register() const { return reset_; }
  int active_voices() const { return active_voices_; }
  int output_rate_hz() const { return output_rate_hz(active_voices_); }
  // The DMA channel and IRQ line the latches select (-1: none).
  int dma_channel() const { return dma_channel_; }
  int irq_line() const { return irq_line_; }
  bool dma_busy() const { return dram_dma_.active; }
  // UltraSound MAX: the codec's base port while board control enables it,
  // else 0; its indexed registers.
  uint16_t codec_port() const { return codec_port_; }
  uint8_t codec_register(int index) const { return codec_[index & 31]; }

  // The frames made since the GF1 last left reset.
  uint64_t frames_made() const { return frames_made_; }
  // Makes the frames due up to the clock's time and hands every frame made
  // so far to the machine's audio sink. The card does this by itself every
  // couple of milliseconds of machine time and before it changes format.
  void flush_audio();

  // One voice's registers. Addresses are 20.9 fixed-point positions (the
  // register pair as high << 16 | low: sample address << 9 | fraction).
  struct Voice {
    uint8_t control = 0x03;  // stopped
    uint16_t frequency = 0;
    uint32_t start = 0, end = 0, current = 0;
    uint8_t ramp_rate = 0, ramp_start = 0, ramp_end = 0, ramp_control = 0x03;
    uint16_t volume = 0;
    uint8_t pan = 7;
    uint16_t ramp_phase = 0;  // frames since the ramp's last step
  };
  // As of the last access to the card's ports or its last clock event;
  // flush_audio() brings it up to now.
  const Voice& voice(int n) const { return voices_[n & 31]; }

 private:
  struct DramDma {
    bool active = false;
    int channel = -1;
    uint32_t address = 0;  // card byte address of the next unit
    bool sixteen = false;  // words from a 16-bit channel, at translated addresses
    bool to_card = true;
    int divisor = 1;    // requests at 650 kHz / divisor
    Nanos start = 0;    // time of request 0 of this run
    uint64_t done = 0;  // units moved since start
  };

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  uint16_t read_register(uint8_t reg);
  void write_register(uint8_t reg, uint16_t value);
  void reset_gf1();
  void store_memory(uint32_t address, uint8_t value);
  void write_latch(uint8_t value);
  void write_board_control(uint8_t value);
  uint8_t read_codec(uint16_t offset);
  void write_codec(uint16_t offset, uint8_t value);

  // Synthesis on the frame clock.
  void start_frame_clock();
  void catch_up();
  void render_due();
  void render(int64_t frames);
  void render_block(int frames);
  void run_voice(int n, int32_t* mix, int frames);
  int plain_frames(const Voice& v, int limit) const;
  static bool loops_inline(const Voice& v);
  static int ramp_frames(const Voice& v, int limit);
  static int64_t frames_to_ramp_bound(const Voice& v);
  void mix_plain(Voice& v, int32_t* mix, int frames, bool inline_loop);
  void mix_steady(Voice& v, uint32_t step, uint32_t loop_end, uint32_t loop_length, int32_t* mix, int frames);
  void single_frame(int n, int32_t* mix);
  void address_boundary(int n, uint64_t position, bool forward);
  void ramp_step(int n);
  void put_frames(const int32_t* mix, int frames);
  void flush();
  Nanos frame_time(int64_t frame) const;
  void service();
  void schedule_service();
  int64_t frames_to_voice_irq() const;
  bool muted() const;

  // Card memory by DMA.
  void start_dram_dma();
  void schedule_dram_dma();
  void service_dram_dma();
  void finish_dram_dma();

  void update_irq();

  Machine& machine_;
  Settings settings_;
  IoBus::Handle low_ports_, high_ports_, revision_port_, codec_ports_;
  Clock::EventId frame_event_;
  Clock::EventId dma_event_;
  // 1 MiB and a guard byte, so a voice's next sample is always in range
  // (and room for the mixer's sixteen-byte reads);
  // what lies beyond the fitted memory stays 0.
  std::vector<uint8_t> dram_;
  std::array<Voice, 32> voices_{};

  uint8_t mix_control_ = 0x0B;
  bool latch_next_ = false;  // the last write was the mix control
  uint8_t register_controls_ = 0;
  uint8_t irq_latch_ = 0, dma_latch_ = 0;
  int irq_line_ = -1, dma_channel_ = -1;
  bool irq_high_ = false;
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint8_t data_low_ = 0;
  uint32_t dram_address_ = 0;
  uint8_t reset_ = 0;
  uint8_t dma_control_ = 0;
  bool dma_tc_pending_ = false;
  uint16_t dma_address_ = 0;
  DramDma dram_dma_;
  uint8_t timer_control_ = 0;
  uint8_t timer1_ = 0, timer2_ = 0;
  uint8_t sampling_control_ = 0;
  uint32_t wave_irqs_ = 0, ramp_irqs_ = 0;  // voices with an IRQ pending
  uint32_t quiet_ = 0;                      // voices frozen at gain 0: nothing to do until written
  int active_voices_ = 14;
  uint8_t board_control_ = 0;
  uint16_t codec_port_ = 0;
  uint8_t codec_index_ = 0;
  uint8_t codec_[32] = {};

  // Frame clock: frame k of the epoch is made at epoch_ + k × N / 617,400 s.
  bool running_ = false;
  Nanos epoch_ = 0;
  int64_t epoch_frames_ = 0;  // frames made since epoch_
  Nanos next_frame_ = kNever;
  uint64_t frames_made_ = 0;

  static constexpr int kBlockFrames = 256;
  static constexpr int kOutFrames = 2048;
  // The block's mix: the left plane, then the right one kPlane further,
  // and room for a mixer's sixteen frames past the end; a 16-bit voice's
  // samples on their way.
  static constexpr int kPlane = kBlockFrames;
  alignas(64) std::array<int32_t, 2 * kPlane + 16> mix_{};
  std::array<int32_t, kBlockFrames> samples_{};
  // Frames for the sink, left first, and room for sixteen more.
  alignas(64) std::array<int16_t, (kOutFrames + 16) * 2> out_{};
  int out_frames_ = 0;
  AudioFormat out_format_;
  std::array<uint8_t, 8192> dma_buffer_{};
};

}  // namespace machine
