// The WAV writer behind QV_AUDIO=wav:PATH.
#include "host/audio_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

// Room claimed on disk ahead of the writes, at a time.
constexpr uint64_t kReserveBytes = 4 * 1024 * 1024;
// The RIFF size field counts 32 bits and includes 36 bytes of header.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// Stores the low 16 bits with the low byte first, whatever the host's byte order, as RIFF
// requires. The casts drop higher bits, which put32() relies on.
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Bytes in one frame over all channels: 16-bit stereo gives 2 * (16 / 8) = 4.
int frame_bytes(const machine::AudioFormat& f) { return f.channels * (f.bits / 8); }

// write() lets no other format through. A rate of 0 in particular must not become the file's
// format, because it marks a file that has none yet.
bool valid(const machine::AudioFormat& f) {
  return f.rate_hz > 0 && (f.channels == 1 || f.channels == 2) && (f.bits == 8 || f.bits == 16);
}

// 8-bit samples are unsigned with their middle at 0x80, 16-bit ones are signed with 0 as silence,
// so comparing single bytes is enough for both. One differing byte makes the block audible.
bool all_silent(const machine::AudioFormat& f, const uint8_t* bytes, size_t count) {
  uint8_t silence = f.bits == 8 ? 0x80 : 0x00;
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != silence) return false;
  return true;
}

// One channel of one frame as a 16-bit signed value.
int32_t sample_at(const machine::AudioFormat& f, const uint8_t* frame, int channel) {
  // Moves the unsigned middle to 0 and scales up: 0x80 gives 0, 0xFF gives 127 * 256 = 32512, and
  // 0x00 gives -32768.
  if (f.bits == 8) return (int32_t(frame[channel]) - 128) * 256;
  const uint8_t* p = frame + channel * 2;
  return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

void store_sample(const machine::AudioFormat& f, uint8_t* frame, int channel, int32_t value) {
  if (value > 32767) value = 32767;
  if (value < -32768) value = -32768;
  if (f.bits == 8) {
    // The reverse of sample_at() for 8 bits: -32768 becomes 0, 0 becomes 128 and 32767 becomes
    // 255.
    frame[channel] = uint8_t((value >> 8) + 128);
  } else {
    put16(frame + channel * 2, uint32_t(uint16_t(int16_t(value))));
  }
}

}  // namespace

std::unique_ptr<WavSink> WavSink::create(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<WavSink>(new WavSink(fd, path));
}

WavSink::WavSink(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(new uint8_t[kWindowBytes]()) {}

// Does nothing more when finish() was already called. Its result is lost here, so a caller that
// wants to report a write failure has to call finish() itself.
WavSink::~WavSink() { finish(); }

// Keeps the first failure only. A non-empty error_ also stops append() and write() from then on.
void WavSink::fail(const std::string& why) {
  if (error_.empty()) error_ = why;
}

// Claiming the room before the data comes spares the file system its
// bookkeeping of room promised block by block. What is claimed past the end
// is given back when the file is finished; a file system that takes no
// claims is not asked again.
void WavSink::reserve_room(uint64_t end) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (!may_reserve_ || end <= reserved_to_) return;
  const uint64_t to = (end + kReserveBytes - 1) / kReserveBytes * kReserveBytes;
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(reserved_to_), off_t(to - reserved_to_)) == 0)
    reserved_to_ = to;
  else
    may_reserve_ = false;
#else
  (void)end;
#endif
}

