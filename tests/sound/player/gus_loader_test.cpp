// The UltraSound loader on a virtual PC with the card: the six- and
// eight-channel signatures, cells kept as in the file, the card reset
// between parsing and upload, and the samples in card memory by programmed
// I/O and by DMA.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "sound/player/gus_voice.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_machine.h"

namespace {

// A sample of n bytes whose bytes differ from its neighbours'.
std::string sample_bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed) * 31 + i / 251) & 0xFF);
  return s;
}

class GusLoaderTest : public ::testing::Test {
 protected:
  // 0: programmed I/O, on a card jumpered to DMA 1.
  virtual int dma_channel() const { return 0; }
  void SetUp() override { plug_card(dma_channel()); }
  void TearDown() override {
    gus_release_module();
    gus_reset_card_hook = nullptr;
  }

  void plug_card(int dma) {
    machine::UltraSound::Settings st;
    st.port = 0x240;
    st.dma = dma == 0 ? 1 : dma;
    card_ = std::make_shared<machine::UltraSound>(pc_.pc(), st);
    pc_.pc().add_device(card_);
    gus_port = 0x240;
    gus_dma = uint8_t(dma);
  }

  uint16_t load(const std::string& bytes) {
    pc_.write_file("music.dat", bytes);
    return gus_load_module("music.dat");
  }

  std::string card_memory(uint32_t address, size_t count) const {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) out[i] = char(card_->peek_memory(uint32_t(address + i)));
    return out;
  }

  // Every non-empty sample's bytes, then its last byte once more, at its
  // 32-byte aligned place after the one before. file_words: each sample's
  // length in the file, 0 for those the module does not set.
  void expect_samples_on_card(const ModBuilder& mod, const std::string& bytes, const std::map<int, int>& file_words) {
    size_t data = mod.sample_data_offset();
    uint32_t next = 0;
    for (int s = 0; s < kGusSamples; ++s) {
      const GusSample& info = gus_samples[s];
      const auto words = file_words.find(s + 1);
      const size_t file_bytes = words == file_words.end() ? 0 : size_t(words->second) * 2;
      if (info.length == 0) {
        data += file_bytes;
        continue;
      }
      const uint32_t expected = (next + 31) & ~31u;
      EXPECT_EQ(info.location, expected) << "sample " << s + 1;
      const std::string want = bytes.substr(data, info.length);
      EXPECT_TRUE(card_memory(info.location, info.length) == want) << "sample " << s + 1;
      EXPECT_EQ(card_->peek_memory(info.location + info.length), uint8_t(want.back())) << "sample " << s + 1;
      data += file_bytes;
      next = info.location + info.length + 1;
    }
    EXPECT_GE(gus_card_memory_next, next);
    EXPECT_LT(gus_card_memory_next, next + 2);
  }

  PlayerMachine pc_;
  std::shared_ptr<machine::UltraSound> card_;
  const uint16_t free_at_start_ = largest_free_block();
};

TEST_F(GusLoaderTest, SignaturesAndTheirChannels) {
  struct Case {
    const char* signature;
    int channels;
    int loaded_channels;  // 0: refused
  } cases[] = {
      {"M.K.", 4, 4}, {"FLT4", 4, 4}, {"8CHN", 8, 8}, {"FLT8", 8, 8},
      {"OCTA", 8, 8}, {"6CHN", 6, 6}, {"5CHN", 4, 0}, {"M!K!", 4, 0},
  };
  for (const Case& c : cases) {
    ModBuilder mod(c.channels);
    mod.signature(c.signature);
    for (int k = 0; k < c.channels; ++k) mod.cell(0, 1, k, {428, uint8_t(k + 1), 0, 0});
    const uint16_t failed = load(mod.bytes());
    EXPECT_EQ(failed, c.loaded_channels == 0 ? 1 : 0) << c.signature;
    if (c.loaded_channels != 0) {
      EXPECT_EQ(gus_channel_count, c.loaded_channels) << c.signature;
      // Each channel has its own track; those the module lacks play track 0.
      for (int k = 0; k < kGusChannels; ++k)
        EXPECT_EQ(gus_track_map[k][0], k < c.channels ? k : 0) << c.signature << " channel " << k;
    }
    gus_release_module();
  }
  EXPECT_EQ(largest_free_block(), free_at_start_);
}

