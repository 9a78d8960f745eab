// The front end with no screen: it only lets signals stop the run and sleeps
// when the machine is ahead of the host.
#include "host/frontend_host.h"
#include "host/stop_signals.h"

namespace host {

std::string HostFrontend::save_window(machine::Machine&, const std::string&) {
  return "this front end has no window to capture";
}

namespace {

class HeadlessFrontend : public HostFrontend {
 public:
  void service(machine::Machine& machine) override { forward_stop_signal(machine); }
  void wait(machine::Nanos timeout) override { wait_readable(-1, timeout); }
};

}  // namespace

std::unique_ptr<HostFrontend> make_headless_frontend() { return std::make_unique<HeadlessFrontend>(); }

}  // namespace host
