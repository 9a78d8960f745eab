// DOS kernel start-up (environment, PSP, memory chain, vectors), the int 21h
// dispatcher and its console, vector, clock and process services.
#include "machine/dos.h"

#include <unistd.h>

#include <algorithm>

#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {
// Each DOS call costs about this much machine time, plus kCostPer512Bytes
// for every 512 bytes it moves.
constexpr Nanos kCallCost = 20 * kMicrosecond;
constexpr Nanos kCostPer512Bytes = kMicrosecond;

// BIOS data area fields DOS reads.
constexpr uint32_t kBiosTickCount = 0x46C;  // dword, 18.2 Hz ticks since midnight
constexpr uint32_t kBiosMidnight = 0x470;   // byte, set when the count passed midnight

// The date the machine starts on (a Wednesday); days advance with midnight.
constexpr int kStartYear = 1995;
constexpr int kStartMonth = 3;
constexpr int kStartDay = 1;
constexpr int kStartWeekday = 3;

// PSP fields.
constexpr uint16_t kPspTopOfMemory = 0x02;
constexpr uint16_t kPspInt22 = 0x0A;
constexpr uint16_t kPspParent = 0x16;
constexpr uint16_t kPspHandleTable = 0x18;
constexpr uint16_t kPspEnvironment = 0x2C;
constexpr uint16_t kPspHandleCount = 0x32;
constexpr uint16_t kPspHandlePointer = 0x34;
constexpr uint16_t kPspDispatch = 0x50;  // INT 21h / RETF
constexpr uint16_t kPspFcb1 = 0x5C;
constexpr uint16_t kPspFcb2 = 0x6C;
constexpr uint16_t kPspCommandTail = 0x80;

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}
}  // namespace

Dos::Dos(Machine& machine) : machine_(machine), psp_segment_(map::kPspSegment) {
  build_environment();
  build_psp();
  build_memory_chain();

  Cpu& cpu = machine_.cpu();
  cpu.place(kInt21Entry, [this](Regs& r) { int21(r); });
  cpu.place(kInt20Entry, [](Regs&) { throw ProgramExit{0}; });
  // Ctrl-C and critical-error handlers that do nothing but IRET; the
  // critical-error one answers "fail" so a caller sees an error code.
  cpu.place(kInt23Entry, [](Regs&) {});
  cpu.place(kInt24Entry, [](Regs& r) { r.h.al = 3; });
  cpu.set_vector(0x20, kInt20Entry);
  cpu.set_vector(0x21, kInt21Entry);
  cpu.set_vector(0x23, kInt23Entry);
  cpu.set_vector(0x24, kInt24Entry);
  // Bytes at the entry points, so a dump of the DOS segment shows IRETs.
  Memory& m = machine_.memory();
  for (FarAddress a : {kInt20Entry, kInt21Entry, kInt23Entry, kInt24Entry}) m.write8(a.linear(), 0xCF);
}

Dos::~Dos() {
  for (OpenFile& f : files_)
    if (f.fd >= 0) ::close(f.fd);
}

void Dos::build_environment() {
  Memory& m = machine_.memory();
  const uint32_t base = Memory::linear(map::kEnvironmentSegment, 0);
  // The block ends where the PSP's MCB begins.
  const uint32_t room = (uint32_t(map::kEnvironmentParagraphs) - 1) * 16;
  const std::string& program = machine_.config().program_name;
  // Strings that would not leave room for the terminator, the word count
  // and the program name are left out rather than overrunning the PSP.
  const uint32_t tail = 1 + 2 + uint32_t(program.size()) + 1;
  uint32_t at = 0;
  for (const std::string& s : machine_.config().environment) {
    if (s.empty() || s.find('\0') != std::string::npos) continue;
    if (at + s.size() + 1 + tail > room) break;
    m.write_block(base + at, s.data(), uint32_t(s.size()));
    at += uint32_t(s.size());
    m.write8(base + at++, 0);
  }
  m.write8(base + at++, 0);
  // A block with no strings still starts with two zero bytes.
  if (at == 1) m.write8(base + at++, 0);
  m.write16(base + at, 1);
  at += 2;
  std::string name = program.substr(0, room - at - 1);
  m.write_block(base + at, name.data(), uint32_t(name.size()));
  m.write8(base + at + uint32_t(name.size()), 0);
}

