// include/orvane/seq_file.h: text output of sequential files, as far as
// show routines use it. Declarations only, until the VFS provides them.
#pragma once
#include <orvane/compiler.h>

extern "C" {
struct seq_file;

int seq_printf(struct seq_file *m, const char *fmt, ...) __printf(2, 3);
int seq_puts(struct seq_file *m, const char *s);
int seq_putc(struct seq_file *m, char c);
}
