// The control client built into the simulator: "veltranova-sim ctl".
#pragma once

#include <cstdio>

namespace vsim {

// argv[0] is HOST:PORT, the rest the commands. The process exit code.
int run_ctl(int argc, char** argv);
void ctl_usage(FILE* out);

}  // namespace vsim
