// Machine time of the program's memory accesses: whatever changes the
// machine's state outside an operation is seen at the next access, and a
// loop that makes its accesses in batches meets every interrupt at the
// same machine time, with the same memory, as one that makes them singly.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

using machine::Machine;
using machine::Nanos;

constexpr uint16_t kData = 0x2000;      // segment of the loop's buffers
constexpr uint16_t kFlag = 0x0000;      // counter the handler bumps
constexpr uint16_t kOut = 0x0100;       // what the loop saw
constexpr uint16_t kTimerDivisor = 97;  // about 81 us between timer interrupts

struct Seen {
  Nanos at;
  uint8_t out_byte;  // what the loop had written by then
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;
uint16_t g_watch = 0;

void timer_handler() {
  Machine& pc = platform::current_machine();
  g_seen.push_back({pc.clock().now(), pc.memory().read8(machine::Memory::linear(kData, g_watch))});
  pokeb(MK_FP(kData, kFlag), uint8_t(peekb(MK_FP(kData, kFlag)) + 1));
  outportb(0x20, 0x20);
}

class MemoryTimeTest : public ::testing::Test {
 protected:
  MemoryTimeTest() {
    pc_ = std::make_unique<Machine>(machine::MachineConfig{});
    platform::attach(pc_.get());
    g_seen.clear();
  }
  ~MemoryTimeTest() override { platform::attach(nullptr); }

  void fast_timer() {
    write_vector(0x08, code_address(&timer_handler));
    outportb(0x43, 0x36);
    outportb(0x40, uint8_t(kTimerDivisor));
    outportb(0x40, uint8_t(kTimerDivisor >> 8));
  }

  std::unique_ptr<Machine> pc_;
};

// A loop of the kind a mixer runs: read what the handler writes, write it
// out, `items` times; two accesses an item.
void copy_flag_singly(uint16_t items) {
  for (uint16_t i = 0; i < items; ++i) pokeb(MK_FP(kData, uint16_t(kOut + i)), peekb(MK_FP(kData, kFlag)));
}

void copy_flag_in_batches(uint16_t items) {
  uint16_t i = 0;
  while (i < items) {
    uint32_t room = far_batch(uint32_t(items - i) * 2);
    uint32_t whole = room / 2;
    if (whole == 0) {
      pokeb(MK_FP(kData, uint16_t(kOut + i)), peekb(MK_FP(kData, kFlag)));
      ++i;
      continue;
    }
    for (uint32_t k = 0; k < whole; ++k, ++i)
      far_pokeb_raw(MK_FP(kData, uint16_t(kOut + i)), far_peekb_raw(MK_FP(kData, kFlag)));
    far_charge(whole * 2);
  }
}

struct Outcome {
  std::vector<Seen> seen;
  std::vector<uint8_t> out;
  Nanos end;
};

TEST_F(MemoryTimeTest, BatchedAccessesMeetInterruptsWhereSingleOnesDo) {
  constexpr uint16_t kItems = 20000;  // 2.4 ms of accesses: some 30 interrupts
  Outcome results[2];
  for (int batched = 0; batched < 2; ++batched) {
    pc_ = std::make_unique<Machine>(machine::MachineConfig{});
    platform::attach(pc_.get());
    g_seen.clear();
    g_watch = uint16_t(kOut + kItems / 2);
    // Start at an odd time, so accesses do not line up with the timer.
    pc_->clock().advance(37);
    fast_timer();
    if (batched)
      copy_flag_in_batches(kItems);
    else
      copy_flag_singly(kItems);
    Outcome& o = results[batched];
    o.seen = g_seen;
    o.out.resize(kItems);
    pc_->memory().read_block(machine::Memory::linear(kData, kOut), o.out.data(), kItems);
    o.end = pc_->clock().now();
  }
  ASSERT_GT(results[0].seen.size(), 20u);
  EXPECT_EQ(results[1].seen, results[0].seen);
  EXPECT_EQ(results[1].out, results[0].out);
  EXPECT_EQ(results[1].end, results[0].end);
}

TEST_F(MemoryTimeTest, ABatchEndsWhereTheMachineHasSomethingToLookAt) {
  Machine& pc = *pc_;
  peekb(MK_FP(kData, 0));  // the machine's first look (pacing) is behind us
  int runs = 0;
  auto event = pc.clock().add_event([&runs] { ++runs; });
  // Due 130 ns from now: the first two accesses end before it, the third
  // during it.
  pc.clock().schedule(event, pc.clock().now() + 130);
  EXPECT_EQ(far_batch(100), 3u);
  EXPECT_EQ(far_batch(2), 2u);
  far_charge(2);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(far_batch(100), 1u);
  far_charge(1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(far_batch(0), 0u);
}

// Done outside any operation, each of these must show at the very next
// memory access.
TEST_F(MemoryTimeTest, ChangesOutsideAnOperationAreSeenAtTheNextAccess) {
  struct Case {
    const char* what;
    void (*change)(Machine&);
    const char* expect;  // "interrupt", "event" or "stop"
  };
  static int events_run;
  static const Case cases[] = {
      {"a request raised with the flag set", [](Machine& pc) { pc.pic().raise(0); }, "interrupt"},
      {"the flag set over a pending request",
       [](Machine& pc) {
         pc.cpu().set_interrupts_enabled(false);
         pc.pic().raise(0);
         pc.cpu().set_interrupts_enabled(true);
       },
       "interrupt"},
      {"a request unmasked by a port write",
       [](Machine& pc) {
         pc.io().out8(0x21, 0xFF);
         pc.pic().raise(0);
         pc.io().out8(0x21, 0xF8);
       },
       "interrupt"},
      {"an event brought forward to now",
       [](Machine& pc) {
         auto id = pc.clock().add_event([] { ++events_run; });
         pc.clock().schedule(id, pc.clock().now());
       },
       "event"},
      {"a stop", [](Machine& pc) { pc.request_stop(5, "asked"); }, "stop"},
  };
  for (const Case& c : cases) {
    pc_ = std::make_unique<Machine>(machine::MachineConfig{});
    platform::attach(pc_.get());
    Machine& pc = *pc_;
    g_seen.clear();
    events_run = 0;
    write_vector(0x08, code_address(&timer_handler));
    // Far from every chip's next event, so only the change can be seen.
    peekb(MK_FP(kData, 0));
    c.change(pc);
    std::string got = "nothing";
    try {
      peekb(MK_FP(kData, 0));
      if (!g_seen.empty()) got = "interrupt";
      if (events_run) got = "event";
    } catch (const machine::MachineStop&) {
      got = "stop";
    }
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

}  // namespace
