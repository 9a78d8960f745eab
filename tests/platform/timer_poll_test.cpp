// timer_poll against the delay loop it stands for, written out with port
// reads: the same count of polls, the same machine time after it and the
// same interrupts at the same times, whatever the timer's mode and count,
// with interrupts coming in and with something else on port 40h.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "platform/runtime.h"

namespace {

using machine::Machine;
using machine::Nanos;

std::vector<Nanos> g_interrupts;
bool g_handler_reads_timer = false;

void timer_handler() {
  g_interrupts.push_back(platform::current_machine().clock().now());
  // A handler that reads the count's low byte leaves the flip-flop at the
  // high byte for the loop's next read.
  if (g_handler_reads_timer) inportb(0x40);
  outportb(0x20, 0x20);
}

uint16_t count() {
  uint8_t low = inportb(0x40);
  uint8_t high = inportb(0x40);
  return uint16_t(low | (high << 8));
}

uint32_t written_out(uint16_t start, uint16_t fall, uint32_t most) {
  uint32_t polls = 0;
  while (polls < most && uint16_t(start - count()) < fall) ++polls;
  return polls;
}

struct Outcome {
  std::vector<uint32_t> polls;
  Nanos end;
  std::vector<Nanos> interrupts;
  uint8_t next_read;  // what the program reads from the timer afterwards
};

struct Case {
  const char* what;
  std::function<void(Machine&)> set_up;  // before the waits
  uint16_t fall;
  uint32_t most;
  int waits;
};

Outcome run(const Case& c, bool primitive) {
  auto pc = std::make_unique<Machine>(machine::MachineConfig{});
  platform::attach(pc.get());
  g_interrupts.clear();
  g_handler_reads_timer = false;
  pc->clock().advance(12345);  // not on a timer clock's edge
  c.set_up(*pc);
  Outcome o;
  for (int w = 0; w < c.waits; ++w) {
    uint16_t start = count();
    o.polls.push_back(primitive ? timer_poll(start, c.fall, c.most) : written_out(start, c.fall, c.most));
  }
  o.end = pc->clock().now();
  o.interrupts = g_interrupts;
  o.next_read = inportb(0x40);
  platform::attach(nullptr);
  return o;
}

void program_timer(uint8_t control, uint16_t divisor) {
  outportb(0x43, control);
  outportb(0x40, uint8_t(divisor));
  outportb(0x40, uint8_t(divisor >> 8));
}

TEST(TimerPoll, EndsWhereTheWrittenOutLoopEnds) {
  const Case cases[] = {
      {"the BIOS's 18.2 Hz square wave, interrupts masked", [](Machine&) { outportb(0x21, 0xFF); }, 1193, 500000, 20},
      {"the BIOS's square wave with its interrupt taken",
       [](Machine&) { write_vector(0x08, code_address(&timer_handler)); }, 1193, 500000, 240},
      {"divisor 1,165 in mode 3, about 1,024 interrupts a second",
       [](Machine&) {
         write_vector(0x08, code_address(&timer_handler));
         program_timer(0x36, 1165);
       },
       1193, 500000, 60},
      {"mode 2, divisor 5,000",
       [](Machine&) {
         write_vector(0x08, code_address(&timer_handler));
         program_timer(0x34, 5000);
       },
       1193, 500000, 30},
      {"mode 3 with an odd count",
       [](Machine&) {
         write_vector(0x08, code_address(&timer_handler));
         program_timer(0x36, 4001);
       },
       1193, 500000, 10},
      {"a new count waiting for the period's end",
       [](Machine&) {
         write_vector(0x08, code_address(&timer_handler));
         program_timer(0x36, 30000);
         outportb(0x40, uint8_t(1000));
         outportb(0x40, uint8_t(1000 >> 8));
       },
       1193, 500000, 30},
      {"a handler that reads the timer",
       [](Machine&) {
         write_vector(0x08, code_address(&timer_handler));
         program_timer(0x36, 1165);
         g_handler_reads_timer = true;
       },
       1193, 500000, 30},
      {"a limit of polls reached first", [](Machine&) {}, 60000, 300, 5},
      {"a count that never falls far enough (divisor below the fall)",
       [](Machine&) {
         outportb(0x21, 0xFF);
         program_timer(0x36, 100);
       },
       1193, 5000, 3},
      {"a latched count on the first read", [](Machine&) { outportb(0x43, 0x00); }, 1193, 500000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome loop = run(c, false);
    Outcome fast = run(c, true);
    EXPECT_EQ(fast.polls, loop.polls);
    EXPECT_EQ(fast.end, loop.end);
    EXPECT_EQ(fast.interrupts, loop.interrupts);
    EXPECT_EQ(fast.next_read, loop.next_read);
  }
}

// Another device decoding port 40h: its answers, not the timer's, end the
// loop.
TEST(TimerPoll, ReadsAnotherDeviceOnThePort) {
  for (bool primitive : {false, true}) {
    Machine pc{machine::MachineConfig{}};
    platform::attach(&pc);
    int reads = 0;
    machine::IoBus::Mapping m;
    m.read8 = [&reads](uint16_t) { return uint8_t(++reads >= 21 ? 0x00 : 0xFF); };
    machine::IoBus::Handle card = pc.io().map(0x40, 1, std::move(m));
    uint32_t polls = primitive ? timer_poll(0xFFFF, 0x8000, 1000) : written_out(0xFFFF, 0x8000, 1000);
    EXPECT_EQ(polls, 10u) << (primitive ? "timer_poll" : "written out");
    platform::attach(nullptr);
  }
}

}  // namespace
