// Sample effects on the Sound Blaster 16 and Pro AudioSpectrum drivers,
// through the driver call layer on a virtual PC with the card: what reaches
// the DAC (pitch, pan, level, the music under it), the eight voices in turn,
// the store's size, and the page map through every tick, a nested one too.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/ems.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pas/pas16.h"
#include "machine/sb/sound_blaster.h"
#include "sound/output/mixing_driver.h"
#include "sound/output/pan_effects.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/ems_tracks.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::FarAddress;
using machine::kMillisecond;
using machine::kSecond;
using machine::ProAudioSpectrum;
using machine::SoundBlaster;

using Frame = std::pair<int, int>;

struct RecordingSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
      out.push_back({int16_t(data[i] | (data[i + 1] << 8)), int16_t(data[i + 2] | (data[i + 3] << 8))});
    return out;
  }
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

constexpr FarAddress kEmsWatcher{0x0050, 0x0030};

// Signed effect bytes of both signs, never small, changing all the time.
int effect_value(size_t i) {
  int magnitude = 20 + int((i * 7 + (i >> 8) * 3) % 50) * 2;
  return i % 2 ? -magnitude : magnitude;
}
std::string effect_file(size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) out[i] = char(effect_value(i));
  return out;
}

// The rows a voice at volume 64 gets at this level and pan, and what one
// byte becomes through them (the table's s x (row + 1) x 2).
int row(int level, int gain) { return std::min(63, (64 * level * gain) >> 16); }
int scaled(int s, int r) { return r == 0 ? 0 : s * (r + 1) * 2; }
constexpr int kGainLeft[16] = {256, 256, 256, 256, 248, 240, 232, 224, 208, 192, 176, 160, 128, 96, 64, 32};
constexpr int kGainRight[16] = {32, 64, 96, 128, 160, 176, 192, 208, 224, 232, 240, 248, 256, 256, 256, 256};

std::vector<Frame> effect_frames(size_t bytes, int level, int pan, bool high_bytes_only) {
  std::vector<Frame> out;
  for (size_t i = 0; i < bytes; ++i) {
    int l = scaled(effect_value(i), row(level, kGainLeft[pan]));
    int r = scaled(effect_value(i), row(level, kGainRight[pan]));
    // An 8-bit DMA channel carries the high bytes; the DAC widens them again.
    if (high_bytes_only) {
      l = (l >> 8) * 256;
      r = (r >> 8) * 256;
    }
    out.push_back({l, r});
  }
  return out;
}

int clamp16(int v) { return std::max(-32768, std::min(32767, v)); }

// From the first frame that is not the music's: the music plus the effect,
// each effect frame held `repeat` frames, then the music again.
void expect_effect_over(const std::vector<Frame>& stream, Frame music, const std::vector<Frame>& effect, int repeat) {
  size_t start = 0;
  while (start < stream.size() && stream[start] == music) ++start;
  // Leading effect frames that leave a saturated music as it was.
  for (size_t i = 0; i < effect.size() && start >= size_t(repeat); ++i) {
    Frame sum{clamp16(music.first + effect[i].first), clamp16(music.second + effect[i].second)};
    if (sum != music) break;
    start -= size_t(repeat);
  }
  ASSERT_LT(start + effect.size() * size_t(repeat), stream.size()) << "the effect is not heard in full";
  for (size_t i = 0; i < effect.size() * size_t(repeat); ++i) {
    const Frame& e = effect[i / size_t(repeat)];
    Frame want{clamp16(music.first + e.first), clamp16(music.second + e.second)};
    ASSERT_EQ(stream[start + i], want) << "frame " << i;
  }
  for (size_t i = start + effect.size() * size_t(repeat); i < stream.size(); ++i)
    ASSERT_EQ(stream[i], music) << "after the effect, frame " << i;
}

