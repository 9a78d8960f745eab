// The ROM BIOS on a whole machine: keys from the keyboard through int 09h to
// int 16h, the keystroke ring, the typematic service, Ctrl-Break and the
// timer tick.
#include "machine/bios.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {
namespace {

// One bit for each modifier, so that a test can combine them, as with Ctrl and Alt. The right Ctrl
// has its own bit because it is sent as an extended key.
enum Mods : unsigned { kNone = 0, kShift = 1, kCtrlHeld = 2, kAltHeld = 4, kRightCtrlHeld = 8 };

// The framework builds a new fixture for each test, so every test has a freshly powered machine
// with an empty ring and no locks set. Tests act on the keyboard, let machine time pass, and then
// look at the result through int 16h or the BIOS data area. The keyboard reference points into pc,
// which therefore has to be declared first.
class BiosTest : public ::testing::Test {
 protected:
  Machine pc{MachineConfig{}};
  Keyboard& keyboard = pc.keyboard();

  uint32_t bda(uint16_t offset) const { return Memory::linear(map::kBiosDataSegment, offset); }
  uint8_t bda8(uint16_t offset) { return pc.memory().read8(bda(offset)); }
  // Joins the 32-bit tick count from its two words, low word first in memory.
  uint32_t ticks() {
    return pc.memory().read16(bda(bda::kTickCount)) | uint32_t(pc.memory().read16(bda(bda::kTickCount + 2))) << 16;
  }

  // Runs the machine for 50 ms of its own time, so that bytes sent by the keyboard pass through
  // int 09h before a test looks at the ring.
  void settle() { pc.run_until(pc.clock().now() + 50 * kMillisecond); }

  // A keystroke with modifiers, as a person types it.
  void stroke(unsigned mods, uint8_t make, bool extended = false) {
    // Modifiers go down before the key and come up after it in reverse order, so that none is left
    // held for the next stroke.
    if (mods & kCtrlHeld) keyboard.press(key::kCtrl);
    if (mods & kRightCtrlHeld) keyboard.press(key::kCtrl, true);
    if (mods & kAltHeld) keyboard.press(key::kAlt);
    if (mods & kShift) keyboard.press(key::kLeftShift);
    keyboard.type(make, extended);
    if (mods & kShift) keyboard.release(key::kLeftShift);
    if (mods & kAltHeld) keyboard.release(key::kAlt);
    if (mods & kRightCtrlHeld) keyboard.release(key::kCtrl, true);
    if (mods & kCtrlHeld) keyboard.release(key::kCtrl);
    settle();
  }

  // Issues int 16h with all other registers zero and returns the registers as the service left
  // them.
  Regs service(uint8_t ah, uint8_t al = 0) {
    Regs r{};
    r.h.ah = ah;
    r.h.al = al;
    pc.cpu().software_interrupt(0x16, r);
    return r;
  }
  // The service sets the zero flag when no key is waiting, hence the negation. It only looks and
  // leaves the keystroke in the ring. Pass 11h to see the enhanced keys too.
  bool key_waiting(uint8_t ah = 0x01) { return !(service(ah).x.flags & kZeroFlag); }
  // Blocks while the ring is empty, so check first unless a key is due to arrive.
  uint16_t read_key(uint8_t ah = 0x00) { return service(ah).x.ax; }

