// The host audio device through SDL2: the card's frames are resampled by
// an SDL audio stream on the machine thread and handed to the device's
// callback through one bounded frame queue.
#include "host/audio_sdl.h"

#include <algorithm>
#include <cstring>

#include "host/sdl_library.h"

namespace host {

namespace {

constexpr int kDeviceChannels = 2;
constexpr size_t kDeviceFrameBytes = kDeviceChannels * 2;  // signed 16-bit
constexpr int kWantedRateHz = 48000;
constexpr int kDeviceBufferFrames = 1024;  // about 21 ms a callback
// With the real clock: sound waiting in the queue before the device starts
// (again) to play it, and at most. The machine runs 5 to 20 ms ahead of the
// host, so 40 ms covers its lead with room for a slow stretch; the cap
// keeps a slow drift between the host's clocks from growing the delay.
constexpr int kStartLevelMs = 40;
constexpr int kRealTimeCapacityMs = 120;
// The virtual clock runs far ahead of the device; what does not fit is
// dropped rather than delayed.
constexpr int kVirtualCapacityMs = 250;

}  // namespace

FrameQueue::FrameQueue(size_t capacity_frames, size_t frame_bytes)
    : ring_(capacity_frames * frame_bytes), capacity_frames_(capacity_frames), frame_bytes_(frame_bytes) {}

size_t FrameQueue::frames_queued() const {
  return size_t(put_total_.load(std::memory_order_acquire) - taken_total_.load(std::memory_order_acquire));
}

size_t FrameQueue::put(const uint8_t* frames, size_t count) {
  uint64_t put = put_total_.load(std::memory_order_relaxed);
  uint64_t taken = taken_total_.load(std::memory_order_acquire);
  size_t room = capacity_frames_ - size_t(put - taken);
  count = std::min(count, room);
  for (size_t done = 0; done < count;) {
    size_t at = size_t((put + done) % capacity_frames_);
    size_t run = std::min(count - done, capacity_frames_ - at);
    std::memcpy(&ring_[at * frame_bytes_], frames + done * frame_bytes_, run * frame_bytes_);
    done += run;
  }
  put_total_.store(put + count, std::memory_order_release);
  return count;
}

size_t FrameQueue::take(uint8_t* frames, size_t count) {
  uint64_t taken = taken_total_.load(std::memory_order_relaxed);
  uint64_t put = put_total_.load(std::memory_order_acquire);
  count = std::min(count, size_t(put - taken));
  for (size_t done = 0; done < count;) {
    size_t at = size_t((taken + done) % capacity_frames_);
    size_t run = std::min(count - done, capacity_frames_ - at);
    std::memcpy(frames + done * frame_bytes_, &ring_[at * frame_bytes_], run * frame_bytes_);
    done += run;
  }
  taken_total_.store(taken + count, std::memory_order_release);
  return count;
}

std::unique_ptr<SdlAudioSink> SdlAudioSink::open(bool real_time, std::string& error) {
  std::string why;
  if (!load_sdl(why)) {
    error = "no audio device: " + why;
    return nullptr;
  }
  if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio device: ") + sdl().GetError();
    return nullptr;
  }
  std::unique_ptr<SdlAudioSink> sink(new SdlAudioSink());
  SDL_AudioSpec want{};
  want.freq = kWantedRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = kDeviceChannels;
  want.samples = kDeviceBufferFrames;
  want.callback = &SdlAudioSink::callback;
  want.userdata = sink.get();
  SDL_AudioSpec have{};
  // The device opens paused: the callback cannot run before the queue exists.
  sink->device_ = sdl().OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (sink->device_ == 0) {
    error = std::string("no audio device: ") + sdl().GetError();
    return nullptr;  // the destructor gives the subsystem back
  }
  sink->device_rate_hz_ = have.freq;
  sink->start_level_frames_ = size_t(have.freq) * kStartLevelMs / 1000;
  size_t capacity_ms = real_time ? kRealTimeCapacityMs : kVirtualCapacityMs;
  sink->queue_ = std::make_unique<FrameQueue>(size_t(have.freq) * capacity_ms / 1000 + have.samples, kDeviceFrameBytes);
  sdl().PauseAudioDevice(sink->device_, 0);
  return sink;
}

SdlAudioSink::~SdlAudioSink() {
  if (device_ != 0) sdl().CloseAudioDevice(device_);  // waits for a running callback to return
  if (stream_) sdl().FreeAudioStream(stream_);
  sdl().QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioSink::callback(void* self, uint8_t* out, int length_bytes) {
  static_cast<SdlAudioSink*>(self)->fill(out, length_bytes);
}

// Audio thread. Plays once enough is queued; after running short it waits
// for the queue to fill again, so a late machine costs one gap, not a
// stutter of many small ones.
void SdlAudioSink::fill(uint8_t* out, int length_bytes) {
  size_t wanted = size_t(length_bytes) / kDeviceFrameBytes;
  size_t got = 0;
  if (!playing_ && queue_->frames_queued() >= std::min(start_level_frames_, queue_->capacity_frames() / 2))
    playing_ = true;
  if (playing_) {
    got = queue_->take(out, wanted);
    if (got < wanted) {
      playing_ = false;
      underruns_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::memset(out + got * kDeviceFrameBytes, 0, size_t(length_bytes) - got * kDeviceFrameBytes);
}

// Machine thread: whatever the stream has converted goes into the queue.
void SdlAudioSink::drain_stream() {
  for (;;) {
    int available = sdl().AudioStreamAvailable(stream_);
    if (available <= 0) return;
    converted_.resize(size_t(available));
    int got = sdl().AudioStreamGet(stream_, converted_.data(), available);
    if (got <= 0) return;
    size_t frames = size_t(got) / kDeviceFrameBytes;
    frames_dropped_ += frames - queue_->put(converted_.data(), frames);
  }
}

void SdlAudioSink::write(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count) {
  if (frame_count <= 0 || format.rate_hz <= 0) return;
  if (!stream_ || !(format == stream_format_)) {
    if (stream_) {
      // Let the old format's last frames out before the new one starts.
      sdl().AudioStreamFlush(stream_);
      drain_stream();
      sdl().FreeAudioStream(stream_);
    }
    SDL_AudioFormat in = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    stream_ = sdl().NewAudioStream(in, uint8_t(format.channels), format.rate_hz, AUDIO_S16SYS, kDeviceChannels,
                                   device_rate_hz_);
    stream_format_ = format;
    if (!stream_) return;  // a format SDL cannot convert stays unheard
  }
  int length = frame_count * format.channels * (format.bits / 8);
  if (sdl().AudioStreamPut(stream_, bytes, length) == 0) drain_stream();
}

}  // namespace host
