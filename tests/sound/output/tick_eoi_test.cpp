// The tick interrupt's order of work on every card's driver and either
// timer, seen from outside: the real-time clock acknowledged, the end of
// interrupt sent to the controllers that driver ends it at, then the tick's
// work with interrupts enabled and, on the system timer, the BIOS handler
// chained last.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/sound_card.h"
#include "machine/io_bus.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/rtc.h"
#include "sound/output/tick_clock.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::FarAddress;
using machine::kMillisecond;
using Events = std::vector<std::string>;

// Where the test's own routines sit; no program routine or ROM service lives there.
constexpr FarAddress kClockWatcher{0x0050, 0x0040};
constexpr FarAddress kUserTimerWatcher{0x0050, 0x0044};

// What the watched timer interrupt did, in order.
Events events;
machine::Machine* watched = nullptr;
bool watching_rtc = false;
bool acknowledged = false;
bool work_with_interrupts = false;
void (*driver_tick_work)() = nullptr;

// Notes an event; first, once, that the real-time clock's interrupt line
// went low (register 0Ch was read) if it did so since the last event.
void note(const std::string& what) {
  if (watching_rtc && !acknowledged && !watched->rtc().irq_line()) {
    acknowledged = true;
    events.push_back("clock acknowledged");
  }
  events.push_back(what);
}

void watched_tick_work() {
  note("tick work");
  work_with_interrupts = watched->cpu().interrupts_enabled();
  driver_tick_work();
}

// Writes to the command ports of the two controllers (20h, A0h) are noted
// and held back while this lives, so that what was in service stays in
// service and no second timer interrupt comes in; at the end they reach
// the controllers in the order they came.
class HeldCommands {
 public:
  explicit HeldCommands(machine::Machine& pc) : pc_(pc) {
    machine::IoBus::Mapping m;
    m.write8 = [this](uint16_t port, uint8_t value) {
      char text[40];
      if (value == 0x20)
        std::snprintf(text, sizeof text, "end of interrupt, %s", port == 0xA0 ? "slave" : "master");
      else
        std::snprintf(text, sizeof text, "%02X to port %02X", unsigned(value), unsigned(port));
      note(text);
      held_.push_back({port, value});
    };
    master_ = pc.io().map(0x20, 1, m);
    slave_ = pc.io().map(0xA0, 1, m);
  }
  ~HeldCommands() {
    master_.release();
    slave_.release();
    for (auto [port, value] : held_) pc_.io().out8(port, value);
  }

 private:
  machine::Machine& pc_;
  std::vector<std::pair<uint16_t, uint8_t>> held_;
  machine::IoBus::Handle master_, slave_;
};

