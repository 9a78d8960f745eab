// The keyboard and its controller on their own: bytes through 60h/64h, IRQ 1,
// command answers and typematic timing.
#include "machine/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/clock.h"
#include "machine/io_bus.h"
#include "machine/pic.h"

namespace machine {
namespace {

// The tests play both ends of the keyboard: key calls on one side, guest port reads and writes at
// 60h and 64h on the other. Nothing moves by itself, since the simulated clock must be advanced
// and its due events run before a byte can arrive. Most tests leave that to the fixture's
// collecting helpers, which take absolute times, so a later call in the same test counts from the
// clock's current time. The last test needs no machine and checks only the character lookup.
struct Arrival {
  Nanos at;
  uint8_t byte;
};

class KeyboardTest : public ::testing::Test {
 protected:
  IoBus io;
  Clock clock;
  Pic pic{io};
  // Built from the three members above, so it has to stay declared after them.
  Keyboard keyboard{io, clock, pic};

  bool output_full() { return io.in8(0x64) & Keyboard::kStatusOutputFull; }
  bool irq1_requested() { return pic.irr(0) & 0x02; }

  // Runs the clock event by event up to `until`, reading every byte as soon
  // as it reaches the output buffer, as a quick interrupt handler would.
  std::vector<Arrival> collect(Nanos until) {
    std::vector<Arrival> got;
    for (;;) {
      // The read comes before the next event is looked up because emptying the buffer is what lets
      // the following byte be scheduled.
      if (output_full()) got.push_back({clock.now(), io.in8(0x60)});
      Nanos next = clock.next_due();
      // An event due exactly at `until` still runs, and the next pass reads its byte.
      if (next > until) break;
      clock.advance_to(next);
      clock.run_due();
    }
    // Ends at `until` even if the last event came earlier, so consecutive calls cover adjoining
    // stretches of time.
    clock.advance_to(until);
    return got;
  }

  std::vector<uint8_t> bytes(Nanos until) {
    std::vector<uint8_t> out;
    for (const Arrival& a : collect(until)) out.push_back(a.byte);
    return out;
  }