TEST_F(GusLoaderTest, CellsStayAsInTheFile) {
  ModBuilder mod(6);
  // Period 440 would be a note code in the mixing drivers' tracks; sample
  // 0x2A is above 31 and kept too.
  mod.orders({0, 1})
      .cell(0, 0, 0, {440, 0x2A, 0xE, 0xD3})
      .cell(0, 63, 5, {3, 1, 0x3, 0x10})
      .cell(1, 5, 2, {907, 31, 0xF, 0x7D});
  const std::string bytes = mod.bytes();
  ASSERT_EQ(load(bytes), 0);
  EXPECT_EQ(gus_channel_count, 6);
  for (int p = 0; p < 2; ++p)
    for (int row = 0; row < 64; ++row)
      for (int k = 0; k < 6; ++k) {
        const size_t file_at = 1084 + size_t(p) * 64 * 6 * 4 + size_t(row * 6 + k) * 4;
        const FarPtr stored = gus_track_store + gus_track_map[k][p] * 256 + row * 4;
        for (int b = 0; b < 4; ++b)
          ASSERT_EQ(uint8_t(stored[uint16_t(b)]), uint8_t(bytes[file_at + size_t(b)]))
              << "pattern " << p << " row " << row << " channel " << k;
      }
  // Empty tracks are shared: one empty, three with a cell.
  EXPECT_EQ(gus_track_count, 4);
}

TEST_F(GusLoaderTest, SamplesGoToCardMemoryByProgrammedIo) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500, .volume = 70, .data = sample_bytes(1000, 1)})
      .sample(2, {.length_words = 1})  // empty: no address, no room
      .sample(3, {.length_words = 16,
                  .finetune = 0x1B,
                  .loop_start_words = 4,
                  .loop_length_words = 8,
                  .data = sample_bytes(32, 3)})
      .sample(4, {.length_words = 17, .data = sample_bytes(34, 4)})
      .sample(31, {.length_words = 3, .data = sample_bytes(6, 31)});
  const std::string bytes = mod.bytes();
  ASSERT_EQ(load(bytes), 0);
  EXPECT_EQ(gus_samples[0].length, 1000);
  EXPECT_EQ(gus_samples[0].volume, 64);
  EXPECT_EQ(gus_samples[1].length, 0);
  EXPECT_EQ(gus_samples[2].finetune, 0x0B);
  EXPECT_EQ(gus_samples[2].loop_start, 8);
  EXPECT_EQ(gus_samples[2].loop_length, 16);
  EXPECT_EQ(gus_samples[2].location, 1024u);       // 1,000 bytes and the copy, then the next 32
  EXPECT_EQ(gus_samples[3].location, 1024u + 64);  // 32 + 1 bytes round up to 64
  expect_samples_on_card(mod, bytes, {{1, 500}, {2, 1}, {3, 16}, {4, 17}, {31, 3}});
  gus_release_module();
  EXPECT_EQ(largest_free_block(), free_at_start_);
}

TEST_F(GusLoaderTest, TheCardIsResetAfterParsingAndBeforeTheUpload) {
  static int resets;
  static uint8_t tracks_at_reset;
  static uint32_t next_at_reset;
  resets = 0;
  gus_reset_card_hook = [] {
    ++resets;
    tracks_at_reset = gus_track_count;
    next_at_reset = gus_card_memory_next;
  };
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 8}).cell(0, 0, 0, {428, 1, 0, 0});
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(tracks_at_reset, 2);
  EXPECT_EQ(next_at_reset, 0u);
  EXPECT_GT(gus_card_memory_next, 0u);

  // A refused file never reaches the card.
  resets = 0;
  ASSERT_EQ(load(ModBuilder(4).signature("XXXX").bytes()), 1);
  EXPECT_EQ(resets, 0);
}

TEST_F(GusLoaderTest, TruncatedFiles) {
  ModBuilder mod(8);
  mod.signature("OCTA")
      .sample(1, {.length_words = 100, .data = std::string(200, '\x33')})
      .sample(2, {.length_words = 100, .data = std::string(200, '\x44')});
  const std::string bytes = mod.bytes();
  const size_t data = mod.sample_data_offset();

  // Ending inside the patterns, or before the order table is through, fails.
  for (size_t cut : {data - 4, size_t(1084 + 100), size_t(1000)}) {
    EXPECT_EQ(load(bytes.substr(0, cut)), 1) << "cut at " << cut;
    gus_release_module();
  }
  EXPECT_EQ(largest_free_block(), free_at_start_);

  // Ending inside the samples loads; what is missing is silence.
  ASSERT_EQ(load(bytes.substr(0, data + 250)), 0);
  EXPECT_EQ(card_memory(gus_samples[0].location, 200), std::string(200, '\x33'));
  EXPECT_EQ(card_memory(gus_samples[1].location, 200), std::string(50, '\x44') + std::string(150, '\0'));
}

