// The UltraSound: GF1 synthesizer registers, card memory and its reset, and
// the UltraSound MAX's board control and codec registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/io_bus.h"

namespace machine {

class Machine;

// A program selects a voice and a register, then reads or writes that register at the data ports;
// card memory is reached through an address held in two more registers. The public accessors look
// at this state without the side effects that some port reads have.
class UltraSound {
 public:
  struct Settings {
    bool max = false;
    uint16_t port = 0x240;
    int irq = 11;
    int dma = 1;
    // Size of the card memory. The address registers hold 20 bits, so the default of 1 MiB is the
    // most a program can reach.
    uint32_t memory_bytes = 1u << 20;
  };

  UltraSound(Machine& machine, Settings settings);

  const Settings& settings() const { return settings_; }
  uint8_t peek_memory(uint32_t address) const { return address < dram_.size() ? dram_[address] : 0; }
  uint8_t reset_register() const { return reset_; }
  int active_voices() const { return active_voices_; }

  struct Voice {
    uint8_t control = 0x03;  // stopped
    uint16_t frequency = 0;
    uint32_t start = 0, end = 0, current = 0;
    uint8_t ramp_rate = 0, ramp_start = 0, ramp_end = 0, ramp_control = 0x03;
    uint16_t volume = 0;
    uint8_t pan = 7;
  };
  // The mask keeps the index within the 32 voices, so 33 gives voice 1.
  const Voice& voice(int n) const { return voices_[n & 31]; }

 private:
  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  uint16_t read_register(uint8_t reg);
  void write_register(uint8_t reg, uint16_t value);
  void reset_gf1();

  Machine& machine_;
  Settings settings_;
  IoBus::Handle low_ports_, high_ports_, revision_port_;
  std::vector<uint8_t> dram_;
  std::array<Voice, 32> voices_{};

  uint8_t mix_control_ = 0x0B;
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  // Low byte from 104h, waiting for the high byte at 105h.
  uint8_t data_low_ = 0;
  uint32_t dram_address_ = 0;
  uint8_t reset_ = 0;
  uint8_t dma_control_ = 0;
  uint16_t dma_address_ = 0;
  uint8_t timer_control_ = 0;
  uint8_t timer1_ = 0, timer2_ = 0;
  uint8_t sampling_control_ = 0;
  uint8_t irq_status_ = 0;
  int active_voices_ = 14;
  uint8_t board_control_ = 0;
  uint8_t codec_index_ = 0;
  uint8_t codec_[32] = {};
};

}  // namespace machine
