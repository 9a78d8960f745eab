// The magazine with its music on the Sound Blaster, the Sound Blaster Pro,
// the Sound Blaster 16 and the Pro AudioSpectrum, from the first start's
// dialog to the exit screen: what reaches the DAC and
// when, what the clock chips and the interrupt controllers are left at, and
// the same sound from the same keys on every run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_wav.h"
#include "host/sound_card.h"
#include "machine/audio_sink.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "platform/dos_lib.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "sound/setup/driver.h"
#include "sound/setup/sound_config.h"
#include "tests/shell/issue_fixture.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::AudioFormat;
using machine::kMillisecond;
using machine::kSecond;
using machine::Nanos;

// Where the run's int 10h and int 16h watchers sit; no program routine or
// ROM service lives there.
constexpr machine::FarAddress kVideoWatcher{0x0050, 0x0020};
constexpr machine::FarAddress kKeyWatcher{0x0050, 0x0024};

// A one-pattern loop that never stops: a square wave stepping through four
// notes on channel 0 (left on the Pro) and a quieter octave on channel 1
// (right), so both sides of a stereo stream carry sound from the first row.
std::string endless_tune() { return square_tune(0); }

int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keeps every DAC write with the machine time, the host time and the BIOS
// tick count at which it came, and passes it on to a WAV file if asked.
class DacRecorder : public machine::AudioSink {
 public:
  struct Write {
    Nanos at;
    int64_t host_at;
    AudioFormat format;
    size_t offset;  // into bytes
    int frames;
    uint32_t bios_ticks;
  };

  explicit DacRecorder(machine::AudioSink* tee = nullptr) : tee_(tee) {}

  void write(const AudioFormat& format, const uint8_t* data, int frame_count) override {
    machine::Machine& pc = platform::current_machine();
    uint32_t ticks = pc.memory().read16(0x46C) | uint32_t(pc.memory().read16(0x46E)) << 16;
    size_t length = size_t(frame_count) * format.channels * (format.bits / 8);
    writes.push_back({pc.clock().now(), host_ns(), format, bytes.size(), frame_count, ticks});
    bytes.append(reinterpret_cast<const char*>(data), length);
    if (tee_) tee_->write(format, data, frame_count);
  }

  std::vector<Write> writes;
  std::string bytes;

 private:
  machine::AudioSink* tee_;
};

// What the program leaves of the clock chips and the interrupt set-up.
struct ChipState {
  uint8_t rtc_a = 0, rtc_b = 0;
  uint8_t master_mask = 0, slave_mask = 0;
  uint16_t pit_divisor = 0;
  machine::FarAddress timer_vector, clock_vector, card_vector;
  uint8_t dma_masked = 0;  // bit n: channel n masked
};

ChipState chip_state(machine::Machine& pc, int card_irq) {
  ChipState s;
  // Through the index port as a program reads them; 0Ch is never read, so
  // no pending flag is lost.
  pc.io().out8(0x70, 0x0A);
  s.rtc_a = pc.io().in8(0x71);
  pc.io().out8(0x70, 0x0B);
  s.rtc_b = pc.io().in8(0x71);
  s.master_mask = pc.pic().imr(0);
  s.slave_mask = pc.pic().imr(1);
  s.pit_divisor = pc.pit().divisor(0);
  s.timer_vector = pc.cpu().vector(0x08);
  s.clock_vector = pc.cpu().vector(0x70);
  s.card_vector = pc.cpu().vector(uint8_t(card_irq < 8 ? 0x08 + card_irq : 0x70 + card_irq - 8));
  for (int ch = 0; ch < 8; ++ch)
    if (pc.dma().masked(ch)) s.dma_masked = uint8_t(s.dma_masked | (1 << ch));
  return s;
}

struct MusicRun {
  MagazineRun run;
  DacRecorder dac;
  bool ended = false;
  Nanos menu_at = -1;      // the font load just before the menu is drawn and the music starts
  Nanos last_key_at = -1;  // the key that ended the program was taken
  Nanos stop_at = -1;      // the shutdown's mode set, right after the music was stopped
  size_t writes_at_end = 0;
  ChipState before, after;
  std::optional<std::string> config_file;
};

