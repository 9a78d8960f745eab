// Sample effects on the Sound Blaster driver, through the driver call layer
// on a virtual PC with the card and an expanded memory manager: what reaches
// the DAC over the music, which voice an effect takes, what the store and
// the table refuse, and that the expanded-memory mapping of the foreground
// survives every tick.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/ems.h"
#include "machine/machine.h"
#include "machine/sb/sound_blaster.h"
#include "platform/dos_lib.h"
#include "sound/output/mixer.h"
#include "sound/output/sb_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/player_state.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kMillisecond;
using machine::kSecond;
using machine::SoundBlaster;

struct RecordingSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  // One side (0 left, 1 right; a mono stream has only 0) as unsigned 8-bit
  // values: a 16-bit DAC's high byte, made unsigned.
  std::vector<int> side(int which) const {
    std::vector<int> out;
    int bytes = format.bits / 8, frame = format.channels * bytes;
    for (size_t at = size_t(which * bytes); at + size_t(bytes) <= data.size(); at += size_t(frame))
      out.push_back(bytes == 1 ? data[at] : (data[at + 1] ^ 0x80));
    return out;
  }
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

// Effect bytes that show any slip: signed, both signs, never so small that
// the stored value could be 0, changing from byte to byte and page to page.
int effect_value(size_t i) {
  int magnitude = 20 + int((i * 7 + (i >> 8) * 3) % 50) * 2;
  return i % 2 ? -magnitude : magnitude;
}
std::string effect_file(size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) out[i] = char(effect_value(i));
  return out;
}
// What the store keeps of a signed byte loaded at this effects level.
int stored(int s, int level) { return ((s >> 1) * (level + 1)) >> 8; }

// The music: nothing (mono 80h), or a looping constant sample on channels
// 0 and 3 (both on the left in stereo).
ModBuilder music(int value, int channels_sounding) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500,
                 .volume = 64,
                 .loop_start_words = 0,
                 .loop_length_words = 500,
                 .data = std::string(1000, char(value))});
  mod.orders({0});
  const int kChannels[] = {0, 3};
  for (int c = 0; c < channels_sounding; ++c) mod.cell(0, 0, kChannels[c], {.period = 428, .sample = 1});
  return mod;
}

class SbEffectsTest : public ::testing::Test {
 protected:
  SbEffectsTest() { fresh_machine(256); }
  ~SbEffectsTest() override { leave_machine(); }

  machine::Machine& pc() { return pm_->pc(); }

  void leave_machine() {
    if (!pm_) return;
    if (hooks_installed) sound_stop(CARD_SB);
    sound_free_samples(CARD_SB);
    sound_release(CARD_SB);
    pc().set_audio_sink(nullptr);
    card_.reset();
    pm_.reset();
  }
  void fresh_machine(int ems_pages) {
    leave_machine();
    hooks_installed = 0;
    play_state = 0;
    tick_busy = 0;
    mix_block = 0;
    pm_ = std::make_unique<PlayerMachine>([ems_pages](machine::MachineConfig& c) { c.ems_pages = ems_pages; });
    pc().set_audio_sink(&sink_);
    sink_.data.clear();
    config_ = SoundConfig{0x220, 1, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255};
  }
  void run_for(machine::Nanos span) { pc().run_until(pc().clock().now() + span); }

  void install_card(SoundBlaster::Model model, uint8_t stereo) {
    SoundBlaster::Settings s;
    s.model = model;
    s.port = 0x220;
    s.irq = 5;
    s.dma8 = 1;
    card_ = std::make_shared<SoundBlaster>(pc(), s);
    pc().add_device(card_);
    config_.sb_pro = stereo;
  }

