// Signal handlers with a self-pipe.
#include "host/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "machine/machine.h"

namespace host {

namespace {

// Turns SIGINT and SIGTERM into a stored number plus a byte in a pipe, so that a sleeping poll
// wakes up. The handler does no more than that; ordinary code later reads the number and asks the
// machine to stop. The state is global, so StopSignals objects must not overlap: a second would
// save on_signal as the old handler.
volatile std::sig_atomic_t g_caught = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_old_int, g_old_term;

void on_signal(int number) {
  g_caught = number;
  if (g_pipe[1] >= 0) {
    char b = 1;
    // A full pipe makes this write fail harmlessly, since the bytes already in it keep the read
    // end readable.
    ssize_t ignored = write(g_pipe[1], &b, 1);
    (void)ignored;
  }
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace

StopSignals::StopSignals() {
  g_caught = 0;
  // The pipe is made once and outlives the object; later objects reuse it.
  if (g_pipe[0] < 0 && pipe(g_pipe) == 0) {
    for (int fd : g_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_old_int);
  sigaction(SIGTERM, &sa, &g_old_term);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  // Drain, so a later run in the same process starts quiet.
  char buf[64];
  // Ends when the non-blocking read finds the pipe empty; a blocking one would hang here.
  while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  g_caught = 0;
}

int caught_stop_signal() { return g_caught; }
int stop_signal_fd() { return g_pipe[0]; }

void forward_stop_signal(machine::Machine& machine) {
  int number = g_caught;
  if (number != 0 && !machine.stop_requested())
    machine.request_stop(128 + number, std::string("stopped by ") + signal_name(number));
}

bool wait_readable(int fd, long long timeout_ns) {
  if (timeout_ns < 0) timeout_ns = 0;
  if (g_caught) return false;
  timespec ts{time_t(timeout_ns / 1000000000LL), long(timeout_ns % 1000000000LL)};
  if (fd < 0) {
    // Nothing to watch but the signals: a plain sleep costs the host less
    // than a poll of the pipe. A signal's handler on this thread cuts it
    // short; one that comes just before it, or is taken by another thread,
    // is seen when it ends (the pacing sleeps a few milliseconds).
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    return false;
  }
  pollfd fds[2];
  int count = 0;
  if (g_pipe[0] >= 0) fds[count++] = {g_pipe[0], POLLIN, 0};
  int fd_slot = count;
  fds[count++] = {fd, POLLIN, 0};
  int ready = ppoll(fds, nfds_t(count), &ts, nullptr);
  return ready > 0 && (fds[fd_slot].revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace host
