// The Pro AudioSpectrum 16: its registers at their translated ports, and the
// resident DOS driver that answers on the multiplex interrupt 2Fh.
#pragma once

#include <cstdint>
#include <vector>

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

  const Settings& settings() const { return settings_; }
  // A register by its default (base 388h) number, as it stands.
  uint8_t register_value(uint16_t default_port) const;

 private:
  struct Register {
    uint16_t default_port;
    uint8_t value;
  };
  uint16_t translate(uint16_t default_port) const { return uint16_t(default_port ^ (settings_.port ^ 0x388)); }
  Register* find(uint16_t default_port);
  uint8_t read(uint16_t default_port);
  void write(uint16_t default_port, uint8_t value);
  void multiplex(Regs& regs);

  Machine& machine_;
  Settings settings_;
  std::vector<Register> registers_;
  std::vector<IoBus::Handle> ports_;
  FarAddress previous_2f_;
};

}  // namespace machine