  // Empties the ring, checking before each read so that it does not block at the end. The two
  // numbers must come from the same set, 01h with 00h or 11h with 10h, or the check may report a
  // key which the read would skip.
  std::vector<uint16_t> drain(uint8_t check = 0x01, uint8_t read = 0x00) {
    std::vector<uint16_t> got;
    while (key_waiting(check)) got.push_back(read_key(read));
    return got;
  }
};

// A keystroke word has the scan code in its high byte and the character in its low byte: q is
// 1071h, scan code 10h with 71h. Keys without a character have 0 there. The two columns differ
// only for the extended keys: grey Up is 48E0h for the enhanced read and 4800h for the standard
// one.
TEST_F(BiosTest, TranslationOfKeysAndCombinations) {
  struct Case {
    const char* what;
    unsigned mods;
    uint8_t make;
    bool extended;
    uint16_t standard;  // int 16h 00h
    uint16_t enhanced;  // int 16h 10h
  };
  const Case cases[] = {
      {"F10", kNone, key::kF10, false, 0x4400, 0x4400},
      {"Ctrl+Q", kCtrlHeld, key::kQ, false, 0x1011, 0x1011},
      {"Alt+Q", kAltHeld, key::kQ, false, 0x1000, 0x1000},
      {"Ctrl+X", kCtrlHeld, 0x2D, false, 0x2D18, 0x2D18},
      {"Alt+X", kAltHeld, 0x2D, false, 0x2D00, 0x2D00},
      {"q", kNone, key::kQ, false, 0x1071, 0x1071},
      {"Shift+Q", kShift, key::kQ, false, 0x1051, 0x1051},
      {"x", kNone, 0x2D, false, 0x2D78, 0x2D78},
      {"h", kNone, 0x23, false, 0x2368, 0x2368},
      {"Shift+H", kShift, 0x23, false, 0x2348, 0x2348},
      {"Shift+/ is ?", kShift, key::kSlash, false, 0x353F, 0x353F},
      {"1", kNone, key::k1, false, 0x0231, 0x0231},
      {"Shift+1", kShift, key::k1, false, 0x0221, 0x0221},
      {"Alt+1", kAltHeld, key::k1, false, 0x7800, 0x7800},
      {"Ctrl+2 is NUL", kCtrlHeld, key::k1 + 1, false, 0x0300, 0x0300},
      {"Shift+=", kShift, key::kEquals, false, 0x0D2B, 0x0D2B},
      {"-", kNone, key::kMinus, false, 0x0C2D, 0x0C2D},
      {"Enter", kNone, key::kEnter, false, 0x1C0D, 0x1C0D},
      {"Ctrl+Enter", kCtrlHeld, key::kEnter, false, 0x1C0A, 0x1C0A},
      {"Esc", kNone, key::kEsc, false, 0x011B, 0x011B},
      {"Tab", kNone, key::kTab, false, 0x0F09, 0x0F09},
      {"Shift+Tab", kShift, key::kTab, false, 0x0F00, 0x0F00},
      {"Backspace", kNone, key::kBackspace, false, 0x0E08, 0x0E08},
      {"Ctrl+Backspace", kCtrlHeld, key::kBackspace, false, 0x0E7F, 0x0E7F},
      {"Space", kNone, key::kSpace, false, 0x3920, 0x3920},
      {"F1", kNone, key::kF1, false, 0x3B00, 0x3B00},
      {"Shift+F1", kShift, key::kF1, false, 0x5400, 0x5400},
      {"Ctrl+F1", kCtrlHeld, key::kF1, false, 0x5E00, 0x5E00},
      {"Alt+F1", kAltHeld, key::kF1, false, 0x6800, 0x6800},
      {"Alt+F10", kAltHeld, key::kF10, false, 0x7100, 0x7100},
      {"keypad Up", kNone, key::kUp, false, 0x4800, 0x4800},
      {"keypad Down", kNone, key::kDown, false, 0x5000, 0x5000},
      {"keypad PgUp", kNone, key::kPgUp, false, 0x4900, 0x4900},
      {"keypad PgDn", kNone, key::kPgDn, false, 0x5100, 0x5100},
      {"Shift+keypad 8", kShift, key::kUp, false, 0x4838, 0x4838},
      {"Ctrl+keypad Left", kCtrlHeld, key::kLeft, false, 0x7300, 0x7300},
      {"grey Up", kNone, key::kUp, true, 0x4800, 0x48E0},
      {"grey PgDn", kNone, key::kPgDn, true, 0x5100, 0x51E0},
      {"Shift+grey Home", kShift, key::kHome, true, 0x4700, 0x47E0},
      {"Ctrl+grey Left", kCtrlHeld, key::kLeft, true, 0x7300, 0x73E0},
      {"keypad Enter", kNone, key::kEnter, true, 0x1C0D, 0xE00D},
      {"keypad /", kNone, key::kSlash, true, 0x352F, 0xE02F},
      {"right Ctrl+Q", kRightCtrlHeld, key::kQ, false, 0x1011, 0x1011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading consumes the keystroke, so each case is typed once for each service. The matching
    // check is always one above the read: 01h for 00h, 11h for 10h.
    for (uint8_t ah : {uint8_t(0x00), uint8_t(0x10)}) {
      stroke(c.mods, c.make, c.extended);
      ASSERT_TRUE(key_waiting(uint8_t(ah + 1)));
      EXPECT_EQ(read_key(ah), ah == 0 ? c.standard : c.enhanced);
      // One stroke must leave exactly one keystroke; the modifiers add none of their own.
      EXPECT_FALSE(key_waiting(uint8_t(ah + 1)));
      // The low four bits are the two Shift keys, Ctrl and Alt.
      EXPECT_EQ(bda8(bda::kShiftFlags) & 0x0F, 0) << "a modifier stayed down";
    }
  }
}

TEST_F(BiosTest, EnhancedOnlyKeysAreSkippedByTheStandardServices) {
  stroke(kNone, key::kF11);
  stroke(kCtrlHeld, key::kUp, true);
  stroke(kAltHeld, key::kEnter);
  stroke(kAltHeld, key::kLeftBracket);
  stroke(kNone, key::kA);
  // Only the plain a comes out. The four before it are discarded on the way and not kept for a
  // later enhanced read, which is why they are typed again below.
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x1E61}));

  stroke(kNone, key::kF11);
  stroke(kCtrlHeld, key::kUp, true);
  stroke(kAltHeld, key::kEnter);
  stroke(kAltHeld, key::kLeftBracket);
  // In typing order these are F11, Ctrl with grey Up, Alt+Enter and Alt with the left bracket.
  EXPECT_EQ(drain(0x11, 0x10), (std::vector<uint16_t>{0x8500, 0x8DE0, 0x1C00, 0x1A00}));
}

