// Pro AudioSpectrum 16 registers and resident driver.
//
// Registers by their number for a card at 388h (a card elsewhere answers at
// number XOR (base XOR 388h)):
//   0B88h audio mixer / control        0B89h interrupt status (write 1s to clear)
//   0B8Ah audio filter control         0B8Bh interrupt control; bits 7-5 board revision (read-only)
//   0F88h/0F89h PCM data               0F8Ah cross channel control
//   1388h-138Bh local 8254 timer       8389h system configuration 2
//   838Ah system configuration 3       EF8Bh bit 3 = 16-bit capable
//   FF88h board model                  078Bh mixer (MVA508)
#include "machine/pas/pas16.h"

#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {
constexpr uint16_t kInterruptControl = 0x0B8B;
constexpr uint16_t kInterruptStatus = 0x0B89;
constexpr uint8_t kBoardRevisionBits = 0x20;  // revision 001b, as a PAS 16 reads
constexpr uint16_t kDriverRoutineOffset = 0x2F00;
}  // namespace

ProAudioSpectrum::ProAudioSpectrum(Machine& machine, Settings settings) : machine_(machine), settings_(settings) {
  registers_ = {
      {0x0B88, 0x00}, {kInterruptStatus, 0x00}, {0x0B8A, 0x00}, {kInterruptControl, kBoardRevisionBits},
      {0x0F88, 0x00}, {0x0F89, 0x00}, {0x0F8A, 0x00}, {0x1388, 0x00}, {0x1389, 0x00}, {0x138A, 0x00},
      {0x138B, 0x00}, {0x8389, 0x00}, {0x838A, 0x00}, {0xEF8B, 0x08}, {0xFF88, 0x03}, {0x078B, 0x00},
  };
  for (const Register& r : registers_) {
    uint16_t default_port = r.default_port;
    IoBus::Mapping m;
    m.read8 = [this, default_port](uint16_t) { return read(default_port); };
    m.write8 = [this, default_port](uint16_t, uint8_t v) { write(default_port, v); };
    ports_.push_back(machine_.io().map(translate(default_port), 1, m));
  }
  // The resident driver hooks the multiplex interrupt and passes on what is
  // not its own.
  previous_2f_ = machine_.cpu().vector(0x2F);
  FarAddress routine{map::kBiosRomSegment, kDriverRoutineOffset};
  machine_.cpu().place(routine, [this](Regs& r) { multiplex(r); });
  machine_.cpu().set_vector(0x2F, routine);
}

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
  Register* r = find(default_port);
  return r ? r->value : 0xFF;
}

void ProAudioSpectrum::write(uint16_t default_port, uint8_t value) {
  Register* r = find(default_port);
  if (!r) return;
  if (default_port == kInterruptControl) {
    // The board revision bits do not take writes on a PAS 16.
    r->value = uint8_t((value & 0x1F) | kBoardRevisionBits);
  } else if (default_port == kInterruptStatus) {
    r->value = uint8_t(r->value & ~value);
  } else {
    r->value = value;
  }
}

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
