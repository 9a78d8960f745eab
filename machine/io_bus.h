// The ISA I/O space: 64 K byte ports. Devices map the ports they decode
// through a handle they own; dropping the handle unmaps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace machine {

class IoBus {
 public:
  using Read8 = std::function<uint8_t(uint16_t port)>;
  using Write8 = std::function<void(uint16_t port, uint8_t value)>;
  using Read16 = std::function<uint16_t(uint16_t port)>;
  using Write16 = std::function<void(uint16_t port, uint16_t value)>;

  struct Mapping {
    Read8 read8;
    Write8 write8;
    Read16 read16;    // optional: a device that decodes word accesses itself
    Write16 write16;  // optional
  };

  class Handle {
   public:
    Handle() = default;
    Handle(IoBus* bus, int slot) : bus_(bus), slot_(slot) {}
    Handle(Handle&& o) noexcept : bus_(o.bus_), slot_(o.slot_) { o.bus_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
      if (this != &o) {
        release();
        bus_ = o.bus_;
        slot_ = o.slot_;
        o.bus_ = nullptr;
      }
      return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { release(); }
    void release();
    // Whether port p of the bus goes to this mapping.
    bool owns(const IoBus& bus, uint16_t p) const { return bus_ == &bus && bus.owner_[p] == slot_; }

   private:
    IoBus* bus_ = nullptr;
    int slot_ = -1;
  };

  IoBus();
  ~IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Maps ports first..first+count-1. A later mapping of a port wins over
  // an earlier one until it is released.
  [[nodiscard]] Handle map(uint16_t first, uint32_t count, Mapping mapping);

  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t value);
  // A word access goes to the device as a word if it decodes words,
  // otherwise as two byte accesses, low port first, as the ISA bus splits it.
  uint16_t in16(uint16_t port);
  void out16(uint16_t port, uint16_t value);

 private:
  struct Slot {
    Mapping mapping;
    uint16_t first = 0;
    uint32_t count = 0;
    bool live = false;
    uint64_t order = 0;  // when it was mapped: slots are reused, so the index says nothing
  };
  void unmap(int slot);
  void rebuild(uint16_t first, uint32_t count);

  std::vector<Slot> slots_;
  std::vector<int16_t> owner_;  // per port: slot index or -1
  uint64_t next_order_ = 0;
};

}  // namespace machine
