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
  uint64_t frames_written() const { return frames_; }
  // How often audible output came in another format than the file's and
  // was converted to it (a WAV file holds one format only).
  int converted_format_changes() const { return converted_changes_; }

 private:
  WavSink(int fd, std::string path);
  void start_file(const machine::AudioFormat& format, uint64_t silent_frames);
  void write_header();
  void append(const uint8_t* bytes, size_t count);
  // Writes the first count bytes of the buffered data after what is on
  // disk (all of them without a count); false once a write failed.
  bool flush(size_t count);
  bool flush() { return flush(pending_.size()); }
  void append_converted(const machine::AudioFormat& format, const uint8_t* bytes, int frame_count);
  void fail(const std::string& why);

  int fd_;
  std::string path_;
  std::string error_;
  bool finished_ = false;
  machine::AudioFormat file_format_;
  machine::AudioFormat last_input_format_;
  uint64_t frames_ = 0;
  uint64_t data_bytes_ = 0;     // data taken in
  uint64_t bytes_on_disk_ = 0;  // of that, written after the header
  uint64_t bytes_at_last_header_ = 0;
  std::vector<uint8_t> pending_;  // taken in, not written yet
  bool audible_ = false;          // something other than silence has been written
  int converted_changes_ = 0;

  // Linear-interpolating converter for input in another format than the
  // file's; positions are counted in 1/file_rate of an input frame.
  int32_t previous_[2] = {0, 0};
  int64_t phase_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace host
