// The client's short commands: each runs on the link that is already open
// and returns the process exit code.
#pragma once

namespace vn::cli {

int cmd_ver();
int cmd_probe();
int cmd_state();
int cmd_bench();
int cmd_sales();
int cmd_sales_fid();
int cmd_sales_paf();

struct Command {
    const char* name;
    int (*run)();
    const char* help;
};

extern const Command kCommands[];
extern const int kCommandCount;

}  // namespace vn::cli