// A looping note struck on row 0 of channel 0.
ModBuilder one_note() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500, .volume = 64, .loop_start_words = 0, .loop_length_words = 500});
  mod.orders({0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  return mod;
}

// The next timer interrupt, made to bring a tick and, on the system timer,
// the BIOS handler's turn: what it did.
Events watch_one_tick(machine::Machine& pc, uint8_t system_timer) {
  const uint8_t clock_vector = system_timer ? 0x08 : 0x70;
  const FarAddress driver_handler = pc.cpu().vector(clock_vector);
  const FarAddress user_timer = pc.cpu().vector(0x1C);
  bool done = false, line_high_on_entry = false;
  pc.cpu().place(kClockWatcher, [&](machine::Regs& r) {
    line_high_on_entry = pc.rtc().irq_line();
    pc.cpu().call_far(driver_handler, r);
    done = true;
  });
  // The BIOS timer handler calls the user timer hook before its own end of interrupt.
  pc.cpu().place(kUserTimerWatcher, [&](machine::Regs& r) {
    note("BIOS timer");
    pc.cpu().call_far(user_timer, r);
  });
  pc.cpu().set_vector(clock_vector, kClockWatcher);
  pc.cpu().set_vector(0x1C, kUserTimerWatcher);
  driver_tick_work = tick_work;
  tick_work = watched_tick_work;
  tick_phase = 0xFFFFFFFF;
  chain_countdown = 1;
  events.clear();
  watched = &pc;
  watching_rtc = system_timer == 0;
  acknowledged = false;
  work_with_interrupts = false;
  // On the real-time clock the system timer and the keyboard rank above it;
  // they wait meanwhile.
  const uint8_t master_mask = pc.pic().imr(0);
  if (watching_rtc) pc.io().out8(0x21, uint8_t(master_mask | 0x03));
  {
    HeldCommands held(pc);
    for (int i = 0; i < 40 && !done; ++i) pc.run_until(pc.clock().now() + kMillisecond / 4);
  }
  pc.io().out8(0x21, master_mask);
  tick_work = driver_tick_work;
  pc.cpu().set_vector(clock_vector, driver_handler);
  pc.cpu().set_vector(0x1C, user_timer);
  watched = nullptr;
  EXPECT_TRUE(done) << "no timer interrupt came";
  if (watching_rtc) {
    EXPECT_TRUE(line_high_on_entry) << "the clock's line was low before the handler";
  }
  EXPECT_TRUE(work_with_interrupts) << "the tick's work ran with interrupts disabled";
  return events;
}

TEST(TickInterruptOrder, EndOfInterruptByCardAndTimer) {
  const Events rtc = {"clock acknowledged", "end of interrupt, slave", "end of interrupt, master", "tick work"};
  // Both controllers, as on the real-time clock, though nothing is in
  // service on the slave for the system timer.
  const Events timer_both = {"end of interrupt, slave", "end of interrupt, master", "tick work", "BIOS timer",
                             "end of interrupt, master"};
  // The master alone: a slave interrupt that the timer interrupted stays in service.
  const Events timer_master = {"end of interrupt, master", "tick work", "BIOS timer", "end of interrupt, master"};
  struct Case {
    const char* what;
    SoundCardKind kind;
    int16_t card;
    SoundConfig config;
    Events expected;
  } cases[] = {
      {"SB, real-time clock", SoundCardKind::sb, CARD_SB, {0x220, 1, 7, 22222, 0, 0, 0, 0, 0, 255, 255, 255}, rtc},
      {"SB, system timer", SoundCardKind::sb, CARD_SB, {0x220, 1, 7, 22222, 0, 1, 0, 0, 0, 255, 255, 255}, timer_both},
      {"SB16, real-time clock",
       SoundCardKind::sb16,
       CARD_SB16,
       {0x220, 5, 5, 44100, 0, 0, 0, 0, 0, 255, 255, 255},
       rtc},
      {"SB16, system timer",
       SoundCardKind::sb16,
       CARD_SB16,
       {0x220, 5, 5, 44100, 0, 1, 0, 0, 0, 255, 255, 255},
       timer_master},
      {"PAS, real-time clock", SoundCardKind::pas, CARD_PAS, {0x388, 5, 10, 22222, 0, 0, 0, 0, 0, 255, 255, 255}, rtc},
      {"PAS, system timer",
       SoundCardKind::pas,
       CARD_PAS,
       {0x388, 5, 10, 22222, 0, 1, 0, 0, 0, 255, 255, 255},
       timer_master},
      {"UltraSound, real-time clock",
       SoundCardKind::gus,
       CARD_GUS,
       {0x240, 1, 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255},
       rtc},
      {"UltraSound, system timer",
       SoundCardKind::gus,
       CARD_GUS,
       {0x240, 1, 11, 44100, 0, 1, 0, 0, 0, 255, 255, 255},
       timer_both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerMachine pm;
    machine::Machine& pc = pm.pc();
    install_sound_card(pc, default_sound_setting(c.kind));
    pm.write_file("music.dat", one_note().bytes());
    ASSERT_EQ(sound_init(c.card, kDriverSignature, &c.config), 0);
    ASSERT_EQ(sound_load_module(c.card, "music.dat"), 0);
    ASSERT_EQ(sound_play(c.card), 0);
    pc.run_until(pc.clock().now() + 300 * kMillisecond);

    EXPECT_EQ(watch_one_tick(pc, c.config.system_compatibility), c.expected);

    // The held commands handed on, the music goes on and every interrupt
    // is ended: nothing is left in service in the foreground.
    static int ticks;
    ticks = 0;
    driver_tick_work = tick_work;
    tick_work = [] {
      ++ticks;
      driver_tick_work();
    };
    pc.run_until(pc.clock().now() + 200 * kMillisecond);
    tick_work = driver_tick_work;
    EXPECT_NEAR(ticks, 10, 1);
    EXPECT_EQ(pc.pic().isr(0), 0);
    EXPECT_EQ(pc.pic().isr(1), 0);
    sound_stop(c.card);
    sound_release(c.card);
  }
}

}  // namespace