  void init() { ASSERT_EQ(sound_init(CARD_SB, kDriverSignature, &config_), 0); }
  uint16_t load(const std::string& name, const std::string& bytes, uint16_t flags = 0) {
    pm_->write_file(name, bytes);
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(sound_load_sample(CARD_SB, name.c_str(), flags, &handle), 0) << name;
    return handle;
  }
  void play(const ModBuilder& mod) {
    pm_->write_file("music.dat", mod.bytes());
    ASSERT_EQ(sound_load_module(CARD_SB, "music.dat"), 0);
    ASSERT_EQ(sound_play(CARD_SB), 0);
  }
  bool any_voice_active() {
    for (const EffectVoice& v : effect_voices)
      if (v.active) return true;
    return false;
  }
  // The handle DOS gives the next file opened: 5 when none is left open.
  uint16_t next_dos_handle() {
    pm_->write_file("probe.txt", "x");
    Regs r{};
    r.x.ax = 0x3D00;
    FarPtr name = near_alloc(16);
    far_from_near(name, "probe.txt", 10);
    r.x.ds = name.seg;
    r.x.dx = name.off;
    intdos(&r, &r);
    uint16_t handle = r.x.ax;
    Regs c{};
    c.h.ah = 0x3E;
    c.x.bx = handle;
    intdos(&c, &c);
    near_free(name);
    return handle;
  }
  int ems_free() { return pc().ems().free_pages(); }

  std::unique_ptr<PlayerMachine> pm_;
  RecordingSink sink_;
  std::shared_ptr<SoundBlaster> card_;
  SoundConfig config_;
};

// The stream from the first value that is not the music's, against the
// music plus the effect's stored bytes, each held `repeat` frames; then the
// music again.
void expect_effect_over(const std::vector<int>& stream, int music, const std::vector<int>& effect, int repeat) {
  size_t start = 0;
  while (start < stream.size() && stream[start] == music) ++start;
  ASSERT_LT(start + effect.size() * size_t(repeat), stream.size()) << "the effect is not heard in full";
  for (size_t i = 0; i < effect.size() * size_t(repeat); ++i) {
    int want = music - 0x80 + effect[i / size_t(repeat)];
    want = (want > 127 ? 127 : want < -128 ? -128 : want) + 0x80;
    ASSERT_EQ(stream[start + i], want) << "frame " << i;
  }
  for (size_t i = start + effect.size() * size_t(repeat); i < stream.size(); ++i)
    ASSERT_EQ(stream[i], music) << "after the effect, frame " << i;
}

std::vector<int> stored_effect(size_t bytes, int level) {
  std::vector<int> out;
  for (size_t i = 0; i < bytes; ++i) out.push_back(stored(effect_value(i), level));
  return out;
}

