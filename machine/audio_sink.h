// Where a sound card's DAC output goes: the host's speakers, a WAV file or
// nowhere. Cards push frames on the machine thread as the clock reaches them.
#pragma once

#include <cstdint>

namespace machine {

struct AudioFormat {
  int rate_hz = 0;
  int channels = 1;  // 1 or 2
  int bits = 8;      // 8 (unsigned) or 16 (signed)
  bool operator==(const AudioFormat&) const = default;
};

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Interleaved frames exactly as the DAC sees them: 8-bit unsigned or
  // 16-bit signed little-endian, per format. A format change may come at
  // any call.
  virtual void write(const AudioFormat& format, const uint8_t* bytes, int frame_count) = 0;
  // Whether frames should come soon after the card makes them, as the
  // speakers need them. A file takes them in large pieces just as well,
  // and a card may then hand them over less often.
  virtual bool wants_frames_soon() const { return true; }
};

}  // namespace machine
