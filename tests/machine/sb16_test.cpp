// The virtual Sound Blaster 16 played the way a DOS driver plays it: the
// 8237 programmed through its ports, the DSP's 41h rate and B0h-CFh
// transfers, the interrupt taken and acknowledged at +0Eh or +0Fh, and the
// CT1745's volumes on what reaches the DAC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_wav.h"
#include "machine/audio_sink.h"
#include "machine/machine.h"
#include "machine/sb/sound_blaster.h"

namespace machine {
namespace {

constexpr FarAddress kIrqHandler{0x0050, 0x0000};
constexpr uint32_t kRing = 0x20000;  // physical address of the test's DMA ring
constexpr uint16_t kBase = 0x220;

struct RecordingSink : AudioSink {
  void write(const AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    const int frame_bytes = f.channels * f.bits / 8;
    for (int i = 0; i < frame_count; ++i) {
      const uint8_t* p = bytes + i * frame_bytes;
      frames.push_back({int16_t(p[0] | (p[1] << 8)), int16_t(p[2] | (p[3] << 8))});
    }
  }
  struct Frame {
    int16_t left, right;
    bool operator==(const Frame&) const = default;
  };
  AudioFormat format;
  std::vector<Frame> frames;
};

class Sb16Test : public ::testing::Test {
 protected:
  Sb16Test() { fresh_machine(); }

  Machine& pc() { return *machine_; }
  void fresh_machine() {
    machine_ = std::make_unique<Machine>(MachineConfig{});
    machine_->set_audio_sink(&sink);
    sink = RecordingSink{};
    irq_times.clear();
  }

  uint8_t in(uint16_t port) { return pc().io().in8(port); }
  void out(uint16_t port, uint8_t value) { pc().io().out8(port, value); }
  void run_for(Nanos span) { pc().run_until(pc().clock().now() + span); }
  void run_until(Nanos t) { pc().run_until(t); }

  SoundBlaster& add_card(int irq = 5, int dma8 = 1, int dma16 = 5) {
    SoundBlaster::Settings st;
    st.model = SoundBlaster::Model::sb16;
    st.port = kBase;
    st.irq = irq;
    st.dma8 = dma8;
    st.dma16 = dma16;
    auto card = std::make_shared<SoundBlaster>(pc(), st);
    pc().add_device(card);
    // The handler only ends the interrupt: the card stays unacknowledged
    // until the test reads its port.
    pc().cpu().place(kIrqHandler, [this, irq](Regs&) {
      irq_times.push_back(pc().clock().now());
      if (irq >= 8) out(0xA0, 0x20);
      out(0x20, 0x20);
    });
    pc().cpu().set_vector(uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8), kIrqHandler);
    if (irq < 8) {
      out(0x21, uint8_t(in(0x21) & ~(1 << irq)));
    } else {
      out(0x21, uint8_t(in(0x21) & ~0x04));
      out(0xA1, uint8_t(in(0xA1) & ~(1 << (irq - 8))));
    }
    out(kBase + 6, 1);
    out(kBase + 6, 0);
    run_for(100 * kMicrosecond);
    EXPECT_EQ(in(kBase + 0x0A), 0xAA);
    return *card;
  }

  void dsp(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) out(kBase + 0x0C, b);
  }
  void mixer(uint8_t index, uint8_t value) {
    out(kBase + 4, index);
    out(kBase + 5, value);
  }
  uint8_t mixer(uint8_t index) {
    out(kBase + 4, index);
    return in(kBase + 5);
  }

  // The ring as a driver programs it: single transfers, memory to card,
  // auto-initialised; words and word addresses on channels 5 to 7.
  void program_dma(int ch, uint32_t physical, uint32_t bytes) {
    static const uint8_t kPage[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    const bool word = ch >= 4;
    const int n = ch & 3;
    const uint16_t mask = word ? 0xD4 : 0x0A, mode = word ? 0xD6 : 0x0B, flip_flop = word ? 0xD8 : 0x0C;
    const uint16_t address_port = uint16_t(word ? 0xC0 + 4 * n : 2 * n);
    const uint16_t count_port = uint16_t(address_port + (word ? 2 : 1));
    const uint32_t address = word ? physical >> 1 : physical;
    const uint32_t count = (word ? bytes / 2 : bytes) - 1;
    out(mask, uint8_t(n | 4));
    out(mode, uint8_t(0x58 | n));
    out(flip_flop, 0);
    out(address_port, uint8_t(address));
    out(address_port, uint8_t(address >> 8));
    out(count_port, uint8_t(count));
    out(count_port, uint8_t(count >> 8));
    out(kPage[ch], uint8_t(physical >> 16));
    out(mask, uint8_t(n));
  }

  // Fills the ring with `pattern` repeated.
  void fill_ring(const std::vector<uint8_t>& pattern, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) pc().memory().write8(kRing + i, pattern[i % pattern.size()]);
  }