// Each byte is counted only once the system took it, so a full disk leaves
// the count at what the file really holds. With pad, the write goes on past
// end to the next multiple of kPadBytes in the window, with what the buffer
// holds there: the writes that follow then start inside pages the system
// has whole, which costs it much less than pages begun by a write that
// stopped inside them. What goes past end is written over by the data that
// follows, and cut off when the file is finished; a write that stops in it
// has still written all the data.
bool WavSink::write_out(uint64_t end, bool pad) {
  if (!error_.empty()) return false;
  const uint64_t start = kHeaderBytes + bytes_on_disk_;
  if (end <= start) return true;
  const uint64_t to = pad ? std::min((end + kPadBytes - 1) / kPadBytes * kPadBytes, window_ + kWindowBytes) : end;
  // Room is claimed only for a file that has grown past its first window.
  if (to > kWindowBytes) reserve_room(to);
  uint64_t done = 0;
  while (done < end - start) {
    ssize_t n = ::pwrite(fd_, buffer_.get() + (start + done - window_), size_t(to - start - done), off_t(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail("cannot write " + path_ + ": " + (n < 0 ? std::strerror(errno) : "the disk is full"));
      break;
    }
    done += uint64_t(n);
  }
  file_end_ = std::max(file_end_, start + done);
  bytes_on_disk_ += std::min(done, end - start);
  return done >= end - start;
}

void WavSink::write_header(bool last) {
  if (fd_ < 0 || file_format_.rate_hz == 0) return;
  write_out(kHeaderBytes + data_bytes_, !last);
  int block = frame_bytes(file_format_);
  // After a failed write the file may end inside a frame: it ends at the
  // last whole one, and the header says just that much. At the end what
  // was written past the data and the room claimed past it go as well.
  uint64_t data = bytes_on_disk_ - bytes_on_disk_ % uint64_t(block);
  const uint64_t data_end = kHeaderBytes + data;
  if (data != bytes_on_disk_ || (last && (file_end_ > data_end || reserved_to_ > data_end))) {
    if (::ftruncate(fd_, off_t(data_end)) == 0) {
      bytes_on_disk_ = data;
      file_end_ = data_end;
      reserved_to_ = 0;
    }
  }
  uint8_t h[kHeaderBytes];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, uint32_t(36 + data));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // integer PCM
  put16(h + 22, uint32_t(file_format_.channels));
  put32(h + 24, uint32_t(file_format_.rate_hz));
  put32(h + 28, uint32_t(file_format_.rate_hz * block));
  put16(h + 32, uint32_t(block));
  put16(h + 34, uint32_t(file_format_.bits));
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, uint32_t(data));
  // In place over the old header: this needs no new room on the disk.
  ssize_t n;
  do n = ::pwrite(fd_, h, kHeaderBytes, 0);
  while (n < 0 && errno == EINTR);
  if (n != ssize_t(kHeaderBytes)) {
    fail("cannot write " + path_ + ": " + (n < 0 ? std::strerror(errno) : "the disk is full"));
    // Half a header is no WAV file; an empty file says no more than it holds.
    if (bytes_on_disk_ == 0 && ::ftruncate(fd_, 0) != 0) fail("cannot empty " + path_);
    return;
  }
  next_header_at_ = data_bytes_ + second_bytes_;
}

// (Re)starts the file in this format, beginning with the given span of
// silence: the time already played stays in the file.
void WavSink::start_file(const machine::AudioFormat& format, uint64_t silent_frames) {
  // The file is empty from create until the first start.
  const bool restart = file_format_.rate_hz != 0;
  file_format_ = format;
  frame_bytes_ = frame_bytes(format);
  second_bytes_ = uint64_t(format.rate_hz) * uint64_t(frame_bytes_);
  data_bytes_ = 0;
  phase_ = 0;
  previous_[0] = previous_[1] = 0;
  bytes_on_disk_ = 0;
  window_ = 0;
  // Cut back to the header, not to nothing: ext4 takes a file emptied and
  // written again for one replaced, and forces all of it out to the disk
  // when it is closed. The header written next covers what is left.
  if (restart) {
    if (::ftruncate(fd_, off_t(kHeaderBytes)) != 0) {
      fail("cannot rewrite " + path_ + ": " + std::strerror(errno));
      return;
    }
    file_end_ = kHeaderBytes;
    reserved_to_ = 0;
  }
  write_header();
  std::vector<uint8_t> silence(4096 * size_t(frame_bytes_), format.bits == 8 ? 0x80 : 0x00);
  while (silent_frames > 0 && error_.empty()) {
    uint64_t n = std::min<uint64_t>(silent_frames, 4096);
    append(silence.data(), size_t(n) * size_t(frame_bytes_));
    silent_frames -= n;
  }
}

void WavSink::append(const uint8_t* bytes, size_t count) {
  if (!error_.empty() || count == 0) return;
  if (data_bytes_ + count > kMaxDataBytes) {
    fail(path_ + ": the run's sound no longer fits in a WAV file; the rest is not written");
    return;
  }
  // Into the window; a full one goes out and the next begins where it
  // ended. Then every write but the first and those that bring the header
  // up to date ends on a multiple of the window's size in the file, whole
  // pages, which the system takes with much less work than pieces that
  // share pages.
  uint64_t at = kHeaderBytes + data_bytes_;
  for (size_t left = count;;) {
    const size_t n = size_t(std::min<uint64_t>(left, window_ + kWindowBytes - at));
    std::memcpy(buffer_.get() + (at - window_), bytes, n);
    at += n;
    bytes += n;
    left -= n;
    if (at < window_ + kWindowBytes) break;
    if (!write_out(at, false)) return;
    window_ = at;
    if (left == 0) break;
  }
  data_bytes_ += count;
  // Keep the header current about once a second of sound, so a run that is
  // killed still leaves a playable file.
  if (data_bytes_ >= next_header_at_) write_header();
}

