// The single link from the platform layer to the machine it runs on. Only
// the host's runner includes this.
#pragma once

namespace machine {
class Machine;
}

namespace platform {
// Binds the platform calls to a machine for the duration of a run.
void attach(machine::Machine* m);
machine::Machine& current_machine();
}  // namespace platform