// Nothing, or a looping constant sample on the given channels.
ModBuilder music(int value, int channels_sounding) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500,
                 .volume = 64,
                 .loop_start_words = 0,
                 .loop_length_words = 500,
                 .data = std::string(1000, char(value))});
  mod.orders({0});
  for (int c = 0; c < channels_sounding; ++c) mod.cell(0, 0, c, {.period = 428, .sample = 1});
  return mod;
}

enum class Card { sb16, pas };

class PanEffectsTest : public ::testing::Test {
 protected:
  PanEffectsTest() { fresh_machine(256); }
  ~PanEffectsTest() override { leave(); }

  machine::Machine& pc() { return pm_->pc(); }
  void run_for(machine::Nanos span) { pc().run_until(pc().clock().now() + span); }

  void leave() {
    if (!pm_) return;
    if (hooks_installed) sound_stop(card_type_);
    sound_free_samples(card_type_);
    sound_release(card_type_);
    pc().set_audio_sink(nullptr);
    sb_.reset();
    pas_.reset();
    pm_.reset();
  }
  void fresh_machine(int ems_pages) {
    leave();
    pm_ = std::make_unique<PlayerMachine>([=](machine::MachineConfig& config) { config.ems_pages = ems_pages; });
    sink_.data.clear();
    pc().set_audio_sink(&sink_);
  }
  void install(Card card, uint8_t dma) {
    if (card == Card::sb16) {
      SoundBlaster::Settings s;
      s.model = SoundBlaster::Model::sb16;
      s.port = 0x220;
      s.irq = 5;
      s.dma8 = dma < 4 ? dma : 1;
      s.dma16 = dma >= 4 ? dma : 5;
      sb_ = std::make_shared<SoundBlaster>(pc(), s);
      pc().add_device(sb_);
      card_type_ = CARD_SB16;
      config_ = SoundConfig{0x220, dma, 5, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
    } else {
      ProAudioSpectrum::Settings s;
      s.port = 0x388;
      s.irq = 10;
      s.dma = dma;
      pas_ = std::make_shared<ProAudioSpectrum>(pc(), s);
      pc().add_device(pas_);
      card_type_ = CARD_PAS;
      config_ = SoundConfig{0x388, dma, 10, 22222, 0, 0, 0, 0, 0, 255, 255, 255};
    }
  }
  void init_and_load(const ModBuilder& mod) {
    pm_->write_file("music.dat", mod.bytes());
    ASSERT_EQ(sound_init(card_type_, kDriverSignature, &config_), 0);
    ASSERT_EQ(sound_load_module(card_type_, "music.dat"), 0);
  }
  uint16_t load(const std::string& name, const std::string& bytes, uint16_t flags = 0) {
    pm_->write_file(name, bytes);
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(sound_load_sample(card_type_, name.c_str(), flags, &handle), 0) << name;
    return handle;
  }
  bool any_voice_active() {
    for (const PanEffectVoice& v : pan_effect_voices)
      if (v.active) return true;
    return false;
  }

  std::unique_ptr<PlayerMachine> pm_;
  RecordingSink sink_;
  std::shared_ptr<SoundBlaster> sb_;
  std::shared_ptr<ProAudioSpectrum> pas_;
  int16_t card_type_ = CARD_SB16;
  SoundConfig config_{};
};

TEST_F(PanEffectsTest, HeardAtItsPitchPanAndLevel) {
  struct Case {
    const char* what;
    Card card;
    uint8_t dma;
    uint16_t frequency;
    uint8_t placement;
    uint8_t effects_volume;  // set after the load: these cards scale at mix time
    int repeat;              // frames per effect byte
  } cases[] = {
      {"SB16 16-bit, the output rate, pan 0", Card::sb16, 5, 44100, 0x00, 255, 1},
      {"SB16 16-bit, half the output rate, pan 12", Card::sb16, 5, 22050, 0xC0, 255, 2},
      {"SB16 16-bit, effects volume 128", Card::sb16, 5, 44100, 0x70, 128, 1},
      {"SB16 8-bit channel, pan 3", Card::sb16, 1, 44100, 0x30, 255, 1},
      // The rate divisor makes the PAS play 22,946 frames a second for 22,222.
      {"PAS, pan 15, at the rate it really plays", Card::pas, 5, 22946, 0xF0, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install(c.card, c.dma);
    init_and_load(music(0, 0));
    uint16_t handle = load("boom.raw", effect_file(400));
    sound_set_volumes(card_type_, 255, 255, c.effects_volume);
    ASSERT_EQ(sound_play(card_type_), 0);
    run_for(200 * kMillisecond);
    ASSERT_EQ(sound_play_sample(card_type_, handle, c.frequency, c.placement), 0);
    run_for(300 * kMillisecond);
    sound_stop(card_type_);
    int level = ((255 + 1) * c.effects_volume) >> 8;
    expect_effect_over(sink_.frames(), {0, 0}, effect_frames(400, level, c.placement >> 4, c.dma < 4), c.repeat);
  }
}

// The music goes on under the effect unchanged, and sums saturate.
TEST_F(PanEffectsTest, EffectAddsToTheMusic) {
  struct Case {
    const char* what;
    int value, channels;
    Frame music;
  } cases[] = {
      {"one voice at pan 3", 64, 1, {8192, 4096}},
      {"four voices at 127: both sides saturated already", 127, 4, {32767, 32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install(Card::sb16, 5);
    init_and_load(music(c.value, c.channels));
    uint16_t handle = load("boom.raw", effect_file(600));
    ASSERT_EQ(sound_play(card_type_), 0);
    run_for(200 * kMillisecond);
    sound_play_sample(card_type_, handle, 44100, 0x50);
    run_for(300 * kMillisecond);
    std::vector<Frame> stream = sink_.frames();
    size_t from = 0;
    while (from < stream.size() && stream[from] != c.music) ++from;
    expect_effect_over(std::vector<Frame>(stream.begin() + long(from), stream.end()), c.music,
                       effect_frames(600, 255, 5, false), 1);
  }
}

// Each effect takes the next of the eight voices, playing or not: the
// ninth replaces the first.
TEST_F(PanEffectsTest, EightVoicesInTurn) {
  install(Card::sb16, 5);
  init_and_load(music(0, 0));
  uint16_t handle = load("long.raw", effect_file(65534));
  ASSERT_EQ(sound_play(card_type_), 0);
  for (int n = 0; n < 9; ++n) {
    uint16_t frequency = uint16_t(2000 + 1000 * n);
    sound_play_sample(card_type_, handle, frequency, uint16_t(n << 4));
    const PanEffectVoice& v = pan_effect_voices[n % 8];
    EXPECT_TRUE(v.active) << n;
    EXPECT_EQ(v.step, (uint32_t(frequency) << 16) / 44100) << n;
    EXPECT_EQ(v.pan, n) << n;
  }
  EXPECT_EQ(next_effect_voice, 1);
  for (int n = 1; n < 8; ++n) EXPECT_EQ(pan_effect_voices[n].step, (uint32_t(2000 + 1000 * n) << 16) / 44100);
}

TEST_F(PanEffectsTest, PlaySampleThatPlaysNothing) {
  install(Card::pas, 5);
  init_and_load(music(0, 0));
  uint16_t handle = load("boom.raw", effect_file(1000));
  ASSERT_EQ(sound_play(card_type_), 0);
  struct Case {
    const char* what;
    uint16_t handle, frequency, mode;
  } cases[] = {
      {"frequency 0", handle, 0, 0},
      {"effects switched off", handle, 8000, 1},
      {"an odd handle", 1, 8000, 0},
      {"a handle never returned", 2, 8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sound_set_mode(card_type_, c.mode);
    sound_play_sample(card_type_, c.handle, c.frequency, 0);
    EXPECT_FALSE(any_voice_active());
    EXPECT_EQ(next_effect_voice, 0);
  }
  sound_set_mode(card_type_, 0);
  sound_free_samples(card_type_);
  sound_play_sample(card_type_, handle, 8000, 0);
  EXPECT_FALSE(any_voice_active()) << "no store after free_samples";
}

// The tracks take four pages; the store wants 37 more.
TEST_F(PanEffectsTest, StoreNeedsThirtySevenPages) {
  struct Case {
    int ems_pages;
    uint16_t failed;
  } cases[] = {{40, 1}, {41, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ems_pages);
    fresh_machine(c.ems_pages);
    install(Card::sb16, 5);
    init_and_load(music(0, 0));
    pm_->write_file("boom.raw", effect_file(100));
    uint16_t handle = 0;
    EXPECT_EQ(sound_load_sample(card_type_, "boom.raw", 0, &handle), c.failed);
    EXPECT_EQ(pc().ems().free_pages(), c.failed ? c.ems_pages - 4 : 0);
  }
}

// The foreground's own page over the tracks' page 2 stays in the frame
// through every tick while an effect plays across windows, also when a tick
// nests in the middle of the effect mixing (the machine held up inside its
// window's mapping); every expanded-memory call succeeds, and the effect is
// heard whole.
TEST_F(PanEffectsTest, PageMapKeptThroughEffectMixingAndNestedTicks) {
  install(Card::sb16, 5);
  // Speed 1, eight positions: a row read on every tick.
  ModBuilder mod = music(0, 0);
  mod.cell(0, 0, 1, {.command = 0xF, .parameter = 0x01});
  mod.orders({0, 0, 0, 0, 0, 0, 0, 0});
  init_and_load(mod);
  load("first.raw", effect_file(1000));
  uint16_t handle = load("long.raw", effect_file(65534));
  ASSERT_NE(track_ems_handle, 0);

  Regs r{};
  r.h.ah = 0x43;
  r.x.bx = 1;
  int86(0x67, &r, &r);
  uint16_t own = r.x.dx;
  r = Regs{};
  r.h.ah = 0x44;
  r.h.al = 2;
  r.x.dx = own;
  int86(0x67, &r, &r);
  const uint32_t marker_at = machine::Memory::linear(machine::map::kEmsFrameSegment, 2 * 16384 + 100);
  pc().memory().write8(marker_at, 0xA5);

  int failures = 0, stalls = 0;
  machine::Nanos next_stall = 0;
  FarAddress ems = pc().cpu().vector(0x67);
  pc().cpu().place(kEmsWatcher, [&](machine::Regs& regs) {
    bool effect_window = regs.h.ah == 0x44 && regs.x.dx == effect_store_handle && hooks_installed;
    // One stall in a tick now and then, well inside the ring's lead.
    if (effect_window && stalls < 4 && mix_depth == 1 && pc().clock().now() >= next_stall) {
      next_stall = pc().clock().now() + 300 * kMillisecond;
      ++stalls;
      enable();
      for (int i = 0; i < 30000; ++i) inportb(0x80);  // 30 ms: a tick comes meanwhile
    }
    pc().cpu().call_far(ems, regs);
    failures += regs.h.ah != 0;
  });
  pc().cpu().set_vector(0x67, kEmsWatcher);

  ASSERT_EQ(sound_play(card_type_), 0);
  run_for(100 * kMillisecond);
  sound_play_sample(card_type_, handle, 44100, 0x00);
  for (int ms = 0; ms < 1700; ++ms) {
    run_for(kMillisecond);
    ASSERT_EQ(pc().memory().read8(marker_at), 0xA5) << ms << " ms";
  }
  sound_stop(card_type_);
  pc().cpu().set_vector(0x67, ems);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(stalls, 4);
  // The nested ticks' silence falls between the effect's frames.
  std::vector<Frame> heard;
  for (const Frame& f : sink_.frames())
    if (f != Frame{0, 0}) heard.push_back(f);
  EXPECT_EQ(heard, effect_frames(65534, 255, 0, false));
}

}  // namespace
