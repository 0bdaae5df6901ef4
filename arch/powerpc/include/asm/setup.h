// asm/setup.h: architecture set-up, called from start_kernel.
#pragma once
#include <orvane/types.h>

extern "C" {
struct seq_iter_ops;
struct seq_file;
// The records of /proc/cpuinfo: position 0 is processor 0, position 1
// the common part (the tokens are position + 1).
extern const struct seq_iter_ops cpuinfo_seq_ops;
void *cpuinfo_seq_start(struct seq_file *m, loff_t *pos);
void *cpuinfo_seq_next(struct seq_file *m, void *v, loff_t *pos);
void cpuinfo_seq_stop(struct seq_file *m, void *v);
int cpuinfo_show(struct seq_file *m, void *v);
// Hands back the architecture command line.
void setup_arch(char **cmdline_p);
int check_legacy_ioport(unsigned long port);
extern unsigned long keepro_start, keepro_end;
}