TEST_F(BiosTest, LockKeys) {
  // Caps Lock turns letters only, and Shift turns them back.
  stroke(kNone, key::kCapsLock);
  stroke(kNone, key::kA);
  stroke(kShift, key::kA);
  stroke(kNone, key::k1);
  stroke(kNone, key::kCapsLock);
  stroke(kNone, key::kA);
  // Num Lock makes the keypad digits, not the grey keys.
  stroke(kNone, key::kNumLock);
  stroke(kNone, key::kUp);
  stroke(kNone, key::kUp, true);
  stroke(kShift, key::kUp);
  // Caps Lock gives A, then a with Shift, and leaves the 1 alone; with it off again comes a plain
  // a. Num Lock then gives the keypad's 8, leaves grey Up as it is, and Shift turns the keypad
  // back to Up. The lock keys themselves store nothing.
  EXPECT_EQ(drain(0x11, 0x10), (std::vector<uint16_t>{0x1E41, 0x1E61, 0x0231, 0x1E61, 0x4838, 0x48E0, 0x4800}));
  // Service 02h returns the shift flags: 20h is Num Lock and 40h is Caps Lock, which was pressed
  // twice and so is off.
  EXPECT_EQ(service(0x02).h.al & 0x60, 0x20);
  // Bit 1 is the Num Lock light, so the keyboard must have been told about the change too.
  EXPECT_EQ(keyboard.leds(), 0x02);

  // A held lock key repeating does not toggle again.
  keyboard.press(key::kCapsLock);
  // Two seconds is long enough for many repeats. Caps Lock was off before, so one toggle leaves it
  // on.
  pc.run_until(pc.clock().now() + 2 * kSecond);
  keyboard.release(key::kCapsLock);
  settle();
  EXPECT_EQ(service(0x02).h.al & 0x40, 0x40);
}

TEST_F(BiosTest, AltWithKeypadDigitsTypesACharacterCode) {
  keyboard.press(key::kAlt);
  keyboard.type(0x4B);  // 4
  keyboard.type(0x4C);  // 5
  keyboard.release(key::kAlt);
  settle();
  // The digits make decimal 45, which is 2Dh. The keystroke appears when Alt is released and has
  // scan code 0, since no single key produced it.
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x002D}));
}

// The ring drops new keys when it is full and not old ones, so the first sixteen survive in order
// and q and r are lost.
TEST_F(BiosTest, RingHoldsSixteenKeystrokesAndDropsTheRest) {
  KeyCode key{};
  bool shift = false;
  const char* text = "abcdefghijklmnopqr";  // 18 keys
  for (const char* p = text; *p; ++p) {
    // Lower-case letters need no Shift, so only the make code is used.
    ASSERT_TRUE(key_for_ascii(*p, key, shift));
    keyboard.type(key.make);
  }
  settle();
  std::vector<uint16_t> got = drain();
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i] & 0xFF, uint8_t(text[i]));

  // int 16h 05h stores a keystroke and says when the ring is full.
  for (uint16_t i = 0; i < kKeyBufferCapacity; ++i) {
    // The drain above left the ring empty, so all of these stores must succeed, each returning AL
    // 0.
    Regs r{};
    r.h.ah = 0x05;
    r.x.cx = uint16_t(0x3000 + i);
    pc.cpu().software_interrupt(0x16, r);
    ASSERT_EQ(r.h.al, 0);
  }
  Regs r{};
  r.h.ah = 0x05;
  r.x.cx = 0x1234;
  pc.cpu().software_interrupt(0x16, r);
  // One more is refused with AL 1, and the count below shows that it was not stored over an older
  // one.
  EXPECT_EQ(r.h.al, 1);
  EXPECT_EQ(drain().size(), 16u);
}

