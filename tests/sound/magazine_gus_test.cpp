// The magazine with its music on the UltraSound and the UltraSound MAX, from
// the first start's dialog (or a stored set-up) to the exit screen: what the
// GF1 puts out and when, the voices and the clock chips after the stop, and
// the same sound from the same keys on every run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_wav.h"
#include "host/sound_card.h"
#include "machine/audio_sink.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "platform/dos_lib.h"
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

constexpr machine::FarAddress kVideoWatcher{0x0050, 0x0020};
constexpr machine::FarAddress kKeyWatcher{0x0050, 0x0024};

// 25 active voices: one frame every 25 x 1.6197 us.
constexpr int kGf1RateHz = 24696;

int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class PcmRecorder : public machine::AudioSink {
 public:
  struct Write {
    Nanos at;
    int64_t host_at;
    AudioFormat format;
    size_t offset;  // in samples, into samples
    int frames;
    uint32_t bios_ticks;
  };
  explicit PcmRecorder(machine::AudioSink* tee = nullptr) : tee_(tee) {}

  void write(const AudioFormat& format, const uint8_t* data, int frame_count) override {
    machine::Machine& pc = platform::current_machine();
    uint32_t ticks = pc.memory().read16(0x46C) | uint32_t(pc.memory().read16(0x46E)) << 16;
    writes.push_back({pc.clock().now(), host_ns(), format, samples.size(), frame_count, ticks});
    if (format.bits == 16) {
      for (int i = 0; i < frame_count * format.channels; ++i)
        samples.push_back(int16_t(uint16_t(data[2 * i] | (data[2 * i + 1] << 8))));
    }
    if (tee_) tee_->write(format, data, frame_count);
  }

  std::vector<Write> writes;
  std::vector<int16_t> samples;

 private:
  machine::AudioSink* tee_;
};

struct ChipState {
  uint8_t rtc_a = 0, rtc_b = 0;
  uint8_t master_mask = 0, slave_mask = 0;
  uint16_t pit_divisor = 0;
  machine::FarAddress timer_vector, clock_vector;
};

ChipState chip_state(machine::Machine& pc) {
  ChipState s;
  pc.io().out8(0x70, 0x0A);
  s.rtc_a = pc.io().in8(0x71);
  pc.io().out8(0x70, 0x0B);
  s.rtc_b = pc.io().in8(0x71);
  s.master_mask = pc.pic().imr(0);
  s.slave_mask = pc.pic().imr(1);
  s.pit_divisor = pc.pit().divisor(0);
  s.timer_vector = pc.cpu().vector(0x08);
  s.clock_vector = pc.cpu().vector(0x70);
  return s;
}

// Voice control and ramp control of the GF1's 32 voices, read back as a
// program reads them.
struct VoiceControls {
  uint8_t voice[32], ramp[32];
};

VoiceControls voice_controls(machine::Machine& pc, uint16_t port) {
  VoiceControls v{};
  for (int n = 0; n < 32; ++n) {
    pc.io().out8(uint16_t(port + 0x102), uint8_t(n));
    pc.io().out8(uint16_t(port + 0x103), 0x80);
    v.voice[n] = pc.io().in8(uint16_t(port + 0x105));
    pc.io().out8(uint16_t(port + 0x103), 0x8D);
    v.ramp[n] = pc.io().in8(uint16_t(port + 0x105));
  }
  return v;
}

struct GusCase {
  const char* what;
  const char* qv_sound;
  std::optional<SoundConfig> config;  // none: the dialog, answered by dialog_keys
  const char* dialog_keys;
  uint16_t port;
  bool system_timer;
};

std::string config_file(const SoundConfig& c) {
  std::string bytes = {char(1), char(CARD_GUS)};
  bytes.append(reinterpret_cast<const char*>(&c), sizeof c);
  return bytes;
}

SoundConfig stored(uint16_t port, uint8_t dma, uint8_t system_compatibility) {
  return SoundConfig{port, dma, 11, 44100, 0, system_compatibility, 0, 0, 0, 255, 255, 255};
}

const GusCase kCases[] = {
    // Card 4, port 4 (240h), IRQ 6 (11), DMA 2 (1); the rate is not asked.
    {"gus, dialog: card 4, 240h, IRQ 11, DMA 1", "gus", std::nullopt, "type 4462\n", 0x240, false},
    {"gusmax, dialog: Auto Detect accepted", "gusmax", std::nullopt, "type 5y\n", 0x240, true},
    {"gus at 260h, dialog: Auto Detect accepted", "gus,port=260,dma=3", std::nullopt, "type 5y\n", 0x260, true},
    {"gus, stored set-up, samples by programmed I/O", "gus,port=220", stored(0x220, 0, 0), "", 0x220, false},
    {"gusmax, stored set-up on DMA 5 and the system timer", "gusmax,dma=5", stored(0x240, 5, 1), "", 0x240, true},
};

