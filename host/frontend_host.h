// What the runner asks of a front end beyond the machine's Frontend: a copy
// of what it shows, and giving the window or terminal back before the final
// screen is printed.
#pragma once

#include <memory>
#include <string>

#include "machine/frontend.h"

namespace host {

class HostFrontend : public machine::Frontend {
 public:
  // Writes the pixels the host window shows now to a PNG. Returns an empty
  // string, or why it cannot.
  virtual std::string save_window(machine::Machine& machine, const std::string& path);
  // Puts the terminal or display back as it was; idempotent.
  virtual void shut_down() {}
};

// Paces and stops, shows nothing.
std::unique_ptr<HostFrontend> make_headless_frontend();
// host_keys: false when a key script replaces the host keyboard (host keys
// are then read and dropped). On failure return null and say why.
std::unique_ptr<HostFrontend> make_tty_frontend(bool host_keys, std::string& error);
std::unique_ptr<HostFrontend> make_sdl_frontend(bool host_keys, std::string& error);

}  // namespace host