TEST_F(SbEffectsTest, EffectIsHeardAtItsPitchOnItsSide) {
  struct Case {
    const char* what;
    SoundBlaster::Model model;
    uint8_t stereo;
    uint16_t frequency;
    uint8_t placement;
    int side;    // where it sounds (0 in mono)
    int repeat;  // frames per effect byte
  } cases[] = {
      {"mono, the output rate", SoundBlaster::Model::sb20, 0, 22222, 0, 0, 1},
      // Step 128: half a byte per frame.
      {"mono, half the output rate", SoundBlaster::Model::sb20, 0, 11111, 0, 0, 2},
      // The time constant makes the SB Pro play 22,727 frames a second for
      // 22,222: an effect at 22,727 Hz takes one byte a frame.
      {"SB Pro, left", SoundBlaster::Model::sbpro2, 1, 22727, 0x70, 0, 1},
      {"SB Pro, right", SoundBlaster::Model::sbpro2, 1, 22727, 0x80, 1, 1},
      // DSP 4 sets the rate itself.
      {"DSP 4 stereo, right", SoundBlaster::Model::sb16, 1, 22222, 0xF0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install_card(c.model, c.stereo);
    init();
    uint16_t handle = load("boom.raw", effect_file(400));
    play(music(0, 0));
    run_for(200 * kMillisecond);
    ASSERT_EQ(sound_play_sample(CARD_SB, handle, c.frequency, c.placement), 0);
    run_for(300 * kMillisecond);
    sound_stop(CARD_SB);
    expect_effect_over(sink_.side(c.side), 0x80, stored_effect(400, 255), c.repeat);
    if (c.stereo) {
      std::vector<int> other = sink_.side(1 - c.side);
      EXPECT_EQ(other, std::vector<int>(other.size(), 0x80)) << "the other side stays silent";
    }
  }
}

// The music goes on under the effect unchanged, and the sum saturates.
TEST_F(SbEffectsTest, EffectAddsToTheMusic) {
  struct Case {
    const char* what;
    int value, channels;
    int music;  // the DAC's value without the effect
  } cases[] = {
      {"one voice at 32", 64, 1, 0xA0},
      {"two voices at 63: every sum past +127 saturates", 127, 2, 0xFE},
      {"two voices at -64: every sum past -128 saturates", -128, 2, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install_card(SoundBlaster::Model::sb20, 0);
    init();
    uint16_t handle = load("boom.raw", effect_file(600));
    play(music(c.value, c.channels));
    run_for(200 * kMillisecond);
    sound_play_sample(CARD_SB, handle, 22222, 0);
    run_for(300 * kMillisecond);
    sound_stop(CARD_SB);
    std::vector<int> stream = sink_.side(0);
    // From the music's first full value on.
    size_t from = 0;
    while (from < stream.size() && stream[from] != c.music) ++from;
    expect_effect_over(std::vector<int>(stream.begin() + long(from), stream.end()), c.music, stored_effect(600, 255),
                       1);
  }
}

TEST_F(SbEffectsTest, LengthIsTheFileSizesLow16BitsMadeEven) {
  struct Case {
    size_t file_bytes;
    uint16_t length;
  } cases[] = {{1001, 1000}, {70000, 4464}, {65535, 65534}, {1, 0}};
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  for (const Case& c : cases) {
    uint16_t handle = load("boom.raw", effect_file(c.file_bytes));
    EXPECT_EQ(effect_table[handle / 2].length, c.length) << c.file_bytes;
  }
  // The 1,001-byte effect is heard for 1,000 frames, and the 70,000-byte
  // one for the first 4,464 bytes of the file.
  play(music(0, 0));
  for (uint16_t handle : {0, 2}) {
    sink_.data.clear();
    run_for(100 * kMillisecond);
    sound_play_sample(CARD_SB, handle, 22222, 0);
    run_for(400 * kMillisecond);
    expect_effect_over(sink_.side(0), 0x80, stored_effect(effect_table[handle / 2].length, 255), 1);
  }
}

TEST_F(SbEffectsTest, PlaySampleThatPlaysNothing) {
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  uint16_t handle = load("boom.raw", effect_file(1000));
  uint16_t empty = load("empty.raw", std::string(1, '\x40'));
  play(music(0, 0));
  struct Case {
    const char* what;
    uint16_t handle, frequency, mode;
    bool plays;
  } cases[] = {
      {"frequency 0", handle, 0, 0, false},
      // 86 x 256 / 22,222 is below 1.
      {"a step of 0", handle, 86, 0, false},
      {"the lowest frequency with a step", handle, 87, 0, true},
      {"effects switched off", handle, 22222, 1, false},
      {"effects switched off while the music pauses", handle, 22222, 3, false},
      {"an odd handle", 1, 22222, 0, false},
      {"a handle never returned", 4, 22222, 0, false},
      {"an effect of no bytes", empty, 22222, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sound_set_mode(CARD_SB, c.mode);
    EXPECT_EQ(sound_play_sample(CARD_SB, c.handle, c.frequency, 0), 0);
    EXPECT_EQ(any_voice_active(), c.plays);
    for (EffectVoice& v : effect_voices) v.active = 0;
  }
  sound_set_mode(CARD_SB, 0);
  // Switched off, effects already playing go on.
  sound_play_sample(CARD_SB, handle, 2000, 0);
  ASSERT_TRUE(effect_voices[0].active);
  uint16_t left = effect_voices[0].remaining;
  sound_set_mode(CARD_SB, 1);
  run_for(100 * kMillisecond);
  EXPECT_TRUE(effect_voices[0].active);
  EXPECT_LT(effect_voices[0].remaining, left);
  // And with no store, nothing: free_samples gave it back.
  sound_set_mode(CARD_SB, 0);
  sound_free_samples(CARD_SB);
  EXPECT_FALSE(any_voice_active());
  sound_play_sample(CARD_SB, handle, 22222, 0);
  EXPECT_FALSE(any_voice_active());
}

// Which voice each effect takes when they start at once. The voice that
// took a call is told by its step (frequencies 1,000 Hz apart).
TEST_F(SbEffectsTest, VoiceChoiceByOutputAndSide) {
  constexpr int kLoad = -1;  // a load_sample between two plays
  struct Case {
    const char* what;
    uint8_t stereo;
    std::vector<int> placements;  // 0 left, 80h right, or kLoad
    std::vector<int> voices;      // the voice each play took
  } cases[] = {
      // The third replaces voice 1, the fourth voice 0, then 1 again.
      {"mono", 0, {0, 0, 0, 0, 0}, {0, 1, 1, 0, 1}},
      {"mono, the turns start again at every load", 0, {0, 0, 0, kLoad, 0, 0}, {0, 1, 1, 1, 0}},
      {"SB Pro, left borrows the right's free voices", 1, {0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 1, 0}},
      {"SB Pro, right borrows the left's free voices", 1, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, {2, 3, 0, 1, 3, 2}},
      // Each side keeps its own turns.
      {"SB Pro, both sides", 1, {0x80, 0x80, 0, 0, 0, 0x80, 0, 0x80}, {2, 3, 0, 1, 1, 3, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install_card(c.stereo ? SoundBlaster::Model::sbpro2 : SoundBlaster::Model::sb20, c.stereo);
    init();
    uint16_t handle = load("long.raw", effect_file(65534));
    play(music(0, 0));
    std::vector<int> took;
    int frequency = 1000;
    for (int placement : c.placements) {
      if (placement == kLoad) {
        // Loading is for a driver that is not playing.
        sound_stop(CARD_SB);
        load("more.raw", effect_file(10));
        ASSERT_EQ(sound_play(CARD_SB), 0);
        continue;
      }
      frequency += 1000;
      sound_play_sample(CARD_SB, handle, uint16_t(frequency), uint16_t(placement));
      uint16_t step = uint16_t(uint32_t(frequency) * 256 / output_frame_rate_hz);
      int voice = -1;
      for (int n = 0; n < kEffectVoices; ++n)
        if (effect_voices[n].active && effect_voices[n].step == step) voice = n;
      took.push_back(voice);
    }
    EXPECT_EQ(took, c.voices);
  }
}

TEST_F(SbEffectsTest, StoredScaledAtTheLevelOfLoading) {
  struct Case {
    const char* what;
    uint8_t master, effects;  // at load time
    uint16_t flags;
    bool unsigned_file;
    int level;
  } cases[] = {
      // Full volume: half amplitude, kept so when the volume changes later.
      {"full volume", 255, 255, 0, false, 255},
      {"effects volume 128", 255, 128, 0, false, 128},
      {"master 127, effects 255", 127, 255, 0, false, 127},
      {"an unsigned file, flipped", 255, 255, kEffectFlipSign, true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(256);
    install_card(SoundBlaster::Model::sb20, 0);
    init();
    sound_set_volumes(CARD_SB, c.master, 255, c.effects);
    std::string bytes = effect_file(500);
    if (c.unsigned_file)
      for (char& b : bytes) b = char(b ^ 0x80);
    uint16_t handle = load("boom.raw", bytes, c.flags);
    sound_set_volumes(CARD_SB, 255, 255, 0);
    play(music(0, 0));
    run_for(100 * kMillisecond);
    sound_play_sample(CARD_SB, handle, 22222, 0);
    run_for(300 * kMillisecond);
    expect_effect_over(sink_.side(0), 0x80, stored_effect(500, c.level), 1);
  }
}

// An effect that starts 1,008 bytes into the store and runs 65,534 bytes:
// loading and mixing both move the window past the first four pages.
TEST_F(SbEffectsTest, LongEffectIsReadAcrossWindows) {
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  load("short.raw", effect_file(1000));
  uint16_t handle = load("long.raw", effect_file(65534));
  EXPECT_EQ(effect_table[1].place, 63u);
  play(music(0, 0));
  run_for(100 * kMillisecond);
  sound_play_sample(CARD_SB, handle, 22222, 0);
  run_for(3500 * kMillisecond);
  expect_effect_over(sink_.side(0), 0x80, stored_effect(65534, 255), 1);
}

// One mix that reads more than a window holds: a tick that mixes the whole
// ring region (8,192 frames) at 7 bytes a frame, from the last paragraph of
// the store's first page.
TEST_F(SbEffectsTest, OneMixReadsPastItsWindow) {
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  load("first.raw", effect_file(16352));
  load("long.raw", effect_file(65534));
  ASSERT_EQ(effect_table[1].place, 1023u);
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0x200;
  intdos(&r, &r);
  FarPtr out = MK_FP(r.x.ax, 0);
  far_fill(out, 0, 8192);
  mix_stereo = 0;
  effect_voices[0] = EffectVoice{effect_store_frame, 1023 * 16, 0x0700, 0, 65534};
  mix8_effect_voices(out, 8192);
  std::string got = pm_->memory(out.seg, 0, 8192);
  for (size_t i = 0; i < 8192; ++i) ASSERT_EQ(int8_t(got[i]), stored(effect_value(7 * i), 255)) << i;
  EXPECT_EQ(effect_voices[0].store_position, 1023u * 16 + 7 * 8192);
}

// The foreground's own pages stay in the frame through every tick, and
// loading an effect leaves them there too.
TEST_F(SbEffectsTest, ForegroundMappingSurvivesEveryTick) {
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  Regs r{};
  r.h.ah = 0x43;
  r.x.bx = 4;
  int86(0x67, &r, &r);
  ASSERT_EQ(r.h.ah, 0);
  uint16_t own = r.x.dx;
  for (uint8_t p = 0; p < 4; ++p) {
    r = Regs{};
    r.h.ah = 0x44;
    r.h.al = p;
    r.x.bx = p;
    r.x.dx = own;
    int86(0x67, &r, &r);
    pokeb(MK_FP(0xD000, uint16_t(p * 0x4000 + 5)), uint8_t(0xA0 + p));
  }
  auto frame_is_ours = [&] {
    for (uint8_t p = 0; p < 4; ++p)
      if (peekb(MK_FP(0xD000, uint16_t(p * 0x4000 + 5))) != 0xA0 + p) return false;
    return true;
  };
  uint16_t handle = load("long.raw", effect_file(60000));
  ASSERT_TRUE(frame_is_ours());
  play(music(64, 1));
  sound_play_sample(CARD_SB, handle, 22222, 0);
  int ticks_seen = 0;
  uint8_t last_tick = mod_tick;
  for (int ms = 0; ms < 400; ++ms) {
    run_for(kMillisecond);
    ASSERT_TRUE(frame_is_ours()) << ms << " ms";
    ticks_seen += mod_tick != last_tick;
    last_tick = mod_tick;
  }
  EXPECT_GT(ticks_seen, 10);
  EXPECT_TRUE(effect_voices[0].active) << "the effect was mixed all along";
}

TEST_F(SbEffectsTest, EachFailureOfLoadSample) {
  struct Case {
    const char* what;
    int ems_pages;
    bool file;
    std::function<void(machine::Machine&)> arrange;
  } cases[] = {
      {"no file", 256, false, nullptr},
      {"no expanded memory manager", 0, true, nullptr},
      {"fewer free pages than the store needs", 40, true, nullptr},
      {"no page frame", 256, true,
       [](machine::Machine& pc) {
         // A manager that answers everything but the page frame.
         machine::FarAddress manager = pc.cpu().vector(0x67);
         machine::FarAddress wrapper{manager.segment, 0x0080};
         pc.cpu().place(wrapper, [&pc, manager](Regs& regs) {
           if (regs.h.ah == 0x41)
             regs.h.ah = 0x80;
           else
             pc.cpu().call_far(manager, regs);
         });
         pc.cpu().set_vector(0x67, wrapper);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine(c.ems_pages);
    install_card(SoundBlaster::Model::sb20, 0);
    if (c.arrange) c.arrange(pc());
    init();
    if (c.file) pm_->write_file("boom.raw", effect_file(100));
    int free_before = c.ems_pages ? ems_free() : 0;
    uint16_t handle = 0x1234;
    EXPECT_EQ(sound_load_sample(CARD_SB, "boom.raw", 0, &handle), 1);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(effect_store_handle, 0);
    if (c.ems_pages) {
      EXPECT_EQ(ems_free(), free_before) << "no pages kept";
    }
    EXPECT_EQ(next_dos_handle(), 5) << "the file was closed";
  }
}

// A 65th effect and an effect past the store's end are refused, and
// nothing is written beyond the store.
TEST_F(SbEffectsTest, TableAndStoreEndInARefusal) {
  install_card(SoundBlaster::Model::sb20, 0);
  init();
  for (int i = 0; i < kMaxEffects; ++i) ASSERT_EQ(load("tiny.raw", effect_file(20)), i * 2);
  uint16_t handle = 0;
  EXPECT_EQ(sound_load_sample(CARD_SB, "tiny.raw", 0, &handle), 1);
  EXPECT_EQ(effect_count, kMaxEffects);
  EXPECT_EQ(next_dos_handle(), 5);

  // free_samples gives the pages back; numbering starts at 0 again.
  int free_with_store = ems_free();
  sound_free_samples(CARD_SB);
  EXPECT_EQ(ems_free(), free_with_store + kEffectStorePages8);
  EXPECT_EQ(load("tiny.raw", effect_file(20)), 0);
  sound_free_samples(CARD_SB);

  // Ten 65,534-byte effects take 640 KiB of the 656; pages of another
  // handle right behind the store must not be touched.
  pm_->write_file("big.raw", effect_file(65534));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sound_load_sample(CARD_SB, "big.raw", 0, &handle), 0);
  Regs r{};
  r.h.ah = 0x43;
  r.x.bx = 4;
  int86(0x67, &r, &r);
  uint16_t neighbour = r.x.dx;
  r = Regs{};
  r.h.ah = 0x44;
  r.x.dx = neighbour;
  int86(0x67, &r, &r);
  far_fill(MK_FP(0xD000, 0), 0x5A, 0x4000);
  EXPECT_EQ(sound_load_sample(CARD_SB, "big.raw", 0, &handle), 1);
  EXPECT_EQ(effect_count, 10);
  pm_->write_file("fits.raw", effect_file(16000));
  EXPECT_EQ(sound_load_sample(CARD_SB, "fits.raw", 0, &handle), 0) << "what still fits loads";
  EXPECT_EQ(handle, 20);
  r = Regs{};
  r.h.ah = 0x44;
  r.x.dx = neighbour;
  int86(0x67, &r, &r);
  std::string page = pm_->memory(0xD000, 0, 0x4000);
  EXPECT_EQ(page, std::string(0x4000, '\x5A'));

  // Loading is refused while the music plays.
  play(music(0, 0));
  EXPECT_EQ(sound_load_sample(CARD_SB, "tiny.raw", 0, &handle), 1);
}

}  // namespace