void Dos::build_psp() {
  Memory& m = machine_.memory();
  const uint32_t p = Memory::linear(psp_segment_, 0);
  for (uint32_t i = 0; i < 0x100; ++i) m.write8(p + i, 0);
  m.write8(p + 0, 0xCD);  // INT 20h
  m.write8(p + 1, 0x20);
  m.write16(p + kPspTopOfMemory, uint16_t(map::kArenaEndSegment + 1));
  // Terminate, Ctrl-C and critical-error addresses as they were at start.
  const FarAddress saved[3] = {kInt20Entry, kInt23Entry, kInt24Entry};
  for (int i = 0; i < 3; ++i) {
    m.write16(p + kPspInt22 + 4 * i, saved[i].offset);
    m.write16(p + kPspInt22 + 4 * i + 2, saved[i].segment);
  }
  m.write16(p + kPspParent, psp_segment_);
  // Job file table: CON, CON, CON, AUX, PRN, then unused.
  const uint8_t jft[kHandleCount] = {1, 1, 1, 0, 2};
  for (int i = 0; i < kHandleCount; ++i) m.write8(p + kPspHandleTable + i, i < 5 ? jft[i] : 0xFF);
  m.write16(p + kPspEnvironment, map::kEnvironmentSegment);
  m.write16(p + kPspHandleCount, kHandleCount);
  m.write16(p + kPspHandlePointer, kPspHandleTable);
  m.write16(p + kPspHandlePointer + 2, psp_segment_);
  m.write8(p + kPspDispatch + 0, 0xCD);
  m.write8(p + kPspDispatch + 1, 0x21);
  m.write8(p + kPspDispatch + 2, 0xCB);
  for (uint16_t fcb : {kPspFcb1, kPspFcb2})
    for (int i = 1; i < 12; ++i) m.write8(p + fcb + i, ' ');
  m.write8(p + kPspCommandTail, 0);
  m.write8(p + kPspCommandTail + 1, 0x0D);
}