struct CardCase {
  const char* what;
  const char* qv_sound;
  // qv3.cfg at the start; none: the first-start dialog answered by dialog_keys.
  std::optional<SoundConfig> config;
  const char* dialog_keys;
  AudioFormat format;
  int card_irq;
  bool system_timer;       // else the real-time clock
  int16_t card = CARD_SB;  // the card type of a stored set-up
};

std::string config_file(const SoundConfig& c, int16_t card) {
  std::string bytes = {char(1), char(card)};
  bytes.append(reinterpret_cast<const char*>(&c), sizeof c);
  return bytes;
}

// From the dialog (or the stored set-up) through the title to the menu, two
// seconds on it, an article paged through and left, the menu again, Esc.
const std::string kMenuArticleExit =
    "idle\nkey Space\nidle\nwait 2s\n"
    "key Enter\nidle\nkey Down Down Down PgDn\nidle\nwait 500ms\nkey Esc\nidle\n"
    "wait 1s\nkey Esc\n";

// After the program's own end the machine runs on this long, to hear
// whatever the card might still play.
constexpr unsigned kAfterEndMs = 500;

void run_case(const CardCase& c, MusicRun& m, machine::AudioSink* tee = nullptr,
              machine::ClockMode clock = machine::ClockMode::virtual_time) {
  issue_fixture::IssueDir dir;
  dir.write("music.dat", endless_tune());
  std::filesystem::remove(dir.file("qv3.cfg"));
  if (c.config) dir.write("qv3.cfg", config_file(*c.config, c.card));
  m.dac = DacRecorder(tee);

  std::string error;
  std::optional<SoundCardSetting> card = parse_sound_setting(c.qv_sound, error);
  ASSERT_TRUE(card) << error;

  auto program = [&] {
    machine::Machine& pc = platform::current_machine();
    machine::FarAddress bios_video = pc.cpu().vector(0x10);
    pc.cpu().place(kVideoWatcher, [&](machine::Regs& r) {
      if (r.h.ah == 0x11 && m.menu_at < 0) {
        // Just before the music starts, leave the timer the music takes and
        // the card's mask as no idle PC has them, so that what is found
        // after the stop can only be the driver's own fixed values.
        if (c.system_timer) {
          pc.io().out8(0x43, 0x36);
          pc.io().out8(0x40, 0x00);
          pc.io().out8(0x40, 0x80);
        } else {
          pc.io().out8(0x70, 0x0A);
          pc.io().out8(0x71, uint8_t((pc.io().in8(0x71) & 0xF0) | 0x03));
          pc.io().out8(0xA1, uint8_t(pc.pic().imr(1) & ~0x01));
        }
        if (c.card_irq < 8)
          pc.io().out8(0x21, uint8_t(pc.pic().imr(0) & ~(1u << c.card_irq)));
        else
          pc.io().out8(0xA1, uint8_t(pc.pic().imr(1) & ~(1u << (c.card_irq - 8))));
        m.menu_at = pc.clock().now();
        m.before = chip_state(pc, c.card_irq);
      }
      if (r.h.ah == 0x00) m.stop_at = pc.clock().now();
      pc.cpu().call_far(bios_video, r);
    });
    pc.cpu().set_vector(0x10, kVideoWatcher);
    machine::FarAddress bios_keyboard = pc.cpu().vector(0x16);
    pc.cpu().place(kKeyWatcher, [&](machine::Regs& r) {
      if (r.h.ah == 0x00) m.last_key_at = pc.clock().now();
      pc.cpu().call_far(bios_keyboard, r);
    });
    pc.cpu().set_vector(0x16, kKeyWatcher);
    int code = magazine_main();
    m.ended = true;
    m.after = chip_state(pc, c.card_irq);
    m.writes_at_end = m.dac.writes.size();
    delay_ms(kAfterEndMs);
    return code;
  };
  std::string script = std::string(c.config ? "" : c.dialog_keys) + kMenuArticleExit;
  m.run = run_magazine({.key_script = script,
                        .directory = dir.path(),
                        .program = program,
                        .sound_card = card,
                        .audio_sink = &m.dac,
                        .clock_mode = clock});
  m.config_file = read_file_bytes(dir.file("qv3.cfg"));
}

