// drivers/char/nvram.h: the NVRAM device's operations, for its tests.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>

extern "C" {
// Declares the entry points so that tests can call them directly; nvram_len is writable from
// there, which lets a test choose the bound that they use.
struct file;
extern loff_t nvram_len;
loff_t nvram_dev_llseek(struct file *file, loff_t offset, int origin);
ssize_t nvram_dev_read(struct file *file, io_buf buf, size_t count, loff_t *ppos);
ssize_t nvram_dev_write(struct file *file, const_io_buf buf, size_t count, loff_t *ppos);
long nvram_dev_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int nvram_setup(void);
void nvram_cleanup(void);
}
