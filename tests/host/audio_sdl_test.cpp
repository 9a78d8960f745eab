// The host audio device path: the bounded queue between the machine thread
// and the audio callback, and the device sink on SDL's dummy driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "host/audio_sdl.h"

namespace {

TEST(FrameQueue, KeepsOrderAcrossTheWrapAndNeverOverfills) {
  host::FrameQueue q(5, 2);
  uint8_t in[14];
  std::iota(std::begin(in), std::end(in), uint8_t(1));
  uint8_t out[14] = {};
  EXPECT_EQ(q.put(in, 3), 3u);
  EXPECT_EQ(q.take(out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  // 1 frame left, room for 4: a put of 7 takes 4, through the ring's end.
  EXPECT_EQ(q.put(in + 6, 7), 4u);
  EXPECT_EQ(q.frames_queued(), 5u);
  EXPECT_EQ(q.put(in, 1), 0u);
  // A take of more than is there gives what there is.
  EXPECT_EQ(q.take(out, 7), 5u);
  const uint8_t expected[10] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(q.frames_queued(), 0u);
}

TEST(FrameQueue, OneProducerOneConsumerLoseNothing) {
  host::FrameQueue q(64, 4);
  constexpr uint32_t kFrames = 200000;
  std::thread consumer([&] {
    uint32_t next = 0;
    uint8_t buf[4 * 37];
    while (next < kFrames) {
      size_t n = q.take(buf, 37);
      for (size_t i = 0; i < n; ++i, ++next) {
        uint32_t v = uint32_t(buf[4 * i]) | uint32_t(buf[4 * i + 1]) << 8 | uint32_t(buf[4 * i + 2]) << 16 |
                     uint32_t(buf[4 * i + 3]) << 24;
        ASSERT_EQ(v, next);
      }
      if (n == 0) std::this_thread::yield();
    }
  });
  for (uint32_t sent = 0; sent < kFrames;) {
    uint8_t frame[4] = {uint8_t(sent), uint8_t(sent >> 8), uint8_t(sent >> 16), uint8_t(sent >> 24)};
    if (q.put(frame, 1) == 1)
      ++sent;
    else
      std::this_thread::yield();
  }
  consumer.join();
}

// SDL's dummy driver plays to nowhere at the device's pace.
TEST(SdlAudioSink, VirtualClockOutputBeyondTheQueueIsDropped) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string error;
  auto sink = host::SdlAudioSink::open(false, error);
  unsetenv("SDL_AUDIODRIVER");
  if (!sink) GTEST_SKIP() << error;
  ASSERT_GT(sink->device_rate_hz(), 0);
  // Ten seconds of a card's output at once, as the virtual clock makes it.
  std::vector<uint8_t> frames(22222 * 10);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = uint8_t(i & 0x40 ? 0xC0 : 0x40);
  sink->write({22222, 1, 8}, frames.data(), int(frames.size()));
  EXPECT_GT(sink->frames_dropped(), uint64_t(sink->device_rate_hz()) * 9);
}

}  // namespace
