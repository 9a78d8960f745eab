// The WAV writer: exact bytes for known DAC input, the format rules, and
// a header that stays valid while the run goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/audio_wav.h"

namespace {

using machine::AudioFormat;
using Bytes = std::vector<uint8_t>;

// Gives each test a temporary file, a WavSink writing to it and a way to read the bytes back. Most
// tests push frames through write() in one or more formats, call finish(), and compare the whole
// file with a header built independently by header() plus the expected samples. The first format
// that carries sound fixes the file's format, and later frames in other formats are converted to
// it. Contents may also be read before finish(), which shows what an interrupted run would leave.
class WavFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qv_wav_test_XXXXXX";
    // mkstemp creates the file to reserve a unique name; only the name is needed, so the
    // descriptor is closed and the sink reopens the path itself.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  std::unique_ptr<host::WavSink> create() {
    std::string error;
    auto sink = host::WavSink::create(path_, error);
    // An ASSERT cannot be used here, since it returns void and this method returns the sink.
    EXPECT_TRUE(sink) << error;
    return sink;
  }
  Bytes contents() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string path_;
};

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Builds the 44-byte PCM header field by field, low byte first, so the expected bytes do not
// depend on the writer under test.
Bytes header(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data_bytes) {
  uint16_t block = uint16_t(channels * bits / 8);
  Bytes h;
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(s[i]));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    h.push_back(uint8_t(v));
    h.push_back(uint8_t(v >> 8));
  };
  text("RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes, plus the data.
  u32(36 + data_bytes);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(bits);
  text("data");
  u32(data_bytes);
  return h;
}

