// The machine on the real clock: it keeps to the host's pace, and a host
// that stops for a while (a debugger, a suspended laptop, a loaded host)
// is neither caught up in a burst nor left behind for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "machine/frontend.h"
#include "machine/machine.h"

namespace machine {
namespace {

int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps as asked, but never long enough to hang a test, and keeps the
// longest sleep asked for.
class RecordingFrontend : public Frontend {
 public:
  void service(Machine&) override {}
  void wait(Nanos timeout) override {
    longest = std::max(longest, timeout);
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(timeout, 50 * kMillisecond)));
  }
  Nanos longest = 0;
};

TEST(RealClockPacing, AfterTheHostStallsTheMachineGoesOnAtTheHostsPace) {
  MachineConfig config;
  config.clock_mode = ClockMode::real;
  config.ems_pages = 0;
  Machine machine(config);
  RecordingFrontend frontend;
  machine.set_frontend(&frontend);
  int64_t host_before = 0, host_after = 0;
  Nanos longest_before = 0;
  machine.run([&] {
    machine.run_until(machine.clock().now() + 30 * kMillisecond);
    longest_before = frontend.longest;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    machine.run_until(machine.clock().now() + 10 * kMillisecond);
    host_before = host_ns();
    machine.run_until(machine.clock().now() + 100 * kMillisecond);
    host_after = host_ns();
    return 0;
  });
  machine.set_frontend(nullptr);
  // No sleep is longer than the stretch of machine time being run.
  EXPECT_LE(longest_before, 30 * kMillisecond);
  EXPECT_LE(frontend.longest, 100 * kMillisecond);
  // After the stall, 100 ms of machine time take about as long on the
  // host; a loaded host may stretch them, never shrink them much.
  EXPECT_GE(host_after - host_before, 70 * kMillisecond);
}

}  // namespace
}  // namespace machine
