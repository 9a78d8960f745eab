// QV_AUDIO=sdl: the card's DAC output on the host's audio device. Which
// thread owns what is written down in host/README-audio.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"

struct _SDL_AudioStream;

namespace host {

// A bounded single-producer, single-consumer queue of whole frames: the
// machine thread puts, the audio callback takes. Neither side ever waits;
// a full queue refuses what does not fit, an empty one gives what it has.
class FrameQueue {
 public:
  FrameQueue(size_t capacity_frames, size_t frame_bytes);
  size_t frame_bytes() const { return frame_bytes_; }
  size_t capacity_frames() const { return capacity_frames_; }
  size_t frames_queued() const;
  // Producer side: returns how many frames were taken.
  size_t put(const uint8_t* frames, size_t count);
  // Consumer side: returns how many frames were copied out.
  size_t take(uint8_t* frames, size_t count);

 private:
  std::vector<uint8_t> ring_;
  size_t capacity_frames_;
  size_t frame_bytes_;
  // Frames ever put and ever taken; only the owning side writes each.
  std::atomic<uint64_t> put_total_{0};
  std::atomic<uint64_t> taken_total_{0};
};

class SdlAudioSink : public machine::AudioSink {
 public:
  // Opens the host's default audio device. real_time: the machine follows
  // the host clock (QV_CLOCK=real). Null, with the reason, when no device
  // opens.
  static std::unique_ptr<SdlAudioSink> open(bool real_time, std::string& error);
  ~SdlAudioSink() override;
  SdlAudioSink(const SdlAudioSink&) = delete;
  SdlAudioSink& operator=(const SdlAudioSink&) = delete;

  void write(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count) override;

  int device_rate_hz() const { return device_rate_hz_; }
  // Frames the queue could not take (the machine ran ahead of the device),
  // and callbacks that found the queue short (a gap in the sound).
  uint64_t frames_dropped() const { return frames_dropped_; }
  uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  SdlAudioSink() = default;
  static void callback(void* self, uint8_t* out, int length_bytes);
  void fill(uint8_t* out, int length_bytes);
  void drain_stream();

  uint32_t device_ = 0;
  int device_rate_hz_ = 0;
  size_t start_level_frames_ = 0;  // queued before the callback starts (again) to play

  // Machine thread only.
  _SDL_AudioStream* stream_ = nullptr;
  machine::AudioFormat stream_format_;
  std::vector<uint8_t> converted_;
  uint64_t frames_dropped_ = 0;

  std::unique_ptr<FrameQueue> queue_;  // made before the device is unpaused

  // Callback thread only, but for underruns_ which the machine thread may read.
  bool playing_ = false;
  std::atomic<uint64_t> underruns_{0};
};

}  // namespace host