const std::string kMenuArticleExit =
    "idle\nkey Space\nidle\nwait 2s\n"
    "key Enter\nidle\nkey Down Down Down PgDn\nidle\nwait 500ms\nkey Esc\nidle\n"
    "wait 1s\nkey Esc\n";

constexpr unsigned kAfterEndMs = 300;

struct MusicRun {
  MagazineRun run;
  PcmRecorder pcm;
  bool ended = false;
  Nanos menu_at = -1, last_key_at = -1, stop_at = -1;
  ChipState before, after;
  VoiceControls voices_after{};
  std::optional<std::string> config_file;
};

void run_case(const GusCase& c, MusicRun& m, machine::AudioSink* tee = nullptr,
              machine::ClockMode clock = machine::ClockMode::virtual_time) {
  issue_fixture::IssueDir dir;
  dir.write("music.dat", square_tune(0));
  std::filesystem::remove(dir.file("qv3.cfg"));
  if (c.config) dir.write("qv3.cfg", config_file(*c.config));
  m.pcm = PcmRecorder(tee);
  std::string error;
  std::optional<SoundCardSetting> card = parse_sound_setting(c.qv_sound, error);
  ASSERT_TRUE(card) << error;

  auto program = [&] {
    machine::Machine& pc = platform::current_machine();
    machine::FarAddress bios_video = pc.cpu().vector(0x10);
    pc.cpu().place(kVideoWatcher, [&](machine::Regs& r) {
      if (r.h.ah == 0x11 && m.menu_at < 0) {
        // Leave the timer the music takes as no idle PC has it, so that
        // what is found after the stop can only be the driver's values.
        if (c.system_timer) {
          pc.io().out8(0x43, 0x36);
          pc.io().out8(0x40, 0x00);
          pc.io().out8(0x40, 0x80);
        } else {
          pc.io().out8(0x70, 0x0A);
          pc.io().out8(0x71, uint8_t((pc.io().in8(0x71) & 0xF0) | 0x03));
          pc.io().out8(0xA1, uint8_t(pc.pic().imr(1) & ~0x01));
        }
        m.menu_at = pc.clock().now();
        m.before = chip_state(pc);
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
    m.after = chip_state(pc);
    m.voices_after = voice_controls(pc, c.port);
    delay_ms(kAfterEndMs);
    return code;
  };
  std::string script = std::string(c.config ? "" : c.dialog_keys) + kMenuArticleExit;
  m.run = run_magazine({.key_script = script,
                        .directory = dir.path(),
                        .program = program,
                        .sound_card = card,
                        .audio_sink = &m.pcm,
                        .clock_mode = clock});
  m.config_file = read_file_bytes(dir.file("qv3.cfg"));
}

std::vector<PcmRecorder::Write> writes_between(const MusicRun& m, Nanos from, Nanos to) {
  std::vector<PcmRecorder::Write> out;
  for (const auto& w : m.pcm.writes)
    if (w.at >= from && w.at < to) out.push_back(w);
  return out;
}

// The loudest sample of one side in these writes.
int peak(const MusicRun& m, const std::vector<PcmRecorder::Write>& writes, int side) {
  int most = 0;
  for (const auto& w : writes)
    for (int f = 0; f < w.frames; ++f) {
      int s = m.pcm.samples[w.offset + size_t(f) * 2 + side];
      most = std::max(most, s < 0 ? -s : s);
    }
  return most;
}

TEST(MagazineGus, PlaysFromTheMenuToTheExitScreenAndLeavesCardAndChipsAtRest) {
  for (const GusCase& c : kCases) {
    SCOPED_TRACE(c.what);
    MusicRun m;
    run_case(c, m);
    ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
    ASSERT_TRUE(m.ended);
    ASSERT_GE(m.menu_at, 0);
    ASSERT_GT(m.stop_at, m.menu_at + 3 * kSecond);
    ASSERT_TRUE(m.config_file && m.config_file->size() == 16u);
    EXPECT_EQ(uint8_t((*m.config_file)[1]), CARD_GUS);

    // 16-bit stereo at the rate of 25 voices, without a gap, sounding on
    // both sides from the menu to the last key.
    // (Until the driver's reset sets 25 voices the GF1 runs at the 14 of
    // its power-on.)
    const AudioFormat format{kGf1RateHz, 2, 16};
    // (The release at the end resets the card once more.)
    std::vector<PcmRecorder::Write> music = writes_between(m, m.menu_at, m.last_key_at);
    auto first = std::find_if(music.begin(), music.end(), [&](const auto& w) { return w.format == format; });
    ASSERT_TRUE(first != music.end()) << "nothing came from the GF1 at its rate for 25 voices";
    ASSERT_LT(first->at, m.menu_at + 100 * kMillisecond);
    music.erase(music.begin(), first);
    int64_t frames = 0;
    Nanos widest_gap = 0;
    for (size_t i = 0; i < music.size(); ++i) {
      ASSERT_EQ(music[i].format, format) << "write " << i << " at " << (music[i].at - m.menu_at) / kMillisecond
                                         << " ms after the menu; stop " << (m.stop_at - m.menu_at) / kMillisecond;
      frames += music[i].frames;
      if (i > 0) widest_gap = std::max(widest_gap, music[i].at - music[i - 1].at);
    }
    EXPECT_LE(widest_gap, 5 * kMillisecond);
    double seconds = double(music.back().at - music.front().at) / double(kSecond);
    EXPECT_NEAR(double(frames) / seconds, kGf1RateHz, kGf1RateHz * 0.01);
    for (Nanos from = m.menu_at + 100 * kMillisecond; from + kSecond < m.last_key_at; from += kSecond) {
      std::vector<PcmRecorder::Write> second = writes_between(m, from, from + kSecond);
      EXPECT_GT(peak(m, second, 0), 300) << "the left side is silent " << (from - m.menu_at) / kMillisecond
                                         << " ms after the menu";
      EXPECT_GT(peak(m, second, 1), 100) << "the right side is silent";
    }

    uint32_t ticks = music.back().bios_ticks - music.front().bios_ticks;
    EXPECT_NEAR(ticks / seconds, 18.2, 0.7) << ticks << " BIOS ticks in " << seconds << " s";

    // Silence from the stop on, to the exit screen and after.
    std::vector<PcmRecorder::Write> after = writes_between(m, m.stop_at + 5 * kMillisecond, machine::kNever);
    EXPECT_EQ(peak(m, after, 0), 0);
    EXPECT_EQ(peak(m, after, 1), 0);
    for (int v = 0; v < 25; ++v) {
      EXPECT_EQ(m.voices_after.voice[v] & 0x01, 0x01) << "voice " << v << " still runs";
      EXPECT_EQ(m.voices_after.ramp[v] & 0x01, 0x01) << "voice " << v << "'s ramp still runs";
    }

    // The timer the music took at its fixed idle values, the other as it
    // was, the vectors as found; the card's own line is never touched.
    EXPECT_EQ(m.after.master_mask, m.before.master_mask);
    EXPECT_EQ(m.after.pit_divisor, 0) << "channel 0 not back at 65,536";
    if (c.system_timer) {
      ASSERT_EQ(m.before.pit_divisor, 0x8000);
      EXPECT_EQ(m.after.rtc_a, m.before.rtc_a);
      EXPECT_EQ(m.after.rtc_b, m.before.rtc_b);
      EXPECT_EQ(m.after.slave_mask, m.before.slave_mask);
    } else {
      ASSERT_EQ(m.before.rtc_a & 0x0F, 3);
      EXPECT_EQ(m.after.rtc_a & 0x0F, 6);
      EXPECT_EQ(m.after.rtc_b & 0x70, 0);
      EXPECT_EQ(m.after.slave_mask, uint8_t(m.before.slave_mask | 0x01));
    }
    EXPECT_EQ(m.after.timer_vector, m.before.timer_vector);
    EXPECT_EQ(m.after.clock_vector, m.before.clock_vector);
  }
}

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MagazineGus, SameKeysSameWavBytes) {
  for (const GusCase& c : {kCases[0], kCases[1]}) {
    SCOPED_TRACE(c.what);
    std::string files[2];
    for (int pass = 0; pass < 2; ++pass) {
      std::string path = "/tmp/qv_magazine_gus_" + std::to_string(getpid()) + "_" + std::to_string(pass) + ".wav";
      std::string error;
      std::unique_ptr<host::WavSink> wav = host::WavSink::create(path, error);
      ASSERT_TRUE(wav) << error;
      MusicRun m;
      run_case(c, m, wav.get());
      ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
      EXPECT_EQ(wav->finish(), "");
      files[pass] = file_contents(path);
      std::remove(path.c_str());
    }
    EXPECT_GT(files[0].size(), 44u + size_t(4 * kGf1RateHz * 4));
    EXPECT_TRUE(files[0] == files[1]) << "the two runs' WAV files differ";
  }
}

// On the real clock the GF1's frames come as the machine catches up with
// the host. Prints how far apart they come in host time; bench/idle_cpu.sh
// runs it. Timing on a loaded machine says nothing, so it only reports.
TEST(MagazineGusBench, DISABLED_OutputOnTheRealClock) {
  MusicRun m;
  run_case(kCases[3], m, nullptr, machine::ClockMode::real);
  ASSERT_EQ(m.run.status, 0) << m.run.stderr_text;
  std::vector<PcmRecorder::Write> music = writes_between(m, m.menu_at, m.stop_at);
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
  std::printf("dac writes:      %zu over %.2f s of host time, %.0f frames a second\n", music.size(), host_seconds,
              double(frames) / host_seconds);
  std::printf("host gap:        median %.2f ms, 99th percentile %.2f ms, widest %.2f ms\n", ms(gaps[gaps.size() / 2]),
              ms(gaps[gaps.size() * 99 / 100]), ms(gaps.back()));
  std::printf("gaps over 25 ms: %d\n", over);
}

}  // namespace