SoundConfig stored(uint8_t irq, uint8_t sb_pro, uint8_t system_compatibility) {
  return SoundConfig{0x220, 1, irq, 22222, sb_pro, system_compatibility, 0, 0, 0, 255, 255, 255};
}

const AudioFormat kMono{22222, 1, 8};
// Time constant 234 on the Pro: 1,000,000 / 22 bytes a second, two to a frame.
const AudioFormat kProStereo{22727, 2, 8};

// The SB16's codec and the PAS give 16-bit stereo; the PAS at 1,193,180 /
// 52 frames a second for 22,222 Hz.
const AudioFormat kSb16Stereo{44100, 2, 16};
const AudioFormat kPasStereo{22946, 2, 16};

SoundConfig stored_pas(uint8_t system_compatibility) {
  return SoundConfig{0x388, 5, 10, 22222, 0, system_compatibility, 0, 0, 0, 255, 255, 255};
}
SoundConfig stored_sb16(uint8_t dma, uint8_t system_compatibility) {
  return SoundConfig{0x220, dma, 5, 44100, 0, system_compatibility, 0, 0, 0, 255, 255, 255};
}

const CardCase kCases[] = {
    {"sb, dialog: card 1, 220h, IRQ 7, DMA 1, 22222 Hz", "sb", std::nullopt, "type 1242\ntype 22222\nkey Enter\n",
     kMono, 7, false},
    {"sb, stored set-up on the system timer", "sb", stored(7, 0, 1), "", kMono, 7, true},
    {"sbpro, dialog: Auto Detect accepted, 22222 Hz", "sbpro", std::nullopt, "type 5y22222\nkey Enter\n", kProStereo, 5,
     true},
    {"sbpro, stored stereo set-up on the real-time clock", "sbpro", stored(5, 1, 0), "", kProStereo, 5, false},
    {"sb16, dialog: Auto Detect accepted, 44100 Hz", "sb16", std::nullopt, "type 5y44100\nkey Enter\n", kSb16Stereo, 5,
     true, CARD_SB16},
    {"sb16, dialog: card 2, 220h, IRQ 5, DMA 5, 44100 Hz", "sb16", std::nullopt, "type 2234\ntype 44100\nkey Enter\n",
     kSb16Stereo, 5, false, CARD_SB16},
    {"sb16, stored 16-bit set-up on the real-time clock", "sb16", stored_sb16(5, 0), "", kSb16Stereo, 5, false,
     CARD_SB16},
    {"pas, dialog: Auto Detect accepted, 22222 Hz", "pas", std::nullopt, "type 5y22222\nkey Enter\n", kPasStereo, 10,
     true, CARD_PAS},
    // The dialog does not ask the PAS's IRQ; the card's resident driver gives it.
    {"pas, dialog: card 3, 388h, DMA 5, 22222 Hz", "pas", std::nullopt, "type 314\ntype 22222\nkey Enter\n", kPasStereo,
     10, false, CARD_PAS},
    {"pas, stored set-up on the real-time clock", "pas", stored_pas(0), "", kPasStereo, 10, false, CARD_PAS},
};

// The writes whose time lies in [from, to).
std::vector<DacRecorder::Write> writes_between(const MusicRun& m, Nanos from, Nanos to) {
  std::vector<DacRecorder::Write> out;
  for (const auto& w : m.dac.writes)
    if (w.at >= from && w.at < to) out.push_back(w);
  return out;
}

