/*
 * Routes each port access through a table holding one slot index per port, so finding the device
 * takes a single array read. map() writes its slot over the ports it covers, and unmap()
 * recomputes them from the slots still live. Handles keep a plain pointer to the bus, so the bus
 * must outlive them.
 */
#include "machine/io_bus.h"

#include "machine/recycled.h"

namespace machine {

void IoBus::Handle::release() {
  if (bus_) bus_->unmap(slot_);
  bus_ = nullptr;
}

IoBus::IoBus() : owner_(Recycled<int16_t>::take(65536, -1)) {}

IoBus::~IoBus() {
  // Only the ports ever mapped hold a slot: unmapped, the table is clean.
  for (const Slot& slot : slots_)
    for (uint32_t p = slot.first; p < slot.first + slot.count && p < 65536; ++p) owner_[p] = -1;
  Recycled<int16_t>::give_back(std::move(owner_), true);
}

IoBus::Handle IoBus::map(uint16_t first, uint32_t count, Mapping mapping) {
  int slot = -1;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (!slots_[i].live) {
      slot = int(i);
      break;
    }
  if (slot < 0) {
    slots_.emplace_back();
    slot = int(slots_.size() - 1);
  }
  // Reusing a dead slot loses its old range, but unmap() has already handed those ports on.
  slots_[slot] = Slot{std::move(mapping), first, count, true, next_order_++};
  for (uint32_t p = first; p < first + count && p < 65536; ++p) owner_[p] = int16_t(slot);
  return Handle(this, slot);
}

void IoBus::unmap(int slot) {
  Slot& s = slots_[slot];
  // Cleared before rebuild(), which would otherwise pick this slot again.
  s.live = false;
  rebuild(s.first, s.count);
}

// Give each port of the released range back to the newest live mapping
// that still covers it.
void IoBus::rebuild(uint16_t first, uint32_t count) {
  for (uint32_t p = first; p < first + count && p < 65536; ++p) {
    int best = -1;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      // With 60h-6Fh mapped first and 64h second, releasing the second returns 64h to the first.
      if (s.live && p >= s.first && p < s.first + s.count && (best < 0 || s.order > slots_[best].order)) best = int(i);
    }
    owner_[p] = int16_t(best);
  }
}

uint16_t IoBus::in16(uint16_t port) {
  int s = owner_[port];
  if (s >= 0 && slots_[s].mapping.read16) return slots_[s].mapping.read16(port);
  uint8_t lo = in8(port);
  // The high byte may belong to another device; port FFFFh wraps to 0.
  return uint16_t(lo | (in8(uint16_t(port + 1)) << 8));
}

void IoBus::out16(uint16_t port, uint16_t value) {
  int s = owner_[port];
  if (s >= 0 && slots_[s].mapping.write16) {
    slots_[s].mapping.write16(port, value);
    return;
  }
  out8(port, uint8_t(value));
  out8(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace machine