TEST_F(WavFile, CardFramesAreWrittenAsTheyCame) {
  struct Case {
    AudioFormat format;
    Bytes frames;
  } cases[] = {
      {{22222, 1, 8}, {0x80, 0x9F, 0x61, 0xFF, 0x00}},
      {{22050, 2, 8}, {0x80, 0x80, 0x10, 0xF0}},
      {{44100, 2, 16}, {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 0xCC, 0xED}},
      {{11025, 1, 16}, {0x01, 0x00, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    auto sink = create();
    int block = c.format.channels * c.format.bits / 8;
    int frames = int(c.frames.size()) / block;
    // Split in two writes, as the card delivers in pieces.
    sink->write(c.format, c.frames.data(), 1);
    // The second piece starts one whole frame in. For 16-bit stereo a block is 4 bytes, so 8 bytes
    // make 2 frames, written as 1 and 1.
    sink->write(c.format, c.frames.data() + block, frames - 1);
    EXPECT_EQ(sink->finish(), "");
    Bytes expected = header(uint32_t(c.format.rate_hz), uint16_t(c.format.channels), uint16_t(c.format.bits),
                            uint32_t(c.frames.size()));
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(contents(), expected) << c.format.rate_hz << " Hz, " << c.format.bits << " bits";
  }
}

TEST_F(WavFile, NoSoundGivesAnEmptyValidFile) {
  // With no frame to set the format, the header falls back to 22222 Hz, mono, 8 bits.
  create()->finish();
  EXPECT_EQ(contents(), header(22222, 1, 8, 0));
}

// A card reset or a speaker still off can send a few frames in another
// format before the music starts; the file takes the music's format and
// keeps the silence's length.
TEST_F(WavFile, SilenceBeforeTheMusicTakesTheMusicsFormat) {
  auto sink = create();
  Bytes silence(100, 0x80);
  sink->write({11025, 1, 8}, silence.data(), 100);
  Bytes music = {0x10, 0x00, 0x20, 0x00};  // 16-bit stereo, one frame
  sink->write({22050, 2, 16}, music.data(), 1);
  sink->finish();
  // 100 silent frames at 11025 Hz last as long as 200 at 22050 Hz; with the one music frame that
  // makes 201 frames of 4 bytes.
  Bytes expected = header(22050, 2, 16, 201 * 4);
  // Silence changes value with the format: 0x80 in unsigned 8-bit samples, 0 in signed 16-bit
  // ones.
  expected.insert(expected.end(), 200 * 4, 0x00);
  expected.insert(expected.end(), music.begin(), music.end());
  EXPECT_EQ(contents(), expected);
  // Adopting the music's format after pure silence is not counted as a conversion.
  EXPECT_EQ(sink->converted_format_changes(), 0);
}

TEST_F(WavFile, LaterFormatChangesAreConvertedToTheFilesFormat) {
  auto sink = create();
  Bytes first = {0x90, 0x90};
  sink->write({8000, 1, 8}, first.data(), 2);
  // 16-bit stereo at twice the rate: every other frame survives, the two
  // channels averaged, cut to 8 bits.
  Bytes second;
  for (int i = 0; i < 8; ++i) {
    int16_t left = int16_t(0x2000), right = int16_t(0x4000);
    for (int16_t v : {left, right}) {
      second.push_back(uint8_t(v));
      second.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  sink->write({16000, 2, 16}, second.data(), 8);
  sink->finish();
  Bytes file = contents();
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(le32(file, 24), 8000u);
  EXPECT_EQ(le16(file, 22), 1);
  // The data size in the header must match the bytes really present after the conversion.
  EXPECT_EQ(le32(file, 40), file.size() - 44);
  Bytes data(file.begin() + 44, file.end());
  ASSERT_GE(data.size(), 5u);
  EXPECT_EQ(data[0], 0x90);
  EXPECT_EQ(data[1], 0x90);
  // Two original frames, then 8 frames at 16000 Hz reduced to 4 at 8000 Hz.
  EXPECT_EQ(data.size(), 2u + 4u);
  // The average of 0x2000 and 0x4000 is 0x3000; its high byte 0x30 is moved to the unsigned
  // midpoint, giving 0xB0.
  EXPECT_EQ(data.back(), 0x80 + 0x30);
  EXPECT_EQ(sink->converted_format_changes(), 1);
}

TEST_F(WavFile, HeaderIsKeptCurrentWhileTheRunGoesOn) {
  auto sink = create();
  Bytes second(8000, 0x90);
  sink->write({8000, 1, 8}, second.data(), 8000);
  sink->write({8000, 1, 8}, second.data(), 100);
  // Not finished: a killed run leaves this on disk.
  Bytes file = contents();
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(le32(file, 40), 8000u);
  EXPECT_EQ(le32(file, 4), 36u + 8000u);
  sink->finish();
  file = contents();
  EXPECT_EQ(le32(file, 40), 8100u);
  EXPECT_EQ(file.size(), 44u + 8100u) << "the finished file ends with its sound";
}

// The disk fills part of the way (a file size limit stands for it, and ends
// the writes just as a full disk does): the header then counts the whole
// frames the file holds, and the file ends with the last of them.
TEST_F(WavFile, DiskFullPartOfTheWayLeavesAHeaderThatMatchesTheFile) {
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct Case {
    AudioFormat format;
    uint64_t room;  // file bytes the disk takes
  };
  const Case cases[] = {
      {{22222, 1, 8}, 44 + 1000},    {{44100, 2, 16}, 44 + 70001},  // in the middle of a frame
      {{44100, 2, 16}, 44 + 300001},                                // past the writer's buffer
      {{22727, 2, 8}, 44 + 3},       {{22222, 1, 8}, 44},           // room for the header only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    auto sink = create();
    struct rlimit limit = old_limit;
    limit.rlim_cur = c.room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Bytes frames(400000, 0x91);
    int block = c.format.channels * c.format.bits / 8;
    sink->write(c.format, frames.data(), int(frames.size()) / block);
    std::string error = sink->finish();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_NE(error, "");
    Bytes file = contents();
    ASSERT_GE(file.size(), 44u);
    uint32_t data = le32(file, 40);
    EXPECT_EQ(data, file.size() - 44) << "the header claims what the file does not hold";
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_EQ(data % uint32_t(block), 0u) << "a part of a frame at the end";
    EXPECT_GE(file.size() + block, c.room) << "the room there was is not used";
  }
  signal(SIGXFSZ, old_handler);
}

// The writer claims room on disk ahead of what it writes; a finished file
// keeps none of it past its end.
TEST_F(WavFile, FinishedFileTakesNoRoomPastItsEnd) {
  auto sink = create();
  Bytes frames(3 * 1000 * 1000 + 2, 0x33);
  sink->write({44100, 2, 16}, frames.data(), int(frames.size()) / 4);
  ASSERT_EQ(sink->finish(), "");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 44u + 3000000u);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) + 512 * 1024);
}

TEST(WavSink, CannotCreateNamesThePath) {
  std::string error;
  EXPECT_EQ(host::WavSink::create("/nonexistent-dir/x.wav", error), nullptr);
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos) << error;
}

// /dev/full opens normally but refuses every write for lack of space, so creation succeeds and the
// failure has to surface through finish().
TEST(WavSink, WriteFailureIsReportedAtTheEnd) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string error;
  auto sink = host::WavSink::create("/dev/full", error);
  ASSERT_TRUE(sink) << error;
  Bytes frames(50000, 0x90);
  sink->write({22222, 1, 8}, frames.data(), 50000);
  EXPECT_NE(sink->finish(), "");
}

}  // namespace