TEST_F(BiosTest, ReadWaitsForAKeyWithoutSpinning) {
  Clock& clock = pc.clock();
  // The key is pressed by a clock event in the middle of the read, because the test itself is
  // blocked inside int 16h at that time.
  Clock::EventId later = clock.add_event([this] { keyboard.type(key::kEnter); });
  clock.schedule(later, clock.now() + 3 * kSecond);
  EXPECT_EQ(read_key(), 0x1C0D);
  // The limits are absolute clock times, so they count on the machine starting within 100 ms of
  // zero. The upper one shows that the read returns soon after the key arrives.
  EXPECT_GE(clock.now(), 3 * kSecond);
  EXPECT_LT(clock.now(), 3 * kSecond + 100 * kMillisecond);
}

// A poll of an empty keyboard waits through a card's quiet events (its
// output steps) to the next event that may change what the program sees,
// or to the first quiet one that left an interrupt to take.
TEST_F(BiosTest, EmptyKeyboardPollWaitsThroughQuietEvents) {
  Clock& clock = pc.clock();
  struct Quiet {
    int runs = 0;
    bool interrupt_at_fifth = false;
    Clock::EventId id = 0;
  } q;
  q.id = clock.add_event(
      [&q, this] {
        if (++q.runs == 5 && q.interrupt_at_fifth) pc.pic().pulse(0);
        pc.clock().schedule(q.id, pc.clock().now() + kMillisecond);
      },
      true);
  Clock::EventId& quiet = q.id;
  int& quiet_runs = q.runs;
  bool& interrupt_at_fifth = q.interrupt_at_fifth;
  Clock::EventId loud = clock.add_event([] {});
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "a quiet event leaves an interrupt" : "only quiet events before the next");
    interrupt_at_fifth = interrupt;
    quiet_runs = 0;
    // Long after the last poll, so that the next only notes the keyboard
    // empty, and just after a timer tick, so that the next is 55 ms away.
    key_waiting();
    pc.run_until(clock.now() + 51 * kMillisecond);
    const uint32_t tick = ticks();
    while (ticks() == tick) pc.run_until(clock.now() + 100 * kMicrosecond);
    const Nanos start = clock.now();
    clock.schedule(quiet, start + kMillisecond);
    clock.schedule(loud, start + 10 * kMillisecond);
    key_waiting();  // the first poll finds the keyboard empty
    key_waiting();  // the second waits
    const Nanos woke = clock.now() - start;
    EXPECT_GE(woke, (interrupt ? 5 : 10) * kMillisecond);
    EXPECT_LT(woke, (interrupt ? 6 : 11) * kMillisecond);
    EXPECT_EQ(quiet_runs, interrupt ? 5 : 10);
    clock.cancel(quiet);
    clock.cancel(loud);
  }
}

TEST_F(BiosTest, TypematicServiceSetsTheKeyboardAndLeavesNoKeys) {
  EXPECT_EQ(keyboard.typematic(), Keyboard::kDefaultTypematic);
  stroke(kNone, key::kA);  // typed ahead, must survive
  Regs r{};
  // Function 0305h takes the delay in BH and the rate in BL. Zero in both is the shortest delay
  // with the fastest rate.
  r.x.ax = 0x0305;
  r.x.bx = 0x0000;
  pc.cpu().software_interrupt(0x16, r);
  settle();
  EXPECT_EQ(keyboard.typematic(), 0x00);
  // Only the a typed ahead is in the ring, so the exchange with the keyboard left nothing that
  // looks like a key.
  EXPECT_EQ(drain(), (std::vector<uint16_t>{0x1E61}));

  r.x.ax = 0x0305;
  // Delays end at 3 and rates at 1Fh, so both halves of 0420h are too large by one, and the
  // earlier setting must stay.
  r.x.bx = 0x0420;  // out of range: ignored
  pc.cpu().software_interrupt(0x16, r);
  EXPECT_EQ(keyboard.typematic(), 0x00);
}