void Dos::build_memory_chain() {
  Memory& m = machine_.memory();
  auto write_mcb = [&m](uint16_t segment, uint8_t type, uint16_t owner, uint16_t size, const char* name) {
    uint32_t a = Memory::linear(segment, 0);
    for (uint32_t i = 0; i < 16; ++i) m.write8(a + i, 0);
    m.write8(a + mcb::kOffType, type);
    m.write16(a + mcb::kOffOwner, owner);
    m.write16(a + mcb::kOffSize, size);
    for (int i = 0; i < 8 && name[i]; ++i) m.write8(a + mcb::kOffName + i, uint8_t(name[i]));
  };
  const uint16_t env_mcb = map::kEnvironmentSegment - 1;
  const uint16_t program_mcb = map::kPspSegment - 1;
  write_mcb(env_mcb, mcb::kMore, psp_segment_, uint16_t(program_mcb - env_mcb - 1), "");
  // The MCB name is the program's file name without its directory and extension.
  std::string name = machine_.config().program_name;
  if (size_t slash = name.find_last_of("\\/:"); slash != std::string::npos) name = name.substr(slash + 1);
  if (size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(0, dot);
  write_mcb(program_mcb, mcb::kMore, psp_segment_, uint16_t(map::kProgramEndSegment - program_mcb - 1), name.c_str());
  write_mcb(map::kProgramEndSegment, mcb::kLast, mcb::kFree, uint16_t(map::kArenaEndSegment - map::kProgramEndSegment),
            "");
}

// ---- console ----

void Dos::teletype(uint8_t c) {
  Regs r{};
  r.h.ah = 0x0E;
  r.h.al = c;
  r.h.bh = 0;
  r.h.bl = 0x07;
  machine_.cpu().software_interrupt(0x10, r);
}

bool Dos::key_waiting() {
  if (pending_key_) return true;
  Regs r{};
  r.h.ah = 0x01;
  machine_.cpu().software_interrupt(0x16, r);
  return (r.x.flags & kZeroFlag) == 0;
}

uint16_t Dos::wait_key() {
  Regs r{};
  r.h.ah = 0x00;
  machine_.cpu().software_interrupt(0x16, r);
  return r.x.ax;
}

uint8_t Dos::read_console_char() {
  if (pending_key_) {
    pending_key_ = false;
    return pending_scan_;
  }
  uint16_t key = wait_key();
  uint8_t ascii = uint8_t(key);
  // Extended keys (ASCII 00h, or E0h from the enhanced keyboard's grey keys)
  // come as 0, then the scan code at the next call.
  if (ascii == 0x00 || (ascii == 0xE0 && (key >> 8) != 0)) {
    pending_scan_ = uint8_t(key >> 8);
    pending_key_ = true;
    return 0;
  }
  return ascii;
}

// Function 0Ah: +0 room including the CR, +1 count typed, +2 the characters.
void Dos::buffered_input(uint16_t segment, uint16_t offset) {
  Memory& m = machine_.memory();
  uint8_t room = m.read8(Memory::linear(segment, offset));
  if (room == 0) return;
  uint8_t count = 0;
  for (;;) {
    uint8_t c = read_console_char();
    if (c == 0) {
      read_console_char();  // the scan code of an extended key: not part of a line
      continue;
    }
    if (c == 0x0D) {
      m.write8(Memory::linear(segment, uint16_t(offset + 2 + count)), 0x0D);
      teletype(0x0D);
      break;
    }
    if (c == 0x08) {
      if (count > 0) {
        --count;
        teletype(0x08);
        teletype(' ');
        teletype(0x08);
      }
      continue;
    }
    if (count + 1 >= room) {
      teletype(0x07);  // full: only Enter or backspace now
      continue;
    }
    m.write8(Memory::linear(segment, uint16_t(offset + 2 + count)), c);
    ++count;
    teletype(c);
  }
  m.write8(Memory::linear(segment, uint16_t(offset + 1)), count);
}

// Handle 0 reads a whole line (with editing) the first time and hands it out
// in pieces of the size asked for, as DOS's console device does.
uint16_t Dos::read_console_line(uint16_t segment, uint16_t offset, uint16_t count) {
  if (console_line_.empty()) {
    Memory& m = machine_.memory();
    // The line is edited in a scratch area of the DOS segment.
    constexpr uint16_t kScratch = 0x0200;
    m.write8(Memory::linear(map::kDosSegment, kScratch), 128);
    buffered_input(map::kDosSegment, kScratch);
    uint8_t n = m.read8(Memory::linear(map::kDosSegment, kScratch + 1));
    for (uint8_t i = 0; i < n; ++i)
      console_line_.push_back(char(m.read8(Memory::linear(map::kDosSegment, uint16_t(kScratch + 2 + i)))));
    console_line_ += "\r\n";
    teletype(0x0A);
  }
  uint16_t n = uint16_t(std::min<size_t>(count, console_line_.size()));
  for (uint16_t i = 0; i < n; ++i)
    machine_.memory().write8(Memory::linear(segment, uint16_t(offset + i)), uint8_t(console_line_[i]));
  console_line_.erase(0, n);
  return n;
}

// ---- clock ----

void Dos::date(Regs& r) {
  Memory& m = machine_.memory();
  if (m.read8(kBiosMidnight) != 0) {
    m.write8(kBiosMidnight, 0);
    ++day_number_;
  }
  int year = kStartYear, month = kStartMonth, day = kStartDay;
  for (uint32_t d = 0; d < day_number_; ++d) {
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  r.x.cx = uint16_t(year);
  r.h.dh = uint8_t(month);
  r.h.dl = uint8_t(day);
  r.h.al = uint8_t((kStartWeekday + day_number_) % 7);
}

void Dos::time(Regs& r) {
  Memory& m = machine_.memory();
  if (m.read8(kBiosMidnight) != 0) {
    m.write8(kBiosMidnight, 0);
    ++day_number_;
  }
  // 1,193,182 / 65,536 ticks a second.
  uint64_t ticks = uint32_t(m.read16(kBiosTickCount) | (uint32_t(m.read16(kBiosTickCount + 2)) << 16));
  uint64_t centis = ticks * 65536 * 100 / 1193182;
  r.h.ch = uint8_t(centis / 360000 % 24);
  r.h.cl = uint8_t(centis / 6000 % 60);
  r.h.dh = uint8_t(centis / 100 % 60);
  r.h.dl = uint8_t(centis % 100);
}

// ---- the dispatcher ----

void Dos::int21(Regs& r) {
  // DOS runs its services with interrupts enabled, as the real kernel does
  // right at its entry; the IRET gives the caller's flag back.
  machine_.cpu().set_interrupts_enabled(true);
  // The check for a key comes first, on its own: programs poll with it
  // all the time.
  if (r.h.ah == 0x0B) {
    r.h.al = key_waiting() ? 0xFF : 0x00;
    machine_.op(kCallCost);
  } else {
    other_service(r);
  }
}

[[gnu::noinline]] void Dos::other_service(Regs& r) {
  Memory& m = machine_.memory();
  uint32_t moved_bytes = 0;
  switch (r.h.ah) {
    case 0x00:
      throw ProgramExit{0};
    case 0x01: {
      // The two halves of an extended key are not echoed.
      bool second_half = pending_key_;
      uint8_t c = read_console_char();
      if (!second_half && !pending_key_) teletype(c);
      r.h.al = c;
      break;
    }
    case 0x02:
      teletype(r.h.dl);
      r.h.al = r.h.dl;
      break;
    case 0x06:
      if (r.h.dl != 0xFF) {
        teletype(r.h.dl);
        r.h.al = r.h.dl;
      } else if (key_waiting()) {
        r.h.al = read_console_char();
        r.x.flags &= uint16_t(~kZeroFlag);
      } else {
        r.h.al = 0;
        r.x.flags |= kZeroFlag;
      }
      break;
    case 0x07:
    case 0x08:
      r.h.al = read_console_char();
      break;
    case 0x09: {
      // Up to the '$', at most one segment's worth.
      for (uint32_t i = 0; i < 0x10000; ++i) {
        uint8_t c = m.read8(Memory::linear(r.x.ds, uint16_t(r.x.dx + i)));
        if (c == '$') break;
        teletype(c);
      }
      r.h.al = '$';
      break;
    }
    case 0x0A:
      buffered_input(r.x.ds, r.x.dx);
      break;
    case 0x0E:
      // Only drive C: exists; selecting another changes nothing.
      r.h.al = 3;
      break;
    case 0x19:
      r.h.al = 2;
      break;
    case 0x25:
      machine_.cpu().set_vector(r.h.al, FarAddress{r.x.ds, r.x.dx});
      break;
    case 0x2A:
      date(r);
      break;
    case 0x2C:
      time(r);
      break;
    case 0x30:
      r.h.al = 5;
      r.h.ah = 0;
      r.h.bh = 0xFF;
      r.h.bl = 0;
      r.x.cx = 0;
      break;
    case 0x33:
      if (r.h.al == 0) {
        r.h.dl = break_check_ ? 1 : 0;
      } else if (r.h.al == 1) {
        break_check_ = (r.h.dl & 1) != 0;
      } else if (r.h.al == 5) {
        r.h.dl = 3;  // booted from C:
      } else {
        r.h.al = 0xFF;
      }
      break;
    case 0x35: {
      FarAddress v = machine_.cpu().vector(r.h.al);
      r.x.es = v.segment;
      r.x.bx = v.offset;
      break;
    }
    case 0x3C:
      create_file(r);
      break;
    case 0x3D:
      open_file(r);
      break;
    case 0x3E:
      close_file(r);
      break;
    case 0x3F:
      moved_bytes = read_handle(r);
      break;
    case 0x40:
      moved_bytes = write_handle(r);
      break;
    case 0x41:
      delete_file(r);
      break;
    case 0x56:
      rename_file(r);
      break;
    case 0x42:
      seek_handle(r);
      break;
    case 0x44:
      device_info(r);
      break;
    case 0x48:
      allocate(r);
      break;
    case 0x49:
      free_block(r);
      break;
    case 0x4A:
      resize(r);
      break;
    case 0x4C:
      throw ProgramExit{r.h.al};
    case 0x4D:
      r.x.ax = 0;  // no child process has run
      break;
    case 0x50:
      psp_segment_ = r.x.bx;
      break;
    case 0x51:
    case 0x62:
      r.x.bx = psp_segment_;
      break;
    case 0x58:
      if (r.h.al == 0) {
        r.x.ax = allocation_strategy_;
      } else if (r.h.al == 1 && r.x.bx <= 2) {
        allocation_strategy_ = uint8_t(r.x.bx);
      } else {
        fail(r, dos_error::kInvalidFunction);
        machine_.op(kCallCost);
        return;
      }
      set_carry(r, false);
      break;
    default:
      fail(r, dos_error::kInvalidFunction);
      break;
  }
  machine_.op(kCallCost + Nanos(moved_bytes / 512) * kCostPer512Bytes);
}

}  // namespace machine