  void send(std::initializer_list<uint8_t> data) {
    for (uint8_t b : data) io.out8(0x60, b);
  }
};

TEST_F(KeyboardTest, BytesArriveOneAtATimeEachWithIrq1) {
  keyboard.type(key::kUp, true);
  clock.run_due();
  ASSERT_TRUE(output_full());
  EXPECT_TRUE(irq1_requested());

  // The next byte waits for the read and then for the line.
  EXPECT_EQ(io.in8(0x60), 0xE0);
  EXPECT_FALSE(output_full());
  // Stops one nanosecond short of the gap, so the two checks pin the arrival to the exact tick.
  clock.advance_to(clock.now() + Keyboard::kByteGap - 1);
  clock.run_due();
  EXPECT_FALSE(output_full());
  clock.advance_to(clock.now() + 1);
  clock.run_due();
  EXPECT_TRUE(output_full());

  // 48h is still unread in the buffer, so it comes first; the break code repeats the E0h prefix
  // and sets bit 7 (48h becomes C8h).
  EXPECT_EQ(bytes(kSecond), (std::vector<uint8_t>{0x48, 0xE0, 0xC8}));
}

TEST_F(KeyboardTest, UnreadByteHoldsBackTheRest) {
  keyboard.type(key::kA);
  clock.run_due();
  clock.advance_to(100 * kMillisecond);
  clock.run_due();
  // 1Eh sits in the output buffer and isn't counted; the one pending byte is the break code 9Eh.
  EXPECT_EQ(keyboard.pending_bytes(), 1u);
  // Reading an empty buffer again gives the last byte without moving on.
  EXPECT_EQ(io.in8(0x60), 0x1E);
  EXPECT_EQ(io.in8(0x60), 0x1E);
  EXPECT_EQ(bytes(kSecond), (std::vector<uint8_t>{0x9E}));
}

TEST_F(KeyboardTest, ReleaseSendsBreakCodeOnlyForAHeldKey) {
  keyboard.release(key::kA);
  keyboard.press(key::kCtrl, true);
  keyboard.release(key::kCtrl, true);
  EXPECT_EQ(bytes(kSecond / 10), (std::vector<uint8_t>{0xE0, 0x1D, 0xE0, 0x9D}));
}

TEST_F(KeyboardTest, CommandAnswers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> answers;
  };
  // The rows share one keyboard, so their order matters: the LED row comes last and its 05h is
  // still in force at the check after the loop.
  const Case cases[] = {
      {"typematic", {0xF3, 0x00}, {0xFA, 0xFA}}, {"echo", {0xEE}, {0xEE}},
      {"reset", {0xFF}, {0xFA, 0xAA}},           {"identify", {0xF2}, {0xFA, 0xAB, 0x41}},
      {"unknown command", {0xF9}, {0xFE}},       {"a command in place of a parameter", {0xF3, 0xEE}, {0xFA, 0xEE}},
      {"leds", {0xED, 0x05}, {0xFA, 0xFA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t b : c.sent) io.out8(0x60, b);
    EXPECT_EQ(bytes(clock.now() + kSecond / 10), c.answers);
  }
  EXPECT_EQ(keyboard.leds(), 0x05);
}

TEST_F(KeyboardTest, AnswersGoAheadOfKeysTypedAhead) {
  keyboard.type(key::kA);
  keyboard.type(key::kA + 1);
  clock.run_due();
  send({0xF3});
  // 1Eh had already reached the output buffer when F3h was sent, so FAh overtakes only the three
  // bytes still queued.
  EXPECT_EQ(bytes(kSecond / 10), (std::vector<uint8_t>{0x1E, 0xFA, 0x9E, 0x1F, 0x9F}));
}

TEST_F(KeyboardTest, ControllerCommandByteAndInhibit) {
  // IRQ 1 off: bytes still arrive, without an interrupt.
  io.out8(0x64, 0x60);
  // After 60h at port 64h this byte goes to the controller, not to the keyboard, so no FAh answer
  // turns up among the key bytes below.
  io.out8(0x60, 0x44);
  keyboard.type(key::kA);
  clock.run_due();
  EXPECT_TRUE(output_full());
  EXPECT_FALSE(irq1_requested());
  EXPECT_EQ(bytes(clock.now() + kSecond / 10), (std::vector<uint8_t>{0x1E, 0x9E}));

  io.out8(0x64, 0x20);
  EXPECT_TRUE(io.in8(0x64) & Keyboard::kStatusLastWasCommand);
  EXPECT_EQ(bytes(clock.now() + kSecond / 10), (std::vector<uint8_t>{0x44}));

  // ADh holds the keyboard's bytes back until AEh.
  io.out8(0x64, 0xAD);
  // Keys typed while inhibited are kept, and both bytes come out after AEh.
  keyboard.type(key::kA);
  EXPECT_TRUE(bytes(clock.now() + kSecond / 10).empty());
  io.out8(0x64, 0xAE);
  EXPECT_EQ(bytes(clock.now() + kSecond / 10), (std::vector<uint8_t>{0x1E, 0x9E}));
}

TEST_F(KeyboardTest, TypematicTiming) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sent;
    Nanos delay;
    Nanos period;
  };
  // Bits 5-6 give the delay in steps of 250 ms, counted from one; the low five bits give the
  // period as (8 + bits 0-2) * 2^(bits 3-4) / 240 s. For 7Fh that is 4 * 250 ms and 15 * 8 / 240 =
  // 0.5 s.
  const Case cases[] = {
      {"power-on: 500 ms, 10.9 per second", {}, 500 * kMillisecond, 11 * 2 * kSecond / 240},
      {"F3h 00h: 250 ms, 30 per second", {0xF3, 0x00}, 250 * kMillisecond, kSecond / 30},
      {"F3h 7Fh: 1 s, 2 per second", {0xF3, 0x7F}, kSecond, kSecond / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset restores the power-on rate, so no row inherits the one before it.
    send({0xFF});
    for (uint8_t b : c.sent) io.out8(0x60, b);
    // Drains the command answers, leaving only key bytes for the count below.
    collect(clock.now() + kSecond / 10);

    Nanos pressed = clock.now();
    keyboard.press(key::kA);
    // The extra half period ends the window midway between two repeats, so rounding can't change
    // the count.
    std::vector<Arrival> got = collect(pressed + c.delay + 10 * c.period + c.period / 2);
    keyboard.release(key::kA);
    ASSERT_EQ(got.size(), 12u);  // the press and ten repeats after the first
    for (const Arrival& a : got) EXPECT_EQ(a.byte, key::kA);
    EXPECT_EQ(got[1].at - pressed, c.delay);
    // No drift: the tenth repeat after the first lies ten periods on.
    EXPECT_NEAR(double(got[11].at - got[1].at), double(10 * c.period), 10.0);
    // A full second is at least two periods in each row, so a repeat that outlived the release
    // would show up.
    EXPECT_EQ(bytes(clock.now() + kSecond), (std::vector<uint8_t>{0x9E}));
  }
}

TEST_F(KeyboardTest, OnlyTheLastPressedKeyRepeatsAndTypeNeverDoes) {
  keyboard.press(key::kA);
  collect(100 * kMillisecond);
  keyboard.press(key::kZ);
  keyboard.release(key::kA);  // not the repeating key: Z goes on
  // Z went down at 100 ms, so with the 500 ms power-on delay its first repeat falls at 600 ms,
  // inside the 700 ms window.
  std::vector<uint8_t> got = bytes(100 * kMillisecond + 600 * kMillisecond);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], key::kZ);
  EXPECT_EQ(got[1], key::kA | 0x80);
  EXPECT_EQ(got[2], key::kZ);

  keyboard.release(key::kZ);
  keyboard.type(key::kQ);
  EXPECT_EQ(bytes(clock.now() + 5 * kSecond), (std::vector<uint8_t>{key::kZ | 0x80, key::kQ, key::kQ | 0x80}));
}

TEST(KeyForAscii, UsLayout) {
  struct Case {
    char c;
    uint8_t make;
    bool shift;
  };
  const Case cases[] = {
      {'a', 0x1E, false}, {'A', 0x1E, true}, {'q', 0x10, false}, {'Z', 0x2C, true}, {'0', 0x0B, false},
      {'1', 0x02, false}, {'!', 0x02, true}, {'@', 0x03, true},  {'?', 0x35, true}, {'/', 0x35, false},
      {' ', 0x39, false}, {'+', 0x0D, true}, {'=', 0x0D, false}, {'"', 0x28, true}, {'~', 0x29, true},
      {'|', 0x2B, true},  {'{', 0x1A, true}, {']', 0x1B, false}, {':', 0x27, true}, {'<', 0x33, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    KeyCode key{};
    bool shift = false;
    ASSERT_TRUE(key_for_ascii(c.c, key, shift));
    EXPECT_EQ(key.make, c.make);
    EXPECT_FALSE(key.extended);
    EXPECT_EQ(shift, c.shift);
  }
  KeyCode key{};
  bool shift = false;
  // Characters without an entry are refused; E9h is negative where char is signed, so the lookup
  // has to cope with values below zero too.
  EXPECT_FALSE(key_for_ascii('\n', key, shift));
  EXPECT_FALSE(key_for_ascii('\x7F', key, shift));
  EXPECT_FALSE(key_for_ascii(char(0xE9), key, shift));
}

}  // namespace
}  // namespace machine