TEST_F(GusLoaderTest, OverlongSampleKeepsItsFirst65534BytesAndTheNextStaysInPlace) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 40000, .data = sample_bytes(80000, 1)})
      .sample(2, {.length_words = 8, .data = "abcdefghijklmnop"});
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(gus_samples[0].length, 65534);
  EXPECT_EQ(gus_samples[1].location, 65536u);
  EXPECT_EQ(card_memory(gus_samples[1].location, 16), "abcdefghijklmnop");
}

TEST_F(GusLoaderTest, SamplesBeyondTheCardsAddressesAreLeftOut) {
  // Sixteen samples of 65,534 bytes fill the 1 MiB a card can address.
  ModBuilder mod(4);
  for (int s = 1; s <= 18; ++s) mod.sample(s, {.length_words = 32767, .data = std::string(65534, char(s))});
  ASSERT_EQ(load(mod.bytes()), 0);
  for (int s = 0; s < 16; ++s) EXPECT_EQ(gus_samples[s].length, 65534) << "sample " << s + 1;
  EXPECT_EQ(gus_samples[16].length, 0);
  EXPECT_EQ(gus_samples[17].length, 0);
  // Sample 1 was not overwritten by a wrapped address.
  EXPECT_EQ(card_memory(0, 4), std::string(4, '\x01'));
  EXPECT_LE(gus_card_memory_next, 0x100000u);
}

// Sample 5 crosses the 256 KiB boundary of card memory.
const std::map<int, int> crossing_words = {{1, 500}, {2, 32767}, {3, 32767}, {4, 32767}, {5, 32767}, {6, 64}};
ModBuilder crossing_module() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500, .data = sample_bytes(1000, 1)});
  for (int s = 2; s <= 5; ++s) mod.sample(s, {.length_words = 32767, .data = sample_bytes(65534, s)});
  mod.sample(6, {.length_words = 64, .data = sample_bytes(128, 6)});
  return mod;
}

TEST_F(GusLoaderTest, ProgrammedIoAcrossTheBankBoundary) {
  const ModBuilder mod = crossing_module();
  const std::string bytes = mod.bytes();
  ASSERT_EQ(load(bytes), 0);
  ASSERT_LT(gus_samples[4].location, 0x40000u);
  ASSERT_GT(gus_samples[4].location + gus_samples[4].length, 0x40000u);
  expect_samples_on_card(mod, bytes, crossing_words);
}

class GusDmaTest : public GusLoaderTest, public ::testing::WithParamInterface<int> {
 protected:
  int dma_channel() const override { return GetParam(); }
};

TEST_P(GusDmaTest, AcrossTheBankBoundary) {
  const ModBuilder mod = crossing_module();
  const std::string bytes = mod.bytes();
  ASSERT_EQ(load(bytes), 0);
  expect_samples_on_card(mod, bytes, crossing_words);
  // The copy of the last byte went twice, so the last sample (and with it
  // every one before) went by DMA.
  const GusSample& last = gus_samples[5];
  EXPECT_EQ(gus_card_memory_next, last.location + last.length + 2);
  EXPECT_EQ(card_->peek_memory(last.location + last.length + 1), card_->peek_memory(last.location + last.length));
  gus_release_module();
  EXPECT_EQ(largest_free_block(), free_at_start_);
}

TEST_P(GusDmaTest, FlipsTheSignWhenAsked) {
  uint16_t segment = 0;
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 1;
  intdos(&r, &r);
  segment = r.x.ax;
  const FarPtr buffer = MK_FP(segment, 0);
  const uint8_t data[6] = {0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34};
  far_from_near(buffer, data, sizeof data);
  gus_upload_sample(buffer, 3, 0x40, 1);
  EXPECT_EQ(card_memory(0x40, 9), std::string("\x80\xFF\x00\x7F\x92\xB4\xB4\xB4\x00", 9));
  EXPECT_EQ(gus_card_memory_next, 0x48u);
}

INSTANTIATE_TEST_SUITE_P(Channels, GusDmaTest, ::testing::Values(1, 3, 5, 7));

TEST_F(GusLoaderTest, DmaThatNeverEndsFallsBackToProgrammedIo) {
  // No DMA request ever comes from a card on another channel than the one
  // the driver was told.
  gus_dma = 3;
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 50, .data = sample_bytes(100, 1)})
      .sample(2, {.length_words = 50, .data = sample_bytes(100, 2)});
  const std::string bytes = mod.bytes();
  ASSERT_EQ(load(bytes), 0);
  expect_samples_on_card(mod, bytes, {{1, 50}, {2, 50}});
}

}  // namespace