void WavSink::append_converted(const machine::AudioFormat& in, const uint8_t* bytes, int frame_count) {
  const int in_block = frame_bytes(in);
  const int out_block = frame_bytes(file_format_);
  const int64_t in_rate = in.rate_hz, out_rate = file_format_.rate_hz;
  scratch_.clear();
  for (int i = 0; i < frame_count; ++i) {
    const uint8_t* frame = bytes + size_t(i) * size_t(in_block);
    int32_t current[2] = {0, 0};
    if (in.channels == file_format_.channels) {
      for (int c = 0; c < in.channels; ++c) current[c] = sample_at(in, frame, c);
    } else if (in.channels == 1) {
      current[0] = current[1] = sample_at(in, frame, 0);
    } else {
      current[0] = (sample_at(in, frame, 0) + sample_at(in, frame, 1)) / 2;
    }
    // Output frames falling between the previous input frame (phase 0) and
    // this one (phase out_rate).
    if (phase_ == 0) phase_ = out_rate;
    while (phase_ <= out_rate) {
      size_t at = scratch_.size();
      scratch_.resize(at + size_t(out_block));
      for (int c = 0; c < file_format_.channels; ++c) {
        int64_t v = previous_[c] + (int64_t(current[c]) - previous_[c]) * phase_ / out_rate;
        store_sample(file_format_, scratch_.data() + at, c, int32_t(v));
      }
      phase_ += in_rate;
    }
    phase_ -= out_rate;
    previous_[0] = current[0];
    previous_[1] = current[1];
  }
  append(scratch_.data(), scratch_.size());
}

void WavSink::write(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count) {
  // The usual call once the music plays: more of it, in the file's format.
  if (audible_ && format == file_format_) {
    if (finished_ || !error_.empty() || frame_count <= 0) return;
    last_input_format_ = format;
    const size_t count = size_t(frame_count) * size_t(frame_bytes_);
    const uint64_t at = kHeaderBytes + data_bytes_;
    // Most often it fits in the window, with no header due.
    if (at + count < window_ + kWindowBytes && data_bytes_ + count < next_header_at_ &&
        data_bytes_ + count <= kMaxDataBytes) {
      std::memcpy(buffer_.get() + (at - window_), bytes, count);
      data_bytes_ += count;
      return;
    }
    append(bytes, count);
    return;
  }
  if (finished_ || !error_.empty() || frame_count <= 0 || !valid(format)) return;
  size_t count = size_t(frame_count) * size_t(frame_bytes(format));
  // Once something was heard, silence no longer matters to the file.
  bool silent = !audible_ && all_silent(format, bytes, count);

  if (file_format_.rate_hz == 0) {
    start_file(format, 0);
  } else if (!(format == file_format_) && !audible_) {
    // Nothing audible yet (a card reset, a speaker still off): let the file
    // take the format the music comes in, keeping the silence's length.
    uint64_t silent_frames = (frames_written() * uint64_t(format.rate_hz) + uint64_t(file_format_.rate_hz) / 2) /
                             uint64_t(file_format_.rate_hz);
    start_file(format, silent_frames);
  }
  if (!silent) audible_ = true;

  if (format == file_format_) {
    append(bytes, count);
  } else {
    if (!(format == last_input_format_)) ++converted_changes_;
    append_converted(format, bytes, frame_count);
  }
  last_input_format_ = format;
}

std::string WavSink::finish() {
  if (finished_) return error_;
  finished_ = true;
  if (file_format_.rate_hz == 0) {
    // No sound came at all: an empty but valid file, 8-bit mono at the
    // Sound Blaster's usual rate.
    file_format_ = machine::AudioFormat{22222, 1, 8};
  }
  write_header(true);
  if (::close(fd_) != 0) fail("cannot write " + path_ + ": " + std::strerror(errno));
  fd_ = -1;
  return error_;
}

}  // namespace host
