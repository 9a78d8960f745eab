// SIGINT and SIGTERM end a run at once: the handler only sets a flag and
// wakes the front end's wait; the front end's service() turns the flag into
// Machine::request_stop, so the program unwinds through the runner.
#pragma once

namespace machine {
class Machine;
}

namespace host {

// Installs the handlers for the life of the object and puts the old ones back.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The signal number caught since the handlers went in, or 0.
int caught_stop_signal();
// Readable once a signal came: waits poll it beside their own input.
int stop_signal_fd();
// Requests the machine's stop (status 128 + signal) if a signal came.
void forward_stop_signal(machine::Machine& machine);
// Sleeps up to timeout_ns, or less when fd (if >= 0) or the signal pipe
// becomes readable (with no fd, when a signal's handler runs on this
// thread). Returns true when fd is readable.
bool wait_readable(int fd, long long timeout_ns);

}  // namespace host
