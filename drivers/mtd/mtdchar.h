// drivers/mtd/mtdchar.h: the character device on major 90, for its
// start-up and the tests.
#pragma once

extern "C" {
struct file_operations;

// Minor 2N reads and writes device N, minor 2N + 1 only reads it.
extern const struct file_operations mtd_fops;

int init_mtdchar(void);
void cleanup_mtdchar(void);
}
