// QV_AUDIO=wav:PATH: the card's DAC output written to a PCM WAV file at the
// card's own rate and sample format, byte for byte as the DAC received it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"

namespace host {

class WavSink : public machine::AudioSink {
 public:
  // Creates (or empties) the file. Null, with the reason in error, when it
  // cannot be created.
  static std::unique_ptr<WavSink> create(const std::string& path, std::string& error);
  ~WavSink() override;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  void write(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count) override;
  bool wants_frames_soon() const override { return false; }

  // Puts the final sizes into the header and closes the file. Returns an
  // empty string, or the first write failure of the run (disk full, file
  // too large for WAV). Later calls return the same. After a failure the
  // header counts the whole frames that reached the disk, and the file
  // ends with the last of them.
  std::string finish();

  // The file's format: that of the first frames, or of the first audible
  // frames when the card changed its format while it was still silent.
  // rate_hz 0 before any frame came.
  const machine::AudioFormat& file_format() const { return file_format_; }
  uint64_t frames_written() const { return data_bytes_ / uint64_t(frame_bytes_); }
  // How often audible output came in another format than the file's and
  // was converted to it (a WAV file holds one format only).
  int converted_format_changes() const { return converted_changes_; }

 private:
  WavSink(int fd, std::string path);
  void start_file(const machine::AudioFormat& format, uint64_t silent_frames);
  // At the end (last) also gives back the room claimed past the end.
  void write_header(bool last = false);
  void append(const uint8_t* bytes, size_t count);
  // Writes what was taken in and is not on disk yet, up to file offset
  // end (with pad a little further); false once a write failed.
  bool write_out(uint64_t end, bool pad);
  void reserve_room(uint64_t end);
  void append_converted(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count);
  void fail(const std::string& why);

  static constexpr uint64_t kHeaderBytes = 44;
  // The buffer holds this much of the file, from a multiple of its size.
  static constexpr size_t kWindowBytes = 256 * 1024;
  static constexpr uint64_t kPadBytes = 64 * 1024;

  int fd_;
  std::string path_;
  std::string error_;
  bool finished_ = false;
  machine::AudioFormat file_format_;
  machine::AudioFormat last_input_format_;
  int frame_bytes_ = 1;          // of the file's format
  uint64_t second_bytes_ = 0;    // a second of sound in the file's format
  uint64_t data_bytes_ = 0;      // data taken in
  uint64_t bytes_on_disk_ = 0;   // of that, written after the header
  uint64_t next_header_at_ = 0;  // data_bytes_ at which the header is brought up to date
  // The file's bytes from window_ on, up to what was taken in; those before
  // kHeaderBytes + bytes_on_disk_ are on disk already.
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t window_ = 0;
  // The file's room on disk is claimed up to here ahead of the writes,
  // while the file system takes such claims.
  uint64_t reserved_to_ = 0;
  uint64_t file_end_ = kHeaderBytes;  // what was written, past the data too
  bool may_reserve_ = true;
  bool audible_ = false;  // something other than silence has been written
  int converted_changes_ = 0;

  // Linear-interpolating converter for input in another format than the
  // file's; positions are counted in 1/file_rate of an input frame.
  int32_t previous_[2] = {0, 0};
  int64_t phase_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace host