  void start(uint8_t command, uint8_t mode, uint16_t rate, uint16_t samples) {
    dsp({DSP_OUTPUT_RATE, uint8_t(rate >> 8), uint8_t(rate)});
    dsp({command, mode, uint8_t(samples - 1), uint8_t((samples - 1) >> 8)});
  }

  RecordingSink sink;
  std::unique_ptr<Machine> machine_;
  std::vector<Nanos> irq_times;
};

using Frame = RecordingSink::Frame;

// Each format the DSP takes, on either controller: the frames the DAC
// gives, their rate, the block interrupt's time and the port that
// acknowledges it.
TEST_F(Sb16Test, TransfersPlayAtTheRateAndInterruptEachBlock) {
  const std::vector<uint8_t> bytes8 = {0x00, 0x7F, 0x80, 0xFF};
  const std::vector<uint8_t> words = {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF};  // 1234h 8000h 7FFFh FFFFh
  struct Case {
    const char* what;
    int dma8, dma16;
    uint8_t command, mode;
    uint16_t rate;
    std::vector<uint8_t> pattern;
    int channel;   // where the data must come from
    uint16_t ack;  // +0Eh or +0Fh
    int channels;  // of the data, for the block's length in frames
    std::vector<Frame> frames;
  };
  // clang-format off
  const Case cases[] = {
      {"8-bit signed stereo, channel 1", 1, 5, DSP_AUTO_FIFO_8, 0x30, 44100, bytes8, 1, 0x0E, 2,
       {{0x0000, 0x7F00}, {-0x8000, -0x0100}}},
      {"16-bit signed stereo, channel 5", 1, 5, DSP_AUTO_FIFO_16, 0x30, 44100, words, 5, 0x0F, 2,
       {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"16-bit signed stereo, channel 7", 3, 7, DSP_AUTO_FIFO_16, 0x30, 22050, words, 7, 0x0F, 2,
       {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"16-bit through the 8-bit channel 3", 3, -1, DSP_AUTO_FIFO_16, 0x30, 44100, words, 3, 0x0F, 2,
       {{0x1234, -0x8000}, {0x7FFF, -1}}},
      {"8-bit unsigned mono, channel 0", 0, 5, DSP_AUTO_FIFO_8, 0x00, 22050, bytes8, 0, 0x0E, 1,
       {{-0x8000, -0x8000}, {-0x0100, -0x0100}, {0, 0}, {0x7F00, 0x7F00}}},
      {"16-bit unsigned stereo, channel 6", 1, 6, DSP_AUTO_FIFO_16, 0x20, 44100, words, 6, 0x0F, 2,
       {{-0x6DCC, 0x0000}, {-1, 0x7FFF}}},
      {"16-bit signed mono, channel 5", 1, 5, DSP_AUTO_FIFO_16, 0x10, 10000, words, 5, 0x0F, 1,
       {{0x1234, 0x1234}, {-0x8000, -0x8000}, {0x7FFF, 0x7FFF}, {-1, -1}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();

    SoundBlaster& sb = add_card(5, c.dma8, c.dma16);
    mixer(0x30, 0xFF);  // master and voice at 0 dB
    mixer(0x31, 0xFF);
    mixer(0x32, 0xFF);
    mixer(0x33, 0xFF);
    fill_ring(c.pattern, 4096);
    program_dma(c.channel, kRing, 4096);
    const uint16_t samples = 882;
    const Nanos t0 = pc().clock().now();
    start(c.command, c.mode, c.rate, samples);
    EXPECT_EQ(sb.transfer_channel(), c.channel);
    const Nanos block = Nanos(std::llround(double(samples) * 1e9 / (double(c.rate) * c.channels)));
    const size_t block_frames = samples / size_t(c.channels);

    run_until(t0 + block - 50 * kMicrosecond);
    EXPECT_TRUE(irq_times.empty());
    run_until(t0 + block + 50 * kMicrosecond);
    ASSERT_EQ(irq_times.size(), 1u);
    EXPECT_NEAR(double(irq_times[0] - t0), double(block), 25e3);
    EXPECT_EQ(sink.frames.size(), block_frames) << "the DAC is at the block's end";
    EXPECT_EQ(sink.format, (AudioFormat{c.rate, 2, 16}));
    ASSERT_GE(sink.frames.size(), c.frames.size());
    for (size_t i = 0; i < sink.frames.size(); ++i)
      ASSERT_EQ(sink.frames[i], c.frames[i % c.frames.size()]) << "frame " << i;
    EXPECT_EQ(mixer(0x82), c.ack == 0x0F ? 0x02 : 0x01);

    // The other port does not acknowledge: the line stays high and the
    // next block brings no new interrupt.
    in(uint16_t(kBase + (c.ack == 0x0F ? 0x0E : 0x0F)));
    run_until(t0 + 2 * block + 50 * kMicrosecond);
    EXPECT_EQ(irq_times.size(), 1u);
    in(uint16_t(kBase + c.ack));
    EXPECT_EQ(mixer(0x82), 0x00);
    run_until(t0 + 3 * block + 50 * kMicrosecond);
    EXPECT_EQ(irq_times.size(), 2u) << "auto-initialised: the third block interrupts again";
    EXPECT_TRUE(sb.transfer_active());
    EXPECT_EQ(sink.frames.size(), 3 * block_frames);
  }
}

// How a transfer ends: single-cycle after its block, auto-initialised
// after the block during which the exit command came; a pause holds the DAC.
TEST_F(Sb16Test, SingleCycleExitAndPause) {
  struct Case {
    const char* what;
    uint8_t command;
    uint8_t after_start;  // 0: nothing
    int interrupts;
    bool active;
  };
  const Case cases[] = {
      {"single-cycle 16-bit", 0xB0, 0, 1, false},
      {"single-cycle 8-bit", 0xC0, 0, 1, false},
      {"16-bit auto, then exit", DSP_AUTO_FIFO_16, DSP_EXIT_AUTO_16, 1, false},
      {"8-bit auto, then exit", DSP_AUTO_FIFO_8, DSP_EXIT_AUTO_8, 1, false},
      {"16-bit auto, paused", DSP_AUTO_FIFO_16, DSP_HALT_16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    SoundBlaster& sb = add_card();
    const bool sixteen = c.command < 0xC0;
    program_dma(sixteen ? 5 : 1, kRing, 4096);
    start(c.command, 0x30, 44100, 882);  // 10 ms blocks
    run_for(3 * kMillisecond);
    if (c.after_start) dsp({c.after_start});
    run_for(40 * kMillisecond);
    EXPECT_EQ(int(irq_times.size()), c.interrupts);
    EXPECT_EQ(sb.transfer_active(), c.active);
    if (c.after_start == DSP_HALT_16) {
      size_t frames = sink.frames.size();
      EXPECT_NEAR(double(frames), 0.003 * 44100, 2);
      run_for(10 * kMillisecond);
      EXPECT_EQ(sink.frames.size(), frames) << "nothing while paused";
      dsp({DSP_CONTINUE_16});
      run_for(10 * kMillisecond);
      EXPECT_EQ(irq_times.size(), 1u) << "the block goes on where it stopped";
    } else {
      EXPECT_EQ(sink.frames.size(), 441u) << "one block";
    }
  }
}

TEST_F(Sb16Test, OutputRateStaysInTheGeneratorsRange) {
  struct Case {
    uint16_t asked;
    int plays;
  } cases[] = {{0, 5000}, {4000, 5000}, {44100, 44100}, {0xFFFF, 45454}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    fresh_machine();
    add_card();
    program_dma(5, kRing, 4096);
    start(DSP_AUTO_FIFO_16, 0x30, c.asked, 882);
    run_for(5 * kMillisecond);
    EXPECT_EQ(sink.format.rate_hz, c.plays);
  }
}

// Master times voice, per side, in 2 dB steps from level 31 (0 dB) down to
// level 0 (-62 dB); the SB Pro registers set the new levels from their
// nibbles.
TEST_F(Sb16Test, MixerVolumesScaleTheDac) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    double left_db, right_db;
  };
  const Case cases[] = {
      {"after a reset: level 24", {}, -28, -28},
      {"SB Pro master and voice FFh", {{0x22, 0xFF}, {0x04, 0xFF}}, 0, 0},
      {"all four FFh", {{0x30, 0xFF}, {0x31, 0xFF}, {0x32, 0xFF}, {0x33, 0xFF}}, 0, 0},
      {"voice left -6 dB, master right at its lowest",
       {{0x30, 0xF8}, {0x31, 0x00}, {0x32, 0xE0}, {0x33, 0xF8}},
       -6,
       -62},
      {"low bits do not count", {{0x30, 0xFF}, {0x31, 0xFF}, {0x32, 0xF7}, {0x33, 0x87}}, -2, -30},
      {"SB Pro voice 0Fh: nibble 0 is level 1", {{0x30, 0xFF}, {0x31, 0xFF}, {0x04, 0x0F}}, -60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_machine();
    sink = RecordingSink{};
    add_card();
    for (auto [index, value] : c.writes) mixer(index, value);
    fill_ring({0x00, 0x40}, 4096);  // 4000h in every sample
    program_dma(5, kRing, 4096);
    start(DSP_AUTO_FIFO_16, 0x10, 44100, 882);
    run_for(5 * kMillisecond);
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_NEAR(sink.frames.back().left, 16384 * std::pow(10.0, c.left_db / 20), 1.0);
    EXPECT_NEAR(sink.frames.back().right, 16384 * std::pow(10.0, c.right_db / 20), 1.0);
  }
}

// A volume change is heard from the moment it is made: the frames fetched
// before it keep the old volume.
TEST_F(Sb16Test, VolumeChangeTakesEffectWhenWritten) {
  add_card();
  mixer(0x22, 0xFF);
  mixer(0x04, 0xFF);
  fill_ring({0x00, 0x40}, 4096);
  program_dma(5, kRing, 4096);
  const Nanos t0 = pc().clock().now();
  start(DSP_AUTO_FIFO_16, 0x10, 44100, 8820);
  run_until(t0 + 5 * kMillisecond + 500 * kMicrosecond);
  mixer(0x30, 0x00);
  mixer(0x31, 0x00);
  run_for(5 * kMillisecond);
  size_t loud = 0;
  while (loud < sink.frames.size() && sink.frames[loud].left == 0x4000) ++loud;
  EXPECT_EQ(loud, size_t(0.0055 * 44100));
  EXPECT_EQ(sink.frames.back().left, 13);
}

// The driver's stop: master and voice to 0, a DSP reset, then the mixer
// back at full volume and the speaker on. Nothing reaches the DAC after
// the reset, and DSP 4 keeps its speaker through it.
TEST_F(Sb16Test, StopLeavesFullVolumeTheSpeakerOnAndNoOutput) {
  SoundBlaster& sb = add_card();
  dsp({DSP_SPEAKER_ON});
  program_dma(5, kRing, 4096);
  start(DSP_AUTO_FIFO_16, 0x30, 44100, 65521);
  run_for(20 * kMillisecond);
  for (uint8_t r : {0x30, 0x31, 0x32, 0x33}) mixer(r, 0x00);
  out(kBase + 6, 1);
  out(kBase + 6, 0);
  run_for(1 * kMillisecond);
  EXPECT_FALSE(sb.transfer_active());
  EXPECT_TRUE(sb.speaker_on());
  mixer(0x3C, uint8_t(mixer(0x3C) | 0x1E));
  for (uint8_t r : {0x30, 0x31, 0x32, 0x33}) mixer(r, 0xFF);
  mixer(0x0E, 0x02);
  out(kBase + 6, 1);
  out(kBase + 6, 0);
  run_for(1 * kMillisecond);
  EXPECT_EQ(in(kBase + 0x0A), 0xAA);
  dsp({DSP_SPEAKER_ON});
  const size_t frames = sink.frames.size();
  run_for(100 * kMillisecond);
  EXPECT_EQ(sink.frames.size(), frames);
  for (uint8_t r : {0x30, 0x31, 0x32, 0x33}) EXPECT_EQ(mixer(r), 0xFF) << int(r);
  EXPECT_EQ(mixer(0x3C) & 0x1E, 0x1E);
  EXPECT_TRUE(sb.speaker_on());
}

// QV_AUDIO=wav: the file is 16-bit stereo at the rate the DSP was given,
// and the same program gives the same bytes.
TEST_F(Sb16Test, WavFileIsSixteenBitStereoAtTheCardsRate) {
  auto render = [&](const std::string& path) {
    fresh_machine();
    std::string error;
    auto wav = host::WavSink::create(path, error);
    EXPECT_TRUE(wav) << error;
    pc().set_audio_sink(wav.get());
    add_card(5, 1, 5);
    for (uint32_t i = 0; i < 8192; ++i) pc().memory().write8(kRing + i, uint8_t(i * 7 + (i >> 5)));
    program_dma(1, kRing, 8192);
    start(DSP_AUTO_FIFO_8, 0x30, 44100, 65521);
    run_for(300 * kMillisecond);
    EXPECT_EQ(wav->finish(), "");
    pc().set_audio_sink(nullptr);
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string dir = ::testing::TempDir();
  std::string first = render(dir + "sb16_a.wav");
  std::string second = render(dir + "sb16_b.wav");
  ASSERT_GT(first.size(), 44u);
  auto u16 = [&](size_t at) { return unsigned(uint8_t(first[at]) | (uint8_t(first[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  EXPECT_EQ(u16(22), 2u);
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_NEAR(double(first.size() - 44) / 4, 0.3 * 44100, 50);
  EXPECT_TRUE(first == second);
  std::remove((dir + "sb16_a.wav").c_str());
  std::remove((dir + "sb16_b.wav").c_str());
}

}  // namespace
}  // namespace machine
