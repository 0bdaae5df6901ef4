// Seeking files without a position before the seek calls exist.
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" loff_t no_llseek(struct file *, loff_t, int) { return -ESPIPE; }
EXPORT_SYMBOL(no_llseek);
