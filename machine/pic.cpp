// 8259A programmable interrupt controller pair, as the AT BIOS leaves it.
//
// Port  R/W  What
// 20h   W    ICW1 (bit 4 set), OCW2 (bits 4,3 = 00), OCW3 (bits 4,3 = 01)
// 20h   R    IRR, or ISR after OCW3 0Bh; the poll byte after an OCW3 poll
// 21h   W    OCW1 (mask), or ICW2/ICW3/ICW4 during initialisation
// 21h   R    IMR
// A0h/A1h    the same for the slave
//
// Priority is fixed, IRQ 0 highest; the slave's IRQ 8-15 sit at master
// level 2. Rotation, special mask mode and level-triggered inputs (ICW1
// bit 3) are accepted and ignored: an AT's inputs are edges, and no program
// of this kind uses the others.
#include "machine/pic.h"

namespace machine {

namespace {

constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr int kCascadeInput = 2;
constexpr int kBusIrq2 = 9;  // where the bus pin called IRQ 2 really lands

// ICW1 bits.
constexpr uint8_t kIcw1Init = 0x10;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kIcw1NeedIcw4 = 0x01;
// ICW4 bits.
constexpr uint8_t kIcw4AutoEoi = 0x02;
// OCW2/OCW3 are told apart by bits 4 and 3.
constexpr uint8_t kOcwKindMask = 0x18;
constexpr uint8_t kOcw3Kind = 0x08;
// OCW2: bits 7..5 command, bits 2..0 level.
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kOcw2RotateNonSpecificEoi = 0xA0;
constexpr uint8_t kOcw2RotateSpecificEoi = 0xE0;
// OCW3 bits.
constexpr uint8_t kOcw3Poll = 0x04;
constexpr uint8_t kOcw3ReadRegister = 0x02;  // bit 0 then picks ISR (1) or IRR (0)
constexpr uint8_t kOcw3ReadIsr = 0x01;

}  // namespace

Pic::Pic(IoBus& io, Clock* clock) : clock_(clock) {
  // The BIOS's initialisation: edge-triggered, cascaded, 8086 mode.
  chips_[0].vector_base = 0x08;
  chips_[1].vector_base = 0x70;
  chips_[0].imr = 0xF8;  // timer, keyboard and the cascade enabled
  chips_[1].imr = 0xFF;
  // A handler for each chip, so that each knows its chip without looking.
  IoBus::Mapping master;
  master.read8 = [this](uint16_t port) { return read_port(0, port); };
  master.write8 = [this](uint16_t port, uint8_t v) { write_port(0, port, v); };
  master_ports_ = io.map(kMasterCommand, 2, std::move(master));
  IoBus::Mapping slave;
  slave.read8 = [this](uint16_t port) { return read_port(1, port); };
  slave.write8 = [this](uint16_t port, uint8_t v) { write_port(1, port, v); };
  slave_ports_ = io.map(kSlaveCommand, 2, std::move(slave));
  update();
}

// Whether a chip gives the CPU a level: the highest priority level with a
// request or in service is a request, not one in service (best_request()
// >= 0, without finding the level). A chip being initialised gives none.
static inline bool gives_level(unsigned requests, unsigned isr) {
  unsigned levels = requests | isr;
  return (levels & (0u - levels) & ~isr) != 0;
}

inline void Pic::update_master() {
  const Chip& master = chips_[0];
  unsigned requests = unsigned((master.irr | (slave_output_ ? 1u << kCascadeInput : 0u)) & ~master.imr & 0xFF);
  has_request_ = master.init_step == 0 && gives_level(requests, master.isr);
  if (has_request_ && clock_) clock_->need_attention();
}

void Pic::update() {
  const Chip& slave = chips_[1];
  slave_output_ = slave.init_step == 0 && gives_level(unsigned(slave.irr & ~slave.imr), slave.isr);
  update_master();
}

void Pic::raise(int irq) {
  if (irq == kCascadeInput) irq = kBusIrq2;
  if (irq < 0 || irq > 15) return;
  Chip& chip = chips_[irq >> 3];
  uint8_t bit = uint8_t(1u << (irq & 7));
  if (chip.lines & bit) return;
  chip.lines |= bit;
  chip.irr |= bit;
  update();
}

void Pic::lower(int irq) {
  if (irq == kCascadeInput) irq = kBusIrq2;
  if (irq < 0 || irq > 15) return;
  chips_[irq >> 3].lines &= uint8_t(~(1u << (irq & 7)));
}

void Pic::pulse(int irq) {
  if (irq == kCascadeInput) irq = kBusIrq2;
  if (irq < 0 || irq > 15) return;
  Chip& chip = chips_[irq >> 3];
  uint8_t bit = uint8_t(1u << (irq & 7));
  // Up and down again: a request unless the line was already high.
  if (chip.lines & bit) {
    chip.lines &= uint8_t(~bit);
    return;
  }
  if (chip.irr & bit) return;  // already requested: nothing changes
  chip.irr |= bit;
  if (irq < 8)
    update_master();  // the slave's output is as it was
  else
    update();
}

int Pic::best_request(int c) const {
  const Chip& chip = chips_[c];
  uint8_t requests = chip.irr;
  if (c == 0 && slave_output_) requests |= 1u << kCascadeInput;
  requests &= uint8_t(~chip.imr);
  // The highest priority level with a request or in service: anything in
  // service at a level or above it holds back the rest.
  unsigned levels = unsigned(requests | chip.isr);
  if (levels == 0) return -1;
  int level = __builtin_ctz(levels);
  return (chip.isr >> level) & 1 ? -1 : level;
}

uint8_t Pic::acknowledge() {
  Chip& master = chips_[0];
  if (!has_request_) return uint8_t(master.vector_base + 7);
  // The master gives a level (has_request_): the highest priority one with
  // a request or in service, which is then a request.
  unsigned requests = unsigned((master.irr | (slave_output_ ? 1u << kCascadeInput : 0u)) & ~master.imr & 0xFF);
  int level = __builtin_ctz(requests | master.isr);
  uint8_t vector;
  if (level == kCascadeInput) {
    Chip& slave = chips_[1];
    int slave_level = best_request(1);
    uint8_t bit = uint8_t(1u << slave_level);
    slave.irr &= uint8_t(~bit);
    if (!slave.auto_eoi) slave.isr |= bit;
    vector = uint8_t(slave.vector_base + slave_level);
    if (!master.auto_eoi) master.isr |= uint8_t(1u << level);
    update();
    return vector;
  }
  master.irr &= uint8_t(~(1u << level));
  vector = uint8_t(master.vector_base + level);
  if (master.auto_eoi) {
    update_master();  // the slave's output is as it was
    return vector;
  }
  // The level now in service is the highest with anything at it: it holds
  // back every other request, so the master gives none.
  master.isr |= uint8_t(1u << level);
  has_request_ = false;
  return vector;
}

uint8_t Pic::poll_read(int c) {
  Chip& chip = chips_[c];
  chip.poll = false;
  int level = best_request(c);
  if (level < 0) return 0;
  uint8_t bit = uint8_t(1u << level);
  chip.irr &= uint8_t(~bit);
  if (!chip.auto_eoi) chip.isr |= bit;
  update();
  return uint8_t(0x80 | level);
}

uint8_t Pic::read_port(int c, uint16_t port) {
  Chip& chip = chips_[c];
  if (chip.poll) return poll_read(c);
  if (port & 1) return chip.imr;
  return chip.read_isr ? chip.isr : chip.irr;
}

void Pic::write_port(int c, uint16_t port, uint8_t value) {
  if (port & 1) {
    write_data(c, value);
  } else if (value == kOcw2NonSpecificEoi) {
    // By far the most common command; with nothing in service it changes
    // nothing, and the request lines stay as they are.
    Chip& chip = chips_[c];
    if (chip.isr == 0) return;
    chip.isr &= uint8_t(chip.isr - 1);  // the highest priority in service
    if (c == 0) {
      update_master();  // the slave's output is as it was
      return;
    }
  } else {
    write_command(c, value);
  }
  update();
}

void Pic::write_command(int c, uint8_t value) {
  Chip& chip = chips_[c];
  if (value & kIcw1Init) {
    // A new initialisation forgets what was in service and the masks, and
    // waits for a fresh edge on every input.
    chip.init_step = 2;
    chip.single = value & kIcw1Single;
    chip.expect_icw4 = value & kIcw1NeedIcw4;
    chip.auto_eoi = false;
    chip.isr = 0;
    chip.imr = 0;
    chip.irr = 0;
    chip.lines = 0;
    chip.read_isr = false;
    chip.poll = false;
    return;
  }
  if ((value & kOcwKindMask) == kOcw3Kind) {
    if (value & kOcw3Poll) chip.poll = true;
    if (value & kOcw3ReadRegister) chip.read_isr = value & kOcw3ReadIsr;
    return;
  }
  if ((value & kOcwKindMask) != 0) return;
  switch (value & kOcw2CommandMask) {
    case kOcw2NonSpecificEoi:
    case kOcw2RotateNonSpecificEoi:
      end_of_interrupt(c, -1);
      break;
    case kOcw2SpecificEoi:
    case kOcw2RotateSpecificEoi:
      end_of_interrupt(c, value & 7);
      break;
    default:  // priority rotation settings: fixed priority is kept
      break;
  }
}

void Pic::write_data(int c, uint8_t value) {
  Chip& chip = chips_[c];
  switch (chip.init_step) {
    case 0:
      chip.imr = value;
      return;
    case 2:
      chip.vector_base = value & 0xF8;
      chip.init_step = chip.single ? (chip.expect_icw4 ? 4 : 0) : 3;
      return;
    case 3:  // the wiring is fixed on a PC; ICW3 is only consumed
      chip.init_step = chip.expect_icw4 ? 4 : 0;
      return;
    case 4:
      chip.auto_eoi = value & kIcw4AutoEoi;
      chip.init_step = 0;
      return;
  }
}

void Pic::end_of_interrupt(int c, int level) {
  Chip& chip = chips_[c];
  if (level < 0) {
    chip.isr &= uint8_t(chip.isr - 1);  // the highest priority in service, if any
    return;
  }
  chip.isr &= uint8_t(~(1u << level));
}

}  // namespace machine
