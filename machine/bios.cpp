// The ROM BIOS at power-on: the data area as POST leaves it, the vector
// table with a handler behind every vector, the timer tick (int 08h), the
// equipment and memory-size services (int 11h, 12h) and the default handlers
// for interrupt lines nobody has claimed.
#include "machine/bios.h"

#include "machine/bios_video.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {
constexpr uint16_t kMasterCommandPort = 0x20;
constexpr uint16_t kSlaveCommandPort = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kCmosDataPort = 0x71;

// Equipment word: one diskette drive, maths coprocessor, 80 x 25 colour.
constexpr uint16_t kEquipmentWord = 0x0023;
constexpr uint16_t kConventionalMemoryKb = 640;

// Vectors 60h-67h are left for programs: they test them for zero.
bool user_vector(int n) { return n >= 0x60 && n <= 0x67; }

uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 0x0F)); }
}  // namespace

Bios::Bios(Machine& machine)
    : machine_(machine), bda_(machine.memory().bytes() + Memory::linear(map::kBiosDataSegment, 0)) {
  init_data_area();
  init_vectors();
  install_keyboard();
  video_ = std::make_unique<BiosVideo>(machine_);
}

Bios::~Bios() = default;

void Bios::init_data_area() {
  bda_write16(bda::kEquipment, kEquipmentWord);
  bda_write16(bda::kMemorySizeKb, kConventionalMemoryKb);
  bda_write8(bda::kShiftFlags, 0);
  bda_write8(bda::kShiftFlags2, 0);
  bda_write8(bda::kAltKeypad, 0);
  bda_write16(bda::kBufferStart, bda::kBuffer);
  bda_write16(bda::kBufferEnd, uint16_t(bda::kBuffer + 2 * kKeyBufferSlots));
  bda_write16(bda::kBufferHead, bda::kBuffer);
  bda_write16(bda::kBufferTail, bda::kBuffer);
  bda_write8(bda::kMidnight, 0);
  bda_write8(bda::kBreakFlag, 0);
  bda_write8(bda::kKeyboardMode, 0x10);
  bda_write8(bda::kKeyboardLeds, 0);

  // The time of day comes from the real-time clock, as POST takes it.
  IoBus& io = machine_.io();
  auto cmos = [&io](uint8_t index) {
    io.out8(kCmosIndexPort, index);
    return io.in8(kCmosDataPort);
  };
  bool binary = cmos(0x0B) & 0x04;
  uint8_t second = cmos(0x00), minute = cmos(0x02), hour = cmos(0x04);
  io.out8(kCmosIndexPort, 0x0D);
  if (!binary) {
    second = from_bcd(second);
    minute = from_bcd(minute);
    hour = from_bcd(hour);
  }
  uint32_t ticks = 0;
  if (second < 60 && minute < 60 && hour < 24) {
    uint64_t seconds = uint64_t(hour) * 3600 + minute * 60 + second;
    ticks = uint32_t(seconds * 1193182 / 65536);
  }
  machine_.memory().write16(Memory::linear(map::kBiosDataSegment, bda::kTickCount), uint16_t(ticks));
  machine_.memory().write16(Memory::linear(map::kBiosDataSegment, bda::kTickCount + 2), uint16_t(ticks >> 16));
}

void Bios::init_vectors() {
  Cpu& cpu = machine_.cpu();
  IoBus& io = machine_.io();

  // Every vector leads somewhere, so an unexpected INT returns rather than
  // ending the run; the services below and DOS take their own vectors over.
  cpu.place(kIretEntry, [](Regs&) {});
  for (int n = 0; n < 256; ++n)
    if (!user_vector(n)) cpu.set_vector(uint8_t(n), kIretEntry);

  // An interrupt line without a handler is ended, so it cannot block the
  // lines below it in priority.
  cpu.place(kMasterIrqEntry, [&io](Regs&) { io.out8(kMasterCommandPort, kEndOfInterrupt); });
  cpu.place(kSlaveIrqEntry, [&io](Regs&) {
    io.out8(kSlaveCommandPort, kEndOfInterrupt);
    io.out8(kMasterCommandPort, kEndOfInterrupt);
  });
  // IRQ 9 is where the ISA bus's IRQ 2 pin arrives; it goes on to int 0Ah.
  cpu.place(kIrq9Entry, [this, &io](Regs& r) {
    io.out8(kSlaveCommandPort, kEndOfInterrupt);
    machine_.cpu().software_interrupt(0x0A, r);
  });
  // The clock's interrupt stays asserted until register 0Ch is read.
  cpu.place(kClockIrqEntry, [&io](Regs&) {
    io.out8(kCmosIndexPort, 0x0C);
    io.in8(kCmosDataPort);
    io.out8(kCmosIndexPort, 0x0D);
    io.out8(kSlaveCommandPort, kEndOfInterrupt);
    io.out8(kMasterCommandPort, kEndOfInterrupt);
  });
  for (uint8_t n = 0x0A; n <= 0x0F; ++n) cpu.set_vector(n, kMasterIrqEntry);
  cpu.set_vector(0x70, kClockIrqEntry);
  cpu.set_vector(0x71, kIrq9Entry);
  for (uint8_t n = 0x72; n <= 0x77; ++n) cpu.set_vector(n, kSlaveIrqEntry);

  cpu.place(kTimerEntry, [this](Regs& r) { timer_interrupt(r); });
  cpu.set_vector(0x08, kTimerEntry);
  cpu.place(kEquipmentEntry, [this](Regs& r) { r.x.ax = bda_read16(bda::kEquipment); });
  cpu.set_vector(0x11, kEquipmentEntry);
  cpu.place(kMemorySizeEntry, [this](Regs& r) { r.x.ax = bda_read16(bda::kMemorySizeKb); });
  cpu.set_vector(0x12, kMemorySizeEntry);
  // Ctrl-Break and the user timer hook do nothing until a program takes them.
  cpu.set_vector(0x1B, kIretEntry);
  cpu.set_vector(0x1C, kIretEntry);
}

// IRQ 0, 18.2 times a second at the power-on divisor.
void Bios::timer_interrupt(Regs&) {
  Memory& memory = machine_.memory();
  uint32_t at = Memory::linear(map::kBiosDataSegment, bda::kTickCount);
  uint32_t ticks = uint32_t(memory.read16(at)) | uint32_t(memory.read16(at + 2)) << 16;
  if (++ticks >= kTicksPerDay) {
    ticks = 0;
    bda_write8(bda::kMidnight, 1);
  }
  memory.write16(at, uint16_t(ticks));
  memory.write16(at + 2, uint16_t(ticks >> 16));
  Regs hook{};
  machine_.cpu().software_interrupt(0x1C, hook);
  machine_.io().out8(kMasterCommandPort, kEndOfInterrupt);
}

}  // namespace machine
