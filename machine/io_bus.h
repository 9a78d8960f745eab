// The ISA I/O space: 64 K byte ports. Devices map the ports they decode
// through a handle they own; dropping the handle unmaps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace machine {

// A device's handler of one kind of port access: a small callable (a
// lambda holding a few pointers or plain values) kept in place, reached
// with one indirect call. Empty until a handler is assigned.
template <class Sig>
class PortHandler;
template <class R, class... Args>
class PortHandler<R(Args...)> {
 public:
  static constexpr size_t kCapacity = 3 * sizeof(void*);
  PortHandler() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PortHandler>>>
  PortHandler(F f) {  // NOLINT: implicit, so that a lambda can be assigned
    static_assert(sizeof(F) <= kCapacity && alignof(F) <= alignof(void*),
                  "a port handler keeps at most three pointers' worth of captures");
    static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                  "a port handler captures pointers and plain values only");
    ::new (static_cast<void*>(storage_)) F(f);
    invoke_ = [](const void* self, Args... args) -> R { return (*static_cast<F*>(const_cast<void*>(self)))(args...); };
  }
  explicit operator bool() const { return invoke_ != nullptr; }
  R operator()(Args... args) const { return invoke_(storage_, args...); }

 private:
  alignas(void*) unsigned char storage_[kCapacity] = {};
  R (*invoke_)(const void*, Args...) = nullptr;
};

class IoBus {
 public:
  using Read8 = PortHandler<uint8_t(uint16_t port)>;
  using Write8 = PortHandler<void(uint16_t port, uint8_t value)>;
  using Read16 = PortHandler<uint16_t(uint16_t port)>;
  using Write16 = PortHandler<void(uint16_t port, uint16_t value)>;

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

  uint8_t in8(uint16_t port) {
    int s = owner_[port];
    if (s < 0 || !slots_[size_t(s)].mapping.read8) return 0xFF;  // nothing decodes it: the bus floats high
    return slots_[size_t(s)].mapping.read8(port);
  }
  void out8(uint16_t port, uint8_t value) {
    int s = owner_[port];
    if (s >= 0 && slots_[size_t(s)].mapping.write8) slots_[size_t(s)].mapping.write8(port, value);
  }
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