TEST_F(BiosTest, TypematicRepeatsReachTheRing) {
  Regs r{};
  r.x.ax = 0x0305;
  r.x.bx = 0x0000;
  pc.cpu().software_interrupt(0x16, r);
  settle();
  keyboard.press(key::kDown, true);
  Nanos pressed = pc.clock().now();
  size_t got = 0;
  // Read keys as they come for 560 ms: the press, then repeats from 250 ms
  // every 1/30 s: 250, 283, ..., 550 ms is ten.
  while (pc.clock().now() < pressed + 560 * kMillisecond) {
    // Nothing in this loop runs the machine explicitly, so it relies on the clock moving on while
    // int 16h is polled.
    if (key_waiting()) {
      EXPECT_EQ(read_key(), 0x5000);
      ++got;
    }
  }
  keyboard.release(key::kDown, true);
  // The press and ten repeats. The next repeat would come at about 583 ms, after the loop has
  // ended.
  EXPECT_EQ(got, 11u);
}

TEST_F(BiosTest, CtrlBreakEmptiesTheRingAndCallsInt1B) {
  int calls = 0;
  FarAddress handler{0x5000, 0x0010};
  // Puts a counting handler at an address of the test's own and points the vector there. It counts
  // into a local variable, so it must not be called after the test body ends.
  pc.cpu().place(handler, [&calls](Regs&) { ++calls; });
  pc.cpu().set_vector(0x1B, handler);

  stroke(kNone, key::kA);
  stroke(kNone, key::kA);
  keyboard.press(key::kCtrl);
  keyboard.type(key::kScrollLock, true);  // the Pause key's code with Ctrl: Break
  keyboard.release(key::kCtrl);
  settle();
  EXPECT_EQ(calls, 1);
  // Bit 7 of the break flag records that Break was pressed.
  EXPECT_TRUE(bda8(bda::kBreakFlag) & 0x80);
  // Both typed keys are gone, and Break leaves no keystroke in their place for the standard check
  // to find.
  EXPECT_FALSE(key_waiting());

  // Ctrl+Scroll Lock is Break as well; Ctrl+Alt+Del does nothing at all.
  stroke(kCtrlHeld, key::kScrollLock);
  EXPECT_EQ(calls, 2);
  stroke(kCtrlHeld | kAltHeld, key::kDel);
  EXPECT_FALSE(key_waiting());
}

TEST_F(BiosTest, TimerTicksAt18Point2HzAndCallsInt1C) {
  int hooks = 0;
  FarAddress hook{0x5000, 0x0020};
  pc.cpu().place(hook, [&hooks](Regs&) { ++hooks; });
  pc.cpu().set_vector(0x1C, hook);

  uint32_t start = ticks();
  pc.run_until(pc.clock().now() + 10 * kSecond);
  uint32_t passed = ticks() - start;
  // Ten seconds at 18.2 Hz is 182 ticks, with one either way for where the period starts and ends.
  EXPECT_GE(passed, 181u);
  EXPECT_LE(passed, 183u);
  // The user hook must run exactly once for each tick counted.
  EXPECT_EQ(uint32_t(hooks), passed);

  // The tick after the day's last one is midnight.
  pc.memory().write16(bda(bda::kTickCount), uint16_t(kTicksPerDay - 1));
  pc.memory().write16(bda(bda::kTickCount + 2), uint16_t((kTicksPerDay - 1) >> 16));
  // A tick is about 55 ms, so 60 ms holds one or two of them, and the count is then 0 or 1.
  pc.run_until(pc.clock().now() + 60 * kMillisecond);
  EXPECT_LE(ticks(), 1u);
  EXPECT_EQ(bda8(bda::kMidnight), 1);
}

TEST_F(BiosTest, DataAreaAndVectorsAtPowerOn) {
  EXPECT_EQ(pc.memory().read16(bda(bda::kMemorySizeKb)), 640);
  EXPECT_EQ(pc.memory().read16(bda(bda::kBufferStart)), bda::kBuffer);
  EXPECT_EQ(pc.cpu().vector(0x09), Bios::kKeyboardEntry);
  EXPECT_EQ(pc.cpu().vector(0x16), Bios::kKeyboardServiceEntry);
  // Vectors nobody took lead to a return, so a stray INT does no harm;
  // the user vectors stay zero for programs that test them.
  Regs r{};
  // There is nothing to compare here: the test passes this point if the interrupt returns at all.
  pc.cpu().software_interrupt(0x15, r);
  EXPECT_EQ(pc.cpu().vector(0x60), (FarAddress{0, 0}));
}

}  // namespace
}  // namespace machine
