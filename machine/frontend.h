// What the machine needs from whatever shows it: a chance to take host input
// and show the screen, and a way to sleep that host input can cut short.
#pragma once

#include "machine/clock.h"

namespace machine {

class Machine;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Takes host input into the machine's keyboard and shows the screen if
  // it changed. Called at every pacing point; must be cheap when idle.
  virtual void service(Machine& machine) = 0;
  // Sleeps for at most timeout of host time; returns early on host input.
  virtual void wait(Nanos timeout) = 0;
};

}  // namespace machine
