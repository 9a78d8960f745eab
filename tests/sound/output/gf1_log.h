// A stand-in GF1 for tests of the UltraSound back end: it decodes the voice
// select, register select and data ports and writes down every register
// write as a line ("v3 0D=40": voice, register, value), every voice select
// as "select N", every run of mix-control reads
// as "delay N", and every other port access by its offset. Reads of the
// voice registers answer what the test put there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/io_bus.h"
#include "machine/machine.h"

class Gf1Log {
 public:
  Gf1Log(machine::Machine& pc, uint16_t port, uint8_t revision = 0xFF) : pc_(pc), port_(port), revision_(revision) {
    machine::IoBus::Mapping m;
    m.read8 = [this](uint16_t p) { return read8(uint16_t(p - port_)); };
    m.write8 = [this](uint16_t p, uint8_t v) { write8(uint16_t(p - port_), v); };
    m.read16 = [this](uint16_t p) -> uint16_t {
      uint16_t off = uint16_t(p - port_);
      if (off == 0x104) return read_register();
      return uint16_t(read8(off) | (read8(uint16_t(off + 1)) << 8));
    };
    m.write16 = [this](uint16_t p, uint16_t v) {
      uint16_t off = uint16_t(p - port_);
      if (off == 0x104) {
        register_write(v, true);
        return;
      }
      write8(off, uint8_t(v));
      write8(uint16_t(off + 1), uint8_t(v >> 8));
    };
    low_ = pc.io().map(port, 16, m);
    high_ = pc.io().map(uint16_t(port + 0x100), 16, m);
    revision_port_ = pc.io().map(uint16_t(port + 0x506), 1, m);
  }

  // What the voice registers read back: (voice, read register) -> value.
  std::map<std::pair<int, int>, uint16_t> answers;

  std::vector<std::string> lines;
  void clear() { lines.clear(); }
  // Called with every new line as it is written.
  std::function<void(const std::string&)> on_line;
  // Extra machine time every mix-control read (a delay) takes.
  machine::Nanos delay_read_ns = 0;

  // Only the lines that are register writes, "vN RR=value", with the voice
  // named on each: the form most tests compare.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.size() > 1 && l[0] == 'v' && l.find('=') != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  uint8_t read8(uint16_t off) {
    if (off == 0x000) {
      if (delay_read_ns) pc_.clock().advance(delay_read_ns);
      if (!lines.empty() && lines.back().rfind("delay ", 0) == 0) {
        int n = std::stoi(lines.back().substr(6));
        lines.back() = "delay " + std::to_string(n + 1);
      } else {
        add("delay 1");
      }
      return 0xFF;
    }
    if (off == 0x506) return revision_;
    if (off == 0x102) return voice_;
    if (off == 0x103) return register_;
    if (off == 0x105) return uint8_t(read_register() >> 8);
    if (off == 0x104) return uint8_t(read_register());
    add(format("in +%X", unsigned(off)));
    return 0;
  }

  void write8(uint16_t off, uint8_t v) {
    switch (off) {
      case 0x102:
        voice_ = v;
        add(format("select %d", int(v)));
        return;
      case 0x103:
        register_ = v;
        return;
      case 0x104:
        low_byte_ = v;
        return;
      case 0x105:
        if (eight_bit(register_))
          register_write(v, false);
        else
          register_write(uint16_t(low_byte_ | (v << 8)), true);
        return;
      default:
        add(format("out +%X=%02X", unsigned(off), unsigned(v)));
        return;
    }
  }

  static bool eight_bit(uint8_t reg) {
    switch (reg) {
      case 0x00:
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x41:
      case 0x44:
      case 0x45:
      case 0x46:
      case 0x47:
      case 0x48:
      case 0x49:
      case 0x4C:
        return true;
      default:
        return false;
    }
  }

  void register_write(uint16_t value, bool word) {
    add(word ? format("v%d %02X=%04X", int(voice_), unsigned(register_), unsigned(value))
             : format("v%d %02X=%02X", int(voice_), unsigned(register_), unsigned(value)));
  }

  uint16_t read_register() {
    add(format("read %02X", unsigned(register_)));
    auto it = answers.find({voice_, register_});
    return it == answers.end() ? 0 : it->second;
  }

  void add(const std::string& line) {
    lines.push_back(line);
    if (on_line) on_line(line);
  }

  template <typename... Args>
  static std::string format(const char* f, Args... args) {
    char text[48];
    std::snprintf(text, sizeof text, f, args...);
    return text;
  }

  machine::Machine& pc_;
  uint16_t port_;
  uint8_t revision_;
  uint8_t voice_ = 0, register_ = 0, low_byte_ = 0;
  machine::IoBus::Handle low_, high_, revision_port_;
};
