// DOS memory blocks: the chain of memory control blocks in PC memory, walked
// and rewritten in place by allocate, free and resize.
#include "machine/dos.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {

struct Block {
  uint16_t mcb;
  uint8_t type;
  uint16_t owner;
  uint16_t size;  // paragraphs after the MCB
  uint16_t next() const { return uint16_t(mcb + size + 1); }
};

Block read_block(const Memory& m, uint16_t segment) {
  uint32_t a = Memory::linear(segment, 0);
  return Block{segment, m.read8(a + mcb::kOffType), m.read16(a + mcb::kOffOwner), m.read16(a + mcb::kOffSize)};
}

void write_block(Memory& m, const Block& b) {
  uint32_t a = Memory::linear(b.mcb, 0);
  m.write8(a + mcb::kOffType, b.type);
  m.write16(a + mcb::kOffOwner, b.owner);
  m.write16(a + mcb::kOffSize, b.size);
}

// A fresh MCB: the name field cleared so no stale owner name shows.
void write_new_block(Memory& m, const Block& b) {
  uint32_t a = Memory::linear(b.mcb, 0);
  for (uint32_t i = 0; i < 16; ++i) m.write8(a + i, 0);
  write_block(m, b);
}

}  // namespace

// Every block 'M' or 'Z', each following the last, ending at a 'Z' below
// the video segment. A program that wrote over an MCB breaks this.
bool Dos::chain_valid() const {
  const Memory& m = machine_.memory();
  uint16_t segment = mcb::kFirstSegment;
  for (;;) {
    Block b = read_block(m, segment);
    if (b.type != mcb::kMore && b.type != mcb::kLast) return false;
    uint32_t next = uint32_t(b.mcb) + b.size + 1;
    if (b.type == mcb::kLast) return next <= uint32_t(map::kArenaEndSegment) + 1;
    if (next > map::kArenaEndSegment) return false;
    segment = uint16_t(next);
  }
}

bool Dos::find_block(uint16_t mcb_segment) const {
  if (!chain_valid()) return false;
  const Memory& m = machine_.memory();
  for (uint16_t segment = mcb::kFirstSegment;;) {
    Block b = read_block(m, segment);
    if (segment == mcb_segment) return true;
    if (b.type == mcb::kLast || segment > mcb_segment) return false;
    segment = b.next();
  }
}

// Joins the free blocks that directly follow a free block into it.
void Dos::merge_free_after(uint16_t mcb_segment) {
  Memory& m = machine_.memory();
  Block b = read_block(m, mcb_segment);
  if (b.owner != mcb::kFree) return;
  while (b.type == mcb::kMore) {
    Block n = read_block(m, b.next());
    if (n.owner != mcb::kFree) break;
    b.size = uint16_t(b.size + n.size + 1);
    b.type = n.type;
  }
  write_block(m, b);
}

void Dos::merge_all_free() {
  const Memory& m = machine_.memory();
  for (uint16_t segment = mcb::kFirstSegment;;) {
    merge_free_after(segment);
    Block b = read_block(m, segment);
    if (b.type == mcb::kLast) return;
    segment = b.next();
  }
}

uint16_t Dos::largest_free() const {
  const Memory& m = machine_.memory();
  uint16_t largest = 0;
  for (uint16_t segment = mcb::kFirstSegment;;) {
    Block b = read_block(m, segment);
    if (b.owner == mcb::kFree && b.size > largest) largest = b.size;
    if (b.type == mcb::kLast) return largest;
    segment = b.next();
  }
}

void Dos::allocate(Regs& r) {
  if (!chain_valid()) return fail(r, dos_error::kArenaTrashed);
  merge_all_free();
  Memory& m = machine_.memory();
  const uint16_t wanted = r.x.bx;
  const uint8_t strategy = allocation_strategy_ & 0x03;
  bool found = false;
  Block chosen{};
  for (uint16_t segment = mcb::kFirstSegment;;) {
    Block b = read_block(m, segment);
    if (b.owner == mcb::kFree && b.size >= wanted) {
      // First fit keeps the first, best fit the smallest, last fit the last.
      if (!found || (strategy == 1 && b.size < chosen.size) || strategy == 2) chosen = b;
      found = true;
      if (strategy == 0) break;
    }
    if (b.type == mcb::kLast) break;
    segment = b.next();
  }
  if (!found) {
    r.x.bx = largest_free();
    return fail(r, dos_error::kNotEnoughMemory);
  }
  Block taken = chosen;
  if (chosen.size > wanted) {
    const uint16_t rest = uint16_t(chosen.size - wanted - 1);
    if (strategy == 2) {
      // Last fit takes the top of the block; the free part stays below.
      Block low{chosen.mcb, mcb::kMore, mcb::kFree, rest};
      taken = Block{uint16_t(chosen.mcb + rest + 1), chosen.type, psp_segment_, wanted};
      write_block(m, low);
      write_new_block(m, taken);
    } else {
      taken = Block{chosen.mcb, mcb::kMore, psp_segment_, wanted};
      write_block(m, taken);
      write_new_block(m, Block{uint16_t(chosen.mcb + wanted + 1), chosen.type, mcb::kFree, rest});
    }
  } else {
    taken.owner = psp_segment_;
    write_block(m, taken);
  }
  r.x.ax = uint16_t(taken.mcb + 1);
  set_carry(r, false);
}

void Dos::free_block(Regs& r) {
  const uint16_t segment = uint16_t(r.x.es - 1);
  if (!chain_valid()) return fail(r, dos_error::kArenaTrashed);
  if (!find_block(segment)) return fail(r, dos_error::kInvalidBlock);
  Memory& m = machine_.memory();
  Block b = read_block(m, segment);
  b.owner = mcb::kFree;
  write_block(m, b);
  merge_all_free();
  set_carry(r, false);
}

void Dos::resize(Regs& r) {
  const uint16_t segment = uint16_t(r.x.es - 1);
  const uint16_t wanted = r.x.bx;
  if (!chain_valid()) return fail(r, dos_error::kArenaTrashed);
  if (!find_block(segment)) return fail(r, dos_error::kInvalidBlock);
  Memory& m = machine_.memory();
  merge_all_free();
  Block b = read_block(m, segment);
  // What the block could reach: itself and the free block after it.
  uint32_t reach = b.size;
  uint8_t end_type = b.type;
  if (b.type == mcb::kMore) {
    Block n = read_block(m, b.next());
    if (n.owner == mcb::kFree) {
      reach += uint32_t(n.size) + 1;
      end_type = n.type;
    }
  }
  if (wanted > reach) {
    r.x.bx = uint16_t(reach);
    return fail(r, dos_error::kNotEnoughMemory);
  }
  if (wanted == reach) {
    b.size = wanted;
    b.type = end_type;
    write_block(m, b);
  } else {
    b.size = wanted;
    b.type = mcb::kMore;
    write_block(m, b);
    write_new_block(m, Block{uint16_t(segment + wanted + 1), end_type, mcb::kFree, uint16_t(reach - wanted - 1)});
    merge_all_free();
  }
  r.x.ax = r.x.es;
  set_carry(r, false);
}

}  // namespace machine