bool audible(const MusicRun& m, const std::vector<DacRecorder::Write>& writes, int channel) {
  for (const auto& w : writes) {
    if (w.format.bits == 16) {
      int frame_bytes = w.format.channels * 2;
      for (int f = 0; f < w.frames; ++f) {
        size_t at = w.offset + size_t(f) * frame_bytes + channel * 2;
        if (m.dac.bytes[at] != 0 || m.dac.bytes[at + 1] != 0) return true;
      }
      continue;
    }
    int frame_bytes = w.format.channels;
    for (int f = 0; f < w.frames; ++f)
      if (uint8_t(m.dac.bytes[w.offset + size_t(f) * frame_bytes + channel]) != 0x80) return true;
  }
  return false;
}

TEST(MagazineMusic, PlaysFromTheMenuToTheExitScreenAndLeavesTheChipsAtRest) {
  if (!driver_entries[CARD_SB]) GTEST_SKIP() << "no Sound Blaster driver in this build";
  for (const CardCase& c : kCases) {
    SCOPED_TRACE(c.what);
    MusicRun m;
    run_case(c, m);
    ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
    ASSERT_TRUE(m.ended);
    ASSERT_GE(m.menu_at, 0);
    ASSERT_GT(m.stop_at, m.menu_at + 3 * kSecond);
    ASSERT_TRUE(m.config_file && m.config_file->size() == 16u);
    EXPECT_EQ(uint8_t((*m.config_file)[1]), c.card);

    // The music: from the menu on, in the card's format, every frame the
    // DAC's clock asks for, sounding while the menu is up.
    std::vector<DacRecorder::Write> music = writes_between(m, m.menu_at, m.stop_at + 1);
    ASSERT_FALSE(music.empty()) << "nothing reached the DAC";
    int64_t frames = 0;
    Nanos widest_gap = 0;
    for (size_t i = 0; i < music.size(); ++i) {
      EXPECT_EQ(music[i].format, c.format) << "write " << i;
      if (!(music[i].format == c.format)) break;
      frames += music[i].frames;
      if (i > 0) widest_gap = std::max(widest_gap, music[i].at - music[i - 1].at);
    }
    EXPECT_LE(widest_gap, 2 * kMillisecond);
    EXPECT_GT(music.back().at + 2 * kMillisecond, m.last_key_at) << "the music ended before the last key";
    double seconds = double(music.back().at - music.front().at) / double(kSecond);
    EXPECT_NEAR(double(frames) / seconds, c.format.rate_hz, c.format.rate_hz * 0.005);
    std::vector<DacRecorder::Write> on_menu = writes_between(m, m.menu_at, m.menu_at + 2 * kSecond);
    EXPECT_TRUE(audible(m, on_menu, 0)) << "silence while the menu is up";
    if (c.format.channels == 2) {
      EXPECT_TRUE(audible(m, on_menu, 1)) << "the right side is silent";
    }

    // The time of day goes on at its own pace whichever timer the music took.
    uint32_t ticks = music.back().bios_ticks - music.front().bios_ticks;
    EXPECT_NEAR(ticks / seconds, 18.2, 0.7) << ticks << " BIOS ticks in " << seconds << " s";

    // Nothing after the stop, up to the exit screen and for a while after.
    EXPECT_EQ(writes_between(m, m.stop_at + 1, machine::kNever).size(), 0u);
    EXPECT_EQ(m.dac.writes.size(), m.writes_at_end) << "the DAC went on after the program ended";

    // The timer the music took at its fixed idle values, the other as it
    // was, the vectors as found, and the card's IRQ masked beside the masks
    // the program found.
    const bool on_slave = c.card_irq >= 8;
    uint8_t card_bit = uint8_t(1u << (c.card_irq & 7));
    uint8_t card_on_master = on_slave ? 0 : card_bit, card_on_slave = on_slave ? card_bit : 0;
    ASSERT_EQ((on_slave ? m.before.slave_mask : m.before.master_mask) & card_bit, 0);
    EXPECT_EQ(m.after.master_mask, uint8_t(m.before.master_mask | card_on_master));
    EXPECT_EQ(m.after.pit_divisor, 0) << "channel 0 not back at 65,536";
    if (c.system_timer) {
      ASSERT_EQ(m.before.pit_divisor, 0x8000);
      EXPECT_EQ(m.after.rtc_a, m.before.rtc_a);
      EXPECT_EQ(m.after.rtc_b, m.before.rtc_b);
      EXPECT_EQ(m.after.slave_mask, uint8_t(m.before.slave_mask | card_on_slave));
    } else {
      ASSERT_EQ(m.before.rtc_a & 0x0F, 3);
      ASSERT_EQ(m.before.slave_mask & 0x01, 0);
      EXPECT_EQ(m.after.rtc_a & 0x0F, 6);
      EXPECT_EQ(m.after.rtc_b & 0x70, 0);
      EXPECT_EQ(m.after.slave_mask, uint8_t(m.before.slave_mask | 0x01 | card_on_slave));
    }
    EXPECT_EQ(m.after.timer_vector, m.before.timer_vector);
    EXPECT_EQ(m.after.clock_vector, m.before.clock_vector);
    EXPECT_EQ(m.after.card_vector, m.before.card_vector);
    // Every DMA channel masked that was masked before, the card's among them.
    EXPECT_EQ(m.after.dma_masked & m.before.dma_masked, m.before.dma_masked);
  }
}

