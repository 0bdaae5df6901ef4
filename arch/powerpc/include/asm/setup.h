// asm/setup.h: architecture set-up, called from start_kernel.
#pragma once
#include <orvane/types.h>

extern "C" {
struct seq_iter_ops;
// The records of /proc/cpuinfo.
extern const struct seq_iter_ops cpuinfo_seq_ops;
// Hands back the architecture command line.
void setup_arch(char **cmdline_p);
int check_legacy_ioport(unsigned long port);
extern unsigned long keepro_start, keepro_end;
}
