// Sound Blaster DSP, mixer and DAC.
//
// Ports, offsets from the base (2x0h):
//   +4  W   mixer index (SB Pro, SB16)      +5  R/W mixer data
//   +6  W   DSP reset (1 then 0)            +Ah R   DSP read data
//   +Ch W   DSP command/data                +Ch R   write status, bit 7 = busy
//   +Eh R   read status, bit 7 = data waiting; the read acknowledges the 8-bit IRQ
//   +Fh R   SB16: acknowledges the 16-bit IRQ (older cards: alias of +Eh)
#include "machine/sb/sound_blaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/volume_steps.h"

namespace machine {

namespace {
constexpr Nanos kResetDelay = 20 * kMicrosecond;  // reset released → AAh readable
constexpr Nanos kServicePeriod = kMillisecond;    // how often a running transfer fetches

// DSP 4's output rate generator.
constexpr uint32_t kMinOutputRate = 5000, kMaxOutputRate = 45454;

// Mode byte of the DSP 4 transfer commands.
constexpr uint8_t kModeSigned = 0x10, kModeStereo = 0x20;
// Bits of the DSP 4 command byte.
constexpr uint8_t kProgramInput = 0x08, kProgramAuto = 0x04;

// CT1745 mixer.
constexpr uint8_t kMasterLeft = 0x30, kMasterRight = 0x31, kVoiceLeft = 0x32, kVoiceRight = 0x33;

// Parameter bytes that follow each command.
int parameter_count(uint8_t cmd, SoundBlaster::Model model) {
  if (model == SoundBlaster::Model::sb16 && cmd >= DSP_PROGRAM_16 && cmd <= 0xCF) return 3;
  switch (cmd) {
    case DSP_DIRECT_8:
    case DSP_TIME_CONSTANT:
    case DSP_IDENTIFY:
    case DSP_WRITE_TEST:
    case DSP_MIDI_OUT:
      return 1;
    case DSP_SINGLE_CYCLE_8:
    case DSP_ADPCM2_SINGLE:
    case DSP_ADPCM2_REFERENCE:
    case DSP_INPUT_SINGLE_8:
    case DSP_BLOCK_SIZE:
    case DSP_SILENCE:
      return 2;
    case DSP_OUTPUT_RATE:
    case DSP_INPUT_RATE:
      return model == SoundBlaster::Model::sb16 ? 2 : 0;
    default:
      return 0;
  }
}

// SB16 IRQ and DMA select bits (mixer 80h, 81h).
uint8_t irq_select_bits(int irq) {
  switch (irq) {
    case 2:
    case 9:
      return 0x01;
    case 5:
      return 0x02;
    case 7:
      return 0x04;
    case 10:
      return 0x08;
    default:
      return 0;
  }
}
}  // namespace

SoundBlaster::SoundBlaster(Machine& machine, Settings settings) : machine_(machine), settings_(settings) {
  // A card jumpered to IRQ 2 drives the AT's IRQ 9 line.
  if (settings_.irq == 2) settings_.irq = 9;
  reset_event_ = machine_.clock().add_event([this] { finish_reset(); });
  // Its transfer steps end a program's wait for a key, as the chips' events
  // do: the program's polling between them is where the card's and the
  // clock's interrupts find it, and so decides how much each tick mixes.
  transfer_event_ = machine_.clock().add_event([this] { service(); });
  IoBus::Mapping mapping;
  mapping.read8 = [this](uint16_t port) { return read_port(port); };
  mapping.write8 = [this](uint16_t port, uint8_t value) { write_port(port, value); };
  ports_ = machine_.io().map(settings_.port, 16, mapping);
  mixer_reset();
  levels_changed();
}

SoundBlaster::~SoundBlaster() {
  machine_.clock().cancel(reset_event_);
  machine_.clock().cancel(transfer_event_);
}

uint16_t SoundBlaster::dsp_version() const {
  switch (settings_.model) {
    case Model::sb20:
      return 0x0201;
    case Model::sbpro2:
      return 0x0302;
    case Model::sb16:
      return 0x0405;
  }
  return 0;
}

bool SoundBlaster::stereo_output() const {
  if (dma_.active && settings_.model == Model::sb16 && dma_.stereo) return true;
  return settings_.model == Model::sbpro2 && (mixer_[0x0E] & 0x02);
}

uint8_t SoundBlaster::read_port(uint16_t port) {
  bool sb16 = settings_.model == Model::sb16;
  switch (port - settings_.port) {
    case 0x4:
      return settings_.model == Model::sb20 ? 0xFF : mixer_index_;
    case 0x5:
      return settings_.model == Model::sb20 ? 0xFF : mixer_read(mixer_index_);
    case 0xA:
    case 0xB:
      if (!read_buffer_.empty()) {
        last_read_ = read_buffer_.front();
        read_buffer_.pop_front();
      }
      // An empty buffer gives the last byte again, as the real latch does.
      return last_read_;
    case 0xC:
    case 0xD:
      return sb16 ? 0x7F : 0x2A;  // never busy
    case 0xF:
      if (sb16) {
        if (irq16_pending_) {
          irq16_pending_ = false;
          if (!irq8_pending_) machine_.pic().lower(settings_.irq);
        }
        return read_buffer_.empty() ? 0x7F : 0xFF;
      }
      [[fallthrough]];
    case 0xE:
      if (irq8_pending_) {
        irq8_pending_ = false;
        if (!irq16_pending_) machine_.pic().lower(settings_.irq);
      }
      if (sb16) return read_buffer_.empty() ? 0x7F : 0xFF;
      return read_buffer_.empty() ? 0x2A : 0xAA;
    default:
      return 0xFF;
  }
}

void SoundBlaster::write_port(uint16_t port, uint8_t value) {
  switch (port - settings_.port) {
    case 0x4:
      if (settings_.model != Model::sb20) mixer_index_ = value;
      break;
    case 0x5:
      if (settings_.model != Model::sb20) {
        mixer_write(mixer_index_, value);
        levels_changed();
      }
      break;
    case 0x6:
    case 0x7:
      if (value & 1) {
        reset_high_ = true;
      } else if (reset_high_) {
        reset_high_ = false;
        reset_dsp();
      }
      break;
    case 0xC:
    case 0xD:
      command_byte(value);
      break;
    default:
      break;
  }
}

void SoundBlaster::reset_dsp() {
  // A reset is the only way out of high-speed mode; it stops DMA, clears a
  // pending interrupt and the read buffer, and (before 4.xx) mutes the speaker.
  stop_transfer();
  high_speed_ = false;
  read_buffer_.clear();
  params_count_ = 0;
  params_needed_ = -1;
  if (irq8_pending_ || irq16_pending_) machine_.pic().lower(settings_.irq);
  irq8_pending_ = irq16_pending_ = false;
  if (settings_.model != Model::sb16) speaker_on_ = false;
  time_constant_ = 0xA5;
  output_rate_hz_ = 0;
  have_left_ = false;
  resetting_ = true;
  machine_.clock().schedule(reset_event_, machine_.clock().now() + kResetDelay);
}

void SoundBlaster::finish_reset() {
  resetting_ = false;
  read_buffer_.push_back(0xAA);
}

void SoundBlaster::command_byte(uint8_t value) {
  if (resetting_ || high_speed_) return;  // high-speed mode ignores commands until reset
  if (params_needed_ < 0) {
    command_ = value;
    params_count_ = 0;
    params_needed_ = parameter_count(value, settings_.model);
  } else {
    params_[params_count_++] = value;
  }
  if (params_count_ >= params_needed_) {
    params_needed_ = -1;
    run_command();
  }
}

double SoundBlaster::byte_rate() const {
  if (settings_.model == Model::sb16 && output_rate_hz_ != 0) return double(output_rate_hz_);
  return 1000000.0 / double(256 - time_constant_);
}

void SoundBlaster::run_command() {
  const bool sb16 = settings_.model == Model::sb16;
  const uint8_t c = command_;
  auto word = [this](int i) { return uint32_t(params_[i] | (params_[i + 1] << 8)); };
  if (sb16 && c >= DSP_PROGRAM_16 && c <= 0xCF) {
    if (c & kProgramInput) return;  // input is not wired up
    // The FIFO bit changes nothing the DAC's pacing shows.
    bool sixteen = c < DSP_PROGRAM_8;
    uint8_t mode = params_[0];
    uint32_t samples = word(1) + 1;
    start_transfer((c & kProgramAuto) != 0, sixteen, (mode & kModeStereo) != 0, (mode & kModeSigned) != 0, samples);
    return;
  }
  switch (c) {
    case DSP_DIRECT_8:
      dac_value_ = params_[0];
      emit(&dac_value_, 1, true);
      break;
    case DSP_SINGLE_CYCLE_8:
    case DSP_ADPCM2_SINGLE:
    case DSP_ADPCM2_REFERENCE:
      start_transfer(false, false, false, false, word(0) + 1);
      break;
    case DSP_AUTO_8:
      start_transfer(true, false, false, false, uint32_t(block_size_) + 1);
      break;
    case DSP_TIME_CONSTANT:
      time_constant_ = params_[0];
      output_rate_hz_ = 0;
      break;
    case DSP_OUTPUT_RATE:
    case DSP_INPUT_RATE:
      // The rate generator runs within its range whatever it is asked.
      output_rate_hz_ = std::clamp(uint32_t((params_[0] << 8) | params_[1]), kMinOutputRate, kMaxOutputRate);
      break;
    case DSP_BLOCK_SIZE:
      block_size_ = uint16_t(word(0));
      break;
    case DSP_HIGH_SPEED_AUTO_8:
    case DSP_HIGH_SPEED_SINGLE_8:
      // The SB16 takes the high-speed commands as the normal ones.
      if (!sb16) high_speed_ = true;
      start_transfer(c == DSP_HIGH_SPEED_AUTO_8, false, false, false, uint32_t(block_size_) + 1);
      break;
    case DSP_HALT_8:
      if (dma_.active && !dma_.sixteen_bit) dma_.paused = true;
      break;
    case DSP_CONTINUE_8:
      if (dma_.active && !dma_.sixteen_bit && dma_.paused) {
        dma_.paused = false;
        dma_.start = machine_.clock().now();
        dma_.done = 0;
        schedule_next();
      }
      break;
    case DSP_HALT_16:
      if (dma_.active && dma_.sixteen_bit) dma_.paused = true;
      break;
    case DSP_CONTINUE_16:
      if (dma_.active && dma_.sixteen_bit && dma_.paused) {
        dma_.paused = false;
        dma_.start = machine_.clock().now();
        dma_.done = 0;
        schedule_next();
      }
      break;
    case DSP_SPEAKER_ON:
      speaker_on_ = true;
      break;
    case DSP_SPEAKER_OFF:
      speaker_on_ = false;
      break;
    case DSP_SPEAKER_STATUS:
      read_buffer_.push_back(speaker_on_ ? 0xFF : 0x00);
      break;
    case DSP_EXIT_AUTO_16:
    case DSP_EXIT_AUTO_8:
      if (dma_.active && dma_.auto_init) dma_.exit_after_block = true;
      break;
    case DSP_IDENTIFY:
      read_buffer_.push_back(uint8_t(~params_[0]));
      break;
    case DSP_VERSION:
      read_buffer_.push_back(uint8_t(dsp_version() >> 8));
      read_buffer_.push_back(uint8_t(dsp_version()));
      break;
    case DSP_RAISE_IRQ_8:
      raise_irq(false);
      break;
    case DSP_RAISE_IRQ_16:
      if (sb16) raise_irq(true);
      break;
    default:
      break;
  }
}

void SoundBlaster::start_transfer(bool auto_init, bool sixteen_bit, bool stereo, bool is_signed, uint32_t samples) {
  Transfer t;
  t.active = true;
  t.auto_init = auto_init;
  t.sixteen_bit = sixteen_bit;
  t.stereo = stereo;
  t.is_signed = is_signed;
  t.use_dma16 = sixteen_bit && settings_.dma16 >= 4;
  t.channel = t.use_dma16 ? settings_.dma16 : settings_.dma8;
  // A unit is one DMA transfer: a word on the 16-bit channel, else a byte.
  uint32_t units = samples;
  if (sixteen_bit && !t.use_dma16) units = samples * 2;
  t.block_units = t.remaining = units;
  double rate = byte_rate();  // values per second (SB16: per channel)
  if (stereo) rate *= 2;      // only the SB16's own commands ask for stereo
  if (sixteen_bit && !t.use_dma16) rate *= 2;
  t.unit_rate = rate;
  t.start = machine_.clock().now();
  t.done = 0;
  dma_ = t;
  schedule_next();
}

void SoundBlaster::stop_transfer() {
  dma_.active = false;
  machine_.clock().cancel(transfer_event_);
  partial_count_ = 0;
}

void SoundBlaster::schedule_next() {
  if (!dma_.active || dma_.paused) {
    machine_.clock().cancel(transfer_event_);
    return;
  }
  Nanos now = machine_.clock().now();
  // The last transfer of the block: its time is when the IRQ comes.
  const uint64_t last_index = dma_.done + dma_.remaining;
  BlockEnd& end = block_end_;
  if (end.start != dma_.start || end.last_index != last_index || end.unit_rate != dma_.unit_rate) {
    end = BlockEnd{dma_.start, last_index, dma_.unit_rate,
                   dma_.start + Nanos(std::ceil(double(last_index) * 1e9 / dma_.unit_rate))};
  }
  const Nanos block_end = end.at;
  Nanos next = std::min(now + kServicePeriod, std::max(block_end, now + 1));
  machine_.clock().schedule(transfer_event_, next);
}

void SoundBlaster::service() {
  if (!dma_.active || dma_.paused) return;
  Nanos now = machine_.clock().now();
  uint64_t due = uint64_t(double(now - dma_.start) * dma_.unit_rate / 1e9);
  if (due > dma_.done) {
    const uint64_t want = std::min<uint64_t>(due - dma_.done, dma_.remaining);
    // What the controller moves per transfer: a word on channels 4-7 even
    // when the DSP was (wrongly) set up to take bytes from one.
    const int unit_bytes = dma_.channel >= 4 ? 2 : 1;
    uint64_t moved = 0;
    while (moved < want) {
      int ask = int(std::min<uint64_t>(want - moved, uint64_t(kFetchBytes / unit_bytes)));
      // The SB16's DAC takes whole frames: what a fetch ended inside is
      // put in front of the next one, so that the frames come in one run.
      int carry = 0;
      if (partial_count_ > 0 && partial_count_ < sb16_frame_bytes() && machine_.audio_sink()) {
        carry = partial_count_;
        std::memcpy(fetch_ + kCarryBytes - carry, partial_, size_t(carry));
        partial_count_ = 0;
      }
      int got = std::max(0, machine_.dma().read_for_device(dma_.channel, fetch_ + kCarryBytes, ask, nullptr));
      emit(fetch_ + kCarryBytes - carry, carry + got * unit_bytes);
      moved += uint64_t(got);
      if (got < ask) break;
    }
    if (moved < want) {
      // The controller held back (masked or stopped): the DSP waits for it
      // and does not catch up in a burst later.
      dma_.start = now - Nanos(double(dma_.done + moved) * 1e9 / dma_.unit_rate);
    }
    dma_.done += moved;
    dma_.remaining -= uint32_t(moved);
    transfers_total_ += uint32_t(moved);
    if (dma_.remaining == 0) {
      raise_irq(dma_.sixteen_bit);
      if (dma_.auto_init && !dma_.exit_after_block) {
        dma_.remaining = dma_.block_units;
      } else {
        dma_.active = false;
        if (settings_.model != Model::sb16) high_speed_ = false;
      }
    }
  }
  schedule_next();
}

int SoundBlaster::sb16_frame_bytes() const { return (dma_.sixteen_bit ? 2 : 1) * (dma_.stereo ? 2 : 1); }

void SoundBlaster::raise_irq(bool sixteen) {
  (sixteen ? irq16_pending_ : irq8_pending_) = true;
  machine_.pic().raise(settings_.irq);
}

// The DAC hands the host whole frames of the current format, a service's
// worth in one block. With the speaker off (before 4.xx) the DAC is
// disconnected and silence goes out.
void SoundBlaster::emit(const uint8_t* bytes, int count, bool direct) {
  if (!machine_.audio_sink() || count <= 0) return;
  const bool sb16 = settings_.model == Model::sb16;
  const int channels = sb16 ? (dma_.active && dma_.stereo && !direct ? 2 : 1) : (stereo_output() ? 2 : 1);
  // A transfer's frames come at its rate over the values in a frame, else
  // the DAC's at the DSP's. The rate stays the same through a transfer: it
  // is worked out and rounded once for the inputs it comes from.
  const bool from_transfer = dma_.active && !(sb16 && direct);
  const double source = from_transfer ? dma_.unit_rate : byte_rate();
  const int per_frame = from_transfer ? channels * (dma_.sixteen_bit && !dma_.use_dma16 ? 2 : 1) : 1;
  if (source != frame_rate_.source || per_frame != frame_rate_.per_frame) {
    double frame_rate = source;
    if (from_transfer) {
      frame_rate = source / channels;
      if (per_frame != channels) frame_rate /= 2;
    }
    frame_rate_ = {source, per_frame, int(std::lround(frame_rate))};
  }
  const int rate_hz = frame_rate_.hz;
  if (sb16) {
    emit_sb16(bytes, count, rate_hz, direct);
    return;
  }
  AudioFormat format;
  format.bits = 8;
  format.channels = channels;
  format.rate_hz = rate_hz;
  const bool muted = !speaker_on_;
  if (format.channels == 1) {
    // Mono: the bytes are the frames.
    flush_output();
    if (!muted) {
      machine_.audio_sink()->write(format, bytes, count);
      return;
    }
    std::fill(output_, output_ + std::min(count, kOutputBytes), uint8_t(0x80));
    for (int left = count; left > 0; left -= kOutputBytes)
      machine_.audio_sink()->write(format, output_, std::min(left, kOutputBytes));
    return;
  }
  uint8_t frame[2];
  for (int i = 0; i < count; ++i) {
    if (!have_left_) {
      // The SB Pro latches bytes alternately left and right, left first.
      left_byte_ = bytes[i];
      have_left_ = true;
    } else {
      frame[0] = muted ? 0x80 : left_byte_;
      frame[1] = muted ? 0x80 : bytes[i];
      put_frame(format, frame, 2);
      have_left_ = false;
    }
  }
  flush_output();
}

namespace {

// Frames of 8- or 16-bit samples, mono or stereo, as the SB16's codec takes
// them: 16-bit stereo, each side scaled by its gain (at most 1 << 30) and
// rounded. flip turns the samples' sign convention into the one computed
// with: for 16-bit samples signed, for 8-bit ones unsigned.
template <bool kSixteen, int kChannels>
void codec_frames(const uint8_t* in, int frames, uint32_t flip, int64_t left_gain, int64_t right_gain, uint8_t* out) {
  constexpr int kInFrame = (kSixteen ? 2 : 1) * kChannels;
  auto value = [flip](const uint8_t* p) -> int32_t {
    if constexpr (kSixteen)
      return int16_t(uint16_t((p[0] | (p[1] << 8)) ^ flip));
    else
      return (int32_t(p[0] ^ flip) - 128) * 256;
  };
  for (int f = 0; f < frames; ++f, in += kInFrame, out += 4) {
    const int32_t left = value(in);
    const int32_t right = kChannels == 2 ? value(in + kInFrame / 2) : left;
    // Both gains are at most 1, so the products stay within 16 bits.
    const int32_t l = int32_t((left * left_gain + (int64_t(1) << 29)) >> 30);
    const int32_t r = int32_t((right * right_gain + (int64_t(1) << 29)) >> 30);
    out[0] = uint8_t(l);
    out[1] = uint8_t(uint16_t(l) >> 8);
    out[2] = uint8_t(r);
    out[3] = uint8_t(uint16_t(r) >> 8);
  }
}

}  // namespace

// The SB16's DSP feeds a 16-bit stereo codec through the CT1745 mixer: 8-bit
// values take the high byte, a mono value goes to both sides, and the master
// and voice levels of each side scale what is heard. A fetch or a block that
// ends inside a frame (an odd sample count in stereo, a word split in two on
// an 8-bit channel) is finished by the bytes that follow it.
void SoundBlaster::emit_sb16(const uint8_t* bytes, int count, int rate_hz, bool direct) {
  // Direct output (10h) is one unsigned 8-bit value whatever a transfer does.
  const bool from_dma = dma_.active && !direct;
  const AudioFormat format{rate_hz, 2, 16};
  if (output_count_ > 0 && !(format == output_format_)) flush_output();
  output_format_ = format;
  const bool sixteen = from_dma && dma_.sixteen_bit;
  const bool is_signed = from_dma && dma_.is_signed;
  const bool stereo = from_dma && dma_.stereo;
  const int64_t left_gain = gain_[0], right_gain = gain_[1];
  if (sixteen && is_signed && stereo && full_level_) {
    // Signed 16-bit stereo at full level reaches the DAC as it came: the
    // bytes in order, up to the last whole frame.
    const int whole_bytes = (partial_count_ + count) / 4 * 4 - partial_count_;
    if (whole_bytes < 0) {
      std::memcpy(partial_ + partial_count_, bytes, size_t(count));
      partial_count_ += count;
      return;
    }
    if (partial_count_ == 0 && output_count_ == 0 && whole_bytes <= kOutputBytes) {
      if (whole_bytes > 0) machine_.audio_sink()->write(format, bytes, whole_bytes / 4);
    } else {
      output_bytes(partial_, partial_count_);
      output_bytes(bytes, whole_bytes);
      flush_output();
    }
    partial_count_ = count - whole_bytes;
    for (int k = 0; k < partial_count_; ++k) partial_[k] = bytes[whole_bytes + k];
    return;
  }
  const int in_frame = (sixteen ? 2 : 1) * (stereo ? 2 : 1);
  const uint32_t flip = sixteen ? (is_signed ? 0 : 0x8000) : (is_signed ? 0x80 : 0);
  // Whole frames into the output, in the codec's format.
  auto convert = [&](const uint8_t* in, int frames) {
    while (frames > 0) {
      if (output_count_ == kOutputBytes) flush_output();
      const int n = std::min(frames, (kOutputBytes - output_count_) / 4);
      uint8_t* out = output_ + output_count_;
      if (sixteen)
        (stereo ? codec_frames<true, 2> : codec_frames<true, 1>)(in, n, flip, left_gain, right_gain, out);
      else
        (stereo ? codec_frames<false, 2> : codec_frames<false, 1>)(in, n, flip, left_gain, right_gain, out);
      output_count_ += n * 4;
      in += n * in_frame;
      frames -= n;
    }
  };
  int i = 0;
  if (from_dma && partial_count_ > 0) {
    // (What is left of another transfer's frame is finished as one of this.)
    i = std::min(std::max(0, in_frame - partial_count_), count);
    std::memcpy(partial_ + partial_count_, bytes, size_t(i));
    partial_count_ += i;
    if (partial_count_ < in_frame) return;
    partial_count_ = 0;
    convert(partial_, 1);
  }
  const int whole = (count - i) / in_frame;
  convert(bytes + i, whole);
  i += whole * in_frame;
  // A frame the bytes end inside waits for the bytes that follow.
  if (from_dma && i < count) {
    partial_count_ = count - i;
    std::memcpy(partial_, bytes + i, size_t(partial_count_));
  }
  flush_output();
}

// Bytes of whole frames in the output's format, in order.
void SoundBlaster::output_bytes(const uint8_t* bytes, int count) {
  while (count > 0) {
    if (output_count_ == kOutputBytes) flush_output();
    const int n = std::min(count, kOutputBytes - output_count_);
    std::memcpy(output_ + output_count_, bytes, size_t(n));
    output_count_ += n;
    bytes += n;
    count -= n;
  }
}

void SoundBlaster::put_frame(const AudioFormat& format, const uint8_t* frame, int frame_bytes) {
  if (output_count_ > 0 && (!(format == output_format_) || output_count_ + frame_bytes > kOutputBytes)) flush_output();
  output_format_ = format;
  std::copy(frame, frame + frame_bytes, output_ + output_count_);
  output_count_ += frame_bytes;
}

void SoundBlaster::flush_output() {
  if (output_count_ == 0) return;
  const int frame_bytes = output_format_.channels * (output_format_.bits / 8);
  if (AudioSink* sink = machine_.audio_sink()) sink->write(output_format_, output_, output_count_ / frame_bytes);
  output_count_ = 0;
}

void SoundBlaster::mixer_reset() {
  std::fill(std::begin(mixer_), std::end(mixer_), 0);
  // SB Pro volume registers: 3-bit levels in bits 7..5 and 3..1; the unused
  // bits read as 1.
  for (uint8_t r : {0x04, 0x22, 0x26}) mixer_[r] = 0x99;
  mixer_[0x28] = mixer_[0x2E] = 0x11;
  mixer_[0x0A] = 0x01;
  mixer_[0x0E] = 0x00;  // mono, output filter in
  if (settings_.model == Model::sb16) {
    for (uint8_t r = 0x30; r <= 0x35; ++r) mixer_[r] = 0xC0;  // level 24 of 31
    mixer_[0x3C] = 0x1F;
    mixer_[0x3D] = 0x15;
    mixer_[0x3E] = 0x0B;
    for (uint8_t r = 0x44; r <= 0x47; ++r) mixer_[r] = 0x80;
  }
}

void SoundBlaster::levels_changed() {
  gain_[0] = int64_t(kTwoDbStepGain[mixer_[kMasterLeft] >> 3]) * kTwoDbStepGain[mixer_[kVoiceLeft] >> 3];
  gain_[1] = int64_t(kTwoDbStepGain[mixer_[kMasterRight] >> 3]) * kTwoDbStepGain[mixer_[kVoiceRight] >> 3];
  constexpr int64_t kFullGain = int64_t(1) << 30;
  full_level_ = gain_[0] == kFullGain && gain_[1] == kFullGain;
}

void SoundBlaster::mixer_write(uint8_t index, uint8_t value) {
  bool sb16 = settings_.model == Model::sb16;
  // What the DSP fetched before a volume change was heard at the old
  // volume: catch up first.
  if (sb16 && dma_.active) service();
  if (index == 0x00) {
    mixer_reset();
    return;
  }
  if (index == 0x04 || index == 0x22 || index == 0x26 || index == 0x28 || index == 0x2E) {
    mixer_[index] = value | 0x11;
    if (sb16) {
      // The old registers are copied into the new 5-bit levels.
      uint8_t target = index == 0x22 ? 0x30 : index == 0x04 ? 0x32 : index == 0x26 ? 0x34 : 0;
      if (target) {
        mixer_[target] = uint8_t((value & 0xF0) | 0x08);
        mixer_[target + 1] = uint8_t(((value & 0x0F) << 4) | 0x08);
      }
    }
    return;
  }
  if (index == 0x0E) {
    mixer_[index] = sb16 ? 0 : value;  // the SB16 has no SB Pro stereo bit
    return;
  }
  if (sb16 && (index == 0x80 || index == 0x81 || index == 0x82)) return;  // read-only here
  mixer_[index] = value;
}

uint8_t SoundBlaster::mixer_read(uint8_t index) const {
  if (settings_.model == Model::sb16) {
    if (index == 0x80) return irq_select_bits(settings_.irq);
    if (index == 0x81) {
      uint8_t bits = uint8_t(1u << (settings_.dma8 & 3));
      if (settings_.dma16 >= 5 && settings_.dma16 <= 7) bits |= uint8_t(1u << settings_.dma16);
      return bits;
    }
    if (index == 0x82) return uint8_t((irq8_pending_ ? 1 : 0) | (irq16_pending_ ? 2 : 0));
  }
  return mixer_[index];
}

}  // namespace machine