// A stored set-up on a line the machine needs itself (the timer, the
// keyboard, the real-time clock when it is the tick source; IRQ 17 is IRQ 1
// to a driver) gets no music: play refuses it before it installs anything,
// the keys still reach the magazine and the time of day goes on.
TEST(MagazineMusic, ALineTheMachineNeedsIsRefusedAndTheProgramGoesOn) {
  if (!driver_entries[CARD_SB]) GTEST_SKIP() << "no Sound Blaster driver in this build";
  struct Case {
    const char* what;
    uint8_t irq, system_compatibility;
  };
  const Case cases[] = {
      {"IRQ 1, the keyboard", 1, 1},
      {"IRQ 17, the keyboard's line too", 17, 1},
      {"IRQ 0, the system timer", 0, 1},
      {"IRQ 0 on the real-time clock", 0, 0},
      {"IRQ 8 with the real-time clock ticking", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    issue_fixture::IssueDir dir;
    dir.write("music.dat", endless_tune());
    dir.write("qv3.cfg", config_file(stored(c.irq, 0, c.system_compatibility), CARD_SB));
    DacRecorder dac;
    int key_reads = 0;
    uint16_t result_after_start = 0xFFFF;
    uint32_t ticks_at_menu = 0, ticks_at_end = 0;
    Nanos menu_at = 0, end_at = 0;
    machine::FarAddress vectors_before[3], vectors_in_menu[3];
    const uint8_t kVectors[3] = {0x08, 0x09, 0x70};
    auto program = [&] {
      machine::Machine& pc = platform::current_machine();
      for (int i = 0; i < 3; ++i) vectors_before[i] = pc.cpu().vector(kVectors[i]);
      machine::FarAddress bios_keyboard = pc.cpu().vector(0x16);
      pc.cpu().place(kKeyWatcher, [&](machine::Regs& r) {
        // The title's key is the first read; the music has started by the second.
        if (r.h.ah == 0x00 && ++key_reads == 2) {
          result_after_start = driver_result;
          for (int i = 0; i < 3; ++i) vectors_in_menu[i] = pc.cpu().vector(kVectors[i]);
          ticks_at_menu = peekd(MK_FP(0x40, 0x6C));
          menu_at = pc.clock().now();
        }
        pc.cpu().call_far(bios_keyboard, r);
      });
      pc.cpu().set_vector(0x16, kKeyWatcher);
      int code = magazine_main();
      ticks_at_end = peekd(MK_FP(0x40, 0x6C));
      end_at = pc.clock().now();
      return code;
    };
    std::string error;
    MagazineRun run = run_magazine({.key_script = kMenuArticleExit,
                                    .directory = dir.path(),
                                    .program = program,
                                    .sound_card = parse_sound_setting("sb", error),
                                    .audio_sink = &dac});
    EXPECT_EQ(run.status, 0) << "the keys no longer reach the magazine: " << run.stderr_text;
    EXPECT_EQ(result_after_start, 1) << "play should have refused the line";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vectors_in_menu[i], vectors_before[i]) << "vector " << int(kVectors[i]);
    EXPECT_TRUE(dac.writes.empty()) << "no music";
    double seconds = double(end_at - menu_at) / double(kSecond);
    EXPECT_GT(seconds, 1.5) << "the menu was never left";
    if (seconds > 1.5) {
      EXPECT_NEAR((ticks_at_end - ticks_at_menu) / seconds, 18.2, 0.7) << "the time of day stopped";
    }
  }
}

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MagazineMusic, SameKeysSameWavBytes) {
  if (!driver_entries[CARD_SB]) GTEST_SKIP() << "no Sound Blaster driver in this build";
  for (const CardCase& c : {kCases[0], kCases[2], kCases[4], kCases[7]}) {
    SCOPED_TRACE(c.what);
    std::string files[2];
    for (int pass = 0; pass < 2; ++pass) {
      std::string path = "/tmp/qv_magazine_music_" + std::to_string(getpid()) + "_" + std::to_string(pass) + ".wav";
      std::string error;
      std::unique_ptr<host::WavSink> wav = host::WavSink::create(path, error);
      ASSERT_TRUE(wav) << error;
      MusicRun m;
      run_case(c, m, wav.get());
      ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
      EXPECT_EQ(wav->finish(), "");
      EXPECT_EQ(wav->file_format(), c.format);
      files[pass] = file_contents(path);
      std::remove(path.c_str());
    }
    // About five seconds of music.
    EXPECT_GT(files[0].size(), 44u + size_t(4 * c.format.rate_hz * c.format.channels));
    EXPECT_TRUE(files[0] == files[1]) << "the two runs' WAV files differ";
  }
}

