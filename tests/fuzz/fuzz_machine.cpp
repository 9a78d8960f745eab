// Machine-time limits and the loaded module's rules, for the fuzz targets
// that load and play on the virtual PC.
#include "tests/fuzz/fuzz_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "machine/machine.h"
#include "platform/runtime.h"
#include "sound/output/mixer.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "sound/setup/music.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

namespace {

// The process's folder, removed when the process ends. It is made in
// memory where the host has a memory file system: a file made and removed
// for every input would otherwise go through a disk's journal each time.
class Folder {
 public:
  Folder() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/qv_fuzz_XXXXXX";
      if (!mkdtemp(pattern.data())) continue;
      path_ = pattern;
      break;
    }
    if (path_.empty()) throw std::runtime_error("no temporary directory");
    // Kept open and read again from the start each time it is emptied.
    listing_ = opendir(path_.c_str());
    if (!listing_) throw std::runtime_error("cannot read " + path_);
  }
  ~Folder() {
    closedir(listing_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  void empty() {
    rewinddir(listing_);
    while (const dirent* entry = readdir(listing_)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (unlinkat(dirfd(listing_), entry->d_name, 0) != 0) {
        std::error_code ec;  // a folder the run made
        std::filesystem::remove_all(std::filesystem::path(path_) / entry->d_name, ec);
      }
    }
  }

 private:
  std::string path_;
  DIR* listing_ = nullptr;
};

Folder& folder() {
  static Folder f;
  return f;
}

// Paragraphs of a DOS block, from its memory control block just below it.
uint16_t block_paragraphs(uint16_t segment) {
  FarPtr mcb = MK_FP(uint16_t(segment - 1), 0);
  return peekw(mcb + 3);
}

}  // namespace

FuzzMachine::FuzzMachine() {
  machine::MachineConfig config;
  config.directory = folder().path();
  pc_ = std::make_unique<machine::Machine>(config);
  platform::attach(pc_.get());
  // As if the program under test had just been loaded onto the new PC.
  reset_sound_run_state();
}

FuzzMachine::~FuzzMachine() {
  pc_.reset();
  folder().empty();
}

void FuzzMachine::write_file(const char* name, std::string_view bytes) {
  const std::string path = folder().path() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += size_t(n);
  }
  ::close(fd);
}

void limit_machine_time(machine::Machine& pc, machine::Nanos span) {
  machine::Clock& clock = pc.clock();
  machine::Clock::EventId id =
      clock.add_event([&pc] { pc.request_stop(kOverrunStatus, "the run went past its machine-time limit"); });
  clock.schedule(id, clock.now() + span);
}

void check_run_ended(machine::Machine& pc, const char* what) {
  if (pc.stopped_from_outside()) fuzz_fault(std::string(what) + ": " + pc.stop_message());
}

void check_loaded_module() {
  fuzz_check(channel_count == 4 || channel_count == 8, "channel count is 4 or 8");
  fuzz_check(track_count >= 1, "a loaded module holds a track");
  fuzz_check(!track_store.is_null(), "a loaded module has its track store");
  for (int k = 0; k < channel_count; ++k)
    for (int q = 0; q < kOrderPositions; ++q) fuzz_check(track_map[k][q] < track_count, "track map inside the store");

  uint32_t block_end = 0;
  if (sample_block != 0) block_end = (uint32_t(sample_block) + block_paragraphs(sample_block)) * 16;
  for (const SampleInfo& s : mod_samples) {
    fuzz_check(s.volume <= 64, "sample volume at most 64");
    fuzz_check(s.finetune <= 15, "finetune is a row of the period table");
    fuzz_check(s.length <= 65534, "sample length within a segment");
    fuzz_check(s.length % 2 == 0, "sample length whole words");
    fuzz_check(uint32_t(s.loop_start) + s.loop_length <= s.length, "loop inside the sample");
    if (s.length == 0) continue;
    fuzz_check(sample_block != 0, "a sample with data has a sample block");
    fuzz_check(s.location >= sample_block, "sample starts inside the sample block");
    fuzz_check(uint32_t(s.location) * 16 + s.length <= block_end, "sample ends inside the sample block");
  }

  // A note field is a note code, except under tone portamento (3, 5), where
  // it is the raw period the slide aims at.
  for (int t = 0; t < track_count; ++t) {
    for (int row = 0; row < kTrackRows; ++row) {
      uint16_t word = peekw(track_store + t * kTrackBytes + row * 4);
      uint16_t command = word >> 12;
      uint16_t note = word & kCellNoteMask;
      if (note == 0 || command == 3 || command == 5) continue;
      fuzz_check(note % 2 == 1 && note <= 95, "note code names a column of the period table");
    }
  }
}

void check_voices() {
  fuzz_check(order_position < kOrderPositions, "order position below 128");
  for (int k = 0; k < channel_count; ++k) {
    const VoiceState& v = mod_voices[k];
    fuzz_check(v.volume <= 64, "voice volume at most 64");
    if (v.sample_segment == 0) continue;
    bool found = false;
    for (const SampleInfo& s : mod_samples) found = found || (s.length != 0 && s.location == v.sample_segment);
    fuzz_check(found, "a sounding voice plays a loaded sample");
    // Its end and loop are not checked against that sample: a sample number
    // without a note gives the sound already playing the new sample's loop,
    // as the original player does, so a short sample may play on past its data.
    fuzz_check(v.loop_end == 0 || v.loop_start < v.loop_end, "a voice's loop is not empty");
  }
}

uint16_t free_paragraphs(machine::Machine&) {
  // Asking DOS for all of memory fails and reports the largest block.
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0xFFFF;
  intdos(&r, &r);
  return r.x.bx;
}

void reset_driver_globals() { reset_sound_run_state(); }

}  // namespace fuzz
