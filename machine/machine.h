// The virtual PC: memory, I/O space, CPU state and the chips on one machine
// clock, with the ROM BIOS and DOS services the program calls. The program
// reaches it only through platform/; front ends only through Frontend and
// the chips' own public faces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/frontend.h"
#include "machine/io_bus.h"
#include "machine/memory.h"
#include "machine/pic.h"

namespace machine {

class Pit;
class Rtc;
class Dma;
class Vga;
class Keyboard;
class Bios;
class Dos;
class Ems;
class AudioSink;

enum class ClockMode { real, virtual_time };

struct MachineConfig {
  ClockMode clock_mode = ClockMode::virtual_time;
  // Strings "NAME=value" for the DOS environment block, in order.
  std::vector<std::string> environment;
  // Host directory that stands for the current DOS directory.
  std::string directory = ".";
  // Program name stored after the environment block (DOS 3+ convention).
  std::string program_name = "C:\\QV.EXE";
  // Expanded memory behind the EMS driver, in 16 KiB pages (0: no driver).
  int ems_pages = 256;
};

// The program called DOS's terminate service.
struct ProgramExit {
  int code;
};

// The run is ended from outside the program (script end, window closed,
// signal, a wild jump). Thrown through the program's stack to the runner.
struct MachineStop {
  int status;
  std::string message;
};

// Cost in machine time of the platform's operations, roughly those of a
// 486 on an ISA bus. Virtual time advances by these and nothing else.
namespace cost {
constexpr Nanos kMemoryAccess = 60;
constexpr Nanos kPortAccess = 1000;
constexpr Nanos kInterruptCall = 2 * kMicrosecond;
constexpr Nanos kFlagChange = 20;
}  // namespace cost

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  // Distinct for every machine made in this process.
  uint64_t serial() const { return serial_; }

  Memory& memory() { return memory_; }
  IoBus& io() { return io_; }
  Clock& clock() { return clock_; }
  Cpu& cpu() { return cpu_; }
  Pic& pic() { return *pic_; }
  Pit& pit() { return *pit_; }
  Rtc& rtc() { return *rtc_; }
  Dma& dma() { return *dma_; }
  Vga& vga() { return *vga_; }
  Keyboard& keyboard() { return *keyboard_; }
  Bios& bios() { return *bios_; }
  Dos& dos() { return *dos_; }
  Ems& ems() { return *ems_; }

  void set_frontend(Frontend* frontend) { frontend_ = frontend; }
  Frontend* frontend() const { return frontend_; }
  void set_audio_sink(AudioSink* sink) { audio_sink_ = sink; }
  AudioSink* audio_sink() const { return audio_sink_; }

  // Every platform operation ends here: time moves on by its cost, due
  // events run, and (the interrupt window) pending interrupts are taken
  // when the interrupt flag is set. All of that is needed only once time
  // reaches the clock's attention time; before it, an operation is the
  // addition alone.
  void op(Nanos cost) {
#ifndef NDEBUG
    check_attention();
#endif
    clock_.advance(cost);
    if (clock_.now() >= clock_.attention()) attend();
  }
  // The bookkeeping of an operation that reached the attention time: due
  // events, the interrupt window, pacing, a stop; then the next attention
  // time.
  void attend();
  // The attention time as the machine's state gives it now. The clock's
  // may be earlier (an event cancelled, an interrupt already taken), never
  // later; check_attention() asserts that.
  Nanos attention_due() const;
  void check_attention() const;
  // The program found the keyboard empty. When nothing on the screen
  // changed since the last such poll, the machine skips to the next event
  // (virtual clock) or sleeps until it is due (real clock).
  void keyboard_idle();
  // A loop that spins on memory an interrupt handler writes: let time run
  // to the next event instead of burning host time.
  void spin_wait();
  // Lets machine time run (events and interrupts included) until t.
  void run_until(Nanos t);

  // Idle tracking for the automation: how long the program has been
  // polling an empty keyboard with the screen unchanged.
  bool idle_for(Nanos span) const;
  Nanos idle_since() const { return idle_since_; }
  // Calls back once, from a keyboard poll, when idle_for(span) holds.
  void watch_idle(Nanos span, std::function<void()> callback);
  // Called when a key enters the BIOS buffer or is taken from it.
  void note_activity();

  // Ends the run at the next operation with this status (from an event,
  // a signal handler's flag, a closed window).
  void request_stop(int status, std::string message);
  bool stop_requested() const { return stop_requested_; }

  // Runs the program's entry point on the machine; returns its exit code,
  // or the status of a stop.
  int run(const std::function<int()>& program_main);
  // Why the last run() ended, when it was not the program's own exit.
  const std::string& stop_message() const { return stop_message_; }
  bool stopped_from_outside() const { return stopped_from_outside_; }

  // Devices added after start (the sound card of the run).
  void add_device(std::shared_ptr<void> device) { devices_.push_back(std::move(device)); }

 private:
  void take_interrupts();
  // Takes pending hardware interrupts if the interrupt flag allows.
  void window() {
    if (cpu_.interrupts_enabled() && pic_->has_request()) take_interrupts();
  }
  void pace();
  void skip_ahead();
  Nanos wait_for_host(Nanos target) {
    return config_.clock_mode == ClockMode::real ? wait_for_host_clock(target) : target;
  }
  Nanos wait_for_host_clock(Nanos target);
  void sleep_host(Nanos span);
  [[noreturn]] void throw_stop();
  // Reads the host's time (on machine time's scale) into host_seen_.
  Nanos host_now();

  MachineConfig config_;
  uint64_t serial_;
  Memory memory_;
  IoBus io_;
  Clock clock_;
  Cpu cpu_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Rtc> rtc_;
  std::unique_ptr<Dma> dma_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Ems> ems_;
  std::vector<std::shared_ptr<void>> devices_;
  Frontend* frontend_ = nullptr;
  AudioSink* audio_sink_ = nullptr;

  Nanos next_pace_ = 0;
  int64_t host_origin_ns_ = 0;  // host steady time matching machine time 0
  // The last reading of host_now(); the host's time is never earlier.
  Nanos host_seen_ = INT64_MIN / 2;
  uint64_t poll_video_changes_ = ~0ull;
  Nanos idle_since_ = 0;
  Nanos last_poll_ = -kSecond;
  Nanos idle_watch_span_ = 0;
  std::function<void()> idle_watch_;
  bool stop_requested_ = false;
  bool stopped_from_outside_ = false;
  int stop_status_ = 0;
  std::string stop_message_;
};

}  // namespace machine