// On the real clock the DAC's writes come as the machine catches up with the
// host. Prints how far apart they come in host time; bench/idle_cpu.sh runs
// it. Timing on a loaded machine says nothing, so it only reports.
TEST(MagazineMusicBench, DISABLED_DacWritesOnTheRealClock) {
  if (!driver_entries[CARD_SB]) GTEST_SKIP() << "no Sound Blaster driver in this build";
  struct Bench {
    const char* card;
    CardCase c;
  } benches[] = {{"sb", kCases[1]}, {"sb16", kCases[6]}, {"pas", kCases[9]}};
  benches[0].c.config = stored(7, 0, 0);
  for (Bench& bench : benches) {
    const CardCase& c = bench.c;
    MusicRun m;
    run_case(c, m, nullptr, machine::ClockMode::real);
    ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
    std::vector<DacRecorder::Write> music = writes_between(m, m.menu_at, m.stop_at + 1);
    ASSERT_GT(music.size(), 2u);
    std::vector<int64_t> gaps;
    int64_t frames = 0;
    for (size_t i = 1; i < music.size(); ++i) {
      gaps.push_back(music[i].host_at - music[i - 1].host_at);
      frames += music[i].frames;
    }
    std::sort(gaps.begin(), gaps.end());
    auto ms = [](int64_t ns) { return double(ns) / 1e6; };
    int over = int(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), int64_t(25) * 1000000));
    double host_seconds = double(music.back().host_at - music.front().host_at) / 1e9;
    std::printf("dac writes, %-5s %zu over %.2f s of host time, %.0f frames a second\n", bench.card, music.size(),
                host_seconds, double(frames) / host_seconds);
    std::printf("host gap, %-5s   median %.2f ms, 99th percentile %.2f ms, widest %.2f ms\n", bench.card,
                ms(gaps[gaps.size() / 2]), ms(gaps[gaps.size() * 99 / 100]), ms(gaps.back()));
    std::printf("gaps over 25 ms, %-5s %d\n", bench.card, over);
  }
}

}  // namespace
